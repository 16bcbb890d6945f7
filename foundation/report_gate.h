// A gate for a repeating failure: the report goes out at most once per
// interval, and the next one can say how many were held back.
#pragma once
#include <cstdint>

// Lets the first report through, then at most one per interval; counts the
// ones held back so the next report can say how many there were.
class ReportGate {
 public:
  static constexpr std::int64_t kDefaultIntervalNanos = 10'000'000'000;

  explicit ReportGate(std::int64_t intervalNanos = kDefaultIntervalNanos) : intervalNanos_(intervalNanos) {}

  // True when a report may go out at nowNanos. After a true, held() is the
  // number of reports withheld since the previous one that went out.
  bool open(std::int64_t nowNanos) {
    if (!reported_ || nowNanos - lastNanos_ >= intervalNanos_) {
      held_ = pending_;
      pending_ = 0;
      reported_ = true;
      lastNanos_ = nowNanos;
      return true;
    }
    ++pending_;
    return false;
  }
  std::uint32_t held() const { return held_; }
  // Forget the history: the next report goes out at once.
  void reset() {
    reported_ = false;
    pending_ = 0;
    held_ = 0;
  }

 private:
  std::int64_t intervalNanos_;
  std::int64_t lastNanos_ = 0;
  bool reported_ = false;
  std::uint32_t pending_ = 0;
  std::uint32_t held_ = 0;
};
