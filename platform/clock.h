// Clocks: steady nanoseconds for intervals, wall clock in 100-ns ticks since 1970
// for stored and shown times, and the local calendar conversion.
#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

constexpr std::int64_t kTicksPerSecond = 10'000'000;   // 100-ns ticks
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t steadyNanos();
std::int64_t wallTicks();  // 100-ns ticks since 1970-01-01 00:00:00 UTC

// Local calendar time of a UTC second count (localtime_r).
std::tm localCalendar(std::time_t seconds);

// The seam through which time-dependent code reads the clocks, so tests can
// drive time. SystemClock is the real one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t steadyNanos() const = 0;
  virtual std::int64_t wallTicks() const = 0;
  virtual std::tm localCalendar(std::time_t seconds) const { return platform::localCalendar(seconds); }
};

class SystemClock final : public Clock {
 public:
  std::int64_t steadyNanos() const override { return platform::steadyNanos(); }
  std::int64_t wallTicks() const override { return platform::wallTicks(); }
  static const SystemClock& instance();
};

void sleepMillis(long long ms);

}  // namespace platform
