// A log sink for tests: keeps every line (text sink) or record (record sink)
// the logger thread hands it, readable from the test thread at any time.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logger.h"

namespace testsupport {

class CaptureSink : public AsyncLog::LogSink {
 public:
  explicit CaptureSink(bool text = true) : text_(text) {}

  void write(const char* text, std::uint32_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text, length);
  }
  void writeRecord(const AsyncLog::LogRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
  }
  bool wantsText() const override { return text_; }
  void flush() override {}

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<AsyncLog::LogRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // How many lines (or record texts) contain part.
  int count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& line : lines_) n += line.find(part) != std::string::npos;
    for (const AsyncLog::LogRecord& r : records_) n += std::string(r.text).find(part) != std::string::npos;
    return n;
  }
  bool contains(const std::string& part) const { return count(part) > 0; }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    records_.clear();
  }

 private:
  bool text_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<AsyncLog::LogRecord> records_;
};

}  // namespace testsupport
