// The repeating-condition reporter on a driven clock: what the log and the
// board get over minutes of a condition that happens every second, kinds of
// text within one condition, sparse occurrences, the end, the stop, and many
// threads.
#include "foundation/repeating_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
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

// The life of one condition as a table: occurrences a second apart, waits
// on the test clock, the repeat timer's turns, the stop, the report going.
// What the log and the board got is the whole story: a condition that ends
// is told once, and what is held back is told at the end, when the report
// goes and at the stop, and nothing after the stop.
struct Step {
  enum Kind { kOccur, kWait, kDue, kEnd, kStop, kGo } kind;
  double value = 0;  // kOccur: how many (a second apart); kWait: seconds
};
Step occur(int n = 1) { return {Step::kOccur, static_cast<double>(n)}; }
Step wait(double seconds) { return {Step::kWait, seconds}; }
constexpr Step kDue{Step::kDue};    // the repeat timer's turn
constexpr Step kEnd{Step::kEnd};    // the owner says it is over
constexpr Step kStop{Step::kStop};  // the program stops (the timer stops)
constexpr Step kGo{Step::kGo};      // the report goes (its subject went away)

struct ConditionCase {
  const char* name;
  bool endsQuiet;  // over after a quiet minute
  std::vector<Step> steps;
  std::vector<std::string> logged;  // "<level> <text>"
  std::vector<std::string> posted;  // board posts, in order
};

const char* const kQuietText = "No request with bad characters in the last minute";

// "3 #4 … 3 more times in the last minute": the occurrence texts are numbered.
std::string line(int level, const std::string& text) { return std::to_string(level) + " " + text; }
std::string held(int latest, int n, const char* span = "minute") {
  return "#" + std::to_string(latest) + " … " + std::to_string(n) + (n == 1 ? " more time" : " more times") +
         " in the last " + span;
}

TEST_F(RepeatingReportTest, AConditionIsToldWholeAtItsEndWhenItGoesAndAtTheStopAndNothingAfter) {
  const std::string quiet = line(2, kQuietText);
  const std::vector<ConditionCase> cases = {
      {"an end by a quiet minute is told once, what was held back before it",
       true,
       {occur(), wait(9), occur(3), kDue, wait(48.9), kDue, wait(0.1), kDue, wait(10.9), kDue, wait(0.1), kDue,
        wait(600), kDue, kStop},
       {"3 #1", "3 " + held(4, 3), quiet},
       {"#1", held(4, 3), kQuietText}},
      {"held back when the quiet end comes: the count, then the end",
       true,
       {occur(2), wait(60), kDue, kDue},
       {"3 #1", "3 " + held(2, 1), quiet},
       {"#1", held(2, 1), kQuietText}},
      {"an occurrence within the quiet minute puts the end off; after the end it begins again",
       true,
       {occur(), wait(50), occur(), wait(10), kDue, wait(49), kDue, wait(1), kDue, wait(5), occur()},
       {"3 #1", "3 " + held(2, 1), quiet, "3 #3"},
       {"#1", held(2, 1), kQuietText, "#3"}},
      {"an end told by its owner is told once, with what was held back",
       false,
       {occur(3), kEnd, kEnd, wait(120), kDue, kStop},
       {"3 #1", "3 " + held(3, 2), "2 over"},
       {"#1", held(3, 2), "over"}},
      {"held back at the stop: told at the stop, nothing after",
       false,
       {occur(6), wait(4), kStop, occur(2), wait(120), kDue, kEnd, kGo},
       {"3 #1", "3 " + held(6, 5)},
       {"#1", held(6, 5)}},
      {"held back at the stop of a condition that ends by a quiet minute: the count, no end",
       true,
       {occur(2), kStop, wait(120), kDue},
       {"3 #1", "3 " + held(2, 1)},
       {"#1", held(2, 1)}},
      {"nothing held back at the stop: nothing told",
       false,
       {occur(), wait(70), kStop},
       {"3 #1"},
       {"#1"}},
      {"held back when the report goes: told on the log, the entry left to its owner",
       false,
       {occur(3), kGo, kStop},
       {"3 #1", "3 " + held(3, 2)},
       {"#1"}},
      {"a report made after the stop tells nothing",
       false,
       {kStop, occur(2), kEnd},
       {},
       {}},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock caseClock{1'000'000'000};
    KovalinkInstanceConfig caseConfig(caseClock);
    auto sink = std::make_shared<CaptureSink>(false);
    caseConfig.logger().addSink(sink, AsyncLog::kLevelDebug);
    caseConfig.logger().enable();
    BoardRecorder caseBoard;
    caseConfig.messages.attach(&caseBoard);
    std::optional<RepeatingReport> report;
    int number = 0;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kOccur:
          for (int i = 0; i < static_cast<int>(step.value); ++i) {
            if (i > 0) caseClock.advanceSeconds(1.0);
            if (!report) {
              if (c.endsQuiet) {
                report.emplace(&caseConfig, kKey,
                               RepeatingReport::QuietEnd{BoardLevel::kNotice, AsyncLog::kLevelInfo, kQuietText},
                               caseClock);
              } else {
                report.emplace(&caseConfig, kKey, caseClock);
              }
            }
            report->occurred(BoardLevel::kWarning, AsyncLog::kLevelWarning, "#{}", ++number);
          }
          break;
        case Step::kWait:
          caseClock.advanceSeconds(step.value);
          break;
        case Step::kDue:
          caseConfig.repeats.runDue();
          break;
        case Step::kEnd:
          if (report) report->ended(BoardLevel::kNotice, AsyncLog::kLevelInfo, "over");
          break;
        case Step::kStop:
          caseConfig.repeats.stop();
          break;
        case Step::kGo:
          report.reset();
          break;
      }
    }
    report.reset();
    caseConfig.logger().waitUntilIdle(testsupport::kLogIdleGuardMs);
    std::vector<std::string> logged;
    for (const AsyncLog::LogRecord& r : sink->records()) {
      std::string text = r.text;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      logged.push_back(std::to_string(r.level) + " " + text);
    }
    EXPECT_EQ(logged, c.logged);
    std::vector<std::string> posted;
    for (const BoardRecorder::Post& p : caseBoard.posts) {
      EXPECT_EQ(p.searchKey, kKey) << p.text;
      posted.push_back(p.text);
    }
    EXPECT_EQ(posted, c.posted);
    caseConfig.logger().stop();
  }
}

// A board that holds the post carrying a text until the test lets it go.
class HoldingBoard : public MessageBoardTarget {
 public:
  explicit HoldingBoard(std::string held) : held_(std::move(held)) {}
  void addMessage(const char* text, int) override { hold(text); }
  void replaceMessage(int, const char* text, int) override { hold(text); }
  void removeMessage(int) override {}
  bool waitUntilHolding(long long guardMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(guardMs), [this] { return holding_; });
  }
  void letGo() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      letGo_ = true;
    }
    changed_.notify_all();
  }

 private:
  void hold(const char* text) {
    if (std::string(text).find(held_) == std::string::npos) return;
    std::unique_lock<std::mutex> lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return letGo_; });
  }
  const std::string held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool letGo_ = false;
};

// The repeat timer tells outside its lock: while one report's summary is
// held up in its post, another report joins, is looked at and leaves.
TEST(RepeatTimer, AReportJoinsAndLeavesWhileAnotherIsBeingTold) {
  FakeClock clock{1'000'000'000};
  KovalinkInstanceConfig config(clock);
  HoldingBoard board(" more time");
  config.messages.attach(&board);
  auto slow = std::make_unique<RepeatingReport>(&config, kKey, clock);
  slow->occurred(BoardLevel::kError, AsyncLog::kLevelError, "slow {}", 1);
  slow->occurred(BoardLevel::kError, AsyncLog::kLevelError, "slow {}", 2);
  clock.advanceSeconds(60.0);
  std::thread timer([&config] { config.repeats.runDue(); });
  const long long guardMs = 10000LL * testsupport::kSlowdown;
  ASSERT_TRUE(board.waitUntilHolding(guardMs)) << "the summary was not posted";

  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread other([&] {
    RepeatingReport quick(&config, kKey + 1, clock);
    config.repeats.wake();
    quick.detail(AsyncLog::kLevelInfo, "quick");
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_all();
  });
  bool doneWhileHeld = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    doneWhileHeld = changed.wait_for(lock, std::chrono::milliseconds(guardMs), [&] { return done; });
  }
  board.letGo();
  other.join();
  timer.join();
  EXPECT_TRUE(doneWhileHeld) << "a report's start and end waited behind another report's summary";
  slow.reset();
}

}  // namespace
