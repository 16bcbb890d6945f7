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

namespace testing_support {

// Keeps every line (or record) it is given.
class CaptureSink : public AsyncLog::LogSink {
 public:
  explicit CaptureSink(bool text = true) : text_(text) {}
  void write(const char* text, std::uint32_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text, length);
  }
  void writeRecord(const AsyncLog::LogRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
  }
  bool wantsText() const override { return text_; }
  void flush() override {}

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<AsyncLog::LogRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  bool text_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<AsyncLog::LogRecord> records_;
};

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

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Names of the folder's entries, sorted.
std::vector<std::string> listFolder(const std::string& folder);
std::string readFile(const std::string& path);

}  // namespace testing_support
