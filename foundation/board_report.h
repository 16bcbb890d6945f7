// Telling the operator one thing twice with the same words: on the message
// board and in the log. The two scales differ (board 0-3, log 0-5), so a
// report names both levels.
#pragma once
#include "foundation/instance_config.h"
#include "foundation/log_record.h"
#include "foundation/user_message_list.h"

// An error in what the operator typed or set (a key of the wrong length, a
// malformed allow-list entry): told as an error on the board and a warning
// in the log, never as a failure of the program, which raises an alarm.
constexpr BoardLevel kInputErrorBoardLevel = BoardLevel::kError;
constexpr int kInputErrorLogLevel = AsyncLog::kLevelWarning;

// Posts the text on the board (key 0 appends; another key marks the entry as
// that status line) and logs it.
template <class... A>
void reportBoardAndLog(KovalinkInstanceConfig& config, BoardLevel boardLevel, int boardKey, int logLevel,
                       const char* format, const A&... args) {
  config.messages.add(boardLevel, boardKey, format, args...);
  config.logger().log(logLevel, format, args...);
}

// As above, but the entry takes the place of the one holding boardKey.
template <class... A>
void reportReplacingAndLog(KovalinkInstanceConfig& config, BoardLevel boardLevel, int boardKey, int logLevel,
                           const char* format, const A&... args) {
  config.messages.addReplacing(boardKey, boardLevel, boardKey, format, args...);
  config.logger().log(logLevel, format, args...);
}

// The forms for callers whose configuration may be missing (a bare part under
// test): without one nothing is said.
template <class... A>
void reportBoardAndLog(KovalinkInstanceConfig* config, BoardLevel boardLevel, int boardKey, int logLevel,
                       const char* format, const A&... args) {
  if (config) reportBoardAndLog(*config, boardLevel, boardKey, logLevel, format, args...);
}

template <class... A>
void reportReplacingAndLog(KovalinkInstanceConfig* config, BoardLevel boardLevel, int boardKey, int logLevel,
                           const char* format, const A&... args) {
  if (config) reportReplacingAndLog(*config, boardLevel, boardKey, logLevel, format, args...);
}
