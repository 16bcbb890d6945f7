#include "web/server/reply_sender.h"

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/thread.h"
#include "web/server/http_server_report.h"
#include "web/server/thread_guard.h"
#include "web/server/websocket.h"

namespace web {

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::size_t kDrainPieceBytes = 4096;
}  // namespace

ReplySender::~ReplySender() { stop(); }

bool ReplySender::start(WebHost* host, int capacity, std::size_t boundBytes, GiveBack giveBack,
                        std::function<void()> letGone) {
  host_ = host;
  capacity_ = std::max(capacity, 1);
  giveBack_ = std::move(giveBack);
  letGone_ = std::move(letGone);
  if (!wake_.open()) return false;
  bytes_.bound = boundBytes;
  bytes_.passed = &wake_;
  stopping_.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
  }
  thread_ = platform::startThread(kThreadName, platform::kPriorityLowest, 0, [this] { threadProc(); });
  return true;
}

void ReplySender::beginStop() {
  stopping_.store(true, std::memory_order_release);
  if (thread_.joinable()) wake_.wake();
}

void ReplySender::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  beginStop();
  if (thread_.joinable()) thread_.join();
  // Whatever is still in hand ends with the server, each socket once.
  closeEverything();
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : incoming_) close(e, e.reply->state() == PlainReply::State::kSending);
  incoming_.clear();
  wake_.close();
}

bool ReplySender::take(std::unique_ptr<PlainReply>& reply, const OpenWebSocket* webSocket) {
  Entry e;
  if (webSocket) {
    e.webSocket = true;
    e.open = *webSocket;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return false;
    e.reply = std::move(reply);
    // A reply the kernel holds whole ends its sending side at once, so the
    // client sees the end without waiting for this thread's next cycle.
    if (!e.webSocket && e.reply->state() == PlainReply::State::kSent) finish(e, platform::steadyNanos());
    incoming_.push_back(std::move(e));
    taken_.fetch_add(1, std::memory_order_release);
  }
  wake_.wake();
  return true;
}

void ReplySender::workerFreed() {
  if (waitingForWorker_.load(std::memory_order_acquire) > 0) wake_.wake();
}

bool ReplySender::letGoFinished() {
  if (lingering_.load(std::memory_order_acquire) == 0) return false;
  letGoAsked_.store(true, std::memory_order_release);
  wake_.wake();
  return true;
}

void ReplySender::letGoLingering() {
  for (Entry& e : active_) {
    if (!e.lingering || e.closed) continue;
    // What the client sent since is drained, so the close is an end, not a
    // reset that could cut the reply short in its client's buffer.
    drainClient(e);
    close(e, false);
  }
  compact();
  if (letGone_) letGone_();
}

void ReplySender::threadProc() {
  while (!stopping_.load(std::memory_order_acquire)) {
    bool failed = false;
    runGuarded(
        kThreadName, [this, &failed] { failed = !loop(); },
        [this, &failed](const std::string&) {
          failed = true;
          reportToHost(host_, AsyncLog::kLevelCritical, 0,
                       "Web interface reply sender failed; the connections it was serving were closed, it serves "
                       "again");
        });
    if (!failed) return;
    // What the failed loop held is let go now, not at the server's stop.
    closeEverything();
    if (!pause(kFailurePauseMs)) return;
  }
}

bool ReplySender::pause(long long ms) {
  const std::int64_t end = platform::steadyNanos() + ms * kNanosPerMilli;
  while (!stopping_.load(std::memory_order_acquire)) {
    const std::int64_t left = end - platform::steadyNanos();
    if (left <= 0) return true;
    pollfd wake{wake_.fd(), POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(left / kNanosPerMilli + 1)) > 0) wake_.drain();
  }
  return false;
}

void ReplySender::finish(Entry& e, std::int64_t now) {
  ::shutdown(e.reply->socket(), SHUT_WR);
  e.lingering = true;
  lingering_.fetch_add(1, std::memory_order_acq_rel);
  e.lingerUntilNanos = now + PlainReply::kLingerMs * kNanosPerMilli;
}

void ReplySender::giveBack(Entry& e, std::int64_t now) {
  if (!e.waiting) {
    e.waiting = true;
    e.lingerUntilNanos = now + kWorkerWaitMs * kNanosPerMilli;
    waitingForWorker_.fetch_add(1, std::memory_order_acq_rel);
  }
  const bool given = giveBack_ && giveBack_(e.reply->socket(), e.open);
  if (!given && now < e.lingerUntilNanos) return;
  e.waiting = false;
  waitingForWorker_.fetch_sub(1, std::memory_order_acq_rel);
  if (given) {
    e.closed = true;  // the worker's now
    return;
  }
  // No worker came free: the WebSocket ends as an idle one does, with a
  // close frame, and its page goes on over HTTP.
  const std::uint8_t bareClose[2] = {kFin | kOpClose, 0};
  ::send(e.reply->socket(), bareClose, sizeof bareClose, MSG_DONTWAIT | MSG_NOSIGNAL);
  finish(e, now);
}

void ReplySender::stopSending(Entry& e) {
  if (!e.sending) return;
  e.sending = false;
  --sending_;
}

void ReplySender::close(Entry& e, bool reset) {
  if (e.closed) return;
  // Marked first: whatever happens after, no one closes this number again.
  e.closed = true;
  stopSending(e);
  if (e.lingering) lingering_.fetch_sub(1, std::memory_order_acq_rel);
  if (e.waiting) {
    e.waiting = false;
    waitingForWorker_.fetch_sub(1, std::memory_order_acq_rel);
  }
  if (reset) {
    PlainReply::abandon(e.reply->socket());
  } else {
    ::close(e.reply->socket());
  }
  e.reply->giveUp();  // what it kept is free now, not at the next compaction
}

void ReplySender::admitIncoming() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : incoming_) {
    e.order = nextOrder_++;
    if (!e.lingering) {
      e.sending = true;
      ++sending_;
    }
    active_.push_back(std::move(e));
    while (sending_ > capacity_ && makeRoom(false)) {
    }
    sendingPeak_ = std::max(sendingPeak_, sending_);
  }
  incoming_.clear();
}

bool ReplySender::makeRoom(bool bytes) {
  // By bytes, an address counts what it keeps in all, the replies its
  // workers are writing too; it gives up one of its replies here.
  held_.clear();
  if (bytes) bytes_.addByClient(held_);
  std::size_t most = 0;
  for (const Entry& e : active_) {
    if (!e.sending) continue;
    std::size_t& held = held_[e.reply->client()];
    if (!bytes) ++held;
    most = std::max(most, held);
  }
  Entry* oldest = nullptr;
  for (Entry& e : active_) {
    if (!e.sending || held_[e.reply->client()] < most) continue;
    if (!oldest || e.order < oldest->order) oldest = &e;
  }
  if (oldest) close(*oldest, true);
  return oldest != nullptr;
}

void ReplySender::serve(Entry& e, short revents, std::int64_t now) {
  PlainReply& r = *e.reply;
  if (e.waiting) return (revents & (POLLERR | POLLHUP)) != 0 ? close(e, false) : giveBack(e, now);
  if (!e.lingering) {
    if (revents != 0 && r.pump(kTurnBytes) == PlainReply::State::kSent) {
      stopSending(e);
      if (e.webSocket) return giveBack(e, now);
      finish(e, now);
    } else if (r.state() == PlainReply::State::kFailed) {
      return close(e, false);  // the client has gone
    } else if (now >= r.deadlineNanos()) {
      return close(e, true);  // not taken within its deadline
    }
    if (!e.lingering) return;
  }
  // Lingering: what the client still sends is drained until it closes.
  bool done = now >= e.lingerUntilNanos;
  if (!done && revents != 0) done = drainClient(e);
  if (done) close(e, false);
}

bool ReplySender::drainClient(Entry& e) {
  for (;;) {
    char sink[kDrainPieceBytes];
    const ssize_t got = ::recv(e.reply->socket(), sink, sizeof sink, MSG_DONTWAIT);
    if (got > 0) {
      e.drained += static_cast<std::size_t>(got);
      if (e.drained >= PlainReply::kLingerDrainBytes) return true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

void ReplySender::compact() {
  std::erase_if(active_, [](const Entry& e) { return e.closed; });
}

void ReplySender::closeEverything() {
  for (Entry& e : active_) close(e, e.sending);
  active_.clear();
  sending_ = 0;
  waitingForWorker_.store(0, std::memory_order_release);
}

bool ReplySender::loop() {
  while (!stopping_.load(std::memory_order_acquire)) {
    admitIncoming();
    // Past the bound of bytes (a reply handed over, or one a worker is
    // writing, passed it): room is made from the replies in hand.
    while (bytes_.held.load(std::memory_order_relaxed) > bytes_.bound && makeRoom(true)) {
    }
    compact();
    if (letGoAsked_.exchange(false, std::memory_order_acq_rel)) letGoLingering();
    std::int64_t now = platform::steadyNanos();
    // Waits for the sockets, a new reply or the stop, and the next deadline
    // or linger's end: with nothing in hand, only for those.
    std::int64_t next = INT64_MAX;
    fds_.clear();
    fds_.push_back(pollfd{wake_.fd(), POLLIN, 0});
    for (const Entry& e : active_) {
      // A WebSocket waiting for a worker is watched for its end only: its
      // next frame is the worker's to read.
      const short events = e.waiting ? 0 : e.lingering ? POLLIN : POLLOUT;
      fds_.push_back(pollfd{e.reply->socket(), events, 0});
      next = std::min(next, e.lingering || e.waiting ? e.lingerUntilNanos : e.reply->deadlineNanos());
    }
    const int waitMs = next == INT64_MAX ? -1
                                         : static_cast<int>(std::clamp<std::int64_t>(
                                               (next - now) / kNanosPerMilli + 1, 0, INT32_MAX));
    if (::poll(fds_.data(), static_cast<nfds_t>(fds_.size()), waitMs) < 0 && errno != EINTR) {
      reportToHost(host_, AsyncLog::kLevelError, 0,
                   "Web interface reply sender: poll failed ({}); the connections it was serving were closed, it "
                   "serves again",
                   errno);
      return false;
    }
    if (fds_[0].revents != 0) wake_.drain();
    now = platform::steadyNanos();
    for (std::size_t i = 0; i < active_.size(); ++i) serve(active_[i], fds_[i + 1].revents, now);
    compact();
    // A crowd of slow clients has gone: the allocator keeps the memory its
    // buffers took unless asked to give it back.
    if (sending_ == 0 && sendingPeak_ >= kCrowdReplies) {
      sendingPeak_ = 0;
      ::malloc_trim(0);
    }
  }
  return true;
}

}  // namespace web
