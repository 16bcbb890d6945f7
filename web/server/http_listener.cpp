#include "web/server/http_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/thread.h"
#include "web/server/host_check.h"
#include "web/server/http_server_report.h"
#include "web/server/plain_reply.h"
#include "web/server/reply_texts.h"
#include "web/server/request_head.h"
#include "web/server/request_text.h"
#include "web/server/thread_guard.h"

namespace web {

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::size_t kRejectedListChars = 600;
constexpr std::size_t kDrainBytes = 4096;
constexpr int kEventsPerCycle = 256;  // the rest come back in the next cycle

// What an event of the poll stands for: the wake handle, the listening
// socket, a refused connection draining (its socket below), or a waiting
// head (its slot below, its slot's generation above: an event of a head
// since dropped is not taken for the next head in that slot).
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};
constexpr std::uint64_t kListenTag = kWakeTag - 1;
constexpr std::uint64_t kClosingTag = std::uint64_t{1} << 63;
constexpr std::uint32_t kGenerationMask = 0x3fffffff;
constexpr std::uint64_t kLowMask = 0xffffffff;

std::uint64_t waitingTag(int slot, std::uint32_t generation) {
  return (std::uint64_t{generation & kGenerationMask} << 32) | static_cast<std::uint32_t>(slot);
}

// The dotted form of an IPv4 address in host order.
std::string addressText(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = htonl(address);
  if (!::inet_ntop(AF_INET, &a, text, sizeof text)) text[0] = '\0';
  return text;
}

std::string deniedPage(std::uint32_t address) {
  const std::string text = addressText(address);
  std::string page = kDeniedHeader;
  page += kDeniedBodyStart;
  page += kDeniedExplanation;
  page += kDeniedAddressLead;
  page += text;
  page += kDeniedAddressTail;
  page += kDeniedBodyEnd;
  return page;
}

std::string busyPage() {
  std::string page = "HTTP/1.0 ";
  page += std::to_string(kStatusBusy);
  page += ' ';
  page += kBusyTitle;
  page += "\r\n";
  page += kStatusHeaderBlock;
  page += kBusyText;
  return page;
}

std::string headTooLargePage() {
  std::string page = "HTTP/1.0 ";
  page += std::to_string(kStatusHeadTooLarge);
  page += ' ';
  page += kHeadTooLargeTitle;
  page += "\r\n";
  page += kStatusHeaderBlock;
  page += kHeadTooLargeText;
  return page;
}
}  // namespace

HttpListener::HttpListener() = default;

HttpListener::~HttpListener() {
  join();
  release();
}

void HttpListener::release() {
  wake_.close();
  closeReturned(true);
  std::lock_guard<std::mutex> lock(adoptMutex_);
  if (adoptedSocket_ >= 0) ::close(adoptedSocket_);
  adoptedSocket_ = -1;
}

void HttpListener::adoptListeningSocket(int socket, std::uint16_t port) {
  {
    std::lock_guard<std::mutex> lock(adoptMutex_);
    if (adoptedSocket_ >= 0) ::close(adoptedSocket_);
    adoptedSocket_ = socket;
    adoptedPort_ = port;
  }
  port_.store(port, std::memory_order_release);
  wake();
}

bool HttpListener::takeAdoptedSocket() {
  int socket = -1;
  std::uint16_t port = 0;
  {
    std::lock_guard<std::mutex> lock(adoptMutex_);
    socket = adoptedSocket_;
    port = adoptedPort_;
    adoptedSocket_ = -1;
  }
  if (socket < 0) return false;
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = socket;
  settings_.port = port;
  listenErrorReported_ = 0;
  reportToHost(host_, AsyncLog::kLevelInfo, kBoardKeyListen, "Web interface moved to port {}", static_cast<int>(port));
  return true;
}

bool HttpListener::prepare() { return wake_.open(); }

void HttpListener::start(WebHost* host, const Settings& settings, ConnectionTaker* taker,
                         std::vector<std::string>* hostNames, const std::atomic<bool>* stopping) {
  host_ = host;
  settings_ = settings;
  taker_ = taker;
  hostNames_ = hostNames;
  stopping_ = stopping;
  char text[AllowList::kTextChars + 1] = {};
  if (host_) host_->copyAllowListText(text, sizeof text);
  allowList_.load(text);
  reportAllowListProblems();
  port_.store(settings.port, std::memory_order_release);
  if (!scratch_) scratch_ = std::make_unique<char[]>(kHeadLimit + 1);
  // An address's flood has no end of its own to see: it is over once quiet.
  flood_ = std::make_unique<RepeatingReport>(
      host_ ? host_->webInstanceConfig() : nullptr, kBoardKeyFlood,
      RepeatingReport::QuietEnd{BoardLevel::kNotice, AsyncLog::kLevelInfo,
                                "Web interface: the flood of requests has ended (none closed or kept waiting for "
                                "room in the last 10 s)",
                                kFloodQuietMs * kNanosPerMilli});
  {
    std::lock_guard<std::mutex> lock(returnedMutex_);
    returnsClosed_ = false;
  }
  listeningEvent_.reset();
  thread_ = platform::startThread(kThreadName, platform::kPriorityLowest, 0, [this] { threadProc(); });
}

void HttpListener::join() {
  if (thread_.joinable()) {
    wake();
    thread_.join();
  }
  listeningEvent_.reset();
  flood_.reset();
}

void HttpListener::returnPaced(PacedRequest&& request) {
  {
    std::lock_guard<std::mutex> lock(returnedMutex_);
    if (!returnsClosed_) {
      returned_.push_back(std::move(request));
      request.socket = -1;
    }
  }
  if (request.socket >= 0) {
    PlainReply::abandon(request.socket);
    return;
  }
  wake();
}

void HttpListener::wake() { wake_.wake(); }

void HttpListener::finishedRepliesLetGo() {
  letGone_.store(true, std::memory_order_release);
  wake();
}

void HttpListener::threadProc() {
  runGuarded(
      kThreadName, [this] { loop(); },
      [this](const std::string&) {
        reportToHost(host_, AsyncLog::kLevelCritical, kBoardKeyListen,
                     "Web interface listener failed; no new connections until the web server is restarted");
      });
  closeReturned(true);
  closeSockets();
}

int HttpListener::openListeningSocket(std::uint16_t port, int* errorNumber, const char** step) {
  *step = "socket";
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    *errorNumber = errno;
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(settings_.bindAddress);
  address.sin_port = htons(port);
  *step = "bind";
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    *step = "listen";
    if (::listen(fd, kListenBacklog) == 0) return fd;
  }
  *errorNumber = errno;
  ::close(fd);
  return -1;
}

void HttpListener::reportListenFailure(const char* step, int errorNumber) {
  if (errorNumber == listenErrorReported_) return;  // the same failure once, not every minute
  listenErrorReported_ = errorNumber;
  reportToHost(host_, AsyncLog::kLevelError, kBoardKeyListen,
               "Web interface cannot listen on port {}: {} failed, {} ({}); trying again every {} s",
               static_cast<int>(settings_.port), step, platform::systemErrorText(errorNumber), errorNumber,
               settings_.listenRetryMs / 1000);
}

// Waits ms, until stop or until a socket on a new port is handed over (each
// wakes the thread); false when the server stops.
bool HttpListener::pause(long long ms) {
  std::int64_t end = platform::steadyNanos() + ms * kNanosPerMilli;
  while (!stopping()) {
    {
      std::lock_guard<std::mutex> lock(adoptMutex_);
      if (adoptedSocket_ >= 0) return true;  // a socket on a new port waits to be served
    }
    std::int64_t left = end - platform::steadyNanos();
    if (left <= 0) return true;
    pollfd wake{wake_.fd(), POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(left / kNanosPerMilli + 1, INT32_MAX))) > 0) {
      wake_.drain();
    }
  }
  return false;
}

void HttpListener::loop() {
  if (settings_.port == 0) {
    reportToHost(host_, AsyncLog::kLevelInfo, 0, "Web interface is off (port 0)");
    return;
  }
  if (hostNames_) *hostNames_ = machineHostNames();
  while (!stopping()) {
    int errorNumber = 0;
    const char* step = "";
    if (!takeAdoptedSocket()) listenSocket_ = openListeningSocket(settings_.port, &errorNumber, &step);
    if (listenSocket_ < 0) {
      reportListenFailure(step, errorNumber);
      if (!pause(settings_.listenRetryMs)) return;
      continue;
    }
    if (listenErrorReported_ != 0) {
      reportToHost(host_, AsyncLog::kLevelInfo, kBoardKeyListen, "Web interface is listening on port {} again",
                   static_cast<int>(settings_.port));
      listenErrorReported_ = 0;
    } else {
      reportToHost(host_, AsyncLog::kLevelInfo, 0, "Web interface listening on port {}",
                   static_cast<int>(settings_.port));
    }
    listeningEvent_.set();
    bool failed = !serveListeningSocket();
    listeningEvent_.reset();
    closeSockets();
    if (!failed || stopping()) return;
    if (!pause(settings_.listenRetryMs)) return;
  }
}

bool HttpListener::watch(int socket, std::uint64_t tag, std::uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = tag;
  return ::epoll_ctl(poll_, EPOLL_CTL_ADD, socket, &e) == 0;
}

void HttpListener::watchListenSocket() {
  listenEvents_ = platform::steadyNanos() < restUntilNanos_ ? 0u : static_cast<std::uint32_t>(EPOLLIN);
  watch(listenSocket_, kListenTag, listenEvents_);
}

// One attempt's cycles; false when the listening socket failed. Each cycle
// costs what the sockets that are ready cost, not what the number held does.
bool HttpListener::serveListeningSocket() {
  poll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (poll_ < 0 || !watch(wake_.fd(), kWakeTag, EPOLLIN)) {
    reportToHost(host_, AsyncLog::kLevelError, kBoardKeyListen, "Web interface listener failed: {} ({})",
                 platform::systemErrorText(errno), errno);
    return false;
  }
  watchListenSocket();
  ceiling_ = platform::handleCeiling(kSpareHandles + kProbeHandles);
  reopenReserve();
  std::array<epoll_event, kEventsPerCycle> events;
  while (!stopping()) {
    takeReturnedPaced();
    handOverReady();
    // The handles the finished replies held are free: accepting goes on.
    if (letGone_.exchange(false, std::memory_order_acq_rel) && askedToLetGoAtNanos_ != 0) {
      askedToLetGoAtNanos_ = 0;
      restUntilNanos_ = 0;
    }
    std::int64_t now = platform::steadyNanos();
    const bool resting = now < restUntilNanos_;
    const std::uint32_t listenEvents = resting ? 0u : static_cast<std::uint32_t>(EPOLLIN);
    if (listenEvents != listenEvents_) {
      epoll_event e{};
      e.events = listenEvents;
      e.data.u64 = kListenTag;
      ::epoll_ctl(poll_, EPOLL_CTL_MOD, listenSocket_, &e);
      listenEvents_ = listenEvents;
    }
    // Heads are gathered whether a worker is free or not; a complete one is
    // not watched until a worker takes it.
    const int r = ::epoll_wait(poll_, events.data(), kEventsPerCycle, waitMs(now));
    if (r < 0) {
      if (errno == EINTR) continue;
      reportToHost(host_, AsyncLog::kLevelError, kBoardKeyListen, "Web interface listener failed: {} ({})",
                   platform::systemErrorText(errno), errno);
      return false;
    }
    for (int e = 0; e < r; ++e) {
      if (events[static_cast<std::size_t>(e)].data.u64 == kWakeTag) wake_.drain();
    }
    if (stopping()) return true;
    // A port move: the new socket was bound before it was handed over.
    if (takeAdoptedSocket()) {
      watchListenSocket();
      continue;
    }

    now = platform::steadyNanos();
    std::uint32_t listenReady = 0;
    for (int e = 0; e < r; ++e) {
      const std::uint64_t tag = events[static_cast<std::size_t>(e)].data.u64;
      if (tag == kWakeTag) continue;
      if (tag == kListenTag) {
        listenReady = events[static_cast<std::size_t>(e)].events;
      } else if (tag & kClosingTag) {
        // A refused connection drains until the client's end.
        const int socket = static_cast<int>(tag & kLowMask);
        for (int c = 0; c < closingCount_; ++c) {
          if (closing_[c].socket != socket) continue;
          char sink[kDrainBytes];
          const ssize_t got = ::recv(socket, sink, sizeof sink, MSG_DONTWAIT);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) removeClosing(c);
          break;
        }
      } else {
        Waiting& w = waiting_[static_cast<std::size_t>(tag & kLowMask)];
        if (w.socket >= 0 && (w.generation & kGenerationMask) == (tag >> 32)) gatherHead(w);
      }
    }
    // Refused connections past their deadline.
    for (int c = closingCount_ - 1; c >= 0; --c) {
      if (now >= closing_[c].untilNanos) removeClosing(c);
    }
    // A head that is not complete within the head time-out is dropped (a
    // request that waits for a worker stays). The time-out is the same for
    // every head, so the first accepted is the first to expire.
    const std::int64_t timeoutNanos = settings_.headTimeoutMs * kNanosPerMilli;
    while (!allHeads_.empty() &&
           now - waiting_[static_cast<std::size_t>(allHeads_.front())].acceptedNanos > timeoutNanos) {
      dropWaiting(waiting_[static_cast<std::size_t>(allHeads_.front())], true);
    }

    // Not behind, or the listening socket watched and not ready (every ready
    // socket told): what arrived before now is taken or accepted this cycle.
    if (!behind_ || ((listenEvents_ & EPOLLIN) && !(listenReady & EPOLLIN) && r < kEventsPerCycle)) {
      caughtUpAtNanos_ = now;
      behind_ = false;
    }
    if (sweepAtNanos_ != 0 && now >= sweepAtNanos_) sweepAddresses();
    if (listenReady & EPOLLERR) {
      reportToHost(host_, AsyncLog::kLevelError, kBoardKeyListen, "Web interface listening socket failed");
      return false;
    }
    if ((listenReady & EPOLLIN) || heldBack_.socket >= 0) acceptConnections();
  }
  return true;
}

int HttpListener::waitMs(std::int64_t now) const {
  constexpr std::int64_t kNever = INT64_MAX;
  std::int64_t next = kNever;
  // A head expires once past its time-out: the first accepted is the first.
  const std::int64_t timeoutNanos = settings_.headTimeoutMs * kNanosPerMilli;
  if (!allHeads_.empty()) next = waiting_[static_cast<std::size_t>(allHeads_.front())].acceptedNanos + timeoutNanos + 1;
  for (int c = 0; c < closingCount_; ++c) next = std::min(next, closing_[c].untilNanos);
  if (now < restUntilNanos_) next = std::min(next, restUntilNanos_);
  if (fullPoolUntilNanos_ > 0) next = std::min(next, fullPoolUntilNanos_ + 1);
  if (sweepAtNanos_ != 0) next = std::min(next, sweepAtNanos_);
  if (heldBack_.socket >= 0) {
    // Placed as soon as the heads accepted in this cycle have had their
    // chance to send; while resting, at the rest's end or its time-out.
    next = std::min(next, now < restUntilNanos_ ? heldBack_.acceptedNanos + timeoutNanos + 1 : now);
  }
  if (next == kNever) return -1;
  if (next <= now) return 0;
  return static_cast<int>(std::min<std::int64_t>((next - now + kNanosPerMilli - 1) / kNanosPerMilli, INT32_MAX));
}

void HttpListener::charge(Waiting& w) {
  const std::size_t now = kWaitingConnectionBytes + w.head.capacity();
  waitingCharged_ = waitingCharged_ - w.charged + now;
  w.charged = now;
}

void HttpListener::becomeReady(Waiting& w, bool waited) {
  Ready r;
  r.socket = w.socket;
  r.address = w.address;
  r.readyNanos = platform::steadyNanos();
  r.charged = w.charged;
  r.head = std::move(w.head);
  const bool webSocket = headAsksForWebSocket(r.head.data(), r.head.size());
  // Its connection and its charge go with r. Queued before its head leaves,
  // so its address's record stays (left with nothing for a moment, the record
  // would go, and with it the address's arrival and what it did).
  w.charged = 0;
  if (waited) {
    // A head that waited in parts and came whole: a client's (a flood's idle
    // heads never come whole, its whole requests are whole at once), which
    // starts its count again.
    AddressRequests& a = recordOf(r.address)->second;
    a.cameBack = 0;
    a.did = Stamp{Stamp::kCompleted, r.readyNanos};
  }
  enqueueReady(std::move(r), webSocket);
  dropWaiting(w, false);
}

void HttpListener::enqueueReady(Ready&& ready, bool webSocket) {
  const std::uint32_t address = ready.address;
  const Kind kind = webSocket ? kWebSocket : kPlain;
  const auto at = recordOf(address);
  AddressRequests& a = at->second;
  std::deque<Ready>& queue = a.requests[kind];
  if (ready.paced) {
    // Back from its wait: a worker took it from the front, so it came before
    // every request of its address still waiting. It goes ahead of them,
    // behind those back before it, and is among the first to go when the
    // address is over its bound.
    ready.order = 0;
    queue.insert(std::find_if(queue.begin(), queue.end(), [](const Ready& r) { return !r.paced; }), std::move(ready));
  } else {
    ready.order = nextReadyOrder_++;
    queue.push_back(std::move(ready));
  }
  ++readyCount_;
  if (!a.inTurn[kind]) {
    a.inTurn[kind] = true;
    turns_[kind].push_back(address);
  }
  const bool over = a.count() > static_cast<std::size_t>(kReadyPerAddress);
  if (over) {
    Ready oldest = takeOldest(a);
    closeReady(oldest);
  }
  settle(at);
  if (over) reportFlood(address);
}

HttpListener::Ready HttpListener::takeOldest(AddressRequests& a) {
  std::deque<Ready>& plain = a.requests[kPlain];
  std::deque<Ready>& webSockets = a.requests[kWebSocket];
  std::deque<Ready>& oldest =
      plain.empty() ? webSockets
                    : (webSockets.empty() || plain.front().order < webSockets.front().order ? plain : webSockets);
  Ready r = std::move(oldest.front());
  oldest.pop_front();
  --readyCount_;
  return r;
}

void HttpListener::answerBusy(Ready& ready) {
  const std::string page = busyPage();
  const ssize_t sent = ::send(ready.socket, page.data(), page.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)sent;
  closeReady(ready);
}

void HttpListener::closeReady(Ready& ready) {
  if (ready.socket < 0) return;
  waitingCharged_ -= ready.charged;
  ready.charged = 0;
  ::close(ready.socket);
  ready.socket = -1;
}

void HttpListener::reportFlood(std::uint32_t address) {
  if (!flood_) return;
  flood_->occurred(BoardLevel::kWarning, AsyncLog::kLevelWarning,
                   "Web interface: more requests from {} than are served; its oldest waiting ones are closed "
                   "(at most {} wait per address)",
                   addressText(address), kReadyPerAddress);
}

void HttpListener::takeReturnedPaced() {
  std::vector<PacedRequest> back;
  {
    std::lock_guard<std::mutex> lock(returnedMutex_);
    back.swap(returned_);
  }
  const std::int64_t now = platform::steadyNanos();
  for (PacedRequest& p : back) {
    Ready r;
    r.socket = p.socket;
    r.address = p.client;
    r.paced = true;
    r.readyNanos = now;
    r.head = std::move(p.head);
    r.charged = kWaitingConnectionBytes + r.head.capacity();
    waitingCharged_ += r.charged;
    enqueueReady(std::move(r), false);
  }
}

// Takes what the client has sent; its socket is -1 afterwards when the
// connection was answered or dropped here.
void HttpListener::gatherHead(Waiting& w) {
  const bool nothingYet = w.head.empty();
  const HeadRead read = readHeadPart(w.socket, w.head, scratch_.get());
  charge(w);
  switch (read) {
    case HeadRead::kMore:
      return;
    case HeadRead::kComplete:
      becomeReady(w, !nothingYet);
      return;
    case HeadRead::kClosed:
      // Only a client that ended its side is served from what it sent.
      if (w.head.size() >= 3) {
        becomeReady(w, false);
      } else {
        dropWaiting(w, true);
      }
      return;
    case HeadRead::kFailed:
      dropWaiting(w, true);
      return;
    case HeadRead::kTooLarge: {
      const int socket = w.socket;
      dropWaiting(w, false);
      refuse(socket, headTooLargePage());
      return;
    }
  }
}

// Complete heads go to the workers by address: the address whose turn it
// is gives its oldest request, then waits behind the others. Each kind
// (plain request, WebSocket) has its own workers and its own turns: once one
// of a kind has to wait for a worker, so does the rest of that kind.
void HttpListener::handOverReady() {
  const std::int64_t now = platform::steadyNanos();
  fullPoolUntilNanos_ = 0;
  handOverKind(kPlain, now);
  handOverKind(kWebSocket, now);
}

void HttpListener::handOverKind(Kind kind, std::int64_t now) {
  std::deque<std::uint32_t>& turns = turns_[kind];
  while (!turns.empty()) {
    const std::uint32_t address = turns.front();
    const auto at = addresses_.find(address);
    AddressRequests& a = at->second;
    std::deque<Ready>& queue = a.requests[kind];
    if (!queue.empty()) {
      Ready& r = queue.front();
      switch (taker_->takeConnection(r.socket, r.address, r.head.c_str(), r.head.size(), r.paced)) {
        case ConnectionTaker::Handover::kTaken:
          waitingCharged_ -= r.charged;  // the worker's now
          break;
        case ConnectionTaker::Handover::kFull:
          if (now - r.readyNanos <= kFullPoolWaitMs * kNanosPerMilli) {
            fullPoolUntilNanos_ = r.readyNanos + kFullPoolWaitMs * kNanosPerMilli;
            return;
          }
          refuse(r.socket, busyPage());
          waitingCharged_ -= r.charged;
          break;
        case ConnectionTaker::Handover::kWait:
          return;
      }
      queue.pop_front();
      --readyCount_;
    }
    turns.pop_front();
    if (!queue.empty()) {
      turns.push_back(address);
    } else {
      a.inTurn[kind] = false;
    }
    settle(at);
  }
}

bool HttpListener::roomForOneMore() const {
  return waitingCharged_ + kWaitingConnectionBytes <= settings_.waitingBudgetBytes;
}

// The table at the top of the header, row by row: row 1 where a newcomer is
// judged, then rows 2-5 for the record that gives up room; asked again while
// a head read for it had come whole (it became a request, which a free worker
// takes at once; the room may still be short).
HttpListener::Room HttpListener::makeRoom(Shortage shortage, bool forNewcomer) {
  // Out of handles, replies sent whole that only wait for their client's
  // close give up theirs before anything here does: nothing of them is lost.
  // Asked once until they have; every ask for a handle meanwhile (the
  // connection held back is tried each cycle) waits for that answer, up to a
  // head time-out from the ask, past which the rule holds as if there were
  // none.
  if (shortage == Shortage::kHandles && taker_) {
    if (askedToLetGoAtNanos_ != 0) {
      if (platform::steadyNanos() - askedToLetGoAtNanos_ <= settings_.headTimeoutMs * kNanosPerMilli) {
        return Room::kLettingGo;
      }
    } else if (taker_->letGoFinishedReplies()) {
      askedToLetGoAtNanos_ = platform::steadyNanos();
      return Room::kLettingGo;
    }
  }
  for (;;) {
    Addresses::iterator giver = addresses_.end();
    if (forNewcomer) {
      if (closedAtOnce(shortage, giver)) return Room::kClosed;
    } else if (!ranking_.empty()) {
      giver = addresses_.find(ranking_.begin()->address);
    }
    if (giver == addresses_.end()) return Room::kNone;
    bool cameWhole = false;
    const Room room = giveUpRoom(giver, shortage, cameWhole);
    if (!cameWhole) return room;
    // A free worker takes it now; what it held of the budget is free then.
    handOverReady();
    if (shortage == Shortage::kBudget && roomForOneMore()) return Room::kMade;
  }
}

std::uint64_t HttpListener::oldestHead(const AddressRequests& a) const {
  return a.heads == 0 ? ~std::uint64_t{0} : waiting_[static_cast<std::size_t>(a.headList.front())].order;
}

HttpListener::Key HttpListener::keyOf(const AddressRequests& a, std::uint32_t address, bool withNewcomer) const {
  // The newcomer (see the top of the header): its own head comes last, its
  // own comeback counts once it is kept or closed.
  return Key{a.held() + (withNewcomer ? 1 : 0), a.cameBack, a.did.kind == Stamp::kCompleted, oldestHead(a),
             withNewcomer ? nextArrival_ : a.arrival, address};
}

bool HttpListener::closedAtOnce(Shortage shortage, Addresses::iterator& giver) {
  static const AddressRequests kNoRecord;
  const std::uint32_t address = heldBack_.address;
  const auto own = addresses_.find(address);
  const bool known = own != addresses_.end() && !forgotten(own->second);
  const AddressRequests& a = known ? own->second : kNoRecord;
  auto first = ranking_.begin();
  if (first != ranking_.end() && first->address == address) ++first;
  giver = first == ranking_.end() ? addresses_.end() : addresses_.find(first->address);
  const bool holdsMore = a.held() > 0;
  // With nothing else held here, it is first only if its address holds more.
  if (first == ranking_.end() ? !holdsMore : !(keyOf(a, address, true) < *first)) return false;
  const HeadSoFar sent = peekHead(heldBack_.socket, scratch_.get());
  if (sent == HeadSoFar::kPart || !holdsMore) {
    // Part of a head, or nothing yet where it is all its address holds:
    // closed at once (kept, the next by the key would give up its room for
    // it). A whole request, all its address holds: its oldest request,
    // answered 503 at once as a busy server answers (unread, so it is told,
    // not dropped).
    if (sent == HeadSoFar::kWhole) {
      refuse(heldBack_.socket, busyPage());
    } else {
      ::close(heldBack_.socket);
    }
    heldBack_.socket = -1;
    heldBack_.onReserve = false;
    reopenReserve();
    // It came back as much as one that is kept: a flood's addresses whose
    // every connection is closed at once are counted too.
    if (known) countArrival(own->second);
    gaveUp(address);
    reportShortage(shortage);
    return true;
  }
  giver = own;  // its address's oldest gives up
  return false;
}

HttpListener::Room HttpListener::giveUpRoom(Addresses::iterator giver, Shortage shortage, bool& cameWhole) {
  const std::uint32_t address = giver->first;
  AddressRequests& a = giver->second;
  // A head accepted in this cycle has not had its chance to send yet: when
  // its oldest was, so were all of them.
  if (a.heads > 0 && waiting_[static_cast<std::size_t>(a.headList.front())].acceptCycle != acceptCycle_) {
    // What has arrived since its last read is read first: the head may have
    // come whole, and then it is a request waiting (the rule is asked again).
    Waiting& w = waiting_[static_cast<std::size_t>(a.headList.front())];
    const bool waited = !w.head.empty();
    const HeadRead read = readHeadPart(w.socket, w.head, scratch_.get());
    charge(w);
    if (read == HeadRead::kComplete || (read == HeadRead::kClosed && w.head.size() >= 3)) {
      becomeReady(w, waited && read == HeadRead::kComplete);
      cameWhole = true;
      return Room::kMade;
    }
    if (read == HeadRead::kTooLarge) {
      const int socket = w.socket;
      dropWaiting(w, false);
      refuse(socket, headTooLargePage());
    } else {
      dropWaiting(w, true);
    }
  } else if (a.count() > 0) {
    Ready oldest = takeOldest(a);
    answerBusy(oldest);
  } else {
    return a.heads > 0 ? Room::kNotYet : Room::kNone;
  }
  gaveUp(address);
  reportShortage(shortage);
  return Room::kMade;
}

void HttpListener::gaveUp(std::uint32_t address) {
  const auto at = recordOf(address);
  at->second.did = Stamp{Stamp::kGaveUp, platform::steadyNanos()};
  settle(at);
}

bool HttpListener::recent(const Stamp& stamp) const {
  const std::int64_t caughtUp = behind_ ? caughtUpAtNanos_ : platform::steadyNanos();
  return stamp.kind != Stamp::kNothing && caughtUp - stamp.at <= kCameBackMs * kNanosPerMilli;
}

HttpListener::Addresses::iterator HttpListener::recordOf(std::uint32_t address) {
  const auto at = addresses_.try_emplace(address).first;
  if (forgotten(at->second)) {
    at->second.cameBack = 0;
    at->second.did = Stamp{};
  }
  return at;
}

void HttpListener::countArrival(AddressRequests& a) {
  constexpr int kMostCounted = 1 << 20;  // a flood's count stops growing here
  if (comesBack(a) && a.cameBack < kMostCounted) ++a.cameBack;
}

void HttpListener::sweepAddresses() {
  const std::size_t before = addresses_.size();
  std::erase_if(addresses_, [this](const auto& e) { return forgotten(e.second); });
  // Those left that hold nothing (no record in the ranking) wait for the next.
  sweepAtNanos_ = addresses_.size() > ranking_.size() ? platform::steadyNanos() + kCameBackMs * kNanosPerMilli : 0;
  if (addresses_.size() < before) {
    reportToHost(host_, AsyncLog::kLevelDebug, 0,
                 "Web interface: the records of {} addresses that hold nothing let go, {} kept",
                 before - addresses_.size(), addresses_.size());
  }
}

void HttpListener::reopenReserve() {
  if (reserve_ >= 0) return;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= ceiling_) {
    ::close(fd);  // every number below is held: the spare ones stay the rest of the program's
  } else {
    reserve_ = fd;
  }
}

void HttpListener::rest(Shortage shortage) {
  restUntilNanos_ = platform::steadyNanos() + kNoRoomRestMs * kNanosPerMilli;
  reportShortage(shortage);
}

// One condition with the flood of one address (its board entry, its end):
// requests from any number of addresses that together take the room or the
// file handles, each address below its own bound, are a flood too.
void HttpListener::reportShortage(Shortage shortage) {
  if (!flood_) return;
  const std::size_t connections = waitingCount_ + readyCount_;
  const std::size_t addresses = addresses_.size();
  char cause[80];
  if (shortage == Shortage::kBudget) {
    std::snprintf(cause, sizeof cause, "its room for waiting requests (%.1f MB) is taken",
                  static_cast<double>(settings_.waitingBudgetBytes) / (1 << 20));
  } else {
    std::snprintf(cause, sizeof cause, "it is out of file handles");
  }
  flood_->occurred(BoardLevel::kWarning, AsyncLog::kLevelWarning,
                   "Web interface: more requests than it can hold ({} connections waiting, from {} addresses; {}): "
                   "the address that holds the most gives up its oldest incomplete head, or its oldest waiting "
                   "request is answered busy",
                   connections, addresses, cause);
}

// Accepts what is pending, up to a cycle's worth. A denied client is
// answered at once. When the handles or the budget run short, room is made
// by the one rule (the header's table): the backlog never waits behind a
// flood. A connection accepted onto a number at or above the handle
// ceiling is moved below it, into the number given up. Only when nothing
// here can give up room yet is a connection held back, unread, and kept
// first in the next cycle.
void HttpListener::acceptConnections() {
  ++acceptCycle_;
  behind_ = true;  // until an accept finds nothing waiting
  ceiling_ = platform::handleCeiling(kSpareHandles + kProbeHandles);
  reopenReserve();
  // Requests whose heads came whole in this cycle go to the free workers
  // first: one a worker can take now is never the one answered 503 for a
  // newcomer.
  handOverReady();
  if (heldBack_.socket >= 0 && !placeHeldBack(false)) return;
  if (platform::steadyNanos() < restUntilNanos_) return;
  // A stop ends the cycle: the churn of a flood never holds it up.
  for (int accepted = 0; accepted < kAcceptsPerCycle && !stopping(); ++accepted) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    bool onReserve = false;
    if (fd < 0 && errno == EMFILE && reserve_ >= 0) {
      // The rest of the program holds every other handle: the reserve's
      // number takes the connection, so it can still be judged.
      ::close(reserve_);
      reserve_ = -1;
      length = sizeof peer;
      fd = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      onReserve = fd >= 0;
      if (fd < 0) {
        const int failure = errno;
        reopenReserve();
        errno = failure;
      }
    }
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      caughtUpAtNanos_ = platform::steadyNanos();
      behind_ = false;
      break;
    }
    if (fd < 0) {
      const bool shortOfHandles = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      if (shortOfHandles) {
        const Room room = makeRoom(Shortage::kHandles, false);
        if (room == Room::kMade) continue;
        // Only heads of this cycle could give up room: the next cycle, at
        // once, may close them. A rest here let a flood whose connections
        // come back every cycle hold the accept queue to one per rest. The
        // finished replies' handles end a rest once they are free.
        if (room == Room::kNone || room == Room::kLettingGo) {
          rest(Shortage::kHandles);
        } else {
          reportShortage(Shortage::kHandles);
        }
      }
      break;  // the client went away, or no room
    }
    heldBack_ = HeldBack{fd, platform::steadyNanos(), peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0,
                         false, onReserve};
    if (!placeHeldBack(true)) break;
  }
}

// False when the connection waits for the next cycle.
bool HttpListener::placeHeldBack(bool justAccepted) {
  if (!justAccepted) {
    // Held back from an earlier cycle: a worker or another thread may have
    // freed a handle since.
    if (heldBack_.onReserve) {
      reopenReserve();
      heldBack_.onReserve = reserve_ < 0;
    }
    if (heldBack_.socket >= ceiling_) {
      const int moved = moveBelowCeiling(heldBack_.socket);
      if (moved >= 0) heldBack_.socket = moved;
    }
  }
  bool ended = false;
  if (heldBack_.onReserve || heldBack_.socket >= ceiling_) {
    if (!roomForHeldBack(Shortage::kHandles, ended)) return ended;
    if (heldBack_.onReserve) {
      // It keeps the reserve's number; the reserve takes the one just freed.
      heldBack_.onReserve = false;
      reopenReserve();
    } else {
      const int moved = moveBelowCeiling(heldBack_.socket);
      if (moved < 0) {
        rest(Shortage::kHandles);  // another thread took the number
        return false;
      }
      heldBack_.socket = moved;
    }
  }
  if (!heldBack_.admitted) {
    char text[AllowList::kTextChars + 1] = {};
    if (host_) host_->copyAllowListText(text, sizeof text);
    if (allowList_.refresh(text)) reportAllowListProblems();
    // A denied client gets its page at once from here; nothing it sends is looked at.
    if (!allowList_.admits(heldBack_.address)) {
      refuse(heldBack_.socket, deniedPage(heldBack_.address));
      heldBack_.socket = -1;
      return true;
    }
    heldBack_.admitted = true;
  }
  if (!roomForOneMore() && !roomForHeldBack(Shortage::kBudget, ended)) return ended;
  keepWaiting(heldBack_.socket, heldBack_.acceptedNanos, heldBack_.address);
  heldBack_.socket = -1;
  return true;
}

// With nothing here to give up room (the rest of the program holding every
// handle, or the workers every request), or while the reply sender lets go
// of finished replies' handles, the connection is answered busy
// once it has waited the head time-out, as a head that does not arrive
// within it is dropped: kept waiting longer it would hold the backlog behind
// it, and the reserve's handle if it took that one. Room found in the cycle
// where its time-out falls serves it. Answered busy, it frees its handle
// once the client has read that (the reserve is taken back at the next
// accept cycle).
bool HttpListener::roomForHeldBack(Shortage shortage, bool& ended) {
  const Room room = makeRoom(shortage, true);
  ended = room == Room::kClosed;
  if (room == Room::kMade) return true;
  // Nothing here gives up room, or the handles come free at the sender's word.
  if (room != Room::kNone && room != Room::kLettingGo) return false;
  rest(shortage);
  if (platform::steadyNanos() - heldBack_.acceptedNanos > settings_.headTimeoutMs * kNanosPerMilli) {
    refuse(heldBack_.socket, busyPage());
    heldBack_.socket = -1;
    heldBack_.onReserve = false;
    ended = true;
  }
  return false;
}

// A copy takes the lowest number free: the one a dropped head has just
// freed, or a lower one another thread let go. One that lands at or above
// the ceiling (another thread took the freed number) is closed again.
int HttpListener::moveBelowCeiling(int socket) {
  const int moved = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (moved >= 0 && moved < ceiling_) {
    ::close(socket);
    return moved;
  }
  if (moved >= 0) ::close(moved);
  return -1;
}

void HttpListener::keepWaiting(int socket, std::int64_t acceptedNanos, std::uint32_t address) {
  int slot = static_cast<int>(waiting_.size());
  if (freeSlots_.empty()) {
    waiting_.emplace_back();
  } else {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  }
  Waiting& w = waiting_[static_cast<std::size_t>(slot)];
  ++w.generation;
  if (!watch(socket, waitingTag(slot, w.generation), EPOLLIN)) {
    ::close(socket);
    freeSlots_.push_back(slot);
    return;
  }
  // Only a connection that is kept is given its send time-out: one closed at
  // once during a flood costs no more than its accept and its close.
  timeval sendTimeout{};
  sendTimeout.tv_sec = settings_.sendTimeoutMs / 1000;
  sendTimeout.tv_usec = (settings_.sendTimeoutMs % 1000) * 1000;
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  w.socket = socket;
  w.acceptedNanos = acceptedNanos;
  w.acceptCycle = acceptCycle_;
  w.order = nextWaitingOrder_++;
  w.address = address;
  allHeads_.pushBack(waiting_, slot);
  const auto at = recordOf(address);
  AddressRequests& a = at->second;
  a.headList.pushBack(waiting_, slot);
  ++a.heads;
  a.arrival = nextArrival_++;
  countArrival(a);
  settle(at);
  ++waitingCount_;
  charge(w);
}

void HttpListener::settle(Addresses::iterator at) {
  AddressRequests& a = at->second;
  if (a.arrival == 0) a.arrival = nextArrival_++;  // back from its wait with nothing else here
  const Key now = keyOf(a, at->first, false);
  if (!(now == a.ranked)) {
    if (a.ranked.held > 0) ranking_.erase(a.ranked);
    a.ranked = now;
    if (now.held > 0) ranking_.insert(now);
  }
  if (forgotten(a)) {
    addresses_.erase(at);
  } else if (a.holdsNothing() && sweepAtNanos_ == 0) {
    sweepAtNanos_ = platform::steadyNanos() + kCameBackMs * kNanosPerMilli;  // it is old by then
  }
}

// Sends a short reply without waiting (a fresh connection's send buffer
// holds it), ends the sending side and lets the client read it before the
// close, so the close does not reset the connection under the reply.
void HttpListener::refuse(int socket, const std::string& reply) {
  ssize_t sent = ::send(socket, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)sent;
  ::shutdown(socket, SHUT_WR);
  if (closingCount_ == kClosingSockets) {
    int oldest = 0;
    for (int c = 1; c < closingCount_; ++c) {
      if (closing_[c].untilNanos < closing_[oldest].untilNanos) oldest = c;
    }
    removeClosing(oldest);
  }
  closing_[closingCount_++] = Closing{socket, platform::steadyNanos() + kClosingMs * kNanosPerMilli};
  watch(socket, kClosingTag | static_cast<std::uint32_t>(socket), EPOLLIN);
}

void HttpListener::dropWaiting(Waiting& w, bool close) {
  if (w.socket < 0) return;
  const int slot = static_cast<int>(&w - waiting_.data());
  allHeads_.remove(waiting_, slot);
  const auto at = addresses_.find(w.address);
  at->second.headList.remove(waiting_, slot);
  --at->second.heads;
  settle(at);
  --waitingCount_;
  waitingCharged_ -= w.charged;
  w.charged = 0;
  // Closed, it leaves the poll with its close (the listener holds its only
  // handle): one call less for each head a churning flood has closed.
  // Handed on, it is taken out of the poll first.
  if (close) {
    ::close(w.socket);
  } else if (poll_ >= 0) {
    ::epoll_ctl(poll_, EPOLL_CTL_DEL, w.socket, nullptr);
  }
  w.socket = -1;
  std::string().swap(w.head);
  freeSlots_.push_back(slot);
}

void HttpListener::removeClosing(int index) {
  ::close(closing_[index].socket);
  closing_[index] = closing_[--closingCount_];
}

void HttpListener::closeSockets() {
  if (heldBack_.socket >= 0) ::close(heldBack_.socket);
  heldBack_.socket = -1;
  heldBack_.onReserve = false;
  while (!allHeads_.empty()) dropWaiting(waiting_[static_cast<std::size_t>(allHeads_.front())], true);
  allHeads_.clear();
  waiting_.clear();
  freeSlots_.clear();
  for (auto& [address, a] : addresses_) {
    for (std::deque<Ready>& queue : a.requests) {
      for (Ready& r : queue) closeReady(r);
    }
  }
  addresses_.clear();
  ranking_.clear();
  sweepAtNanos_ = 0;
  behind_ = false;
  readyCount_ = 0;
  for (std::deque<std::uint32_t>& turns : turns_) turns.clear();
  closeReturned(false);
  while (closingCount_ > 0) removeClosing(closingCount_ - 1);
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = -1;
  if (poll_ >= 0) ::close(poll_);
  poll_ = -1;
  if (reserve_ >= 0) ::close(reserve_);
  reserve_ = -1;
  listenEvents_ = 0;
}

void HttpListener::closeReturned(bool forGood) {
  std::vector<PacedRequest> back;
  {
    std::lock_guard<std::mutex> lock(returnedMutex_);
    back.swap(returned_);
    if (forGood) returnsClosed_ = true;
  }
  for (PacedRequest& p : back) ::close(p.socket);
}

void HttpListener::reportAllowListProblems() {
  const auto& rejected = allowList_.rejected();
  if (!rejected.empty()) {
    std::string list;
    for (const std::string& entry : rejected) {
      if (list.size() + entry.size() + 4 > kRejectedListChars) {
        list += ", ...";
        break;
      }
      if (!list.empty()) list += ", ";
      list += '"';
      list += entry;
      list += '"';
    }
    reportToHost(host_, AsyncLog::kLevelWarning, kBoardKeyAllowList,
                 "Web interface white list: malformed entries ignored (they admit nobody): {}", list);
  }
  if (allowList_.overflowCount() > 0) {
    reportToHost(host_, AsyncLog::kLevelWarning, kBoardKeyAllowList,
                 "Web interface white list: more than 255 entries, the last {} are ignored",
                 allowList_.overflowCount());
  }
}

}  // namespace web
