// The fixed-size log record and the log levels.
#pragma once
#include <cstdint>
#include <cstring>

namespace AsyncLog {

// Levels 0..5 are what callers log; 6..8 are the logger's own records.
enum LogLevel : std::int32_t {
  kLevelDebug = 0,
  kLevelTrace = 1,
  kLevelInfo = 2,
  kLevelWarning = 3,
  kLevelError = 4,
  kLevelCritical = 5,
  kLevelShutdown = 6,    // stop request for the logger thread, never reaches a sink
  kLevelTraceBegin = 7,  // start of a replayed trace block
  kLevelTraceEnd = 8,    // end of a replayed trace block
};

constexpr int kLogTextBytes = 513;     // 510 message characters, newline, NUL, spare zero
constexpr int kLogFormatBytes = 512;   // room of the format pass
constexpr int kLogMessageChars = 510;  // longer messages are cut here
constexpr int kLogLineBytes = 512;     // a line is at most 511 characters and a NUL
constexpr int kLogLineChars = 511;

// Printed name of a level: the caller levels right-aligned to eight characters.
const char* levelName(std::int32_t level) noexcept;

struct LogRecord {
  std::int32_t level;
  char text[kLogTextBytes];
  std::int64_t time;  // 100-ns ticks since 1970-01-01 00:00:00 UTC

  // Level 0, empty text, the current wall-clock time.
  LogRecord() noexcept;
  LogRecord(std::int32_t lvl, std::int64_t ticks) noexcept : level(lvl), text{}, time(ticks) {}
};

// Ends a formatted message the way every record carries it: a newline at
// min(n, 510) and the terminator after it. n is the untruncated length.
inline void terminateLogText(char* text, std::size_t n) noexcept {
  std::size_t cut = n < static_cast<std::size_t>(kLogMessageChars) ? n : kLogMessageChars;
  text[cut] = '\n';
  text[cut + 1] = '\0';
}

}  // namespace AsyncLog
