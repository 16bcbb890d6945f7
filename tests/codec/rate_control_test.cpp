#include "codec/rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "codec/power_table.h"
#include "codec/quantizer_setup.h"

namespace codec {
namespace {

constexpr std::int64_t kBlockUs = 10625;  // 408 samples at 38.4 kHz
constexpr std::uint32_t kSamples = 816;
constexpr float kLoudEnergy = 816.0f * 0.01f;

template <class T>
std::unique_ptr<RateControlState<T>> makeState(int mode, int rate, T qS) {
  auto s = std::make_unique<RateControlState<T>>();
  s->initialise();
  s->encoderMode = mode;
  s->rate = rate;
  s->alternativeRate = rate;
  for (auto& b : s->blocks) {
    b.qS = qS;
    b.rR = T(0.01);
  }
  return s;
}

template <class T>
RateControlBounds<T> bounds(T floor) {
  return RateControlBounds<T>{{T(0x1p-15), T(0x1p-15)}, {floor, floor}};
}

TEST(PowerTable, EntriesArePowersOfTwoOfSixtyFourths) {
  for (std::size_t i = 0; i < kPowerTableSize; ++i) {
    EXPECT_NEAR(kPowerTableDouble[i], std::exp2(i / 64.0), 1e-15);
    EXPECT_EQ(PowerTable<float>::values[i], static_cast<float>(kPowerTableDouble[i]));
  }
  EXPECT_EQ(kPowerTableDouble[32], 0x1.6a09e667f3bcdp+0);  // sqrt 2, correctly rounded
}

TEST(PowerOfTwo, IntegerPartsShiftAsA32BitShiftDoes) {
  EXPECT_EQ(powerOfTwo(0.0), 1.0);
  EXPECT_EQ(powerOfTwo(3.0), 8.0);
  EXPECT_EQ(powerOfTwo(-2.0), 0.25);
  EXPECT_EQ(powerOfTwo(30.0), 1073741824.0);
  EXPECT_EQ(powerOfTwo(31.0), 2147483648.0);  // 1 << 31 read as unsigned
  EXPECT_EQ(powerOfTwo(32.0), 1.0);           // the count is taken modulo 32
  EXPECT_EQ(powerOfTwo(40.0), 256.0);
  EXPECT_EQ(powerOfTwo(-33.0), 0.5);
  EXPECT_EQ(powerOfTwo(40.0f), 256.0f);
  EXPECT_EQ(powerOfTwo(1e12), powerOfTwo(2147483520.0));  // beyond 32 bits: held at the edge
  EXPECT_EQ(shiftedPowerOfTwo<double>(INT32_MIN), 1.0);
}

TEST(PowerOfTwo, FractionsInterpolateThePowerTable) {
  EXPECT_EQ(powerOfTwo(0.5), kPowerTableDouble[32]);
  EXPECT_EQ(powerOfTwo(-0.5), 0.5 * kPowerTableDouble[32]);
  EXPECT_NEAR(powerOfTwo(1.3), std::exp2(1.3), 1e-4);
  EXPECT_NEAR(powerOfTwo(-2.7f), std::exp2(-2.7f), 1e-5f);
  // A fraction that rounds up to a whole octave takes the last entry whole.
  EXPECT_EQ(powerOfTwo(-0x1p-30f), 1.0f);
  EXPECT_EQ(powerOfTwo(std::nextafter(0.0, -1.0)), 1.0);
}

TEST(RateControl, OnBudgetLeavesQsAlone) {
  auto s = makeState<double>(1, 320, 0.5);
  const std::int32_t budgetBytes = 3400 / 8;  // 10625 us at 320 kbit/s = 3400 bits
  updateRateControl(*s, bounds(0x1p-15), kBlockUs, budgetBytes, kSamples, kLoudEnergy, 816);
  EXPECT_EQ(s->reservoir, 0);
  EXPECT_EQ(s->blocks[0].qS, 0.5);
  EXPECT_EQ(s->blocks[1].qS, 0.5);
}

TEST(RateControl, SimplePolicyRaisesQsOnOvershootAndCapsTheReservoir) {
  auto s = makeState<float>(1, 320, 0.5f);
  // 816 bits over budget: target = used - res = 4216 + 816, m = (5032 - 3400) / 816 = 2.
  updateRateControl(*s, bounds(0.28f), kBlockUs, 4216 / 8, kSamples, kLoudEnergy, 816);
  EXPECT_EQ(s->reservoir, -816);
  EXPECT_EQ(s->blocks[0].qS, 2.0f);
  EXPECT_EQ(s->blocks[1].qS, 2.0f);

  for (int i = 0; i < 50; ++i) updateRateControl(*s, bounds(0.28f), kBlockUs, 10, kSamples, kLoudEnergy, 816);
  EXPECT_EQ(s->reservoir, 3200);      // 10 * rate
  EXPECT_EQ(s->blocks[0].qS, 0.28f);  // lowered by at most 25 % a block, held at the floor
}

TEST(RateControl, LargeOvershootShiftsModulo32AndTheReservoirNeverOverflows) {
  auto s = makeState<double>(1, 320, 1.0);
  s->reservoir = -2000000000;
  // Held at the floor: used - res stays within 32 bits.
  updateRateControl(*s, bounds(0x1p-15), kBlockUs, 1000, kSamples, kLoudEnergy, 816);
  EXPECT_EQ(s->reservoir, kReservoirFloorBits);

  auto t = makeState<double>(1, 320, 1.0);
  // One sample: m = (target - budget) = 40 exactly, 1 << (40 mod 32) = 256.
  t->reservoir = 0;
  const std::int32_t bytes = 3400 / 8;  // used = budget = 3400
  t->reservoir = -40 + 0;
  updateRateControl(*t, bounds(0x1p-15), kBlockUs, bytes, 1, kLoudEnergy, 816);
  EXPECT_EQ(t->reservoir, -40);
  EXPECT_EQ(t->blocks[0].qS, 256.0 + (256.0 - 6.0));  // above 6 the excess counts twice
}

TEST(RateControl, FactorIsAtLeastThreeQuartersAndDoublesItsExcessAboveSix) {
  auto s = makeState<double>(1, 320, 1.0);
  updateRateControl(*s, bounds(0x1p-15), kBlockUs, 0, kSamples, kLoudEnergy, 816);
  EXPECT_EQ(s->blocks[0].qS, 0.75);
  auto t = makeState<double>(1, 320, 1.0);
  t->reservoir = -3 * 816;  // m = 3: 8 becomes 10
  updateRateControl(*t, bounds(0x1p-15), kBlockUs, 3400 / 8, kSamples, kLoudEnergy, 816);
  EXPECT_EQ(t->blocks[0].qS, 10.0);
}

TEST(RateControl, GradedPolicyWeighsDebtInSlices) {
  struct Case {
    std::int32_t reservoir;
    std::int32_t bytes;
    std::int64_t target;
  };
  // budget 3400: res = reservoir + 3400 - used.
  const Case cases[] = {
      {-3400, 425, 3400 + 106},                                // one budget of debt: 1/32
      {-3 * 3400, 425, 3400 + 106 + 212 + 425},                // then 1/16, 1/8
      {-10 * 3400, 425, 3400 + 106 + 212 + 425 + 850 + 1700},  // beyond five budgets: nothing more
      {1600, 300, 2400},                                       // credit, under budget: used
      {1600, 500, 4000 - 1000 / 32},                           // credit, over budget: forgive 1/32
  };
  for (const Case& c : cases) {
    auto s = makeState<double>(2, 320, 1.0);
    s->reservoir = c.reservoir;
    updateRateControl(*s, bounds(0x1p-15), kBlockUs, c.bytes, kSamples, kLoudEnergy, 816);
    double factor = std::max(powerOfTwo(static_cast<double>(c.target - 3400) / 816), 0.75);
    factor += std::max(0.0, factor - 6);
    EXPECT_EQ(s->blocks[0].qS, factor) << c.reservoir << " " << c.bytes;
  }
}

TEST(RateControl, VariableBitRateNeverSavesSpareBits) {
  auto s = makeState<float>(3, 320, 1.0f);
  s->variableBitRate = 1;
  s->alternativeRate = 400;
  for (int i = 0; i < 20; ++i) {
    updateRateControl(*s, bounds(0.2f), kBlockUs, 100, kSamples, kLoudEnergy, 816);
    ASSERT_LE(s->reservoir, 0);
  }
  EXPECT_EQ(s->reservoir, 0);
}

TEST(RateControl, SilentBlockAtMinimumStepMovesQsOnlyUpwards) {
  auto s = makeState<double>(1, 320, 0.5);
  for (auto& b : s->blocks) b.rR = 0.0;
  updateRateControl(*s, bounds(0x1p-15), kBlockUs, 10, kSamples, 0.0f, 816);  // factor < 1
  EXPECT_EQ(s->blocks[0].qS, 0.5);
  s->reservoir = -3 * 816;
  updateRateControl(*s, bounds(0x1p-15), kBlockUs, 3400 / 8, kSamples, 0.0f, 816);  // factor > 1
  EXPECT_GT(s->blocks[0].qS, 0.5);
}

TEST(QuantizerSetup, SingleLowerBoundsOfQs) {
  EXPECT_EQ(qsLowerBound(320, false), 0.2838728427886963f);
  EXPECT_EQ(qsLowerBound(384, false), 0.16356629133224487f);
  EXPECT_EQ(qsLowerBound(512, false), 0.05419667810201645f);
  EXPECT_EQ(qsLowerBound(800, false), 0.006527163088321686f);
  EXPECT_EQ(qsLowerBound(1000, false), 0.0015901444712653756f);
  EXPECT_EQ(qsLowerBound(192, false), 0.9573694467544556f);
  EXPECT_EQ(qsLowerBound(192, true), 0.9892971515655518f);
  EXPECT_EQ(qsLowerBound(176, false), 1.1278395652770996f);
}

class QuantizerSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d0 = std::make_unique<QuantizerDouble>(nullptr);
    d1 = std::make_unique<QuantizerDouble>(nullptr);
    f0 = std::make_unique<QuantizerFloat>(nullptr);
    f1 = std::make_unique<QuantizerFloat>(nullptr);
    ds = std::make_unique<RateControlState<double>>();
    ds->initialise();
    fs = std::make_unique<RateControlState<float>>();
    fs->initialise();
  }
  std::unique_ptr<QuantizerDouble> d0, d1;
  std::unique_ptr<QuantizerFloat> f0, f1;
  std::unique_ptr<RateControlState<double>> ds;
  std::unique_ptr<RateControlState<float>> fs;
};

TEST_F(QuantizerSetupTest, DoublePrecisionRatesLevelsAndWidths) {
  struct Case {
    std::uint32_t bitRate, rate;
    int level, width;
  };
  for (const Case c : {Case{800, 576, 5, 10}, Case{320, 320, 2, 7}, Case{256, 320, 2, 7}, Case{400, 400, 3, 8},
                       Case{500, 500, 4, 9}, Case{0xFFFFFFFFu, 576, 5, 10}}) {
    EXPECT_EQ(setupDoubleQuantizers(*ds, *d0, *d1, c.bitRate), c.width) << c.bitRate;
    EXPECT_EQ(ds->rate, static_cast<std::int32_t>(c.rate));
    EXPECT_EQ(ds->blocks[0].level, c.level);
    EXPECT_EQ(ds->blocks[1].level, c.level);
    EXPECT_EQ(ds->blocks[2].level, 0);
    EXPECT_EQ(ds->alternativeRate, 320);
    EXPECT_EQ(ds->noiseLevel, 1);
    EXPECT_EQ(d0->minStep, 0x1p-15);
  }
}

TEST_F(QuantizerSetupTest, SinglePrecisionBoundsSettingsAndSteps) {
  fs->blocks[0].qS = 0.1f;
  fs->blocks[1].qS = 0.5f;
  EXPECT_EQ(setupSingleQuantizers(*fs, *f0, *f1, 320, false, false, 1, 320), 7);
  EXPECT_EQ(f0->minScale, 0.2838728427886963f);
  EXPECT_EQ(fs->blocks[0].qS, 0.2838728427886963f);  // raised to the bound
  EXPECT_EQ(fs->blocks[1].qS, 0.5f);
  EXPECT_EQ(fs->alternativeRate, 320);  // "Follow main"
  EXPECT_EQ(f1->minStep, 0x1p-15f);

  EXPECT_EQ(setupSingleQuantizers(*fs, *f0, *f1, 176, true, false, 1, 176), 5);
  EXPECT_EQ(fs->rate, 176);
  EXPECT_EQ(fs->blocks[0].level, 0);
  EXPECT_EQ(fs->plus, 1);

  EXPECT_EQ(setupSingleQuantizers(*fs, *f0, *f1, 1200, true, true, 256, 100), 12);
  EXPECT_EQ(fs->rate, 1000);
  EXPECT_EQ(fs->alternativeRate, 160);
  EXPECT_EQ(fs->variableBitRate, 1);
  EXPECT_EQ(fs->noiseLevel, 256);
  EXPECT_EQ(f0->minStep, 0.0078125f);
  EXPECT_EQ(f1->minStep, 0.0078125f);

  EXPECT_EQ(setupSingleQuantizers(*fs, *f0, *f1, 100, false, false, 1, 100), 7);
  EXPECT_EQ(fs->rate, 320);
}

TEST(QuantizerSetup, EntropyParameters) {
  EXPECT_EQ(entropyParameters(320, 7).legacyRange, 16);
  EXPECT_EQ(entropyParameters(360, 9).legacyRange, 32);
  EXPECT_EQ(entropyParameters(400, 9).legacyRange, 32);
  EXPECT_EQ(entropyParameters(400, 9).escapeWidth, 9);
  EXPECT_EQ(entropyParameters(0, 5).legacyRange, 1);
}

}  // namespace
}  // namespace codec
