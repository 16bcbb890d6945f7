// Clocks: steady nanoseconds for intervals, wall clock in 100-ns ticks since 1970
// for stored and shown times, and the local calendar conversion.
#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100-ns ticks
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t steadyNanos();
std::int64_t wallTicks();  // 100-ns ticks since 1970-01-01 00:00:00 UTC

// Loads the local time zone. The C library loads it on the first local-time
// call and frees and reallocates its zone name while doing so; two threads
// making that first call at once race (the library's own lock is invisible to
// the thread sanitizer). Loading it once on the main thread before any thread
// starts leaves every later call a reader. It runs before main() in every
// binary that links this file, and main() calls it again before its first
// thread; a repeated call with an unchanged TZ only compares the name.
void loadTimeZone();

// Local calendar time of a UTC second count (localtime_r).
std::tm localCalendar(std::time_t seconds);

// UTC second count of a local calendar time, as mktime with tm_isdst -1
// gives it (the zone decides daylight saving); normalises the record.
std::time_t localSeconds(std::tm& calendar);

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
