#include "foundation/counting_semaphore.h"

#include <chrono>
#include <cmath>

void CountingSemaphore::release(int n) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += n;
  }
  condition_.notify_all();
}

void CountingSemaphore::interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interruptRequested_ = true;
  count_ = 0;
  if (waiting_) condition_.notify_all();
}

void CountingSemaphore::wait(int n) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (count_ < n && !interruptRequested_) {
    waiting_ = true;
    condition_.wait(lock);
  }
  waiting_ = false;
  if (interruptRequested_) {
    interruptRequested_ = false;
  } else {
    count_ -= n;
  }
}

namespace {

// One deadline for a whole wait: wake-ups without a unit do not extend it.
std::chrono::steady_clock::time_point deadlineAfter(double timeoutSeconds) {
  double limitNanos = timeoutSeconds > 0 ? std::trunc(timeoutSeconds * 1e9) : 0.0;
  if (!(limitNanos < 9.0e18)) limitNanos = 9.0e18;
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(static_cast<std::int64_t>(limitNanos));
}

}  // namespace

bool CountingSemaphore::waitFor(int n, double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = deadlineAfter(timeoutSeconds);
  while (count_ < n && !interruptRequested_) {
    waiting_ = true;
    if (condition_.wait_until(lock, deadline) == std::cv_status::timeout && count_ < n && !interruptRequested_) {
      waiting_ = false;
      return false;
    }
  }
  waiting_ = false;
  if (interruptRequested_) {
    interruptRequested_ = false;
    return false;
  }
  count_ -= n;
  return true;
}

void CountingSemaphore::waitAll(double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (count_ <= 0 && !interruptRequested_) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    while (count_ <= 0 && !interruptRequested_) {
      waiting_ = true;
      if (condition_.wait_until(lock, deadline) == std::cv_status::timeout && count_ <= 0 && !interruptRequested_) {
        waiting_ = false;
        return;
      }
    }
  }
  waiting_ = false;
  if (interruptRequested_) {
    interruptRequested_ = false;
  } else {
    count_ = 0;
  }
}

void CountingSemaphore::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  interruptRequested_ = false;
  count_ = 0;
}

int CountingSemaphore::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool CountingSemaphore::interruptPending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interruptRequested_;
}
