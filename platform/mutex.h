// The encoder's named locks are recursive with timed waits.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

// Recursive mutex with timed waits, built on a plain mutex and a condition
// variable: the standard timed mutexes lock through calls that thread-checking
// tools do not follow, which hides real races behind false reports.
// Meets the TimedLockable requirements (usable with std::unique_lock).
class RecursiveTimedMutex {
 public:
  RecursiveTimedMutex() = default;
  RecursiveTimedMutex(const RecursiveTimedMutex&) = delete;
  RecursiveTimedMutex& operator=(const RecursiveTimedMutex&) = delete;

  void lock() {
    std::unique_lock<std::mutex> guard(state_);
    const auto self = std::this_thread::get_id();
    freed_.wait(guard, [&] { return depth_ == 0 || owner_ == self; });
    take(self);
  }
  bool try_lock() {
    std::lock_guard<std::mutex> guard(state_);
    const auto self = std::this_thread::get_id();
    if (depth_ != 0 && owner_ != self) return false;
    take(self);
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
    return try_lock_until(std::chrono::steady_clock::now() + timeout);
  }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> guard(state_);
    const auto self = std::this_thread::get_id();
    if (!freed_.wait_until(guard, deadline, [&] { return depth_ == 0 || owner_ == self; })) return false;
    take(self);
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(state_);
      if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;  // not ours: ignore
      if (--depth_ != 0) return;
      owner_ = std::thread::id();
    }
    freed_.notify_one();
  }

 private:
  void take(std::thread::id self) {
    owner_ = self;
    ++depth_;
  }
  std::mutex state_;
  std::condition_variable freed_;
  std::thread::id owner_;
  unsigned depth_ = 0;
};

// Takes the mutex within timeoutMs; the guard owns it only when locked() is true.
class TimedLock {
 public:
  TimedLock(RecursiveTimedMutex& m, long long timeoutMs) : mutex_(m) {
    locked_ = mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
  }
  ~TimedLock() {
    if (locked_) mutex_.unlock();
  }
  TimedLock(const TimedLock&) = delete;
  TimedLock& operator=(const TimedLock&) = delete;
  bool locked() const { return locked_; }

 private:
  RecursiveTimedMutex& mutex_;
  bool locked_ = false;
};

}  // namespace platform
