#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/logger.h"
#include "test_support.h"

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
