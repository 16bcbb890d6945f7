// How the web server tells the operator: a log line and, with a board key,
// a message-board entry that replaces the previous one of the same key.
#pragma once
#include "foundation/instance_config.h"
#include "web/http_server.h"

template <class... A>
void HttpServer::report(int logLevel, int boardKey, const char* format, const A&... args) {
  KovalinkInstanceConfig* config = host_ ? host_->webInstanceConfig() : nullptr;
  if (!config) return;
  config->logger().log(logLevel, format, args...);
  if (boardKey != 0) {
    int boardLevel = logLevel >= AsyncLog::kLevelError ? 3 : logLevel == AsyncLog::kLevelWarning ? 2 : 1;
    config->messages.addReplacing(boardKey, boardLevel, boardKey, format, args...);
  }
}
