#include "web/server/http_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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

// Waits ms or until stop; false when the server stops.
bool HttpListener::pause(long long ms) {
  std::int64_t end = platform::steadyNanos() + ms * kNanosPerMilli;
  while (!stopping()) {
    std::int64_t left = end - platform::steadyNanos();
    if (left <= 0) return true;
    pollfd wake{wake_.fd(), POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(left / kNanosPerMilli + 1, 1000))) > 0) {
      wake_.drain();
    }
    std::lock_guard<std::mutex> lock(adoptMutex_);
    if (adoptedSocket_ >= 0) return true;  // a socket on a new port waits to be served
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

// One attempt's cycles; false when the listening socket failed.
bool HttpListener::serveListeningSocket() {
  while (!stopping()) {
    takeReturnedPaced();
    handOverReady();
    std::int64_t now = platform::steadyNanos();
    const bool resting = now < restUntilNanos_;
    fds_.clear();
    fds_.push_back(pollfd{wake_.fd(), POLLIN, 0});
    fds_.push_back(pollfd{listenSocket_, static_cast<short>(resting ? 0 : POLLIN), 0});
    // Heads are gathered whether a worker is free or not; a complete one is
    // not watched until a worker takes it.
    for (const Waiting& w : waiting_) fds_.push_back(pollfd{w.socket, POLLIN, 0});
    const std::size_t closingFrom = fds_.size();
    for (int c = 0; c < closingCount_; ++c) fds_.push_back(pollfd{closing_[c].socket, POLLIN, 0});
    long long waitMs = kPollMs;
    if (resting) waitMs = std::min<long long>(waitMs, (restUntilNanos_ - now) / kNanosPerMilli + 1);
    int r = ::poll(fds_.data(), static_cast<nfds_t>(fds_.size()), static_cast<int>(waitMs));
    if (r < 0) {
      if (errno == EINTR) continue;
      reportToHost(host_, AsyncLog::kLevelError, kBoardKeyListen, "Web interface listener failed: {} ({})",
                   platform::systemErrorText(errno), errno);
      return false;
    }
    if (fds_[0].revents) wake_.drain();
    if (stopping()) return true;
    // A port move: the new socket was bound before it was handed over.
    if (takeAdoptedSocket()) continue;

    // Draining refused connections: closed at the client's end or their deadline.
    now = platform::steadyNanos();
    for (int c = closingCount_ - 1; c >= 0; --c) {
      bool done = now >= closing_[c].untilNanos;
      if (!done && fds_[closingFrom + static_cast<std::size_t>(c)].revents) {
        char sink[kDrainBytes];
        ssize_t got = ::recv(closing_[c].socket, sink, sizeof sink, MSG_DONTWAIT);
        done = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (done) removeClosing(c);
    }

    for (std::size_t l = 0; l < waiting_.size(); ++l) waiting_[l].events = fds_[2 + l].revents;
    for (Waiting& w : waiting_) {
      if (w.events) {
        w.events = 0;
        gatherHead(w);
        if (w.socket < 0) continue;
      }
      // A head that is not complete within the head time-out is dropped;
      // a request that waits for a worker stays.
      if (now - w.acceptedNanos > settings_.headTimeoutMs * kNanosPerMilli) dropWaiting(w, true);
    }
    removeGone();

    if (fds_[1].revents & (POLLERR | POLLNVAL)) {
      reportToHost(host_, AsyncLog::kLevelError, kBoardKeyListen, "Web interface listening socket failed");
      return false;
    }
    if ((fds_[1].revents & POLLIN) || heldBackSocket_ >= 0) acceptConnections();
  }
  return true;
}

void HttpListener::charge(Waiting& w) {
  const std::size_t now = kWaitingConnectionBytes + w.head.capacity();
  waitingCharged_ = waitingCharged_ - w.charged + now;
  w.charged = now;
}

void HttpListener::becomeReady(Waiting& w) {
  auto at = incompleteHeads_.find(w.address);
  if (at != incompleteHeads_.end() && --at->second <= 0) incompleteHeads_.erase(at);
  Ready r;
  r.socket = w.socket;
  r.address = w.address;
  r.readyNanos = platform::steadyNanos();
  r.charged = w.charged;
  r.head = std::move(w.head);
  const bool webSocket = headAsksForWebSocket(r.head.data(), r.head.size());
  // The entry goes at removeGone; its connection and its charge go with r.
  w.socket = -1;
  w.charged = 0;
  enqueueReady(std::move(r), webSocket);
}

void HttpListener::enqueueReady(Ready&& ready, bool webSocket) {
  const std::uint32_t address = ready.address;
  const Kind kind = webSocket ? kWebSocket : kPlain;
  ready.order = nextReadyOrder_++;
  AddressRequests& a = ready_[address];
  a.requests[kind].push_back(std::move(ready));
  if (!a.inTurn[kind]) {
    a.inTurn[kind] = true;
    turns_[kind].push_back(address);
  }
  if (a.count() <= static_cast<std::size_t>(kReadyPerAddress)) return;
  // Its oldest of either kind; the address keeps its turns, an empty queue is
  // passed over when its turn comes.
  std::deque<Ready>& plain = a.requests[kPlain];
  std::deque<Ready>& webSockets = a.requests[kWebSocket];
  std::deque<Ready>& oldest =
      plain.empty() ? webSockets
                    : (webSockets.empty() || plain.front().order < webSockets.front().order ? plain : webSockets);
  closeReady(oldest.front());
  oldest.pop_front();
  reportFlood(address);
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
  const HeadRead read = readHeadPart(w.socket, w.head, scratch_.get());
  charge(w);
  switch (read) {
    case HeadRead::kMore:
      return;
    case HeadRead::kComplete:
      becomeReady(w);
      return;
    case HeadRead::kClosed:
      // Only a client that ended its side is served from what it sent.
      if (w.head.size() >= 3) {
        becomeReady(w);
      } else {
        dropWaiting(w, true);
      }
      return;
    case HeadRead::kFailed:
      dropWaiting(w, true);
      return;
    case HeadRead::kTooLarge:
      refuse(w.socket, headTooLargePage());
      dropWaiting(w, false);
      return;
  }
}

// Complete heads go to the workers by address: the address whose turn it
// is gives its oldest request, then waits behind the others. Each kind
// (plain request, WebSocket) has its own workers and its own turns: once one
// of a kind has to wait for a worker, so does the rest of that kind.
void HttpListener::handOverReady() {
  const std::int64_t now = platform::steadyNanos();
  handOverKind(kPlain, now);
  handOverKind(kWebSocket, now);
}

void HttpListener::handOverKind(Kind kind, std::int64_t now) {
  std::deque<std::uint32_t>& turns = turns_[kind];
  while (!turns.empty()) {
    const std::uint32_t address = turns.front();
    const auto at = ready_.find(address);
    AddressRequests& a = at->second;
    std::deque<Ready>& queue = a.requests[kind];
    if (!queue.empty()) {
      Ready& r = queue.front();
      switch (taker_->takeConnection(r.socket, r.address, r.head.c_str(), r.head.size(), r.paced)) {
        case ConnectionTaker::Handover::kTaken:
          waitingCharged_ -= r.charged;  // the worker's now
          break;
        case ConnectionTaker::Handover::kFull:
          if (now - r.readyNanos <= kFullPoolWaitMs * kNanosPerMilli) return;
          refuse(r.socket, busyPage());
          waitingCharged_ -= r.charged;
          break;
        case ConnectionTaker::Handover::kWait:
          return;
      }
      queue.pop_front();
    }
    turns.pop_front();
    if (!queue.empty()) {
      turns.push_back(address);
      continue;
    }
    a.inTurn[kind] = false;
    if (a.count() == 0 && !a.inTurn[kPlain] && !a.inTurn[kWebSocket]) ready_.erase(at);
  }
}

bool HttpListener::roomForOneMore() const {
  return waitingCharged_ + kWaitingConnectionBytes <= settings_.waitingBudgetBytes;
}

// Drops an incomplete head of the address that holds the most of them: its
// oldest of those accepted in an earlier cycle (a connection accepted in this
// one has not had its chance to send yet). Never one of an address with
// fewer, so a client that churns many half-sent heads cannot push out one
// whose head comes in parts; false when that address has none to drop yet
// and the rest of the backlog waits.
bool HttpListener::makeRoom(Shortage shortage) {
  int most = 0;
  for (const auto& [address, heads] : incompleteHeads_) most = std::max(most, heads);
  Waiting* oldest = nullptr;
  for (Waiting& w : waiting_) {
    if (w.socket < 0 || w.acceptCycle == acceptCycle_) continue;
    const auto at = incompleteHeads_.find(w.address);
    if (at == incompleteHeads_.end() || at->second < most) continue;
    if (!oldest || w.acceptedNanos < oldest->acceptedNanos) oldest = &w;
  }
  if (!oldest) return false;
  dropWaiting(*oldest, true);
  reportShortage(shortage);
  return true;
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
  std::size_t connections = waiting_.size();
  std::size_t addresses = ready_.size();
  for (const auto& [address, a] : ready_) connections += a.count();
  for (const auto& [address, heads] : incompleteHeads_) addresses += ready_.count(address) == 0 ? 1 : 0;
  char cause[80];
  if (shortage == Shortage::kBudget) {
    std::snprintf(cause, sizeof cause, "its room for waiting requests (%.1f MB) is taken",
                  static_cast<double>(settings_.waitingBudgetBytes) / (1 << 20));
  } else {
    std::snprintf(cause, sizeof cause, "it is out of file handles");
  }
  flood_->occurred(BoardLevel::kWarning, AsyncLog::kLevelWarning,
                   "Web interface: more requests than it can hold ({} connections waiting, from {} addresses; {}): "
                   "new connections wait, and the address with the most incomplete heads loses its oldest",
                   connections, addresses, cause);
}

// Accepts what is pending, up to a cycle's worth. A connection accepted onto
// a number at or above the handle ceiling is moved below it, into the number
// a dropped head frees; with no head to drop it is held back, unread, and
// accepting rests a moment. A denied client is answered at once. An admitted
// one that finds the budget taken by connections that may not be dropped
// (complete heads, and those accepted in this cycle) is held back, unread,
// and kept first in the next cycle.
void HttpListener::acceptConnections() {
  ++acceptCycle_;
  ceiling_ = platform::handleCeiling(kSpareHandles + kProbeHandles);
  if (heldBackSocket_ >= 0 && !placeHeldBack()) {
    removeGone();
    return;
  }
  if (platform::steadyNanos() < restUntilNanos_) return;
  // A stop ends the cycle: the churn of a flood never holds it up.
  for (int accepted = 0; accepted < kAcceptsPerCycle && !stopping(); ++accepted) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      const bool shortOfHandles = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      if (shortOfHandles && makeRoom(Shortage::kHandles)) continue;
      if (shortOfHandles) rest(Shortage::kHandles);
      break;  // nothing more pending, the client went away, or no room
    }
    timeval sendTimeout{};
    sendTimeout.tv_sec = settings_.sendTimeoutMs / 1000;
    sendTimeout.tv_usec = (settings_.sendTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    heldBackSocket_ = fd;
    heldBackNanos_ = platform::steadyNanos();
    heldBackAddress_ = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
    heldBackAdmitted_ = false;
    if (!placeHeldBack()) break;
  }
  removeGone();
}

bool HttpListener::placeHeldBack() {
  if (heldBackSocket_ >= ceiling_) {
    const int moved = moveBelowCeiling(heldBackSocket_);
    if (moved < 0) {
      rest(Shortage::kHandles);
      return false;
    }
    heldBackSocket_ = moved;
  }
  if (!heldBackAdmitted_) {
    char text[AllowList::kTextChars + 1] = {};
    if (host_) host_->copyAllowListText(text, sizeof text);
    if (allowList_.refresh(text)) reportAllowListProblems();
    // A denied client gets its page at once from here; nothing it sends is looked at.
    if (!allowList_.admits(heldBackAddress_)) {
      refuse(heldBackSocket_, deniedPage(heldBackAddress_));
      heldBackSocket_ = -1;
      return true;
    }
    heldBackAdmitted_ = true;
  }
  if (!roomForOneMore() && !makeRoom(Shortage::kBudget)) {
    rest(Shortage::kBudget);
    return false;
  }
  keepWaiting(heldBackSocket_, heldBackNanos_, heldBackAddress_);
  heldBackSocket_ = -1;
  return true;
}

// A copy takes the lowest number free: below the ceiling when one is free
// there (another thread closed a file), or once a head is dropped. A copy
// that lands above it is closed again at once.
int HttpListener::moveBelowCeiling(int socket) {
  for (bool roomMade = false;; roomMade = true) {
    const int moved = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (moved >= 0 && moved < ceiling_) {
      ::close(socket);
      return moved;
    }
    if (moved >= 0) ::close(moved);
    if (roomMade || !makeRoom(Shortage::kHandles)) return -1;
  }
}

void HttpListener::keepWaiting(int socket, std::int64_t acceptedNanos, std::uint32_t address) {
  Waiting& w = waiting_.emplace_back();
  w.socket = socket;
  w.acceptedNanos = acceptedNanos;
  w.acceptCycle = acceptCycle_;
  w.address = address;
  ++incompleteHeads_[address];
  charge(w);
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
}

void HttpListener::dropWaiting(Waiting& w, bool close) {
  if (w.socket < 0) return;
  auto at = incompleteHeads_.find(w.address);
  if (at != incompleteHeads_.end() && --at->second <= 0) incompleteHeads_.erase(at);
  waitingCharged_ -= w.charged;
  w.charged = 0;
  if (close) ::close(w.socket);
  w.socket = -1;
}

void HttpListener::removeGone() {
  std::erase_if(waiting_, [](const Waiting& w) { return w.socket < 0; });
}

void HttpListener::removeClosing(int index) {
  ::close(closing_[index].socket);
  closing_[index] = closing_[--closingCount_];
}

void HttpListener::closeSockets() {
  if (heldBackSocket_ >= 0) ::close(heldBackSocket_);
  heldBackSocket_ = -1;
  for (Waiting& w : waiting_) dropWaiting(w, true);
  waiting_.clear();
  for (auto& [address, a] : ready_) {
    for (std::deque<Ready>& queue : a.requests) {
      for (Ready& r : queue) closeReady(r);
    }
  }
  ready_.clear();
  for (std::deque<std::uint32_t>& turns : turns_) turns.clear();
  closeReturned(false);
  while (closingCount_ > 0) removeClosing(closingCount_ - 1);
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = -1;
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
