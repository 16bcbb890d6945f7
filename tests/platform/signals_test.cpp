// The stop-signal thread: it takes each stop signal and says so; once closed
// for a restart it takes none, and one that comes stays pending for whatever
// runs next. Each case runs in a process of its own (stop signals belong to
// the whole process).
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/sanitizer_slowdown.h"

namespace {

// Exit codes of the cases' processes.
constexpr int kAsExpected = 0;
constexpr int kNotTold = 3;
constexpr int kToldAfterClosing = 4;
constexpr int kRefusedWithoutSignal = 5;
constexpr int kNotPending = 6;
constexpr int kClosedAfterASignal = 7;
constexpr int kPendingBeforeAny = 8;

// Waits (a hang guard, not a judgement) until condition holds.
template <class Condition>
bool waitFor(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10 * testsupport::kSlowdown);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A signal taken before the restart's decision: told, and the decision refused.
[[noreturn]] void takenBeforeTheDecision() {
  platform::blockStopSignals();
  std::atomic<int> told{0};
  platform::StopSignalThread signals([&](int sig) { told.store(sig); });
  kill(getpid(), SIGTERM);
  if (!waitFor([&] { return told.load() == SIGTERM; })) std::_Exit(kNotTold);
  if (signals.closeForRestart()) std::_Exit(kClosedAfterASignal);
  std::_Exit(kAsExpected);
}

// A signal after the decision: not taken, never told, still pending.
[[noreturn]] void leftPendingAfterTheDecision() {
  platform::blockStopSignals();
  std::atomic<int> told{0};
  platform::StopSignalThread signals([&](int sig) { told.store(sig); });
  if (!signals.closeForRestart()) std::_Exit(kRefusedWithoutSignal);
  if (platform::stopSignalPending()) std::_Exit(kPendingBeforeAny);
  kill(getpid(), SIGINT);
  // The thread sees it and leaves it: the event this waits for.
  if (!waitFor([&] { return signals.leftOnePending(); })) std::_Exit(kNotPending);
  if (told.load() != 0) std::_Exit(kToldAfterClosing);
  if (!platform::stopSignalPending()) std::_Exit(kNotPending);
  std::_Exit(kAsExpected);
}

}  // namespace

TEST(StopSignalThread, ASignalBeforeTheRestartIsTakenOneAfterItStaysPending) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(takenBeforeTheDecision(), ::testing::ExitedWithCode(kAsExpected), "");
  EXPECT_EXIT(leftPendingAfterTheDecision(), ::testing::ExitedWithCode(kAsExpected), "");
}
