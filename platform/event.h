// Auto-reset and manual-reset events with timed waits, in place of the
// system events the encoder's threads wait on.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false)
      : manualReset_(manualReset), signalled_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    if (manualReset_)
      cv_.notify_all();
    else
      cv_.notify_one();
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }
  // Returns true when the event was signalled within timeoutMs (negative: wait forever).
  // An auto-reset event is cleared by the wait that takes it.
  bool wait(long long timeoutMs = -1) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return signalled_; };
    if (timeoutMs < 0) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return false;
    }
    if (!manualReset_) signalled_ = false;
    return true;
  }
  bool isSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manualReset_;
  bool signalled_;
};

}  // namespace platform
