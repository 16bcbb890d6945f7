// The stamp synchroniser on a simulated timeline: blocks of 2,040 frames at
// exactly 192 kHz processed at the end of each block, and one NMEA burst per
// GPS second fed into its reader at the second's start.
#include "control/gps_stamp_synchronizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/control/control_test_support.h"
#include "tests/net/net_test_support.h"

namespace {

using controltest::gga;
using controltest::ManualClock;
using controltest::rmc;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMilli = 1'000'000;
constexpr std::uint32_t kBlock = 2040;
constexpr double kRate = 192000.0;
constexpr std::int64_t kBlockNanos = 10'625'000;  // 2,040 / 192,000 s
constexpr std::int32_t kFirstCode = 1000;

struct BlockResult {
  std::int64_t block;
  bool stamped;
  float offset;
  std::uint32_t code;
  GpsStampStatistics statistics;
  std::int32_t confirmations;  // after the block
};

struct SyncFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  ManualClock clock{0};
  GpsStampSynchronizer sync{&watched.config, clock};

  std::int64_t startNanos = 7 * kSecond;                               // time of sample 0
  std::int64_t firstSecondNanos = 7 * kSecond + 3 * kMilli + 317'000;  // the first GPS second begins here
  // Which second's sentences a burst carries (k = burst index); -1: silent.
  std::function<std::int32_t(std::int64_t)> codeOfBurst = [](std::int64_t k) {
    return static_cast<std::int32_t>(kFirstCode + k);
  };
  // Bursts whose sentences all carry a wrong checksum.
  std::function<bool(std::int64_t)> spoiledBurst = [](std::int64_t) { return false; };
  double measuredRate = kRate;
  std::int64_t nextBurst = 0;
  std::int64_t nextBlock = 0;
  std::vector<BlockResult> results;

  std::int64_t burstTime(std::int64_t k) const { return firstSecondNanos + k * kSecond; }

  void feedUntil(std::int64_t t) {
    GpsNmeaTimeReader& reader = *sync.reader();
    while (burstTime(nextBurst) <= t) {
      const std::int32_t code = codeOfBurst(nextBurst);
      const std::int64_t b = burstTime(nextBurst);
      if (code >= 0) {
        // The whole burst in one chunk: its first sentence is decoded as it arrives.
        clock.set(b);
        std::string burst = gga(code) + rmc(code);
        if (spoiledBurst(nextBurst)) {
          for (std::size_t at = burst.find('*'); at != std::string::npos; at = burst.find('*', at + 1))
            burst[at + 1] = burst[at + 1] == '0' ? '1' : '0';
        }
        reader.feed(burst.c_str(), b);
      }
      ++nextBurst;
    }
  }

  void runBlocks(std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i, ++nextBlock) {
      const std::int64_t t = startNanos + (nextBlock + 1) * kBlockNanos;
      feedUntil(t);
      clock.set(t);
      BlockResult r{nextBlock, false, -1.0f, 0, {}, 0};
      r.stamped = sync.stamp(kBlock, measuredRate, r.offset, r.code);
      r.statistics = watched.config.gpsStatistics();
      r.confirmations = sync.confirmations();
      results.push_back(r);
    }
  }
  void runSeconds(double seconds) { runBlocks(static_cast<std::int64_t>(seconds * kRate / kBlock)); }

  std::vector<BlockResult> stamps() const {
    std::vector<BlockResult> out;
    for (const BlockResult& r : results)
      if (r.code != 0) out.push_back(r);
    return out;
  }
};

TEST_F(SyncFixture, WithoutDataNothingIsStampedAndThePositionStays) {
  runSeconds(3.0);  // the reader's interval averages are still warming up
  for (const BlockResult& r : results) {
    EXPECT_FALSE(r.stamped);
    EXPECT_EQ(r.offset, -1.0f);
    EXPECT_EQ(r.code, 0u);
  }
  EXPECT_FALSE(results.back().statistics.nmeaData);
  EXPECT_EQ(results.back().statistics.lockState, 0);
  EXPECT_EQ(sync.position(), 0.0);

  // Data present, but no measured rate yet.
  runSeconds(6.0);
  measuredRate = 0.0;
  runBlocks(1);
  EXPECT_FALSE(results.back().statistics.nmeaData);
  const double kept = sync.position();
  runBlocks(1);
  EXPECT_EQ(sync.position(), kept);
}

TEST_F(SyncFixture, LocksAfterThirtyTwoConfirmationsAndStampsEverySecond) {
  runSeconds(60.0);
  const std::vector<BlockResult> s = stamps();
  ASSERT_GT(s.size(), 45u);

  // Lock states in order of appearance: acquired (0), then 2, 4 and locked (1).
  std::vector<std::int32_t> states;
  for (const BlockResult& r : s)
    if (states.empty() || states.back() != r.statistics.lockState) states.push_back(r.statistics.lockState);
  EXPECT_EQ(states, (std::vector<std::int32_t>{0, 2, 4, 1}));

  // Stamps are sent from the 33rd confirmation on. The lock state is taken
  // before the boundary's own confirmation: the boundary that brings the
  // 32nd still reports 4 and sends nothing, the next one reports locked and sends.
  std::size_t firstSent = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].stamped, s[i].confirmations > 32) << i;
    if (s[i].stamped && firstSent == s.size()) firstSent = i;
  }
  ASSERT_LT(firstSent, s.size());
  ASSERT_GT(firstSent, 0u);
  EXPECT_EQ(s[firstSent - 1].confirmations, 32);
  EXPECT_EQ(s[firstSent - 1].statistics.lockState, 4);
  EXPECT_EQ(s[firstSent].statistics.lockState, 1);
  for (std::size_t i = firstSent; i < s.size(); ++i) EXPECT_TRUE(s[i].stamped);

  // One stamp per second, consecutive codes, boundaries one second of samples
  // apart (give or take the bounded correction), and each boundary within two
  // blocks of the true second start: the first boundary is placed from the
  // time of the block's end as if it were its start (one block early), and the
  // loop that pulls it in measures at block granularity.
  for (std::size_t i = firstSent; i < s.size(); ++i) {
    const BlockResult& r = s[i];
    EXPECT_GT(r.offset, 0.0f);
    EXPECT_LE(r.offset, static_cast<float>(kBlock));
    const double boundary = static_cast<double>(r.block * kBlock) + r.offset;
    const double truth =
        static_cast<double>(burstTime(static_cast<std::int64_t>(r.code) - kFirstCode) - startNanos) * kRate / 1e9;
    EXPECT_NEAR(boundary, truth, 2 * kBlock) << "code " << r.code;
    if (i > firstSent) {
      EXPECT_EQ(r.code, s[i - 1].code + 1);
      const double previous = static_cast<double>(s[i - 1].block * kBlock) + s[i - 1].offset;
      EXPECT_NEAR(boundary - previous, kRate, 12.0);
    }
  }
  const GpsStampStatistics last = results.back().statistics;
  EXPECT_TRUE(last.nmeaData);
  EXPECT_EQ(last.lockState, 1);
  EXPECT_FLOAT_EQ(last.averageSamplesBetweenNmea, 192000.0f);
  EXPECT_EQ(last.latestNmeaSecond, last.stampedSecond);
  EXPECT_LT(std::fabs(last.remainingOffset), 0.02f);
}

TEST_F(SyncFixture, SilentReceiverIsTrackedThenSwitchedOffAfterSixtySeconds) {
  // The receiver falls silent after 45 seconds.
  codeOfBurst = [](std::int64_t k) { return k < 45 ? static_cast<std::int32_t>(kFirstCode + k) : -1; };
  runSeconds(110.0);
  EXPECT_EQ(watched.logCount("offset more than 60 seconds - switching off until good pulses arrive again"), 1);
  EXPECT_TRUE(watched.logHas("GPS pulse: expected 1105, received 1044"));
  // Stamps went on while the receiver was silent, until the switch-off.
  const std::vector<BlockResult> s = stamps();
  ASSERT_FALSE(s.empty());
  EXPECT_GE(s.back().code, 1100u);
  EXPECT_EQ(sync.switchedOffSecond(), 1044);
  EXPECT_FALSE(results.back().statistics.nmeaData);  // the reader's clock restarted: no data
}

TEST_F(SyncFixture, ReceiverResumingBehindTheExpectedSecondIsOutOfSync) {
  // Five bursts go missing and the receiver then carries on where it stopped.
  codeOfBurst = [](std::int64_t k) -> std::int32_t {
    if (k >= 20 && k < 25) return -1;
    return static_cast<std::int32_t>(kFirstCode + (k < 20 ? k : k - 5));
  };
  runSeconds(30.0);
  EXPECT_TRUE(watched.logHas("GPS pulses out of sync, expected 1026, received 1020"));
  EXPECT_EQ(sync.confirmations(), 0);
}

TEST_F(SyncFixture, ReceiverSkippingASecondResetsWithoutAMessageOfItsOwn) {
  codeOfBurst = [](std::int64_t k) { return static_cast<std::int32_t>(kFirstCode + (k < 20 ? k : k + 1)); };
  runSeconds(21.5);
  EXPECT_TRUE(watched.logHas("Unexpected GPS timestamp received, previous 1019, new 1021"));
  EXPECT_EQ(watched.logCount("GPS pulses out of sync"), 0);
  EXPECT_EQ(sync.confirmations(), 0);
}

// One corrupt sentence after the lock costs at most that second's
// confirmation: the lock stays, the stamps go on every second with
// consecutive codes, nothing is reset.
TEST_F(SyncFixture, CorruptSentenceAfterTheLockKeepsTheLock) {
  spoiledBurst = [](std::int64_t k) { return k == 50; };
  runSeconds(45.0);
  ASSERT_EQ(results.back().statistics.lockState, 1);
  const std::int32_t confirmationsBefore = sync.confirmations();
  const std::size_t from = results.size();
  runSeconds(20.0);

  EXPECT_TRUE(watched.logHas("NMEA sentence with a wrong checksum dropped"));
  EXPECT_EQ(watched.logCount("Unexpected GPS timestamp received"), 0);
  EXPECT_EQ(watched.logCount("out of sync"), 0);
  EXPECT_GE(sync.confirmations(), confirmationsBefore + 18);
  std::vector<BlockResult> after;
  for (std::size_t i = from; i < results.size(); ++i) {
    EXPECT_EQ(results[i].statistics.lockState, 1) << "block " << results[i].block;
    if (results[i].code != 0) after.push_back(results[i]);
  }
  ASSERT_GE(after.size(), 19u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_TRUE(after[i].stamped);
    if (i > 0) {
      EXPECT_EQ(after[i].code, after[i - 1].code + 1);
    }
  }
}

TEST_F(SyncFixture, BoundaryBeyondTheBlockLeavesTheOutputsAlone) {
  runSeconds(9.0);  // first boundary placed
  // The block right after a stamp ends before the next boundary.
  std::size_t i = 0;
  while (i < results.size() && results[i].code == 0) ++i;
  ASSERT_LT(i + 1, results.size());
  EXPECT_EQ(results[i + 1].offset, -1.0f);
  EXPECT_EQ(results[i + 1].code, 0u);
}

TEST_F(SyncFixture, PulseOffsetLimitsAndSmoothingWindow) {
  sync.resynchronize();
  sync.addPulseOffset(10.0);
  EXPECT_EQ(sync.offsetAverage(0).warmUp(), 5);  // counted as a sample
  sync.addPulseOffset(10.000001);
  EXPECT_EQ(sync.offsetAverage(0).warmUp(), 5);
  EXPECT_TRUE(watched.logHas("Large pulse offset: 10.000001, ignoring pulse"));

  // Confirmations 1 to 7 leave the boundary alone, 8 to 31 pull it with a
  // weight falling by 0.9, from 32 on it is left alone again.
  for (int c = 0; c < 7; ++c) sync.smoothStampOffset(192000.0, 1.0, 0.001);
  EXPECT_EQ(sync.nextBoundary(), 0.0);
  sync.smoothStampOffset(192000.0, 1.0, 0.001);
  EXPECT_DOUBLE_EQ(sync.nextBoundary(), 192000.0 * 1.001 * 1.0 / 2.0);
  const double before = sync.nextBoundary();
  sync.smoothStampOffset(192000.0, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(sync.nextBoundary(), (192000.0 * 0.9 + before) / 1.9);
  while (sync.confirmations() < 31) sync.smoothStampOffset(192000.0, 1.0, 0.0);
  const double settled = sync.nextBoundary();
  sync.smoothStampOffset(192000.0, 1.0, 5.0);
  EXPECT_EQ(sync.nextBoundary(), settled);
}

TEST(GpsStampSynchronizer, UsbDelayCountsInWholeMilliseconds) {
  EXPECT_EQ(GpsStampSynchronizer::usbDelayMillis(0.0125f), 12);
  EXPECT_EQ(GpsStampSynchronizer::usbDelayMillis(0.0f), 0);
  EXPECT_EQ(GpsStampSynchronizer::usbDelayMillis(-0.0019f), -1);
  EXPECT_EQ(GpsStampSynchronizer::usbDelayMillis(std::nanf("")), 0);
}

}  // namespace
