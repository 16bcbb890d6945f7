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

std::time_t localSeconds(std::tm& calendar) {
  // Not mktime: with TZ unset it reloads the zone on every call, freeing and
  // reallocating the zone name under a lock the thread sanitizer cannot see.
  // timegm and localtime_r only read the zone loaded at start.
  std::tm fields = calendar;
  fields.tm_isdst = 0;
  const std::time_t wall = timegm(&fields);  // the local fields read as if they were UTC
  std::tm local{};
  localtime_r(&wall, &local);
  std::time_t seconds = wall - local.tm_gmtoff;
  localtime_r(&seconds, &local);
  if (wall - local.tm_gmtoff != seconds) {
    // The offset changed between the two readings (a daylight-saving change
    // lies in between): take the other offset when it is consistent.
    const std::time_t other = wall - local.tm_gmtoff;
    std::tm otherLocal{};
    localtime_r(&other, &otherLocal);
    if (wall - otherLocal.tm_gmtoff == other) {
      seconds = other;
      local = otherLocal;
    } else {
      localtime_r(&seconds, &local);
    }
  }
  calendar = local;
  return seconds;
}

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
