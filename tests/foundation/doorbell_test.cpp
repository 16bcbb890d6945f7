#include "foundation/doorbell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/doorbell_gap.h"

using testsupport::RingInTheGap;

// The work comes and its ring is rung after the consumer's last look, before
// it sleeps: the ring waits for the sleep and wakes it, once.
TEST(Doorbell, ARingBetweenTheLastLookAndTheSleepWakesTheConsumer) {
  Doorbell bell;
  std::atomic<bool> work{false};
  RingInTheGap gap(bell, [] { return true; }, [&] {
    work.store(true);
    bell.ring();
  });
  std::thread consumer([&] { bell.waitUntil([&] { return work.load(); }); });
  consumer.join();
  ASSERT_TRUE(gap.done());
  EXPECT_TRUE(gap.heard());
  EXPECT_FALSE(gap.lost()) << "the ring came back while the consumer was between its look and its sleep";
  EXPECT_EQ(bell.wakeups(), 1u);
}

// A ring for work the consumer had already taken at its first look wakes it
// to nothing, and it sleeps again; the stop rung in the gap before that
// second sleep wakes it all the same: the first ring's clearing of the flag
// does not make the later one free.
TEST(Doorbell, AStopRungAfterAWorkRingWakesTheConsumer) {
  Doorbell bell;
  std::atomic<bool> stop{false};
  RingInTheGap gaps(bell, [] { return true; },
                    {[&] { bell.ring(); },
                     [&] {
                       stop.store(true);
                       bell.ring();
                     }});
  std::thread consumer([&] { bell.waitUntil([&] { return stop.load(); }); });
  consumer.join();
  ASSERT_TRUE(gaps.done());
  EXPECT_TRUE(gaps.heard(0));
  EXPECT_TRUE(gaps.heard(1));
  EXPECT_FALSE(gaps.lost(1)) << "the stop's ring came back while the consumer was between its look and its sleep";
  EXPECT_GE(bell.wakeups(), 2u);
}
