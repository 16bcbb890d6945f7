// Shared pieces of the audio tests: an instance configuration whose log records
// the test can read.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/instance_config.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_slowdown.h"

struct LoggedLine {
  int level;
  std::string text;
};

// An instance configuration with logging on into a capturing sink.
class LoggedConfig {
 public:
  LoggedConfig() : sink_(std::make_shared<testsupport::CaptureSink>(false)) {
    config_.logger().addSink(sink_, 0);
    config_.logger().enable();
  }
  KovalinkInstanceConfig* get() { return &config_; }
  // Every line logged so far (without its newline), after the logger thread has caught up.
  std::vector<LoggedLine> lines() {
    config_.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    std::vector<LoggedLine> out;
    for (const AsyncLog::LogRecord& r : sink_->records()) {
      std::string text = r.text;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      out.push_back({r.level, text});
    }
    return out;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const LoggedLine& l : lines()) out.push_back(l.text);
    return out;
  }
  void clear() {
    config_.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    sink_->clear();
  }
  // The message posted last to the board (before it is attached to the web interface).
  UserMessage lastBoardMessage() const {
    const int ring = UserMessageList::kRingSize;
    return config_.messages.slot((config_.messages.writeIndex() + ring - 1) % ring);
  }

 private:
  KovalinkInstanceConfig config_;
  std::shared_ptr<testsupport::CaptureSink> sink_;
};
