#include "web/reply_sender.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/thread.h"
#include "web/http_server_report.h"
#include "web/thread_guard.h"

namespace web {

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::size_t kDrainPieceBytes = 4096;
}  // namespace

ReplySender::~ReplySender() { stop(); }

bool ReplySender::start(WebHost* host, int capacity) {
  host_ = host;
  capacity_ = capacity;
  if (!wake_.open()) return false;
  stopping_.store(false, std::memory_order_release);
  active_.reserve(static_cast<std::size_t>(capacity_));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.reserve(static_cast<std::size_t>(capacity_));
    running_ = true;
  }
  thread_ = platform::startThread(kThreadName, platform::kPriorityLowest, 0, [this] { threadProc(); });
  return true;
}

void ReplySender::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  stopping_.store(true, std::memory_order_release);
  if (thread_.joinable()) {
    wake_.wake();
    thread_.join();
  }
  // Whatever is still in hand ends with the server.
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : incoming_) ::close(e.reply->socket());
  for (Entry& e : active_) ::close(e.reply->socket());
  incoming_.clear();
  active_.clear();
  count_ = 0;
  wake_.close();
}

bool ReplySender::take(std::unique_ptr<PlainReply>& reply) {
  Entry e;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || count_ >= capacity_) return false;
    ++count_;
    e.reply = std::move(reply);
    // A reply the kernel holds whole ends its sending side at once, so the
    // client sees the end without waiting for this thread's next cycle.
    if (e.reply->state() == PlainReply::State::kSent) finish(e, platform::steadyNanos());
    incoming_.push_back(std::move(e));
  }
  wake_.wake();
  return true;
}

void ReplySender::threadProc() {
  runGuarded(
      kThreadName, [this] { loop(); },
      [this](const std::string&) {
        reportToHost(host_, AsyncLog::kLevelCritical, 0,
                     "Web interface reply sender failed; replies are finished by the request workers");
      });
  // Ended before the stop (a failure): the workers finish their replies.
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
}

void ReplySender::finish(Entry& e, std::int64_t now) {
  ::shutdown(e.reply->socket(), SHUT_WR);
  e.lingering = true;
  e.lingerUntilNanos = now + PlainReply::kLingerMs * kNanosPerMilli;
}

bool ReplySender::serve(Entry& e, short revents, std::int64_t now) {
  PlainReply& r = *e.reply;
  const int socket = r.socket();
  if (!e.lingering) {
    if (revents != 0 && r.pump() == PlainReply::State::kSent) {
      finish(e, now);
    } else if (r.state() == PlainReply::State::kFailed) {
      ::close(socket);  // the client has gone
      return true;
    } else if (now >= r.deadlineNanos()) {
      PlainReply::abandon(socket);  // not taken within its deadline
      return true;
    }
    if (!e.lingering) return false;
  }
  // Lingering: what the client still sends is drained until it closes.
  bool done = now >= e.lingerUntilNanos;
  while (!done && revents != 0) {
    char sink[kDrainPieceBytes];
    const ssize_t got = ::recv(socket, sink, sizeof sink, MSG_DONTWAIT);
    if (got > 0) {
      e.drained += static_cast<std::size_t>(got);
      done = e.drained >= PlainReply::kLingerDrainBytes;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    done = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  if (done) ::close(socket);
  return done;
}

void ReplySender::loop() {
  std::vector<pollfd> fds;
  fds.reserve(static_cast<std::size_t>(capacity_) + 1);
  while (!stopping_.load(std::memory_order_acquire)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Entry& e : incoming_) active_.push_back(std::move(e));
      incoming_.clear();
    }
    std::int64_t now = platform::steadyNanos();
    std::int64_t next = now + kPollMs * kNanosPerMilli;
    fds.clear();
    fds.push_back(pollfd{wake_.fd(), POLLIN, 0});
    for (const Entry& e : active_) {
      fds.push_back(pollfd{e.reply->socket(), static_cast<short>(e.lingering ? POLLIN : POLLOUT), 0});
      next = std::min(next, e.lingering ? e.lingerUntilNanos : e.reply->deadlineNanos());
    }
    const int waitMs = static_cast<int>(std::max<std::int64_t>(0, (next - now) / kNanosPerMilli + 1));
    if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), waitMs) < 0 && errno != EINTR) {
      reportToHost(host_, AsyncLog::kLevelError, 0, "Web interface reply sender: poll failed ({})", errno);
      return;
    }
    if (fds[0].revents != 0) wake_.drain();
    now = platform::steadyNanos();
    int closed = 0;
    std::size_t keep = 0;
    for (std::size_t i = 0; i < active_.size(); ++i) {
      if (serve(active_[i], fds[i + 1].revents, now)) {
        ++closed;
        continue;
      }
      if (keep != i) active_[keep] = std::move(active_[i]);
      ++keep;
    }
    active_.resize(keep);
    if (closed > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      count_ -= closed;
    }
  }
}

}  // namespace web
