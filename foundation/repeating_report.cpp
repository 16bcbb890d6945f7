#include "foundation/repeating_report.h"

RepeatingReport::RepeatingReport(KovalinkInstanceConfig* config, int boardKey, const platform::Clock& clock,
                                 std::int64_t summaryIntervalNanos)
    : config_(config),
      boardKey_(boardKey),
      clock_(clock),
      intervalNanos_(summaryIntervalNanos),
      endsQuiet_(false),
      quietEnd_{BoardLevel::kNotice, AsyncLog::kLevelInfo, nullptr},
      timer_(config ? &config->repeats : nullptr) {
  // Under the report's lock: the timer may tell this report as soon as it has joined.
  std::lock_guard<std::mutex> lock(mutex_);
  if (timer_) silent_ = !timer_->add(this);
}

RepeatingReport::RepeatingReport(KovalinkInstanceConfig* config, int boardKey, const QuietEnd& quietEnd,
                                 const platform::Clock& clock, std::int64_t summaryIntervalNanos)
    : config_(config),
      boardKey_(boardKey),
      clock_(clock),
      intervalNanos_(summaryIntervalNanos),
      endsQuiet_(true),
      quietEnd_(quietEnd),
      timer_(config ? &config->repeats : nullptr) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (timer_) silent_ = !timer_->add(this);
}

RepeatingReport::~RepeatingReport() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_) summariseLocked(clock_.steadyNanos(), false);
  }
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
    if (!active_) {
      beginLocked(now);
      pending = endsQuiet_;  // the timer has an end to see to
    }
    lastOccurrenceNanos_ = now;
    const bool first = firstOfKindLocked(format);
    ++occurrences_;
    if (first) {
      emitLocked(&boardLevel, logLevel, text);
    } else {
      ++held_;
      std::strncpy(lastText_, text, kTextBytes - 1);
      lastText_[kTextBytes - 1] = '\0';
      lastBoardLevel_ = boardLevel;
      lastLogLevel_ = logLevel;
      if (now - lastReportNanos_ >= intervalNanos_) {
        summariseLocked(now);
      } else if (held_ == 1) {
        pending = true;  // the first held back: the timer has a count to tell
      }
    }
  }
  // Outside the report's lock: waking takes the timer's.
  if (pending && timer_) timer_->wake();
}

std::int64_t RepeatingReport::tellIfDue() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || silent_) return -1;
  const std::int64_t now = clock_.steadyNanos();
  std::int64_t next = -1;
  if (endsQuiet_) {
    next = lastOccurrenceNanos_ + quietEnd_.quietNanos - now;
    if (next <= 0) {
      // Over: what is held back, then the end, once.
      endLocked(&quietEnd_.boardLevel, quietEnd_.logLevel, quietEnd_.text);
      return -1;
    }
  }
  if (held_ > 0) {
    const std::int64_t left = lastReportNanos_ + intervalNanos_ - now;
    if (left <= 0) {
      summariseLocked(now);
    } else if (next < 0 || left < next) {
      next = left;
    }
  }
  return next;
}

void RepeatingReport::stopTelling() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (active_) summariseLocked(clock_.steadyNanos());
  silent_ = true;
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
  if (!config_ || !text || silent_) return;
  config_->logger().log(logLevel, "{}", text);
  if (boardLevel) config_->messages.addReplacing(boardKey_, *boardLevel, boardKey_, "{}", text);
}
