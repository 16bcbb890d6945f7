#include "codec/reset_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codec/vorored.h"
#include "foundation/instance_config.h"

namespace codec {
namespace {

TEST(ResetStateBytes, HistoryRrAndQsForms) {
  struct Sample {
    double v;
    std::uint8_t b;
  };
  for (const Sample s : {Sample{0.999, 255}, Sample{0.99, 255}, Sample{-1.0, 0}, Sample{-2.0, 0}, Sample{0.0, 128},
                         Sample{-0.5, 64}, Sample{0.5, 192}, Sample{std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(historyByte(s.v), s.b) << s.v;
    EXPECT_EQ(historyByte(static_cast<float>(s.v)), s.b) << s.v;
  }
  EXPECT_EQ(historyValue<double>(255, 128), 127.0 / 128);
  EXPECT_EQ(historyValue<float>(0, 128), -1.0f);

  EXPECT_EQ(rrByte(1.5), 255);
  EXPECT_EQ(rrValue<double>(255), 1.0);
  EXPECT_EQ(qsByte(2.5f), 255);
  EXPECT_EQ(qsValue<float>(255), 2.0f);
  EXPECT_EQ(qsByte(0.5), 127);
  EXPECT_EQ(qsValue<double>(127), 0.49608612072279895);
  EXPECT_EQ(qsByte(0.375), 110);
  EXPECT_EQ(rrByte(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(levelByte(1.0f), 255);
  EXPECT_EQ(levelByte(0.5f), 128);
  EXPECT_EQ(levelByte(0.0f), 0);
}

TEST(ResetStateBytes, NoiseLevelCompression) {
  const std::pair<int, int> cases[] = {{1, 1},   {16, 16}, {32, 32},  {48, 40},  {64, 48},
                                       {80, 52}, {96, 56}, {128, 64}, {192, 72}, {256, 80}};
  for (auto [in, out] : cases) EXPECT_EQ(compressedNoiseLevel(in), out) << in;
}

class ResetStateTest : public ::testing::Test {
 protected:
  KovalinkInstanceConfig config;
  std::uint8_t payload[64] = {};
};

TEST_F(ResetStateTest, DoublePrecisionStateIsWrittenAndReloaded) {
  auto e = VororedDouble::create(&config);
  ASSERT_TRUE(e);
  auto& s = e->rateControlState();
  auto& h = s.histories[0];
  for (std::uint32_t i = 0; i < 128; ++i) h.samples[i] = 0.001 * i - 0.05;
  h.position = 40;
  h.count = 900;
  s.blocks[0].rR = 0.04;
  s.blocks[1].rR = 3.0;
  for (auto& b : s.blocks) b.qS = 0.6;
  s.reservoir = 1234;
  s.histories[2].samples[10] = 0.3;

  ResetStateInput in;
  in.bitRate = 800;
  in.encoderMode = 2;
  in.pilotMeter = 1.0f;
  in.pilotPresent = true;
  in.rdsLevelMeter = 0.25f;
  const ResetStateResult r = writeResetState(ResetTargets{e.get(), nullptr, nullptr}, in, payload, config.logger());
  EXPECT_EQ(r.length, 41);
  EXPECT_EQ(r.codeWidth, 10);
  EXPECT_EQ(r.bitRate, 800);
  EXPECT_EQ(r.entropy.escapeWidth, 10);
  EXPECT_EQ(payload[0], 255);
  EXPECT_EQ(payload[1], 64);
  EXPECT_EQ(payload[2], 0x03);
  EXPECT_EQ(payload[3], 0x20);
  EXPECT_EQ(payload[4], 0x80);
  // Channel 0: the sixteen newest samples h[24..39], oldest first.
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(payload[5 + k], historyByte(0.001 * (24 + k) - 0.05)) << k;
    EXPECT_EQ(h.samples[k], historyValue<double>(payload[5 + k], 128));
  }
  for (std::uint32_t i = 16; i < 128; ++i) ASSERT_EQ(h.samples[i], 0.0);
  EXPECT_EQ(h.position, 16u);
  EXPECT_EQ(h.count, 16u);
  EXPECT_EQ(payload[5 + 16], rrByte(0.04));
  EXPECT_EQ(s.blocks[0].rR, rrValue<double>(payload[5 + 16]));
  EXPECT_EQ(payload[23 + 16], 255);  // rR above 1
  EXPECT_EQ(s.blocks[1].rR, 1.0);
  EXPECT_EQ(s.blocks[0].qS, qsValue<double>(qsByte(0.6)));
  EXPECT_EQ(s.histories[2].samples[10], 0.0);
  EXPECT_EQ(s.histories[2].position, 6u);
  EXPECT_EQ(s.histories[2].count, 6u);
  EXPECT_EQ(s.reservoir, 0);
  EXPECT_EQ(s.encoderMode, 2);
  EXPECT_EQ(s.rate, 576);
}

TEST_F(ResetStateTest, UnequalQualityScalesAreEqualisedFirst) {
  struct Case {
    double a, b, q;
    std::uint8_t byte;
  };
  for (const Case c : {Case{0.25, 0.75, 0.5, 127}, Case{0.25, 0.375, 0.375, 110}}) {
    auto e = VororedDouble::create(&config);
    ASSERT_TRUE(e);
    auto& s = e->rateControlState();
    s.blocks[0].qS = c.a;
    s.blocks[1].qS = c.b;
    ResetStateInput in;
    in.bitRate = 320;
    in.encoderMode = 1;
    writeResetState(ResetTargets{e.get(), nullptr, nullptr}, in, payload, config.logger());
    EXPECT_EQ(payload[5 + 17], c.byte);
    EXPECT_EQ(payload[23 + 17], c.byte);
    EXPECT_EQ(s.blocks[0].qS, qsValue<double>(c.byte));
    EXPECT_EQ(s.blocks[1].qS, qsValue<double>(c.byte));
    EXPECT_EQ(s.blocks[2].qS, c.q);  // the third block keeps the common value
  }
}

TEST_F(ResetStateTest, SinglePrecisionLengthsFlagsAndFiller) {
  auto e = VororedFloat::create(&config);
  ASSERT_TRUE(e);
  auto& h = e->rateControlState().histories[1];
  for (std::uint32_t i = 0; i < 320; ++i) h.samples[i] = 0.25f;
  h.position = 100;

  ResetStateInput in;
  in.bitRate = 320;
  in.encoderMode = 3;
  std::memset(payload, 0xAA, sizeof(payload));
  ResetStateResult r = writeResetState(ResetTargets{nullptr, e.get(), nullptr}, in, payload, config.logger());
  EXPECT_EQ(r.length, 41);
  EXPECT_EQ(payload[4], 0);
  for (int k = 12; k < 16; ++k) {
    EXPECT_EQ(payload[5 + k], 0);
    EXPECT_EQ(payload[23 + k], 0);
  }
  EXPECT_EQ(payload[23 + 11], 160);  // 0.25 -> trunc(160.5)
  EXPECT_EQ(h.position, 12u);
  EXPECT_EQ(h.lastPrediction, 0.25f);
  EXPECT_EQ(h.previousPrediction, 0.25f);
  EXPECT_EQ(e->rateControlState().blocks[0].qS, 0.2838728427886963f);  // raised to the 320 kbit/s bound

  in.plus = true;
  in.bitRate = 256;
  r = writeResetState(ResetTargets{nullptr, e.get(), nullptr}, in, payload, config.logger());
  EXPECT_EQ(r.length, 33);
  EXPECT_EQ(payload[4], 0x40);
  EXPECT_EQ(payload[2], 0x01);
  EXPECT_EQ(payload[3], 0x00);
  EXPECT_EQ(payload[5 + 11], 128);  // channel 0's last history byte ...
  EXPECT_EQ(payload[19], 160);      // ... then channel 1's 14-byte record starts at 19
  EXPECT_EQ(payload[19 + 11], 160);

  in.variableBitRate = true;
  in.noiseLevel = 32;
  in.vbrMaximum = 0;
  r = writeResetState(ResetTargets{nullptr, e.get(), nullptr}, in, payload, config.logger());
  EXPECT_EQ(r.length, 36);
  EXPECT_EQ(payload[4], 0x60);
  EXPECT_EQ(payload[33], 0x20);
  EXPECT_EQ(payload[34], 0x01);
  EXPECT_EQ(payload[35], 0x00);
  EXPECT_EQ(e->quantizers[0]->minStep, 32 * 0x1p-15f);

  in.plus = false;  // the switch means nothing without plus mode
  r = writeResetState(ResetTargets{nullptr, e.get(), nullptr}, in, payload, config.logger());
  EXPECT_EQ(r.length, 41);
  EXPECT_EQ(payload[4], 0);
  EXPECT_EQ(e->quantizers[0]->minStep, 0x1p-15f);
}

TEST_F(ResetStateTest, LegacyTargetWritesItsOwnRecords) {
  struct Legacy : LegacyResetTarget {
    int resetState(std::uint8_t* records, std::int32_t bitRate) override {
      for (int i = 0; i < 36; ++i) records[i] = static_cast<std::uint8_t>(i);
      seenRate = bitRate;
      return 9;
    }
    int seenRate = 0;
  } legacy;
  ResetStateInput in;
  in.bitRate = 400;
  in.encoderMode = 0;
  const ResetStateResult r = writeResetState(ResetTargets{nullptr, nullptr, &legacy}, in, payload, config.logger());
  EXPECT_EQ(r.length, 41);
  EXPECT_EQ(legacy.seenRate, 400);
  EXPECT_EQ(r.entropy.legacyRange, 32);
  EXPECT_EQ(r.entropy.escapeWidth, 9);
  EXPECT_EQ(payload[5], 0);
  EXPECT_EQ(payload[40], 35);

  EXPECT_EQ(writeResetState(ResetTargets{}, in, payload, config.logger()).length, 0);
}

}  // namespace
}  // namespace codec
