#include "web/server/request_pacer.h"

#include <system_error>

#include "platform/thread.h"
#include "web/server/plain_reply.h"

namespace web {

RequestPacer::~RequestPacer() { stop(); }

void RequestPacer::start(Done done) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = std::move(done);
  running_ = true;
}

bool RequestPacer::park(PacedRequest&& request) {
  if (request.history == nullptr || request.view < 0 || request.view >= kViews) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return false;
  const auto view = static_cast<std::size_t>(request.view);
  if (!threads_[view].joinable()) {
    try {
      threads_[view] =
          platform::startThread(kThreadName, platform::kPriorityLowest, 0, [this, v = request.view] { viewLoop(v); });
    } catch (const std::system_error&) {
      return false;  // no thread to be had: the caller keeps the request
    }
  }
  parked_[view].push_back(std::move(request));
  arrived_[view].notify_one();
  return true;
}

// The view's thread: while requests are parked on the view, one wait for its
// next block (it ends at the block, or after at most 150 ms without one),
// then every request parked by then goes back to be served.
void RequestPacer::viewLoop(int view) {
  const auto v = static_cast<std::size_t>(view);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    arrived_[v].wait(lock, [&] { return !running_ || !parked_[v].empty(); });
    if (!running_) return;
    SampleHistoryState* history = parked_[v].front().history;
    lock.unlock();
    history->waitForView(view);
    lock.lock();
    std::vector<PacedRequest> ready;
    ready.swap(parked_[v]);
    lock.unlock();
    for (PacedRequest& r : ready) done_(std::move(r));
    lock.lock();
  }
}

void RequestPacer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    for (auto& arrived : arrived_) arrived.notify_all();
  }
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& view : parked_) {
    for (PacedRequest& r : view) PlainReply::abandon(r.socket);
    view.clear();
  }
}

}  // namespace web
