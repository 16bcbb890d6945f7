// The counting semaphore (with its sticky interrupt), the monotonic clock and the timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/counting_semaphore.h"
#include "foundation/monotonic_timer.h"
#include "foundation/text.h"
#include "tests/support/prompt_ending.h"

using namespace std::chrono_literals;

namespace {

// Runs fn on a thread and tells whether it finished within the time given.
class Waiter {
 public:
  template <class Fn>
  explicit Waiter(Fn fn)
      : thread_([this, fn] {
          fn();
          done_.store(true);
        }) {}
  ~Waiter() {
    if (thread_.joinable()) thread_.join();
  }
  bool finishedWithin(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done_.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return done_.load();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

TEST(CountingSemaphore, ReleasedUnitsAreTakenOneWaitAtATime) {
  CountingSemaphore sem;
  sem.release(3);
  for (int i = 0; i < 3; ++i) sem.wait(1);
  EXPECT_EQ(sem.count(), 0);
  Waiter fourth([&] { sem.wait(1); });
  EXPECT_FALSE(fourth.finishedWithin(30ms));
  sem.release(1);
  EXPECT_TRUE(fourth.finishedWithin(testsupport::kHangGuard));
  EXPECT_EQ(sem.count(), 0);
}

TEST(CountingSemaphore, WaitForSeveralUnitsBlocksUntilAllAreThere) {
  CountingSemaphore sem;
  sem.release(4);
  Waiter w([&] { sem.wait(5); });
  EXPECT_FALSE(w.finishedWithin(30ms));
  sem.release(1);
  EXPECT_TRUE(w.finishedWithin(testsupport::kHangGuard));
  EXPECT_EQ(sem.count(), 0);
}

TEST(CountingSemaphore, InterruptWakesASleepingWaiterWithoutTakingAnything) {
  CountingSemaphore sem;
  Waiter w([&] { sem.wait(1); });
  EXPECT_FALSE(w.finishedWithin(20ms));
  sem.interrupt();
  EXPECT_TRUE(w.finishedWithin(testsupport::kHangGuard));
  EXPECT_EQ(sem.count(), 0);
  EXPECT_FALSE(sem.interruptPending());  // consumed by the wait it woke
}

// Sticky: an interrupt with nobody waiting is kept for the next wait, which
// returns at once (a lost stop request otherwise). The one after blocks again.
TEST(CountingSemaphore, InterruptWithNobodyWaitingIsKeptForTheNextWait) {
  CountingSemaphore sem;
  sem.release(2);
  sem.interrupt();
  EXPECT_EQ(sem.count(), 0);  // the two units are lost
  EXPECT_TRUE(sem.interruptPending());
  Waiter first([&] { sem.wait(1); });
  EXPECT_TRUE(first.finishedWithin(testsupport::kHangGuard));
  EXPECT_FALSE(sem.interruptPending());
  Waiter second([&] { sem.wait(1); });
  EXPECT_FALSE(second.finishedWithin(30ms));
  sem.release(1);
  EXPECT_TRUE(second.finishedWithin(testsupport::kHangGuard));
}

TEST(CountingSemaphore, PendingInterruptWinsOverAvailableUnits) {
  CountingSemaphore sem;
  sem.interrupt();
  sem.release(3);
  sem.wait(1);  // returns on the interrupt, takes nothing
  EXPECT_EQ(sem.count(), 3);
  sem.interrupt();
  sem.reset();
  EXPECT_FALSE(sem.interruptPending());
  EXPECT_EQ(sem.count(), 0);
}

TEST(CountingSemaphore, WaitAllTakesEverythingOrTimesOut) {
  CountingSemaphore sem;
  sem.release(7);
  sem.waitAll(1.0);
  EXPECT_EQ(sem.count(), 0);

  // A deadline already past does not wait (a wait of 0.2 s would be seen each try).
  EXPECT_TRUE(testsupport::endsBefore(200ms, [&] { sem.waitAll(0.0); }));
  EXPECT_EQ(sem.count(), 0);

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(testsupport::endsAtAll([&] { sem.waitAll(0.2); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_EQ(sem.count(), 0);

  Waiter w([&] { sem.waitAll(10.0); });
  EXPECT_FALSE(w.finishedWithin(20ms));
  sem.release(2);
  EXPECT_TRUE(w.finishedWithin(testsupport::kHangGuard));
  EXPECT_EQ(sem.count(), 0);

  Waiter interrupted([&] { sem.waitAll(10.0); });
  EXPECT_FALSE(interrupted.finishedWithin(20ms));
  sem.interrupt();
  EXPECT_TRUE(interrupted.finishedWithin(testsupport::kHangGuard));
  EXPECT_FALSE(sem.interruptPending());
}

// A bounded wait for n units: takes them and says so, or takes nothing on a
// time-out or an interrupt.
TEST(CountingSemaphore, WaitForTakesTheUnitsOrGivesUpAtItsBound) {
  CountingSemaphore sem;
  sem.release(3);
  EXPECT_TRUE(sem.waitFor(2, 1.0));
  EXPECT_EQ(sem.count(), 1);
  auto start = std::chrono::steady_clock::now();
  bool taken = true;
  EXPECT_TRUE(testsupport::endsAtAll([&] { taken = sem.waitFor(2, 0.2); }));
  EXPECT_FALSE(taken);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_EQ(sem.count(), 1);
  EXPECT_TRUE(testsupport::endsBefore(200ms, [&] { taken = sem.waitFor(2, -1.0); }));
  EXPECT_FALSE(taken);

  Waiter w([&] { taken = sem.waitFor(2, 10.0); });
  EXPECT_FALSE(w.finishedWithin(20ms));
  sem.release(1);
  EXPECT_TRUE(w.finishedWithin(testsupport::kHangGuard));
  EXPECT_TRUE(taken);
  EXPECT_EQ(sem.count(), 0);

  Waiter interrupted([&] { taken = sem.waitFor(1, 10.0); });
  EXPECT_FALSE(interrupted.finishedWithin(20ms));
  sem.interrupt();
  EXPECT_TRUE(interrupted.finishedWithin(testsupport::kHangGuard));
  EXPECT_FALSE(taken);
  EXPECT_FALSE(sem.interruptPending());
}

TEST(CountingSemaphore, StopProtocolNeverLosesTheWakeUp) {
  // A consumer between waits when the owner stops it still ends promptly; a
  // lost wake-up fails here instead of hanging the run.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    CountingSemaphore sem;
    std::atomic<bool> running{true};
    std::atomic<bool> ended{false};
    std::thread consumer([&] {
      while (running.load()) sem.wait(1);
      ended.store(true);
    });
    for (int i = 0; i < round; ++i) sem.release(1);
    running.store(false);
    sem.interrupt();
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!ended.load() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ended.load()) << "the consumer missed the stop";
    // Frees a consumer that missed it, so the run goes on to report.
    while (!ended.load()) {
      sem.release(1);
      std::this_thread::sleep_for(1ms);
    }
    consumer.join();
  }
}

TEST(MonotonicClock, CounterConversionUsesIntegerArithmetic) {
  EXPECT_EQ(counterToNanos(25'000'000, 10'000'000), 2'500'000'000);
  EXPECT_EQ(counterToNanos(3, 3'579'545), 838);
  EXPECT_EQ(counterToNanos(7'159'090'000LL * 1000, 3'579'545), 2'000'000'000'000'000LL);
  std::int64_t a = monotonicNanos();
  std::int64_t b = monotonicNanos();
  EXPECT_LE(a, b);
}

namespace {
class CountingTimer : public Timer {
 public:
  CountingTimer() {
    running_.store(true);
    thread_ = std::make_unique<std::thread>([this] {
      while (running_.load()) {
        tick();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  void tick() override { ticks.fetch_add(1); }
  std::atomic<int> ticks{0};
};
}  // namespace

TEST(Timer, MarkStoresTheMonotonicTimeAndTheDestructorJoins) {
  auto timer = std::make_unique<CountingTimer>();
  std::int64_t before = monotonicNanos();
  timer->mark();
  EXPECT_GE(timer->lastMark(), before);
  EXPECT_LE(timer->lastMark(), monotonicNanos());
  timer.reset();  // clears running and joins; no thread left behind
}

TEST(TextHelpers, ErrorTextHasNoLineEndAndFixedFieldsAreZeroFilled) {
  EXPECT_STREQ(text::errorText(2), "No such file or directory");
  EXPECT_STRNE(text::errorText(99999), "");
  char field[8];
  std::memset(field, 'x', sizeof(field));
  text::copyText(field, "abcdefghijk");
  EXPECT_STREQ(field, "abcdefg");
  text::copyText(field, "ab");
  EXPECT_STREQ(field, "ab");
  for (std::size_t i = 2; i < sizeof(field); ++i) EXPECT_EQ(field[i], '\0');
}
