// A condition that keeps happening (no sound card, a destination that cannot
// be reached, bad requests) told to the operator without a flood: it is
// logged and posted when it begins, summarised at most once per interval with
// the number of times it happened meanwhile, and reported once when it ends.
// The board keeps one entry for the condition (its key), replaced each time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "foundation/instance_config.h"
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

  // config may be null (a bare part under test): nothing is said, the
  // condition is still followed. clock gives the summary interval's time.
  RepeatingReport(KovalinkInstanceConfig* config, int boardKey,
                  const platform::Clock& clock = platform::SystemClock::instance(),
                  std::int64_t summaryIntervalNanos = kSummaryIntervalNanos);
  RepeatingReport(const RepeatingReport&) = delete;
  RepeatingReport& operator=(const RepeatingReport&) = delete;

  // One occurrence of the condition. The first of each text (by its template)
  // since the condition began is logged and posted in place of the
  // condition's board entry; later ones are counted, and the first after an
  // interval since the last report goes out as "<text> … <n> more times in
  // the last minute", n counting every occurrence held back.
  template <class... A>
  void occurred(BoardLevel boardLevel, int logLevel, const char* format, const A&... args) {
    Text text;
    text.format(format, args...);
    std::lock_guard<std::mutex> lock(mutex_);
    noteOccurrenceLocked(boardLevel, logLevel, format, text.chars);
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
    endLocked(boardLevel, logLevel, text.chars);
    return true;
  }

  bool active() const;
  // Occurrences since the condition began (0 when it is not going on).
  std::uint64_t occurrences() const;
  int boardKey() const { return boardKey_; }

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
  void noteOccurrenceLocked(BoardLevel boardLevel, int logLevel, const char* format, const char* text);
  void summariseLocked(std::int64_t now);
  void endLocked(BoardLevel boardLevel, int logLevel, const char* text);
  // Logs the text and, with a board level, posts it under the condition's key.
  void emitLocked(const BoardLevel* boardLevel, int logLevel, const char* text);

  KovalinkInstanceConfig* config_;
  const int boardKey_;
  const platform::Clock& clock_;
  const std::int64_t intervalNanos_;

  mutable std::mutex mutex_;
  bool active_ = false;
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
