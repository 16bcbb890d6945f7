// The guard on the whole stop: its action runs on its own thread once the
// bound passes without the stop finishing, never when the stop finished first,
// and a second arm does not move the bound.
#include "app/stop_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(StopGuard, ActionRunsOnItsOwnThreadWhenTheBoundPasses) {
  std::promise<std::thread::id> ran;
  auto ranOn = ran.get_future();
  StopGuard guard([&] { ran.set_value(std::this_thread::get_id()); });
  guard.arm(0.01);
  guard.arm(3600.0);  // a second request of the stop keeps the first bound
  ASSERT_EQ(ranOn.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(ranOn.get(), std::this_thread::get_id());
}

TEST(StopGuard, StopThatFinishesFirstNeverRunsTheAction) {
  std::atomic<int> runs{0};
  {
    StopGuard guard([&] { ++runs; });
    guard.arm(3600.0);
    guard.disarm();
  }  // joined here: it ended without waiting out the hour
  {
    StopGuard guard([&] { ++runs; });
    guard.disarm();
    guard.arm(0.0);  // a stop that finished is not armed again
  }
  {
    StopGuard never([&] { ++runs; });  // never armed
  }
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
