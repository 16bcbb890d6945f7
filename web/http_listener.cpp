// The listener thread: accepts connections on the web port, judges each
// client once by the allow-list, keeps the sockets until they have something
// to read and hands each one to the first free worker.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/clock.h"
#include "platform/error_text.h"
#include "web/http_server.h"
#include "web/http_server_report.h"

namespace {
constexpr int kListenPollMs = 250;
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::size_t kRejectedListChars = 600;
}  // namespace

namespace {
// True when the socket has something to read (a request, or the client's end).
bool hasInput(int socket) {
  pollfd p{socket, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}
}  // namespace

int HttpServer::openListeningSocket(int* errorNumber, const char** step) {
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
  address.sin_addr.s_addr = htonl(options_.bindAddress);
  address.sin_port = htons(port_);
  *step = "bind";
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    *step = "listen";
    if (::listen(fd, kListenBacklog) == 0) return fd;
  }
  *errorNumber = errno;
  ::close(fd);
  return -1;
}

void HttpServer::reportListenFailure(const char* step, int errorNumber) {
  if (errorNumber == listenErrorReported_) return;  // the same failure once, not every minute
  listenErrorReported_ = errorNumber;
  report(AsyncLog::kLevelError, kWebBoardKeyListen,
         "Web interface cannot listen on port {}: {} failed, {} ({}); trying again every {} s",
         static_cast<int>(port_), step, platform::systemErrorText(errorNumber), errorNumber,
         options_.listenRetryMs / 1000);
}

// Waits ms or until stop; false when the server stops.
bool HttpServer::pauseListener(long long ms) {
  std::int64_t end = platform::steadyNanos() + ms * kNanosPerMilli;
  while (!stopping()) {
    std::int64_t left = end - platform::steadyNanos();
    if (left <= 0) return true;
    pollfd wake{wakeFd_, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(left / kNanosPerMilli + 1, 1000))) > 0) {
      std::uint64_t count;
      ssize_t n = ::read(wakeFd_, &count, sizeof count);
      (void)n;
    }
  }
  return false;
}

void HttpServer::listenLoop() {
  if (port_ == 0) {
    report(AsyncLog::kLevelInfo, 0, "Web interface is off (port 0)");
    return;
  }
  while (!stopping()) {
    int errorNumber = 0;
    const char* step = "";
    listenSocket_ = openListeningSocket(&errorNumber, &step);
    if (listenSocket_ < 0) {
      reportListenFailure(step, errorNumber);
      if (!pauseListener(options_.listenRetryMs)) return;
      continue;
    }
    if (listenErrorReported_ != 0) {
      report(AsyncLog::kLevelInfo, kWebBoardKeyListen, "Web interface is listening on port {} again",
             static_cast<int>(port_));
      listenErrorReported_ = 0;
    } else {
      report(AsyncLog::kLevelInfo, 0, "Web interface listening on port {}", static_cast<int>(port_));
    }
    listeningEvent_.set();
    bool failed = !serveListeningSocket();
    listeningEvent_.reset();
    closeListenerSockets();
    if (!failed || stopping()) return;
    if (!pauseListener(options_.listenRetryMs)) return;
  }
}

// One attempt's cycles; false when the listening socket failed.
bool HttpServer::serveListeningSocket() {
  pollfd fds[2 + kKeptSockets];
  bool ready[kKeptSockets];
  while (!stopping()) {
    const bool workerAvailable = freeWorker() >= 0;
    fds[0] = pollfd{wakeFd_, POLLIN, 0};
    fds[1] = pollfd{listenSocket_, POLLIN, 0};
    int n = 2;
    // Waiting sockets are watched only while a worker is free to take one;
    // a worker that becomes free wakes the listener.
    if (workerAvailable) {
      for (int l = 0; l < keptCount_; ++l) fds[n++] = pollfd{kept_[l].socket, POLLIN, 0};
    }
    int r = ::poll(fds, static_cast<nfds_t>(n), kListenPollMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      report(AsyncLog::kLevelError, kWebBoardKeyListen, "Web interface listener failed: {} ({})",
             platform::systemErrorText(errno), errno);
      return false;
    }
    if (fds[0].revents) {
      std::uint64_t count;
      ssize_t got = ::read(wakeFd_, &count, sizeof count);
      (void)got;
    }
    if (stopping()) return true;

    if (workerAvailable) {
      for (int l = 0; l < keptCount_; ++l) ready[l] = fds[2 + l].revents != 0;
      // A denied client gets its page at once; an admitted one when it has sent something.
      for (int l = 0; l < keptCount_;) {
        if (!ready[l] && kept_[l].admitted) {
          ++l;
          continue;
        }
        int worker = freeWorker();
        if (worker < 0) break;
        ready[l] = ready[keptCount_ - 1];
        handOver(l, worker);
      }
    }

    // A connection that sends nothing within the head time-out is dropped;
    // one whose request waits for a worker stays.
    std::int64_t now = platform::steadyNanos();
    for (int l = 0; l < keptCount_;) {
      if (now - kept_[l].acceptedNanos > options_.headTimeoutMs * kNanosPerMilli && !hasInput(kept_[l].socket)) {
        removeKept(l, true);
      } else {
        ++l;
      }
    }

    if (fds[1].revents & (POLLERR | POLLNVAL)) {
      report(AsyncLog::kLevelError, kWebBoardKeyListen, "Web interface listening socket failed");
      return false;
    }
    if (fds[1].revents & POLLIN) acceptConnections();
  }
  return true;
}

void HttpServer::acceptConnections() {
  for (;;) {
    if (keptCount_ == kKeptSockets - 1) {
      // Full: the oldest connection that has not spoken makes room (else the oldest).
      int oldest = -1;
      for (int pass = 0; pass < 2 && oldest < 0; ++pass) {
        for (int l = 0; l < keptCount_; ++l) {
          if (pass == 0 && hasInput(kept_[l].socket)) continue;
          if (oldest < 0 || kept_[l].acceptedNanos < kept_[oldest].acceptedNanos) oldest = l;
        }
      }
      removeKept(oldest, true);
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) return;  // nothing more pending, or the client went away
    timeval sendTimeout{};
    sendTimeout.tv_sec = options_.sendTimeoutMs / 1000;
    sendTimeout.tv_usec = (options_.sendTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    char text[web::AllowList::kTextChars + 1] = {};
    if (host_) host_->copyAllowListText(text, sizeof text);
    if (allowList_.refresh(text)) reportAllowListProblems();
    std::uint32_t address = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
    kept_[keptCount_++] = KeptSocket{fd, allowList_.admits(address), address, platform::steadyNanos()};
  }
}

int HttpServer::freeWorker() const {
  for (int i = 0; i < kWorkerCount; ++i) {
    if (!workers_[i]->busy.load(std::memory_order_acquire)) return i;
  }
  return -1;
}

void HttpServer::handOver(int index, int worker) {
  KeptSocket entry = kept_[index];
  removeKept(index, false);
  WorkerSlot& slot = *workers_[worker];
  slot.busy.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(slot.socketMutex);
    slot.socket = entry.socket;
  }
  slot.clientState = entry.admitted ? 0 : 1;
  if (!entry.admitted) {
    in_addr a{};
    a.s_addr = htonl(entry.address);
    if (!::inet_ntop(AF_INET, &a, slot.clientAddress, sizeof slot.clientAddress)) slot.clientAddress[0] = '\0';
  }
  slot.wake.set();
}

void HttpServer::removeKept(int index, bool close) {
  if (close) ::close(kept_[index].socket);
  kept_[index] = kept_[--keptCount_];
}

void HttpServer::closeListenerSockets() {
  while (keptCount_ > 0) removeKept(keptCount_ - 1, true);
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = -1;
}

void HttpServer::reportAllowListProblems() {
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
    report(AsyncLog::kLevelWarning, kWebBoardKeyAllowList,
           "Web interface white list: malformed entries ignored (they admit nobody): {}", list);
  }
  if (allowList_.overflowCount() > 0) {
    report(AsyncLog::kLevelWarning, kWebBoardKeyAllowList,
           "Web interface white list: more than 255 entries, the last {} are ignored", allowList_.overflowCount());
  }
}
