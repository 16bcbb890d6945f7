#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/aligned.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/event.h"
#include "platform/format.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "platform/thread.h"

TEST(Platform, ThreadsStartWithIeeeFloatModeEvenWhenCreatorFlushesToZero) {
  platform::enableFlushToZero();
  ASSERT_TRUE(platform::flushToZeroEnabled());
  bool ftzInThread = true;
  std::thread t =
      platform::startThread("t", platform::kPriorityNormal, 0, [&] { ftzInThread = platform::flushToZeroEnabled(); });
  t.join();
  platform::setIeeeDefaultFloatMode();
  EXPECT_FALSE(ftzInThread);
  volatile float tiny = 1e-38f;
  EXPECT_GT(tiny / 100.0f, 0.0f);  // gradual underflow
}

TEST(Platform, AutoResetEventWakesOneWaitAndTimesOut) {
  platform::Event ev;
  EXPECT_FALSE(ev.wait(10));
  ev.set();
  EXPECT_TRUE(ev.wait(0));
  EXPECT_FALSE(ev.wait(0));  // reset by the wait that took it
  platform::Event manual(true);
  manual.set();
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait(0));
}

TEST(Platform, TimedLockIsRecursiveAndTimesOutAcrossThreads) {
  platform::RecursiveTimedMutex m;
  platform::TimedLock a(m, 10);
  platform::TimedLock b(m, 10);
  EXPECT_TRUE(a.locked());
  EXPECT_TRUE(b.locked());
  bool otherGot = true;
  std::thread([&] {
    platform::TimedLock c(m, 20);
    otherGot = c.locked();
  }).join();
  EXPECT_FALSE(otherGot);
}

TEST(Platform, AlignedAllocationIs64ByteAligned) {
  for (std::size_t n : {1u, 63u, 64u, 1000u}) {
    void* p = platform::alignedAlloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    platform::alignedFree(p);
  }
  struct Big {
    double v[3];
  };
  auto obj = platform::makeAligned<Big>();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(obj.get()) % 64, 0u);
}

TEST(Platform, ClocksAndErrorText) {
  std::int64_t a = platform::steadyNanos();
  platform::sleepMillis(2);
  EXPECT_GE(platform::steadyNanos() - a, 2'000'000);
  // 2020-01-01 onwards, in 100-ns ticks since 1970.
  EXPECT_GT(platform::wallTicks(), 1577836800LL * platform::kTicksPerSecond);
  std::string text = platform::systemErrorText(ENOENT);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
}

TEST(Platform, LocalTimeFromSeveralThreadsAtOnceRoundTrips) {
  // Every thread's first local-time calls at once: the zone was loaded before
  // main(), so under the thread sanitizer this shows no race in the C library.
  std::atomic<bool> go{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        std::time_t seconds = 1'700'000'000 + t * 86'400 + i * 3'607;
        std::tm local = platform::localCalendar(seconds);
        if (platform::localSeconds(local) != seconds) mismatches.fetch_add(1);
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Platform, LocalSecondsAgreesWithTheCLibraryAcrossDaylightSavingChanges) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  struct Case {
    int year, month, day, hour, minute;
  };
  const Case cases[] = {
      {2026, 1, 15, 3, 0},     // winter
      {2026, 7, 1, 3, 0},      // summer
      {2026, 3, 29, 1, 59},    // before the spring change
      {2026, 3, 29, 3, 0},     // just after it
      {2026, 10, 25, 3, 0},    // the autumn change day
      {2026, 10, 24, 27, 0},   // out-of-range hour: normalised into the next day
      {2026, 12, 31, 24, 30},  // into the next year
  };
  for (const Case& c : cases) {
    std::tm ours{};
    ours.tm_year = c.year - 1900;
    ours.tm_mon = c.month - 1;
    ours.tm_mday = c.day;
    ours.tm_hour = c.hour;
    ours.tm_min = c.minute;
    ours.tm_isdst = -1;
    std::tm theirs = ours;
    const std::time_t expected = std::mktime(&theirs);
    EXPECT_EQ(platform::localSeconds(ours), expected) << c.month << "-" << c.day << " " << c.hour;
    EXPECT_EQ(ours.tm_hour, theirs.tm_hour);
    EXPECT_EQ(ours.tm_mday, theirs.tm_mday);
    EXPECT_EQ(ours.tm_isdst, theirs.tm_isdst);
  }
  if (saved)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Platform, FormatNeverThrowsAndReportsFullLength) {
  char buf[8];
  EXPECT_EQ(platform::formatToN(buf, sizeof buf, "{}-{}", 1234, 56789), 10u);
  EXPECT_EQ(std::string(buf, 8), "1234-567");
  char bad[32] = {};
  std::size_t n = platform::formatToN(bad, sizeof bad, "{:d}", "text");
  EXPECT_EQ(std::string(bad, n), "{:d}");
}

TEST(Platform, RandomRanges) {
  for (int i = 0; i < 200; ++i) {
    int s = platform::randomSessionNumber();
    EXPECT_GE(s, 1);
    EXPECT_LE(s, 32767);
    EXPECT_LT(platform::secureRandomBelow(10), 10u);
  }
}
