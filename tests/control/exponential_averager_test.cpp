#include "control/exponential_averager.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ExponentialAverager, FirstSampleAfterClearIsReportedExactly) {
  ExponentialAverager a(0.999, 0.001, false);
  a.clear(0);
  EXPECT_EQ(a.value(), 0.0);
  a.update(2.0);
  EXPECT_DOUBLE_EQ(a.weight(), 0.001);
  EXPECT_DOUBLE_EQ(a.weightedSum(), 0.002);
  EXPECT_DOUBLE_EQ(a.value(), 2.0);
}

TEST(ExponentialAverager, ResetValueCountsAsHistoryOfWeightOne) {
  ExponentialAverager a(0.999, 0.001, false);
  a.reset(1.0, 0);
  EXPECT_EQ(a.value(), 1.0);
  a.update(2.0);
  EXPECT_DOUBLE_EQ(a.weight(), 1.0);
  EXPECT_DOUBLE_EQ(a.weightedSum(), 1.001);
  EXPECT_DOUBLE_EQ(a.value(), 1.001);
}

TEST(ExponentialAverager, WarmUpDropsSamplesAndOnlyCountsDown) {
  ExponentialAverager a(0.999, 0.001, false);
  a.clear(5);
  for (int i = 0; i < 5; ++i) {
    a.update(7.0);
    EXPECT_EQ(a.warmUp(), 4 - i);
    EXPECT_EQ(a.weight(), 0.0);
  }
  a.update(7.0);
  EXPECT_DOUBLE_EQ(a.value(), 7.0);
}

TEST(ExponentialAverager, ReciprocalModeIsAHarmonicMean) {
  ExponentialAverager a(0.999, 0.001, true);
  a.reset(192000.0, 0);
  EXPECT_DOUBLE_EQ(a.value(), 192000.0);
  a.clear(0);
  a.update(100.0);
  a.update(300.0);
  // weights 0.001 * 0.999 + 0.001, sums of 1/x.
  const double w = 0.001 * 0.999 + 0.001;
  const double s = 0.001 / 100.0 * 0.999 + 0.001 / 300.0;
  EXPECT_DOUBLE_EQ(a.value(), w / s);
}

TEST(ExponentialAverager, ReciprocalZeroIsDroppedOnlyAfterTheWarmUp) {
  ExponentialAverager a(0.999, 0.001, true);
  a.clear(0);
  a.update(0.0);
  a.update(-0.0);
  EXPECT_EQ(a.weight(), 0.0);
  EXPECT_EQ(a.warmUp(), 0);
  a.clear(2);
  a.update(0.0);
  EXPECT_EQ(a.warmUp(), 1);
}

TEST(ExponentialAverager, ValueWithoutUsableHistoryIsZero) {
  ExponentialAverager plain(0.999, 0.001, false);
  EXPECT_EQ(plain.value(), 0.0);
  ExponentialAverager reciprocal(0.999, 0.001, true);
  reciprocal.reset(std::numeric_limits<double>::infinity(), 0);  // weight 1, weighted sum 0
  EXPECT_EQ(reciprocal.weight(), 1.0);
  EXPECT_EQ(reciprocal.value(), 0.0);
}

}  // namespace
