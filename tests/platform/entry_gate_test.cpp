// The gate of calls a library makes from its own threads: a call that comes
// while another thread closes the gate. Once close() has returned no call is
// inside and none gets in, whatever moment the call came at.
#include "platform/entry_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The entering thread stops between enter()'s two steps until the gate is
// closed, then goes on once close() has returned, or after a while when it
// has not (it waits for the call, as it must).
std::atomic<bool> gPauseArmed{false};
std::atomic<bool> gPaused{false};
std::atomic<bool> gCloseReturned{false};
const platform::BasicEntryGate<struct PausingSteps>* gGate = nullptr;

struct PausingSteps {
  static void between() noexcept {
    if (!gPauseArmed.exchange(false)) return;
    gPaused.store(true);
    while (!gGate->closed()) std::this_thread::yield();
    for (int turn = 0; turn < 2000 && !gCloseReturned.load(); ++turn) std::this_thread::yield();
  }
};

TEST(EntryGate, ACallUnderWayWhenTheGateClosesIsNotInsideOnceCloseHasReturned) {
  constexpr int kRounds = 10;
  platform::BasicEntryGate<PausingSteps> gate;
  gGate = &gate;
  int gotIn = 0;          // calls that got in after close() returned
  int insideAfter = 0;    // close() returned with the call inside
  for (int r = 0; r < kRounds; ++r) {
    gPaused.store(false);
    gCloseReturned.store(false);
    gPauseArmed.store(true);
    std::atomic<bool> in{false};
    std::atomic<bool> left{false};
    std::thread call([&] {
      if (gate.enter()) {
        in.store(true);
        gotIn += gCloseReturned.load();
        gate.leave();
      }
      left.store(true);
    });
    while (!gPaused.load()) std::this_thread::yield();
    gate.close();
    gCloseReturned.store(true);
    insideAfter += in.load() && !left.load();
    call.join();
    gate.reopen();
  }
  EXPECT_EQ(gotIn, 0) << "calls got in after close() returned";
  EXPECT_EQ(insideAfter, 0);

  // Open, the gate lets calls in; closed, it refuses them.
  EXPECT_TRUE(gate.enter());
  gate.leave();
  gate.close();
  EXPECT_FALSE(gate.enter());
  gate.reopen();
  EXPECT_TRUE(gate.enter());
  gate.leave();
}

}  // namespace
