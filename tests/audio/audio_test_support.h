// Shared pieces of the audio tests: an instance configuration whose log records
// the test can read.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/instance_config.h"

struct LoggedLine {
  int level;
  std::string text;
};

class CapturingSink : public AsyncLog::LogSink {
 public:
  void write(const char*, std::uint32_t) override {}
  void writeRecord(const AsyncLog::LogRecord& record) override {
    std::string text = record.text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({record.level, text});
  }
  bool wantsText() const override { return false; }
  void flush() override {}

  std::vector<LoggedLine> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

// An instance configuration with logging on into a capturing sink.
class LoggedConfig {
 public:
  LoggedConfig() : sink_(std::make_shared<CapturingSink>()) {
    config_.logger().addSink(sink_, 0);
    config_.logger().enable();
  }
  KovalinkInstanceConfig* get() { return &config_; }
  // Every line logged so far, after the logger thread has caught up.
  std::vector<LoggedLine> lines() {
    config_.logger().waitUntilIdle(2000);
    return sink_->lines();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const LoggedLine& l : lines()) out.push_back(l.text);
    return out;
  }
  void clear() {
    config_.logger().waitUntilIdle(2000);
    sink_->clear();
  }
  // The message posted last to the board (before it is attached to the web interface).
  UserMessage lastBoardMessage() const {
    const int ring = UserMessageList::kRingSize;
    return config_.messages.slot((config_.messages.writeIndex() + ring - 1) % ring);
  }

 private:
  KovalinkInstanceConfig config_;
  std::shared_ptr<CapturingSink> sink_;
};
