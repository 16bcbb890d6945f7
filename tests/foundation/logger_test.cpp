#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
#include <memory>
#include <string>

#include "foundation/logger.h"
#include "platform/event.h"
#include "test_support.h"
#include "tests/support/doorbell_gap.h"
#include "tests/support/sanitizer_slowdown.h"

using AsyncLog::Logger;
using AsyncLog::LogRecord;
using testing_support::CaptureSink;

TEST(Logger, EveryArgumentListInUseFormats) {
  Logger logger;
  auto sink = std::make_shared<CaptureSink>(false);
  logger.addSink(sink, 0);
  logger.enable();
  std::string s = "abc";
  logger.log(2, "none");
  logger.log(2, "{}", "text");
  logger.log(2, "{}", -5);
  logger.log(2, "{}", 5u);
  logger.log(2, "{}", 0.25);
  logger.log(2, "{}", 0.1f);
  logger.log(2, "{}", s);
  logger.log(2, "{} {}", "a", 1);
  logger.log(2, "{} {} {}", 1, "b", "c");
  logger.log(2, "{} {} {} {}", s, s, "x", 7);
  logger.warning("{}", "warned");
  logger.stop();
  auto records = sink->records();
  ASSERT_EQ(records.size(), 11u);
  EXPECT_STREQ(records[0].text, "none\n");
  EXPECT_STREQ(records[2].text, "-5\n");
  EXPECT_STREQ(records[5].text, "0.10000000149011612\n");  // a float prints as a double
  EXPECT_STREQ(records[6].text, "abc\n");
  EXPECT_STREQ(records[9].text, "abc abc x 7\n");
  EXPECT_EQ(records[10].level, 3);
}

namespace {

// A text sink that blocks inside write() until released.
class BlockingSink : public AsyncLog::LogSink {
 public:
  void write(const char* text, std::uint32_t length) override {
    entered_.set();
    release_.wait();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text, length);
  }
  void writeRecord(const LogRecord&) override {}
  bool wantsText() const override { return true; }
  void flush() override {}
  bool waitEntered(long long ms) { return entered_.wait(ms); }
  void release() { release_.set(); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  platform::Event entered_{true};
  platform::Event release_{true};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string messageOf(const std::string& line) {
  // After "YYYY-MM-DD hh:mm:ss.mmm <level>: ".
  return line.substr(34, line.size() - 35);
}

}  // namespace

TEST(Logger, NothingIsRecordedBeforeEnableOrAfterStop) {
  Logger logger;
  auto sink = std::make_shared<CaptureSink>(false);
  logger.addSink(sink, 0);
  logger.log(2, "before");
  logger.enable();
  logger.log(2, "during");
  logger.stop();
  EXPECT_TRUE(logger.stopped());
  EXPECT_FALSE(logger.enabled());
  logger.log(2, "after");
  logger.stop();  // a second stop returns at once
  auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].text, "during\n");
}

TEST(Logger, StopWithWritesItsLineLastAtItsLevel) {
  Logger logger;
  auto sink = std::make_shared<CaptureSink>(false);
  logger.addSink(sink, 0);
  logger.enable();
  logger.log(2, "during");
  logger.stopWith(Logger::kStopWaitMillis, 4, "last {}", 1);
  EXPECT_TRUE(logger.stopped());
  logger.log(2, "after");
  auto records = sink->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0].text, "during\n");
  EXPECT_STREQ(records[1].text, "last 1\n");
  EXPECT_EQ(records[1].level, 4);
}

TEST(Logger, SinksSeeRecordsAtOrAboveTheirMinimumInRegistrationOrder) {
  Logger logger;
  auto all = std::make_shared<CaptureSink>(true);
  auto traceUp = std::make_shared<CaptureSink>(true);
  auto warnUp = std::make_shared<CaptureSink>(false);
  logger.addSink(all, 0);
  logger.addSink(traceUp, 1);
  logger.addSink(warnUp, 3);
  logger.enable();
  for (int level = 0; level <= 5; ++level) logger.log(level, "level {}", level);
  logger.stop();
  EXPECT_EQ(all->lines().size(), 6u);
  ASSERT_EQ(traceUp->lines().size(), 5u);
  EXPECT_EQ(messageOf(traceUp->lines()[0]), "level 1");  // trace ranks above debug
  ASSERT_EQ(warnUp->records().size(), 3u);
  EXPECT_EQ(warnUp->records()[0].level, 3);
}

// A record logged after the logger thread's last look at its queue, before
// it sleeps, wakes it and is written, not left for the next record or the
// stop.
TEST(Logger, ARecordLoggedBetweenTheThreadsLookAndItsSleepIsWritten) {
  Logger logger;
  auto sink = std::make_shared<CaptureSink>(false);
  logger.addSink(sink, 0);
  logger.enable();
  testsupport::RingInTheGap gap(logger.bell(), [] { return true; }, [&] { logger.log(2, "in the gap"); });
  logger.log(2, "first");  // the thread's sleep after it has the gap
  ASSERT_TRUE(gap.waitUntilDone());
  EXPECT_TRUE(gap.heard());
  EXPECT_FALSE(gap.lost()) << "the record's ring came back while the thread was between its look and its sleep";
  const long long guardMs = std::chrono::milliseconds(testsupport::RingInTheGap::kGuard).count();
  EXPECT_TRUE(logger.waitUntilIdle(guardMs)) << "the record logged in the gap was not written";
  const auto records = sink->records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [](const LogRecord& r) { return std::strcmp(r.text, "in the gap\n") == 0; }));
  logger.stop();
}

TEST(Logger, FullQueueDropsWithoutBlockingAndTheNextLineReportsTheCount) {
  Logger logger;
  auto sink = std::make_shared<BlockingSink>();
  logger.addSink(sink, 0);
  logger.enable();
  logger.log(2, "first");
  ASSERT_TRUE(sink->waitEntered(5000));  // the logger thread is now stuck in the sink
  for (int i = 0; i < 256; ++i) logger.log(2, "queued {}", i);
  EXPECT_EQ(logger.droppedTotal(), 0u);
  for (int i = 0; i < 3; ++i) logger.log(2, "lost {}", i);  // returns at once, record dropped
  EXPECT_EQ(logger.droppedTotal(), 3u);
  sink->release();
  ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  logger.log(2, "next");
  logger.stop();
  auto lines = sink->lines();
  ASSERT_EQ(lines.size(), 1u + 256u + 2u);
  EXPECT_EQ(messageOf(lines[0]), "first");
  EXPECT_EQ(messageOf(lines[256]), "queued 255");
  EXPECT_EQ(lines[257].substr(24, 10), " warning: ");
  EXPECT_EQ(messageOf(lines[257]), "Log queue full: 3 records dropped");
  EXPECT_EQ(messageOf(lines[258]), "next");
  for (const std::string& line : lines) EXPECT_EQ(line.find("lost"), std::string::npos);
}

TEST(Logger, StopGivesUpOnAHungSinkAndTheDestructorStillJoins) {
  auto sink = std::make_shared<BlockingSink>();
  {
    Logger logger;
    logger.addSink(sink, 0);
    logger.enable();
    logger.log(2, "stuck");
    ASSERT_TRUE(sink->waitEntered(5000));
    auto start = std::chrono::steady_clock::now();
    logger.stop();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_FALSE(logger.stopped());
    sink->release();
  }  // joins: the thread never outlives the logger
  EXPECT_EQ(sink->lines().size(), 1u);
}

// The stop's bound and the stop itself can end the logger at the same time
// (the bound's thread writes the last line while the stop goes on): both
// wait for the thread, which is joined once. Both callers are held waiting
// behind a sink that hangs, then the sink lets go.
TEST(Logger, TwoStopsAtOnceJoinTheThreadOnce) {
  for (int round = 0; round < 5; ++round) {
    auto sink = std::make_shared<BlockingSink>();
    Logger logger;
    logger.addSink(sink, 0);
    logger.enable();
    logger.log(2, "stuck");
    ASSERT_TRUE(sink->waitEntered(5000));
    std::thread bound([&] { logger.stopWith(Logger::kStopWaitMillis, 4, "the last line"); });
    std::thread stop([&] { logger.stop(); });
    // Time for both to reach their wait; either order shows the fault.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sink->release();
    bound.join();
    stop.join();
    EXPECT_TRUE(logger.stopped()) << round;
    ASSERT_FALSE(sink->lines().empty());
    EXPECT_EQ(messageOf(sink->lines()[0]), "stuck");
  }
}

TEST(Logger, EightProducersKeepTheirOrderAndEveryDropIsReported) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  Logger logger;
  auto sink = std::make_shared<CaptureSink>(true);
  logger.addSink(sink, 0);
  logger.enable();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&logger, t] {
      for (int i = 0; i < kPerThread; ++i) logger.log(i % 6, "p{} {}", t, i);
    });
  }
  for (std::thread& p : producers) p.join();
  ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  logger.log(2, "end");
  logger.stop();
  int last[kThreads];
  std::fill(std::begin(last), std::end(last), -1);
  std::uint64_t delivered = 0, reported = 0;
  for (const std::string& line : sink->lines()) {
    std::string m = messageOf(line);
    unsigned long long n = 0;
    int t = 0, i = 0;
    if (std::sscanf(m.c_str(), "Log queue full: %llu records dropped", &n) == 1) {
      reported += n;
    } else if (std::sscanf(m.c_str(), "p%d %d", &t, &i) == 2) {
      ASSERT_GT(i, last[t]) << "thread " << t;
      last[t] = i;
      ++delivered;
    }
  }
  EXPECT_EQ(delivered + logger.droppedTotal(), static_cast<std::uint64_t>(kThreads * kPerThread));
  EXPECT_EQ(reported, logger.droppedTotal());
}

TEST(Logger, ASinkThatThrowsLosesItsLineNotTheLoggerThread) {
  class ThrowingSink : public AsyncLog::LogSink {
   public:
    void write(const char*, std::uint32_t) override { throw std::runtime_error("disk gone"); }
    void writeRecord(const LogRecord&) override {}
    bool wantsText() const override { return true; }
    void flush() override { throw std::runtime_error("disk gone"); }
  };
  Logger logger;
  auto capture = std::make_shared<CaptureSink>(false);
  logger.addSink(std::make_shared<ThrowingSink>(), 0);
  logger.addSink(capture, 0);
  logger.enable();
  logger.log(2, "one");
  ASSERT_TRUE(logger.waitUntilIdle(testsupport::kLogIdleGuardMs));
  logger.log(2, "two");
  logger.stop();
  EXPECT_TRUE(logger.stopped());
  ASSERT_EQ(capture->records().size(), 2u);
  EXPECT_STREQ(capture->records()[1].text, "two\n");
}
