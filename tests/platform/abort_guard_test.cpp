// A library's abort inside a guarded call comes back to the caller, on
// whichever thread, as often as it happens; every other abort, and SIGABRT
// sent from outside, still ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/abort_guard.h"

TEST(AbortGuard, AnAbortInsideTheBodyComesBackToTheCallerEachTime) {
  int reached = 0;
  EXPECT_TRUE(platform::runAbortGuarded([&] { ++reached; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(platform::runAbortGuarded([&] {
      ++reached;
      std::abort();
    }));
  }
  EXPECT_EQ(reached, 4);
  // On another thread (the sound library's worker), and inside an outer guard.
  bool inner = true;
  bool outer = false;
  std::thread([&] {
    outer = platform::runAbortGuarded([&] { inner = platform::runAbortGuarded([] { std::abort(); }); });
  }).join();
  EXPECT_FALSE(inner);
  EXPECT_TRUE(outer);
  // An exception passes through as it would without the guard.
  EXPECT_THROW(platform::runAbortGuarded([] { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_FALSE(platform::runAbortGuarded([] { std::abort(); }));
}

TEST(AbortGuard, AnAbortElsewhereOrASignalFromOutsideStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An abort on another thread while a guarded call runs on this one.
  const auto abortElsewhere = [] {
    std::atomic<bool> inside{false};
    std::thread other([&] {
      while (!inside.load()) std::this_thread::yield();
      std::abort();
    });
    platform::runAbortGuarded([&] {
      inside.store(true);
      other.join();
    });
    std::exit(0);
  };
  EXPECT_EXIT(abortElsewhere(), ::testing::KilledBySignal(SIGABRT), "");
  // SIGABRT sent to the process while the guarded call runs on its only thread.
  const auto signalFromOutside = [] {
    platform::runAbortGuarded([] {
      kill(getpid(), SIGABRT);
      std::this_thread::sleep_for(std::chrono::seconds(5));
    });
    std::exit(0);
  };
  EXPECT_EXIT(signalFromOutside(), ::testing::KilledBySignal(SIGABRT), "");
  // An abort after the guarded call has returned.
  const auto abortAfter = [] {
    platform::runAbortGuarded([] {});
    std::abort();
  };
  EXPECT_EXIT(abortAfter(), ::testing::KilledBySignal(SIGABRT), "");
}
