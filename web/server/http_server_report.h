// How the web server tells the operator: a log line and, with a board key,
// a message-board entry that replaces the previous one of the same key.
#pragma once
#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "web/server/web_host.h"

namespace web {

template <class... A>
void reportToHost(WebHost* host, int logLevel, int boardKey, const char* format, const A&... args) {
  KovalinkInstanceConfig* config = host ? host->webInstanceConfig() : nullptr;
  if (!config) return;
  if (boardKey == 0) {
    config->logger().log(logLevel, format, args...);
    return;
  }
  const BoardLevel boardLevel = logLevel >= AsyncLog::kLevelError     ? BoardLevel::kFailure
                                : logLevel == AsyncLog::kLevelWarning ? BoardLevel::kError
                                                                      : BoardLevel::kWarning;
  reportReplacingAndLog(*config, boardLevel, boardKey, logLevel, format, args...);
}

}  // namespace web
