// A library's abort inside a guarded call comes back to the caller, on
// whichever thread, as often as it happens; every other abort, and SIGABRT
// sent from outside, still ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <alloca.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/abort_guard.h"
#include "platform/fault_guard.h"
#include "platform/guard_frame.h"
#include "tests/support/sanitizer_slowdown.h"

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
}

namespace {

// How often the guarded call of the case below came back. A frame left armed
// after the call would take the abort that follows and have the call come
// back a second time, or jump into a stack that is gone.
std::atomic<int> gReturns{0};
constexpr int kReturnedTwice = 3;

const platform::Fault kLeft{platform::FaultKind::MemoryAccess, 0, 0, 0};

}  // namespace

// However a guarded call ended (returned, threw, was left by its own abort,
// or by the fault guard around it or inside it), nothing of it stays armed:
// an abort on that thread afterwards ends the process, and the call came
// back once. The fault guard's jumps are taken by leaveGuardedBody, as a
// processor fault would (also under a sanitizer, which owns the faults).
TEST(AbortGuard, NoFrameStaysArmedOnceTheCallHasEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"returned", [] { platform::runAbortGuarded([] {}); }},
      {"threw",
       [] {
         try {
           platform::runAbortGuarded([] { throw std::runtime_error("x"); });
         } catch (const std::runtime_error&) {
         }
       }},
      {"left by its own abort", [] { platform::runAbortGuarded([] { std::abort(); }); }},
      {"left by the fault guard around it",
       [] {
         platform::Fault fault;
         platform::runFaultGuarded([] { platform::runAbortGuarded([] { platform::leaveGuardedBody(kLeft); }); }, fault);
       }},
      {"left by an abort inside a fault guard it holds",
       [] {
         platform::runAbortGuarded([] {
           platform::Fault fault;
           platform::runFaultGuarded([] { std::abort(); }, fault);
         });
         // Nor is the fault guard's frame left: nothing is left to leave.
         platform::leaveGuardedBody(kLeft);
       }},
  };
  for (const Case& c : cases) {
    const auto callThenAbort = [&c] {
      // A hang guard: a jump into a frame left behind may loop for ever.
      alarm(60 * testsupport::kSlowdown);
      c.call();
      if (gReturns.fetch_add(1) > 0) std::_Exit(kReturnedTwice);
      // Aborts below the stretch of stack the call's frames had, left as
      // they were (alloca writes nothing): a frame left armed is jumped into
      // whole and has the call come back again. (Called at once, abort's
      // own frames would lie there.)
      void* untouched = alloca(64 * 1024);
      asm volatile("" : : "r"(untouched) : "memory");
      std::abort();
    };
    EXPECT_EXIT(callThenAbort(), ::testing::KilledBySignal(SIGABRT), "") << c.what;
  }
}

// Guards of both kinds nest: each takes what it catches, at the innermost
// guard that catches it, and the outer one goes on. What one kind does not
// catch passes through its frame to the guard around it: an abort inside a
// fault guard goes to the abort guard around that, and the fault guard's call
// does not come back; a fault inside an abort guard likewise to the fault guard.
TEST(AbortGuard, NestedWithTheFaultGuardEachTakesItsOwn) {
  platform::Fault fault;
  bool abortTaken = true;
  EXPECT_TRUE(platform::runFaultGuarded([&] { abortTaken = !platform::runAbortGuarded([] { std::abort(); }); }, fault));
  EXPECT_TRUE(abortTaken);
  bool faultTaken = false;
  EXPECT_TRUE(platform::runAbortGuarded([&] {
    platform::Fault inner;
    faultTaken = !platform::runFaultGuarded([] { platform::leaveGuardedBody(kLeft); }, inner);
    EXPECT_EQ(inner.kind, platform::FaultKind::MemoryAccess);
  }));
  EXPECT_TRUE(faultTaken);

  bool faultGuardCameBack = false;
  EXPECT_FALSE(platform::runAbortGuarded([&] {
    platform::Fault inner;
    platform::runFaultGuarded([] { std::abort(); }, inner);
    faultGuardCameBack = true;
  }));
  EXPECT_FALSE(faultGuardCameBack);
  bool abortGuardCameBack = false;
  platform::Fault outer;
  EXPECT_FALSE(platform::runFaultGuarded(
      [&] {
        platform::runAbortGuarded([] { platform::leaveGuardedBody(kLeft); });
        abortGuardCameBack = true;
      },
      outer));
  EXPECT_FALSE(abortGuardCameBack);
  EXPECT_EQ(outer.kind, platform::FaultKind::MemoryAccess);
}

// However a guarded call ends, its frame is out of the thread's chain once it
// has: the chain is as it was before the call (a frame left linked lies on a
// stack that is gone, and the next abort or fault on the thread walks it),
// inside another guard and on a thread that runs none.
TEST(AbortGuard, EveryWayOutOfAGuardTakesItsFrameOutOfTheChain) {
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"abort guard, returned", [] { platform::runAbortGuarded([] {}); }},
      {"abort guard, threw",
       [] {
         try {
           platform::runAbortGuarded([] { throw std::runtime_error("x"); });
         } catch (const std::runtime_error&) {
         }
       }},
      {"abort guard, left by its own abort", [] { platform::runAbortGuarded([] { std::abort(); }); }},
      {"fault guard, returned",
       [] {
         platform::Fault fault;
         platform::runFaultGuarded([] {}, fault);
       }},
      {"fault guard, threw",
       [] {
         platform::Fault fault;
         platform::runFaultGuarded([] { throw std::runtime_error("x"); }, fault);
       }},
      {"fault guard, left by its own fault",
       [] {
         platform::Fault fault;
         platform::runFaultGuarded([] { platform::leaveGuardedBody(kLeft); }, fault);
       }},
      {"abort guard, left by the fault guard around it",
       [] {
         platform::Fault fault;
         platform::runFaultGuarded([] { platform::runAbortGuarded([] { platform::leaveGuardedBody(kLeft); }); }, fault);
       }},
      {"fault guard, left by the abort guard around it",
       [] {
         platform::runAbortGuarded([] {
           platform::Fault fault;
           platform::runFaultGuarded([] { std::abort(); }, fault);
         });
       }},
      {"an exception through both",
       [] {
         try {
           platform::runAbortGuarded([] {
             platform::Fault fault;
             platform::runFaultGuarded([] { platform::runAbortGuarded([] { throw 7; }); }, fault);
             throw std::runtime_error("x");
           });
         } catch (const std::runtime_error&) {
         }
       }},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(platform::guard::innermostLinked(), nullptr) << c.what;
    const platform::guard::Frame* outer = nullptr;
    const platform::guard::Frame* after = nullptr;
    EXPECT_TRUE(platform::runAbortGuarded([&] {
      outer = platform::guard::innermostLinked();
      c.call();
      after = platform::guard::innermostLinked();
    })) << c.what;
    EXPECT_NE(outer, nullptr) << c.what;
    EXPECT_EQ(after, outer) << c.what;
    EXPECT_EQ(platform::guard::innermostLinked(), nullptr) << c.what;
  }
}
