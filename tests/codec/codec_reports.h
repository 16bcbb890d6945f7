// An instance configuration whose log records and board messages a test can read.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/instance_config.h"
#include "tests/support/sanitizer_slowdown.h"

namespace codec::testing {

class CodecReports {
 public:
  CodecReports() : sink_(std::make_shared<Sink>()) {
    config.logger().addSink(sink_, 0);
    config.logger().enable();
    config.messages.attach(&board_);
  }

  // (level, text without the line end) of every record logged so far.
  std::vector<std::pair<int, std::string>> logs() {
    config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->records;
  }
  // Board texts without their time prefix.
  std::vector<std::string> board() {
    std::lock_guard<std::mutex> lock(board_.mutex);
    return board_.texts;
  }
  std::size_t count(const std::string& text) {
    std::size_t n = 0;
    for (const auto& [level, t] : logs()) n += t == text;
    return n;
  }

 private:
  struct Sink : AsyncLog::LogSink {
    void write(const char*, std::uint32_t) override {}
    void writeRecord(const AsyncLog::LogRecord& r) override {
      std::lock_guard<std::mutex> lock(mutex);
      std::string text(r.text);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      records.emplace_back(r.level, text);
    }
    bool wantsText() const override { return false; }
    void flush() override {}
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> records;
  };
  struct Board : MessageBoardTarget {
    void addMessage(const char* text, int) override {
      std::lock_guard<std::mutex> lock(mutex);
      std::string t(text);
      // "YYYY/MM/DD hh:mm:ss " then the message.
      if (t.size() >= 20) t.erase(0, 20);
      if (!t.empty() && t.back() == '\n') t.pop_back();
      texts.push_back(t);
    }
    void replaceMessage(int, const char* text, int key) override { addMessage(text, key); }
    void removeMessage(int) override {}
    std::mutex mutex;
    std::vector<std::string> texts;
  };
  std::shared_ptr<Sink> sink_;
  Board board_;

 public:
  // Last, so it goes first: nothing posts to the board after it is gone.
  KovalinkInstanceConfig config;
};

}  // namespace codec::testing
