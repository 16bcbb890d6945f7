// A condition that keeps happening (no sound card, a destination that cannot
// be resolved or reached, bad requests, a failing device) told to the
// operator without a flood: it is logged and posted when it begins, its count
// is told once per interval while there is something to tell (the instance's
// repeat timer sees to it whether or not the condition happens again), and it
// is reported once when it ends (by its owner, or, for a condition that has no
// end of its own to see, after a quiet interval). The board keeps one entry
// for the condition (its key), replaced each time, and loses it when the
// condition is withdrawn. Occurrences held back are told at the end, when the
// report goes and at the stop; after the stop the report tells nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "foundation/instance_config.h"
#include "foundation/repeat_timer.h"
#include "foundation/log_record.h"
#include "foundation/text.h"
#include "foundation/user_message_list.h"
#include "platform/clock.h"
#include "platform/format.h"

class RepeatingReport {
 public:
  static constexpr std::int64_t kSummaryIntervalNanos = 60 * platform::kNanosPerSecond;
  // How many different texts of one condition are told apart (their first
  // occurrence goes out); more kinds than this are only counted.
  static constexpr int kKinds = 8;
  static constexpr int kTextBytes = AsyncLog::kLogFormatBytes;

  // A condition with no end its owner can see (bad requests keep coming or
  // do not): it is over once quietNanos have passed without an occurrence,
  // and that is told once with text (a literal) at the levels given.
  struct QuietEnd {
    BoardLevel boardLevel;
    int logLevel;
    const char* text;
    std::int64_t quietNanos = kSummaryIntervalNanos;
  };

  // config may be null (a bare part under test): nothing is said, the
  // condition is still followed. clock gives the summary interval's time; a
  // report on the system clock is summarised by the configuration's repeat
  // timer, one on a test's clock when the test runs that timer.
  RepeatingReport(KovalinkInstanceConfig* config, int boardKey,
                  const platform::Clock& clock = platform::SystemClock::instance(),
                  std::int64_t summaryIntervalNanos = kSummaryIntervalNanos);
  // As above, for a condition that ends by falling quiet.
  RepeatingReport(KovalinkInstanceConfig* config, int boardKey, const QuietEnd& quietEnd,
                  const platform::Clock& clock = platform::SystemClock::instance(),
                  std::int64_t summaryIntervalNanos = kSummaryIntervalNanos);
  // Tells what is held back on the log (the entry is the owner's to keep or
  // withdraw), then leaves the repeat timer.
  ~RepeatingReport();
  RepeatingReport(const RepeatingReport&) = delete;
  RepeatingReport& operator=(const RepeatingReport&) = delete;

  // One occurrence of the condition. The first of each text (by its template)
  // since the condition began is logged and posted in place of the
  // condition's board entry; later ones are counted. An interval after the
  // last report, the count goes out as "<text> … <n> more times in the last
  // minute" (the latest text held back, n counting every occurrence held
  // back): from the repeat timer, or from the occurrence that finds it due.
  template <class... A>
  void occurred(BoardLevel boardLevel, int logLevel, const char* format, const A&... args) {
    Text text;
    text.format(format, args...);
    noteOccurrence(boardLevel, logLevel, format, text.chars);
  }

  // A line that goes with an occurrence (which attempt failed, which index):
  // logged the first time its template is seen while the condition lasts,
  // then left out. Not counted. While the condition is not going on it is
  // logged every time and does not begin it.
  template <class... A>
  void detail(int logLevel, const char* format, const A&... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!firstOfKindLocked(format)) return;
    Text text;
    text.format(format, args...);
    emitLocked(nullptr, logLevel, text.chars);
  }
  // As above, and posted in place of the condition's board entry.
  template <class... A>
  void detail(BoardLevel boardLevel, int logLevel, const char* format, const A&... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!firstOfKindLocked(format)) return;
    Text text;
    text.format(format, args...);
    emitLocked(&boardLevel, logLevel, text.chars);
  }

  // The condition is over. When it was going on: occurrences not yet told are
  // summarised, then the text is logged and posted in place of the entry, and
  // true is returned. Otherwise nothing is said and false is returned.
  template <class... A>
  bool ended(BoardLevel boardLevel, int logLevel, const char* format, const A&... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) return false;
    Text text;
    text.format(format, args...);
    endLocked(&boardLevel, logLevel, text.chars);
    return true;
  }

  // As ended, but the board entry goes instead of showing the end (the
  // operator has nothing left to see there); the end is logged.
  template <class... A>
  bool endedOffBoard(int logLevel, const char* format, const A&... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) return false;
    Text text;
    text.format(format, args...);
    endLocked(nullptr, logLevel, text.chars);
    return true;
  }

  // The condition's subject went away (a destination row that changed): the
  // occurrences not yet told are summarised, the board entry goes, and
  // nothing else is said. True when the condition was going on.
  bool withdrawn();

  bool active() const;
  // Occurrences since the condition began (0 when it is not going on).
  std::uint64_t occurrences() const;
  int boardKey() const { return boardKey_; }

  // For the repeat timer: tells the count when an interval has passed since
  // the last report and occurrences are held back, and the quiet end when its
  // interval has passed. Returns the nanoseconds until the next of them is
  // due, or -1 when none is pending.
  std::int64_t tellIfDue();
  // For the repeat timer at the stop: tells what is held back, then nothing more.
  void stopTelling();
  bool onSystemClock() const { return &clock_ == &platform::SystemClock::instance(); }

 private:
  struct Text {
    char chars[kTextBytes];
    template <class... A>
    void format(const char* format, const A&... args) noexcept {
      std::size_t n =
          platform::formatToN(chars, kTextBytes - 1, format ? format : "", text::formatArg(args)...);
      chars[n < kTextBytes - 1 ? n : kTextBytes - 1] = '\0';
    }
  };

  void beginLocked(std::int64_t now);
  bool firstOfKindLocked(const char* format);
  void noteOccurrence(BoardLevel boardLevel, int logLevel, const char* format, const char* text);
  // Tells the occurrences held back, on the log and (onBoard) in the entry.
  void summariseLocked(std::int64_t now, bool onBoard = true);
  // Without a board level the entry goes from the board.
  void endLocked(const BoardLevel* boardLevel, int logLevel, const char* text);
  // Logs the text and, with a board level, posts it under the condition's key.
  void emitLocked(const BoardLevel* boardLevel, int logLevel, const char* text);

  KovalinkInstanceConfig* config_;
  const int boardKey_;
  const platform::Clock& clock_;
  const std::int64_t intervalNanos_;
  const bool endsQuiet_;
  const QuietEnd quietEnd_;
  RepeatTimer* timer_;

  mutable std::mutex mutex_;
  bool silent_ = false;  // the repeat timer has stopped: nothing is told
  bool active_ = false;
  std::int64_t lastOccurrenceNanos_ = 0;
  std::uint64_t occurrences_ = 0;
  std::uint64_t held_ = 0;           // occurrences since the last report
  std::int64_t lastReportNanos_ = 0;  // the beginning or the last summary
  const char* kinds_[kKinds] = {};
  int kindCount_ = 0;
  // The last occurrence held back, which a summary repeats.
  char lastText_[kTextBytes] = {};
  BoardLevel lastBoardLevel_ = BoardLevel::kNotice;
  int lastLogLevel_ = AsyncLog::kLevelInfo;
};
