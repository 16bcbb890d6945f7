#include "foundation/monotonic_timer.h"

#include "platform/clock.h"

std::int64_t monotonicNanos() noexcept { return platform::steadyNanos(); }

Timer::~Timer() {
  running_.exchange(false);
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

void Timer::mark() { lastMark_.store(monotonicNanos(), std::memory_order_relaxed); }
