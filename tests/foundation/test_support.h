// Shared helpers of the foundation tests: a capturing sink, a settable clock
// and a fixed time zone.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

using testsupport::CaptureSink;

// Wall time set by the test; steady time follows it.
class FakeClock : public platform::Clock {
 public:
  explicit FakeClock(std::int64_t ticks = 0) : ticks_(ticks) {}
  std::int64_t steadyNanos() const override { return ticks_.load() * 100; }
  std::int64_t wallTicks() const override { return ticks_.load(); }
  void set(std::int64_t ticks) { ticks_.store(ticks); }
  void advanceSeconds(double s) { ticks_.fetch_add(static_cast<std::int64_t>(s * 1e7)); }

 private:
  std::atomic<std::int64_t> ticks_;
};

// Central European time with its daylight-saving rule, without tzdata.
inline void useCentralEuropeanTime() {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
}

// A calendar record; isdst left to the rules of the zone.
inline std::tm calendar(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return tm;
}

// Ticks of a local calendar time in the current zone.
inline std::int64_t localTicks(int year, int month, int day, int hour, int minute, int second, int millis = 0) {
  std::tm tm = calendar(year, month, day, hour, minute, second);
  return static_cast<std::int64_t>(std::mktime(&tm)) * 10'000'000 + millis * 10'000LL;
}

// Ticks of a UTC calendar time.
inline std::int64_t utcTicks(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = calendar(year, month, day, hour, minute, second);
  return static_cast<std::int64_t>(timegm(&tm)) * 10'000'000;
}

using testsupport::TempFolder;

// Names of the folder's entries, sorted.
std::vector<std::string> listFolder(const std::string& folder);
std::string readFile(const std::string& path);

}  // namespace testing_support
