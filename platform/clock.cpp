#include "platform/clock.h"

#include <time.h>

namespace platform {

std::int64_t steadyNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

std::int64_t wallTicks() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

void loadTimeZone() { tzset(); }

namespace {
// Before main(), on the only thread there is.
[[maybe_unused]] const bool timeZoneLoadedAtStart = (loadTimeZone(), true);
}  // namespace

std::tm localCalendar(std::time_t seconds) {
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

std::time_t localSeconds(std::tm& calendar) { return mktime(&calendar); }

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

void sleepMillis(long long ms) {
  if (ms <= 0) return;
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace platform
