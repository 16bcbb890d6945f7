// The repeating-condition reporter on a driven clock: what the log and the
// board get over minutes of a condition that happens every second, kinds of
// text within one condition, sparse occurrences, the end, and many threads.
#include "foundation/repeating_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tests/support/sanitizer_slowdown.h"

namespace {

using testing_support::CaptureSink;
using testing_support::FakeClock;

constexpr int kKey = 4242;

// What the board forwards once attached, as the web interface's list sees it.
class BoardRecorder : public MessageBoardTarget {
 public:
  struct Post {
    bool replace;
    int searchKey;
    std::string text;  // without the time prefix
  };
  void addMessage(const char* text, int) override { posts.push_back({false, 0, std::string(text).substr(20)}); }
  void replaceMessage(int searchKey, const char* text, int) override {
    posts.push_back({true, searchKey, std::string(text).substr(20)});
  }
  void removeMessage(int searchKey) override { removed.push_back(searchKey); }
  std::vector<int> removed;
  std::vector<Post> posts;
};

class RepeatingReportTest : public ::testing::Test {
 protected:
  RepeatingReportTest() : config(clock) {
    capture = std::make_shared<CaptureSink>(false);
    config.logger().addSink(capture, AsyncLog::kLevelDebug);
    config.logger().enable();
    config.messages.attach(&board);
  }
  // "<level> <text>" of every record logged so far.
  std::vector<std::string> logged() {
    config.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    std::vector<std::string> out;
    for (const AsyncLog::LogRecord& r : capture->records()) {
      std::string text = r.text;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      out.push_back(std::to_string(r.level) + " " + text);
    }
    return out;
  }

  FakeClock clock{1'000'000'000};
  KovalinkInstanceConfig config;
  std::shared_ptr<CaptureSink> capture;
  BoardRecorder board;
};

TEST_F(RepeatingReportTest, ACardMissingForTwoMinutesIsToldAtTheStartOncePerMinuteAndAtTheEnd) {
  RepeatingReport report(&config, kKey, clock);
  for (int second = 0; second <= 130; ++second) {
    report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Invalid sound device requested - device not found");
    report.detail(AsyncLog::kLevelCritical, "Invalid device index for {}: {}", "input", -1);
    report.detail(AsyncLog::kLevelWarning, "Failed to open soundcard - attempt #{}", second % 4 + 1);
    if (second % 4 == 3) {
      report.detail(BoardLevel::kFailure, AsyncLog::kLevelCritical, "Failed to open soundcard after {} attempts", 4);
    }
    clock.advanceSeconds(1.0);
  }
  EXPECT_TRUE(report.active());
  EXPECT_EQ(report.occurrences(), 131u);
  clock.advanceSeconds(0.5);
  EXPECT_TRUE(report.ended(BoardLevel::kNotice, AsyncLog::kLevelInfo, "Successfully opened sound card in {} attempts", 3));
  EXPECT_FALSE(report.active());

  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "4 Invalid sound device requested - device not found",
                          "5 Invalid device index for input: -1",
                          "3 Failed to open soundcard - attempt #1",
                          "5 Failed to open soundcard after 4 attempts",
                          // seconds 1..60 held back, told at 60
                          "4 Invalid sound device requested - device not found … 60 more times in the last minute",
                          "4 Invalid sound device requested - device not found … 60 more times in the last minute",
                          // seconds 121..130, told at the end
                          "4 Invalid sound device requested - device not found … 10 more times in the last minute",
                          "2 Successfully opened sound card in 3 attempts",
                      }));
  // One board entry for the condition: every post takes the place of its key.
  ASSERT_EQ(board.posts.size(), 6u);
  for (const BoardRecorder::Post& p : board.posts) {
    EXPECT_TRUE(p.replace) << p.text;
    EXPECT_EQ(p.searchKey, kKey) << p.text;
  }
  EXPECT_EQ(board.posts[1].text, "Failed to open soundcard after 4 attempts");
  EXPECT_EQ(board.posts.back().text, "Successfully opened sound card in 3 attempts");

  // Over; it begins again with its first report, and ending twice says nothing more.
  EXPECT_FALSE(report.ended(BoardLevel::kNotice, AsyncLog::kLevelInfo, "ended again"));
  // A detail while nothing goes on is an ordinary line, every time.
  capture->clear();
  report.detail(AsyncLog::kLevelInfo, "Opening input device #{}", 0);
  report.detail(AsyncLog::kLevelInfo, "Opening input device #{}", 0);
  EXPECT_FALSE(report.active());
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Invalid sound device requested - device not found");
  report.detail(AsyncLog::kLevelInfo, "Opening input device #{}", 0);
  report.detail(AsyncLog::kLevelWarning, "Failed to open soundcard - attempt #{}", 1);
  report.detail(AsyncLog::kLevelInfo, "Opening input device #{}", 0);
  EXPECT_EQ(logged(), (std::vector<std::string>{"2 Opening input device #0", "2 Opening input device #0",
                                                "4 Invalid sound device requested - device not found",
                                                "2 Opening input device #0",
                                                "3 Failed to open soundcard - attempt #1"}));
}

TEST_F(RepeatingReportTest, EachTextOfAConditionIsToldOnceAndTheSummaryNamesTheLatest) {
  RepeatingReport report(&config, kKey, clock);
  // The same template with other values is the same kind; another template is new.
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Error sending data to {}: {}", "a", "unreachable");
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Error sending data to {}: {}", "a", "refused");
  report.occurred(BoardLevel::kWarning, AsyncLog::kLevelWarning, "Failed getting address info: {}", "no name");
  clock.advanceSeconds(59.9);
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Error sending data to {}: {}", "a", "down");
  EXPECT_EQ(logged().size(), 2u);  // less than a minute: nothing more
  clock.advanceSeconds(0.1);
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Error sending data to {}: {}", "b", "gone");
  // Sparse: the next one three minutes later, after a quiet stretch.
  clock.advanceSeconds(180.0);
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Error sending data to {}: {}", "c", "late");
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "4 Error sending data to a: unreachable",
                          "3 Failed getting address info: no name",
                          "4 Error sending data to b: gone … 3 more times in the last minute",
                          "4 Error sending data to c: late … 1 more time in the last 3 minutes",
                      }));
  EXPECT_EQ(report.occurrences(), 6u);
  // Braces in a value are text, not a template.
  RepeatingReport other(&config, kKey + 1, clock);
  capture->clear();
  other.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Bad characters in request: {}", "{}{:x}");
  EXPECT_EQ(logged(), (std::vector<std::string>{"4 Bad characters in request: {}{:x}"}));
}

// The count comes on time, not with the next occurrence: one bad request,
// then 40 within the minute, then none. A minute after the first the timer
// tells the 40 (board entry and log line); a quiet minute after that it says
// nothing; the end is told once.
TEST_F(RepeatingReportTest, TheCountIsToldAMinuteAfterTheFirstWhetherOrNotTheConditionComesAgain) {
  RepeatingReport report(&config, kKey, clock);
  const char* text = "Bad character in string - {} in one request, from: {}";
  report.occurred(BoardLevel::kWarning, AsyncLog::kLevelWarning, text, 3, "a\\x01b");
  for (int i = 1; i <= 40; ++i) {
    clock.advanceSeconds(1.025);
    report.occurred(BoardLevel::kWarning, AsyncLog::kLevelWarning, text, i, "x");
  }
  config.repeats.runDue();
  EXPECT_EQ(logged().size(), 1u);  // 41 s after the first: nothing due yet
  clock.advanceSeconds(18.9);  // 59.9 s after the first
  config.repeats.runDue();
  EXPECT_EQ(logged().size(), 1u);
  clock.advanceSeconds(0.1);  // 60 s after the first
  config.repeats.runDue();
  const std::string summary = "3 Bad character in string - 40 in one request, from: x … 40 more times in the last minute";
  EXPECT_EQ(logged(), (std::vector<std::string>{"3 Bad character in string - 3 in one request, from: a\\x01b", summary}));
  ASSERT_EQ(board.posts.size(), 2u);
  EXPECT_EQ(board.posts[1].text, summary.substr(2));
  EXPECT_TRUE(board.posts[1].replace);
  EXPECT_EQ(board.posts[1].searchKey, kKey);
  // Nothing more to tell: the next minutes stay quiet.
  for (int minute = 0; minute < 3; ++minute) {
    clock.advanceSeconds(60.0);
    config.repeats.runDue();
  }
  EXPECT_EQ(logged().size(), 2u);
  EXPECT_TRUE(report.ended(BoardLevel::kNotice, AsyncLog::kLevelInfo, "Requests are clean again"));
  EXPECT_EQ(logged().back(), "2 Requests are clean again");
  EXPECT_EQ(logged().size(), 3u);
  EXPECT_EQ(board.posts.size(), 3u);
}

// On the system clock the instance's timer thread tells the count by itself.
TEST_F(RepeatingReportTest, OnTheSystemClockTheTimerThreadTellsTheCount) {
  constexpr std::int64_t kIntervalNanos = 200'000'000;
  RepeatingReport report(&config, kKey, platform::SystemClock::instance(), kIntervalNanos);
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Destination {} does not answer", 2);
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Destination {} does not answer", 2);
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Destination {} does not answer", 2);
  const std::string summary = "4 Destination 2 does not answer … 2 more times in the last minute";
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kLogIdleGuardMs);
  while (logged().size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(logged(), (std::vector<std::string>{"4 Destination 2 does not answer", summary}));
}

// A condition whose subject went away: what was held back is told, the
// board entry goes, nothing else is said; a report not going on is left alone.
TEST_F(RepeatingReportTest, AWithdrawnConditionTellsWhatWasHeldAndLeavesTheBoard) {
  RepeatingReport report(&config, kKey, clock);
  EXPECT_FALSE(report.withdrawn());
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "destination {} ({}): Failed getting address info: {}", 2,
                  "a.invalid:8854", "Name or service not known");
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "destination {} ({}): Failed getting address info: {}", 2,
                  "a.invalid:8854", "Name or service not known");
  EXPECT_TRUE(report.withdrawn());
  EXPECT_FALSE(report.active());
  EXPECT_EQ(board.removed, std::vector<int>{kKey});
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "4 destination 2 (a.invalid:8854): Failed getting address info: Name or service not known",
                          "4 destination 2 (a.invalid:8854): Failed getting address info: Name or service not known … "
                          "1 more time in the last minute"}));
  EXPECT_FALSE(report.withdrawn());
  EXPECT_EQ(board.removed.size(), 1u);
}

TEST_F(RepeatingReportTest, WithoutAConfigurationNothingIsSaidButTheConditionIsFollowed) {
  RepeatingReport report(nullptr, kKey, clock);
  report.occurred(BoardLevel::kError, AsyncLog::kLevelError, "x {}", 1);
  report.detail(AsyncLog::kLevelError, "y");
  EXPECT_TRUE(report.active());
  EXPECT_TRUE(report.ended(BoardLevel::kNotice, AsyncLog::kLevelInfo, "over"));
  EXPECT_TRUE(logged().empty());
  EXPECT_TRUE(board.posts.empty());
}

TEST_F(RepeatingReportTest, ThreadsReportingAtOnceAreAllCountedAndToldOnce) {
  RepeatingReport report(&config, kKey, clock);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&report, t] {
      for (int i = 0; i < 1000; ++i) {
        report.occurred(BoardLevel::kWarning, AsyncLog::kLevelWarning, "Bad characters in request from {}", t);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(report.occurrences(), 8000u);
  clock.advanceSeconds(61.0);
  report.ended(BoardLevel::kNotice, AsyncLog::kLevelInfo, "Requests are clean again");
  std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(" … 7999 more times in the last minute"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "2 Requests are clean again");
}

}  // namespace
