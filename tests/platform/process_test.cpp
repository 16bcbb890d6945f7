// The process as a whole: ending it at once whatever threads are left, and
// starting it again in its place with its arguments, its environment and a
// note, its descriptors closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sanitizer.h"
#include "platform/signals.h"
#include "tests/support/test_program.h"

#if KOVALINK_THREAD_SANITIZER
// The bounded stop ends the process from its guard's thread while other
// threads have finished unjoined or still run: the status given is the
// process's under the thread sanitizer too, whose own exit would call them
// leaked and end with its status. Built only there: elsewhere endProcessNow
// is _exit, which cannot end otherwise.
TEST(Platform, EndProcessNowEndsWithItsStatusWhateverThreadsAreLeft) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto leaveThreadsAndEnd = [](int status) {
    std::atomic<bool> done{false};
    std::thread finished([&done] { done.store(true); });
    std::thread running([] {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    while (!done.load()) std::this_thread::yield();
    // Time for the finished thread to leave; were it still there, nothing is judged wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread guard([status] { platform::endProcessNow(status); });
    guard.join();
  };
  for (int status : {0, 3}) {
    EXPECT_EXIT(leaveThreadsAndEnd(status), ::testing::ExitedWithCode(status), "") << status;
  }
}
#endif

namespace {

constexpr const char* kStageVariable = "KOVALINK_TEST_RESTART_STAGE";
constexpr const char* kReason = "the sound library failed inside a test";
constexpr int kRestartedAsExpected = 77;
// What the restart carries: texts with blanks, an equals sign, a line feed,
// and an empty one; a text of an earlier restart is not passed on.
const platform::CarriedTexts kCarried = {{"SETTINGS_FILE", "/opt/kovalink-4.1.2/my settings=1.ini"},
                                         {"LOG_FOLDER", "/var/log/two\nlines.log"},
                                         {"EMPTY", ""}};
constexpr const char* kStaleCarried = "KOVALINK_RESTARTED_STALE";

constexpr int kInARow = 3;

std::string readFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}
// The arguments as the kernel keeps them, a line feed after each.
std::string commandLineText() {
  std::string text = readFile("/proc/self/cmdline");
  for (char& c : text) c = c == '\0' ? '\n' : c;
  return text;
}
// What tools that find a process by name compare (pgrep -x, ps -C, killall).
std::string processName() {
  std::string name = readFile("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The test program started by the test below, before and after its restart:
// before, it opens a descriptor without close-on-exec, has a stop signal
// pending (blocked) and restarts itself; after, it checks what the restart
// handed on and ends with a code that says.
[[noreturn]] void restartStage() {
  if (const std::optional<platform::RestartNote> note = platform::takeRestartNote()) {
    int code = kRestartedAsExpected;
    const char* fd = std::getenv("KOVALINK_TEST_RESTART_FD");
    const char* pid = std::getenv("KOVALINK_TEST_RESTART_PID");
    const char* name = std::getenv("KOVALINK_TEST_RESTART_NAME");
    const char* commandLine = std::getenv("KOVALINK_TEST_RESTART_CMDLINE");
    if (note->reason != kReason) code = 10;
    if (note->steadyNanos <= 0 || note->steadyNanos > platform::steadyNanos()) code = 11;
    if (!fd || fcntl(std::atoi(fd), F_GETFD) != -1) code = 12;  // closed by the restart
    if (!pid || std::atoi(pid) != getpid()) code = 13;          // the same process
    if (std::getenv(platform::kRestartVariable)) code = 14;     // taken out of the environment
    if (note->carried != kCarried) code = 15;                   // carried whole, nothing stale
    if (std::getenv("KOVALINK_RESTARTED_SETTINGS_FILE") || std::getenv(kStaleCarried)) code = 16;
    if (!platform::stopSignalPending()) code = 17;  // a stop signal that came is still there
    if (note->inARow != kInARow) code = 18;
    // The name and the arguments of the first start, argv[0] included (the
    // exec of /proc/self/exe names the process "exe").
    if (!name || processName() != name) code = 19;
    if (!commandLine || commandLineText() != commandLine) code = 21;
    _exit(code);
  }
  const int fd = open("/dev/null", O_RDONLY);
  setenv("KOVALINK_TEST_RESTART_FD", std::to_string(fd).c_str(), 1);
  setenv("KOVALINK_TEST_RESTART_PID", std::to_string(getpid()).c_str(), 1);
  setenv("KOVALINK_TEST_RESTART_NAME", processName().c_str(), 1);
  setenv("KOVALINK_TEST_RESTART_CMDLINE", commandLineText().c_str(), 1);
  setenv(kStaleCarried, "from a restart before", 1);
  platform::blockStopSignals();
  kill(getpid(), SIGTERM);
  const std::string failure = platform::restartProcess(kReason, kCarried, kInARow);
  std::fprintf(stderr, "restart failed: %s\n", failure.c_str());
  _exit(20);
}

}  // namespace

// The restart replaces the program by a new start of itself in the same
// process, with the same arguments (here the filter that runs this test
// again, after an argv[0] that is not the program file's name) and
// environment, plus the note and the texts it carries; the process keeps its
// name; descriptors do not pass, a stop signal pending does.
TEST(Process, RestartStartsTheProgramAgainInPlaceWithItsArgumentsEnvironmentAndNote) {
  if (std::getenv(kStageVariable)) restartStage();
  const int status =
      testsupport::runTestProgramAgain("Process.RestartStartsTheProgramAgainInPlaceWithItsArgumentsEnvironmentAndNote",
                                       std::string(kStageVariable) + "=1", "kovalink-first-start");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), kRestartedAsExpected);
}

// Only a note this process wrote is taken: one that names another process
// (set by hand, copied from a process's environment) or that is no note, and
// carried texts without a note, are ignored, said, and taken away.
TEST(Process, ARestartNoteNotWrittenByThisProcessIsIgnoredSaidAndTakenAway) {
  const std::string self = std::to_string(getpid());
  const std::string other = std::to_string(getpid() == 1 ? 2 : 1);
  struct Case {
    std::optional<std::string> note;
    std::string said;  // what ignored says, after the variable's name
  };
  const Case cases[] = {
      {"", " (it is no restart's note)"},
      {"x 12 1 - reason", " (it is no restart's note)"},
      {"123456789 a reason", " (it is no restart's note)"},  // a note without the process
      {self + " 12x 1 - reason", " (it is no restart's note)"},
      {self + " 12 0 - reason", " (it is no restart's note)"},
      {self + " 12 1 6b6 reason", " (it is no restart's note)"},
      {self + " 12 1 6B6F reason", " (it is no restart's note)"},
      {other + " 123456789 1 - the sound library failed", " (it names process " + other + ", not this one, " + self + ")"},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const std::string what = c.note.value_or("(no note)");
    if (c.note) setenv(platform::kRestartVariable, c.note->c_str(), 1);
    setenv("KOVALINK_RESTARTED_LOG_FOLDER", "/l", 1);
    setenv("KOVALINK_RESTARTED_SETTINGS_FILE", "/s.ini", 1);
    std::string ignored = "stale";
    EXPECT_FALSE(platform::takeRestartNote(&ignored).has_value()) << what;
    const std::string companions = "KOVALINK_RESTARTED_LOG_FOLDER, KOVALINK_RESTARTED_SETTINGS_FILE";
    EXPECT_EQ(ignored, c.note ? std::string(platform::kRestartVariable) + c.said + " and " + companions
                              : companions + " (no restart's note came with it)")
        << what;
    EXPECT_EQ(std::getenv(platform::kRestartVariable), nullptr) << what;
    EXPECT_EQ(std::getenv("KOVALINK_RESTARTED_LOG_FOLDER"), nullptr) << what;
    EXPECT_EQ(std::getenv("KOVALINK_RESTARTED_SETTINGS_FILE"), nullptr) << what;
  }
  // Nothing of a restart: nothing to say.
  std::string ignored = "stale";
  EXPECT_FALSE(platform::takeRestartNote(&ignored).has_value());
  EXPECT_EQ(ignored, "");
  // A note of this process is taken ("-": no name to give back).
  setenv(platform::kRestartVariable, (self + " 123456789 4 - a reason with spaces").c_str(), 1);
  setenv("KOVALINK_RESTARTED_SETTINGS_FILE", "/s.ini", 1);
  const std::optional<platform::RestartNote> note = platform::takeRestartNote(&ignored);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(ignored, "");
  EXPECT_EQ(note->steadyNanos, 123456789);
  EXPECT_EQ(note->inARow, 4);
  EXPECT_EQ(note->reason, "a reason with spaces");
  EXPECT_EQ(note->carried, (platform::CarriedTexts{{"SETTINGS_FILE", "/s.ini"}}));
  EXPECT_EQ(std::getenv(platform::kRestartVariable), nullptr);
  EXPECT_EQ(std::getenv("KOVALINK_RESTARTED_SETTINGS_FILE"), nullptr);
}
