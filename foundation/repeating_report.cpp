#include "foundation/repeating_report.h"

RepeatingReport::RepeatingReport(KovalinkInstanceConfig* config, int boardKey, const platform::Clock& clock,
                                 std::int64_t summaryIntervalNanos)
    : config_(config),
      boardKey_(boardKey),
      clock_(clock),
      intervalNanos_(summaryIntervalNanos),
      timer_(config ? &config->repeats : nullptr) {
  if (timer_) timer_->add(this);
}

RepeatingReport::~RepeatingReport() {
  if (timer_) timer_->remove(this);
}

bool RepeatingReport::active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

std::uint64_t RepeatingReport::occurrences() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return occurrences_;
}

void RepeatingReport::beginLocked(std::int64_t now) {
  active_ = true;
  occurrences_ = 0;
  held_ = 0;
  lastReportNanos_ = now;
  kindCount_ = 0;
}

bool RepeatingReport::firstOfKindLocked(const char* format) {
  if (!active_) return true;  // a detail alone does not begin the condition
  if (!format) format = "";
  for (int i = 0; i < kindCount_; ++i) {
    // Templates are literals; the same text from another unit may sit elsewhere.
    if (kinds_[i] == format || std::strcmp(kinds_[i], format) == 0) return false;
  }
  if (kindCount_ == kKinds) return false;
  kinds_[kindCount_++] = format;
  return true;
}

void RepeatingReport::noteOccurrence(BoardLevel boardLevel, int logLevel, const char* format, const char* text) {
  bool pending = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = clock_.steadyNanos();
    if (!active_) beginLocked(now);
    const bool first = firstOfKindLocked(format);
    ++occurrences_;
    if (first) {
      emitLocked(&boardLevel, logLevel, text);
      return;
    }
    ++held_;
    std::strncpy(lastText_, text, kTextBytes - 1);
    lastText_[kTextBytes - 1] = '\0';
    lastBoardLevel_ = boardLevel;
    lastLogLevel_ = logLevel;
    if (now - lastReportNanos_ >= intervalNanos_) {
      summariseLocked(now);
    } else {
      pending = held_ == 1;  // the first held back: the timer has a count to tell
    }
  }
  // Outside the lock: the timer takes its own lock first, then the report's.
  if (pending && timer_) timer_->wake();
}

std::int64_t RepeatingReport::summariseIfDue() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || held_ == 0) return -1;
  const std::int64_t now = clock_.steadyNanos();
  const std::int64_t left = lastReportNanos_ + intervalNanos_ - now;
  if (left > 0) return left;
  summariseLocked(now);
  return -1;
}

bool RepeatingReport::withdrawn() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return false;
  endLocked(nullptr, AsyncLog::kLevelInfo, nullptr);
  return true;
}

void RepeatingReport::summariseLocked(std::int64_t now, bool onBoard) {
  if (held_ == 0) return;
  // The span the count covers, in whole minutes (at least one).
  const std::int64_t minute = 60 * platform::kNanosPerSecond;
  const std::int64_t minutes = (now - lastReportNanos_ + minute / 2) / minute;
  Text summary;
  const char* times = held_ == 1 ? "time" : "times";
  if (minutes <= 1) {
    summary.format("{} … {} more {} in the last minute", lastText_, held_, times);
  } else {
    summary.format("{} … {} more {} in the last {} minutes", lastText_, held_, times, minutes);
  }
  emitLocked(onBoard ? &lastBoardLevel_ : nullptr, lastLogLevel_, summary.chars);
  held_ = 0;
  lastReportNanos_ = now;
}

void RepeatingReport::endLocked(const BoardLevel* boardLevel, int logLevel, const char* text) {
  summariseLocked(clock_.steadyNanos(), boardLevel != nullptr);
  emitLocked(boardLevel, logLevel, text);
  if (!boardLevel && config_) config_->messages.removeByKey(boardKey_);
  active_ = false;
  occurrences_ = 0;
  kindCount_ = 0;
}

void RepeatingReport::emitLocked(const BoardLevel* boardLevel, int logLevel, const char* text) {
  if (!config_ || !text) return;
  config_->logger().log(logLevel, "{}", text);
  if (boardLevel) config_->messages.addReplacing(boardKey_, *boardLevel, boardKey_, "{}", text);
}
