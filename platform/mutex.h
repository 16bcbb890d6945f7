// The encoder's named locks are recursive with timed waits.
#pragma once
#include <chrono>
#include <mutex>

namespace platform {

using RecursiveTimedMutex = std::recursive_timed_mutex;

// Takes the mutex within timeoutMs; the guard owns it only when locked() is true.
class TimedLock {
 public:
  TimedLock(RecursiveTimedMutex& m, long long timeoutMs) : mutex_(m) {
    locked_ = mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
  }
  ~TimedLock() { if (locked_) mutex_.unlock(); }
  TimedLock(const TimedLock&) = delete;
  TimedLock& operator=(const TimedLock&) = delete;
  bool locked() const { return locked_; }

 private:
  RecursiveTimedMutex& mutex_;
  bool locked_ = false;
};

}  // namespace platform
