#include "web/http_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/thread.h"
#include "web/host_check.h"
#include "web/http_server_report.h"
#include "web/reply_texts.h"
#include "web/request_head.h"
#include "web/request_text.h"
#include "web/thread_guard.h"

namespace web {

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::size_t kRejectedListChars = 600;
constexpr std::size_t kDrainBytes = 4096;

std::string deniedPage(std::uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = htonl(address);
  if (!::inet_ntop(AF_INET, &a, text, sizeof text)) text[0] = '\0';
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
  listeningEvent_.reset();
  thread_ = platform::startThread(kThreadName, platform::kPriorityLowest, 0, [this] { threadProc(); });
}

void HttpListener::join() {
  if (thread_.joinable()) {
    wake();
    thread_.join();
  }
  listeningEvent_.reset();
}

void HttpListener::wake() { wake_.wake(); }

void HttpListener::threadProc() {
  runGuarded(
      kThreadName, [this] { loop(); },
      [this](const std::string&) {
        reportToHost(host_, AsyncLog::kLevelCritical, kBoardKeyListen,
                     "Web interface listener failed; no new connections until the web server is restarted");
      });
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
  pollfd fds[2 + kWaitingSockets + kClosingSockets];
  int waitingAt[kWaitingSockets];
  while (!stopping()) {
    handOverReady();
    fds[0] = pollfd{wake_.fd(), POLLIN, 0};
    fds[1] = pollfd{listenSocket_, POLLIN, 0};
    int n = 2;
    // Heads are gathered whether a worker is free or not; a complete one is
    // not watched until a worker takes it.
    for (int l = 0; l < waitingCount_; ++l) {
      waiting_[l].events = 0;
      waitingAt[l] = -1;
      if (!waiting_[l].ready) {
        waitingAt[l] = n;
        fds[n++] = pollfd{waiting_[l].socket, POLLIN, 0};
      }
    }
    const int closingFrom = n;
    for (int c = 0; c < closingCount_; ++c) fds[n++] = pollfd{closing_[c].socket, POLLIN, 0};
    int r = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(kPollMs));
    if (r < 0) {
      if (errno == EINTR) continue;
      reportToHost(host_, AsyncLog::kLevelError, kBoardKeyListen, "Web interface listener failed: {} ({})",
                   platform::systemErrorText(errno), errno);
      return false;
    }
    if (fds[0].revents) wake_.drain();
    if (stopping()) return true;
    // A port move: the new socket was bound before it was handed over.
    if (takeAdoptedSocket()) continue;

    // Draining refused connections: closed at the client's end or their deadline.
    const std::int64_t now = platform::steadyNanos();
    for (int c = closingCount_ - 1; c >= 0; --c) {
      bool done = now >= closing_[c].untilNanos;
      if (!done && fds[closingFrom + c].revents) {
        char sink[kDrainBytes];
        ssize_t got = ::recv(closing_[c].socket, sink, sizeof sink, MSG_DONTWAIT);
        done = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (done) removeClosing(c);
    }

    for (int l = 0; l < waitingCount_; ++l) {
      if (waitingAt[l] >= 0) waiting_[l].events = fds[waitingAt[l]].revents;
    }
    for (int l = 0; l < waitingCount_;) {
      Waiting& w = waiting_[l];
      if (!w.ready && w.events) {
        w.events = 0;
        gatherHead(w);
        if (w.socket < 0) {
          removeWaiting(l, false);
          continue;
        }
      }
      // A head that is not complete within the head time-out is dropped;
      // a request that waits for a worker stays.
      if (!w.ready && now - w.acceptedNanos > settings_.headTimeoutMs * kNanosPerMilli) {
        removeWaiting(l, true);
        continue;
      }
      ++l;
    }

    if (fds[1].revents & (POLLERR | POLLNVAL)) {
      reportToHost(host_, AsyncLog::kLevelError, kBoardKeyListen, "Web interface listening socket failed");
      return false;
    }
    if ((fds[1].revents & POLLIN) || heldBackSocket_ >= 0) acceptConnections();
  }
  return true;
}

// Takes what the client has sent; its socket is -1 afterwards when the
// connection was answered or dropped here.
void HttpListener::gatherHead(Waiting& w) {
  const HeadRead read = readHeadPart(w.socket, w.head.get(), &w.headBytes);
  const std::int64_t now = platform::steadyNanos();
  auto becomeReady = [&] {
    w.ready = true;
    w.readyNanos = now;
    w.readyOrder = nextReadyOrder_++;
    w.webSocket = headAsksForWebSocket(w.head.get(), w.headBytes);
  };
  switch (read) {
    case HeadRead::kMore:
      return;
    case HeadRead::kComplete:
      becomeReady();
      return;
    case HeadRead::kClosed:
      // Only a client that ended its side is served from what it sent.
      if (w.headBytes >= 3) {
        becomeReady();
      } else {
        ::close(w.socket);
        w.socket = -1;
      }
      return;
    case HeadRead::kTooLarge:
      refuse(w.socket, headTooLargePage());
      w.socket = -1;
      return;
  }
}

// Complete heads go to the workers first come, first served: once one of a
// kind (plain request or WebSocket) has to wait, no later one of that kind
// overtakes it.
void HttpListener::handOverReady() {
  int order[kWaitingSockets];
  int readyCount = 0;
  for (int l = 0; l < waitingCount_; ++l) {
    if (waiting_[l].ready) order[readyCount++] = l;
  }
  if (readyCount == 0) return;
  std::sort(order, order + readyCount,
            [this](int a, int b) { return waiting_[a].readyOrder < waiting_[b].readyOrder; });
  const std::int64_t now = platform::steadyNanos();
  bool done[kWaitingSockets] = {};
  bool plainWaits = false;
  bool webSocketWaits = false;
  for (int k = 0; k < readyCount; ++k) {
    Waiting& w = waiting_[order[k]];
    bool& kindWaits = w.webSocket ? webSocketWaits : plainWaits;
    if (kindWaits) continue;
    switch (taker_->takeConnection(w.socket, w.head.get(), w.headBytes)) {
      case ConnectionTaker::Handover::kTaken:
        done[order[k]] = true;
        break;
      case ConnectionTaker::Handover::kFull:
        if (now - w.readyNanos > kFullPoolWaitMs * kNanosPerMilli) {
          refuse(w.socket, busyPage());
          done[order[k]] = true;
        } else {
          kindWaits = true;
        }
        break;
      case ConnectionTaker::Handover::kWait:
        kindWaits = true;
        break;
    }
  }
  // From the last slot down, so the entry moved into a freed slot is one that stays.
  for (int l = waitingCount_ - 1; l >= 0; --l) {
    if (done[l]) removeWaiting(l, false);
  }
}

// Drops an incomplete head of the address that holds the most of them: its
// oldest of those accepted in an earlier cycle (a connection accepted in this
// one has not had its chance to send yet). Never one of an address with
// fewer, so a client that churns many half-sent heads cannot push out one
// whose head comes in parts; false when that address has none to drop yet
// and the rest of the backlog waits.
bool HttpListener::makeRoom() {
  int heads[kWaitingSockets] = {};  // the incomplete heads of each entry's address
  int most = 0;
  for (int l = 0; l < waitingCount_; ++l) {
    if (waiting_[l].ready) continue;
    for (int m = 0; m < waitingCount_; ++m) {
      if (!waiting_[m].ready && waiting_[m].address == waiting_[l].address) ++heads[l];
    }
    most = std::max(most, heads[l]);
  }
  int oldest = -1;
  for (int l = 0; l < waitingCount_; ++l) {
    const Waiting& w = waiting_[l];
    if (w.ready || heads[l] < most || w.acceptCycle == acceptCycle_) continue;
    if (oldest < 0 || w.acceptedNanos < waiting_[oldest].acceptedNanos) oldest = l;
  }
  if (oldest < 0) return false;
  removeWaiting(oldest, true);
  return true;
}

// Accepts what is pending, up to a backlog's worth. A denied client is
// answered at once. An admitted one that finds the pool full of connections
// that may not be dropped (complete heads, and those accepted in this cycle)
// is held back, unread, and kept first in the next cycle.
void HttpListener::acceptConnections() {
  ++acceptCycle_;
  if (heldBackSocket_ >= 0) {
    if (waitingCount_ == kWaitingSockets && !makeRoom()) return;
    keepWaiting(heldBackSocket_, heldBackNanos_, heldBackAddress_);
    heldBackSocket_ = -1;
  }
  for (int accepted = 0; accepted < kAcceptsPerCycle; ++accepted) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) return;  // nothing more pending, or the client went away
    timeval sendTimeout{};
    sendTimeout.tv_sec = settings_.sendTimeoutMs / 1000;
    sendTimeout.tv_usec = (settings_.sendTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    char text[AllowList::kTextChars + 1] = {};
    if (host_) host_->copyAllowListText(text, sizeof text);
    if (allowList_.refresh(text)) reportAllowListProblems();
    std::uint32_t address = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
    // A denied client gets its page at once from here; nothing it sends is looked at.
    if (!allowList_.admits(address)) {
      refuse(fd, deniedPage(address));
      continue;
    }
    const std::int64_t now = platform::steadyNanos();
    if (waitingCount_ == kWaitingSockets && !makeRoom()) {
      heldBackSocket_ = fd;
      heldBackNanos_ = now;
      heldBackAddress_ = address;
      return;
    }
    keepWaiting(fd, now, address);
  }
}

void HttpListener::keepWaiting(int socket, std::int64_t acceptedNanos, std::uint32_t address) {
  Waiting& w = waiting_[waitingCount_++];
  if (!w.head) w.head = std::make_unique<char[]>(kHeadLimit + 1);
  w.socket = socket;
  w.acceptedNanos = acceptedNanos;
  w.acceptCycle = acceptCycle_;
  w.address = address;
  w.headBytes = 0;
  w.head[0] = '\0';
  w.ready = false;
  w.webSocket = false;
  w.readyOrder = 0;
  w.events = 0;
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

void HttpListener::removeWaiting(int index, bool close) {
  if (close && waiting_[index].socket >= 0) ::close(waiting_[index].socket);
  waiting_[index].socket = -1;
  std::swap(waiting_[index], waiting_[--waitingCount_]);
}

void HttpListener::removeClosing(int index) {
  ::close(closing_[index].socket);
  closing_[index] = closing_[--closingCount_];
}

void HttpListener::closeSockets() {
  if (heldBackSocket_ >= 0) ::close(heldBackSocket_);
  heldBackSocket_ = -1;
  while (waitingCount_ > 0) removeWaiting(waitingCount_ - 1, true);
  while (closingCount_ > 0) removeClosing(closingCount_ - 1);
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = -1;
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
