// The process-wide problem record: every writer sets its level and text, but
// only the level-2 reports raise the problem count; the start-up reset, the
// level-1 notes and the fatal reports leave it alone.
#include <gtest/gtest.h>

#include <string>

#include "foundation/last_problem.h"
#include "web/server/thread_guard.h"

namespace {

struct ProblemWrite {
  int level;
  const char* text;
  unsigned countRaise;
};

TEST(ProblemRecord, OnlyLevelTwoReportsAreCounted) {
  const ProblemWrite writes[] = {
      {0, "", 0},                                       // the start-up reset
      {1, "TILT: GOT NAN INPUT.", 0},                   // a note
      {2, "HttpServer: Got unknown widget ID: 77", 1},  // the counted kind
      {1, "GUI: Saw NAN.", 0},                          // a later note lowers the level again
      {3, "fatal", 0},                                  // a fatal report written by its caller
      {2, "HttpServer: Got unknown widget ID: 78", 1},
  };
  for (const ProblemWrite& w : writes) {
    SCOPED_TRACE(w.text);
    const std::uint32_t before = LastProblem::count();
    LastProblem::set(w.level, w.text);
    EXPECT_EQ(LastProblem::count() - before, w.countRaise);
    EXPECT_EQ(LastProblem::level(), w.level);
    EXPECT_EQ(LastProblem::text(), std::string(w.text));
  }
}

TEST(ProblemRecord, ThreadFailureReportMarksFatalWithoutCounting) {
  const std::uint32_t before = LastProblem::count();
  web::ExceptionInfo info;
  info.code = web::kCodeCppException;
  EXPECT_EQ(web::reportThreadException("HTTP Worker", info), 1);
  LastProblem::markFatal();
  EXPECT_EQ(LastProblem::count(), before);
  EXPECT_TRUE(LastProblem::fatal());
  EXPECT_EQ(LastProblem::level(), LastProblem::kLevelFatal);
  // A later level-1 note lowers the level; the fatal mark stays.
  LastProblem::set(1, "GUI: Saw NAN.");
  EXPECT_EQ(LastProblem::level(), 1);
  EXPECT_TRUE(LastProblem::fatal());
  EXPECT_EQ(LastProblem::count(), before);
}

}  // namespace
