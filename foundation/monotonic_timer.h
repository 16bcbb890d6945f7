// The monotonic clock for intervals and ages, and the abstract timer: an
// object that owns a worker thread and a running flag.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/clock.h"

// Nanoseconds of the steady clock.
std::int64_t monotonicNanos() noexcept;

// Nanoseconds from a counter reading c at frequency f (ticks per second), in
// integer arithmetic: (c / f) * 1e9 + ((c mod f) * 1e9) / f.
constexpr std::int64_t counterToNanos(std::int64_t c, std::int64_t f) noexcept {
  return (c / f) * platform::kNanosPerSecond + ((c % f) * platform::kNanosPerSecond) / f;
}

class Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // Clears running, then joins the worker thread. Must not run on that thread.
  virtual ~Timer();
  // The worker's step; what a timer does is its own business.
  virtual void tick() = 0;
  // Stores the monotonic time in lastMark.
  virtual void mark();

  std::int64_t lastMark() const noexcept { return lastMark_.load(std::memory_order_relaxed); }

 protected:
  std::atomic<bool> running_{false};
  std::atomic<std::int64_t> lastMark_{0};
  std::unique_ptr<std::thread> thread_;
};
