#include "app/stop_guard.h"

#include <chrono>

#include "platform/thread.h"

void StopGuard::finish() {
  disarm();
  if (thread_.joinable()) thread_.join();
}

void StopGuard::arm(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (armed_ || finished_) return;
  armed_ = true;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds));
  thread_ = platform::startThread("Stop guard", platform::kPriorityNormal, 0, [this, bound] {
    {
      std::unique_lock<std::mutex> wait(mutex_);
      if (condition_.wait_until(wait, bound, [this] { return finished_; })) return;
    }
    atBound_();
  });
}

void StopGuard::disarm() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  condition_.notify_all();
}
