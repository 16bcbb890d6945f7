// The log record text and the log line: format, level names, cuts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/logger.h"
#include "test_support.h"

using AsyncLog::LogRecord;
using AsyncLog::LogSinker;
using testing_support::CaptureSink;
using testing_support::localTicks;

namespace {

std::string lineOf(const LogRecord& record) {
  LogSinker sinker;
  std::uint32_t length = 0;
  const char* line = sinker.formatLogLine(record, length);
  EXPECT_EQ(std::strlen(line), length);
  return std::string(line, length);
}

LogRecord recordWith(int level, const char* text, std::int64_t time) {
  LogRecord record(level, time);
  std::strncpy(record.text, text, AsyncLog::kLogTextBytes - 1);
  return record;
}

// Text of the records that one log call per message produces.
std::vector<LogRecord> logged(const std::vector<std::string>& messages) {
  AsyncLog::Logger logger;
  auto sink = std::make_shared<CaptureSink>(false);
  logger.addSink(sink, 0);
  logger.enable();
  for (const std::string& m : messages) logger.log(2, "{}", m);
  logger.stop();
  return sink->records();
}

}  // namespace

TEST(LogLine, LevelNamesAreRightAlignedToEightCharacters) {
  testing_support::useCentralEuropeanTime();
  const std::int64_t t = localTicks(2022, 2, 20, 3, 0, 5, 45);
  struct Case {
    int level;
    const char* text;
    const char* line;
  } cases[] = {
      {0, "m\n", "2022-02-20 03:00:05.045    debug: m\n"},      {1, "m\n", "2022-02-20 03:00:05.045    trace: m\n"},
      {2, "m\n", "2022-02-20 03:00:05.045     info: m\n"},      {3, "m\n", "2022-02-20 03:00:05.045  warning: m\n"},
      {4, "m\n", "2022-02-20 03:00:05.045    error: m\n"},      {5, "m\n", "2022-02-20 03:00:05.045 critical: m\n"},
      {6, "", "2022-02-20 03:00:05.045 --------Shutdown: \n"},  {7, "", "2022-02-20 03:00:05.045 --------Trace: \n"},
      {8, "", "2022-02-20 03:00:05.045 --------End trace: \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lineOf(recordWith(c.level, c.text, t)), c.line) << "level " << c.level;
  }
}

TEST(LogLine, FieldsArePaddedMillisecondsTakeThreeDigits) {
  testing_support::useCentralEuropeanTime();
  EXPECT_EQ(lineOf(recordWith(2, "x\n", localTicks(2023, 1, 2, 4, 5, 6, 7))), "2023-01-02 04:05:06.007     info: x\n");
  EXPECT_EQ(lineOf(recordWith(2, "x\n", localTicks(2023, 12, 31, 23, 59, 59, 999))),
            "2023-12-31 23:59:59.999     info: x\n");
  // Summer time: the local calendar of the UTC stamp.
  EXPECT_EQ(lineOf(recordWith(2, "x\n", testing_support::utcTicks(2022, 7, 1, 10, 0, 0))),
            "2022-07-01 12:00:00.000     info: x\n");
}

TEST(LogLine, EmptyMessageIsOneNewline) {
  auto records = logged({""});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].text, "\n");
  std::string line = lineOf(records[0]);
  EXPECT_EQ(line.substr(line.size() - 8), " info: \n");
}

TEST(LogLine, MessageIsCutAt510CharactersAndNewline) {
  auto records = logged({std::string(509, 'a'), std::string(510, 'b'), std::string(511, 'c'), std::string(2000, 'd')});
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(std::string(records[0].text), std::string(509, 'a') + "\n");
  EXPECT_EQ(std::string(records[1].text), std::string(510, 'b') + "\n");
  EXPECT_EQ(std::string(records[2].text), std::string(510, 'c') + "\n");
  EXPECT_EQ(std::string(records[3].text), std::string(510, 'd') + "\n");
  // Every byte after the terminator is zero.
  for (const LogRecord& r : records) {
    std::size_t n = std::strlen(r.text);
    for (std::size_t i = n; i < sizeof(r.text); ++i) ASSERT_EQ(r.text[i], '\0');
  }
}

TEST(LogLine, LongLineIsCutTo510CharactersAndNewline) {
  testing_support::useCentralEuropeanTime();
  std::string message(510, 'x');
  std::string line = lineOf(recordWith(5, (message + "\n").c_str(), localTicks(2022, 2, 20, 3, 0, 5)));
  ASSERT_EQ(line.size(), 511u);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.substr(0, 34), "2022-02-20 03:00:05.000 critical: ");
  EXPECT_EQ(line.substr(34, 476), std::string(476, 'x'));
  // A line of exactly 511 characters with its newline stays whole.
  std::string fits(511 - 34 - 1, 'y');
  std::string whole = lineOf(recordWith(5, (fits + "\n").c_str(), localTicks(2022, 2, 20, 3, 0, 5)));
  EXPECT_EQ(whole.size(), 511u);
  EXPECT_EQ(whole.substr(34), fits + "\n");
}

TEST(LogLine, BadTemplateOrArgumentLogsTheTemplate) {
  AsyncLog::Logger logger;
  auto sink = std::make_shared<CaptureSink>(false);
  logger.addSink(sink, 0);
  logger.enable();
  logger.log(2, "{:d} items", "not a number");
  logger.log(2, "{} {}", 1);  // missing argument
  logger.log(2, "name {}", static_cast<const char*>(nullptr));
  logger.log(2, nullptr);
  logger.stop();
  auto records = sink->records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_STREQ(records[0].text, "{:d} items\n");
  EXPECT_STREQ(records[1].text, "{} {}\n");
  EXPECT_STREQ(records[2].text, "name {}\n");
  EXPECT_STREQ(records[3].text, "\n");
}
