// How the network code tells the operator: a log line, a message-board entry,
// or both with the same words; and a gate that lets a repeating failure through
// at most once per interval.
#pragma once
#include <cstdint>

#include "foundation/instance_config.h"

namespace Networking {

// Message-board keys of the network code: an entry with one of them replaces
// the previous one instead of piling up.
constexpr int kBoardKeyProtectionNoKey = 21001;
constexpr int kBoardKeyClockOffset = 21002;
constexpr int kBoardKeySendErrorBase = 22000;  // + destination id modulo kBoardKeySendErrorSpan
constexpr int kBoardKeySendErrorSpan = 1000;

// Posts the text on the board (key 0 appends) and logs it.
template <class... A>
void reportBoardAndLog(KovalinkInstanceConfig& config, int boardLevel, int boardKey, int logLevel,
                       const char* format, const A&... args) {
  config.messages.add(boardLevel, boardKey, format, args...);
  config.logger().log(logLevel, format, args...);
}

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

}  // namespace Networking
