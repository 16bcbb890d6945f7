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

bool RequestPacer::haveThread(int view) {
  std::thread& thread = views_[static_cast<std::size_t>(view)].thread;
  if (thread.joinable()) return true;
  try {
    thread = platform::startThread(kThreadName, platform::kPriorityLowest, 0, [this, view] { viewLoop(view); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool RequestPacer::park(PacedRequest&& request) {
  if (request.history == nullptr || request.view < 0 || request.view >= kViews) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return false;
  if (!haveThread(request.view)) return false;  // the caller keeps the request
  View& view = views_[static_cast<std::size_t>(request.view)];
  view.parked.push_back(std::move(request));
  view.arrived.notify_one();
  return true;
}

bool RequestPacer::waitForView(SampleHistoryState* history, int view) {
  if (history == nullptr) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_) return false;
  if (view < 0 || view >= kViews || !haveThread(view)) {
    lock.unlock();
    history->waitForView(view);
    return true;
  }
  View& v = views_[static_cast<std::size_t>(view)];
  v.history = history;
  ++v.waiting;
  v.arrived.notify_one();
  const std::uint64_t round = v.rounds;
  v.ended.wait(lock, [&] { return !running_ || v.rounds != round; });
  return running_;
}

// The view's thread: while requests are parked on the view or threads wait
// for it, one wait for its next block (it ends at the block, or after at
// most 150 ms without one), then every request parked by then goes back to
// be served and every thread waiting goes on. Once the stop has begun nothing
// goes back: the stop resets what is parked.
void RequestPacer::viewLoop(int view) {
  View& v = views_[static_cast<std::size_t>(view)];
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    v.arrived.wait(lock, [&] { return !running_ || !v.parked.empty() || v.waiting > 0; });
    if (!running_) return;
    SampleHistoryState* history = v.parked.empty() ? v.history : v.parked.front().history;
    lock.unlock();
    history->waitForView(view);
    lock.lock();
    if (!running_) return;
    v.waiting = 0;
    ++v.rounds;
    v.ended.notify_all();
    std::vector<PacedRequest> ready;
    ready.swap(v.parked);
    lock.unlock();
    for (PacedRequest& r : ready) done_(std::move(r));
    lock.lock();
  }
}

void RequestPacer::beginStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  for (View& v : views_) {
    v.arrived.notify_all();
    v.ended.notify_all();
  }
}

void RequestPacer::stop() {
  beginStop();
  for (View& v : views_) {
    if (v.thread.joinable()) v.thread.join();
  }
  std::vector<PacedRequest> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (View& v : views_) {
      for (PacedRequest& r : v.parked) left.push_back(std::move(r));
      v.parked.clear();
    }
  }
  for (PacedRequest& r : left) PlainReply::abandon(r.socket);
}

}  // namespace web
