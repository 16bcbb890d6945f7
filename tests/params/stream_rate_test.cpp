// The settings application's rate rules: the bit rate in effect for the
// stream version and plus mode, and the stream rate with recovery packets.
#include <gtest/gtest.h>

#include "params/encoder_settings_block.h"

namespace {

TEST(StreamRate, BitRateInEffect) {
  const struct {
    int mode;
    bool plus;
    bool plusInEffect;
    int rate;
  } cases[] = {
      {0, true, false, 192},  // version 1 takes its own list
      {1, true, false, 256},  // plus mode needs version 4
      {2, false, false, 256}, {3, false, false, 256}, {3, true, true, 96},
  };
  EncoderSettingsBlock b;
  b.bitRateV1 = 192;
  b.bitRate = 256;
  b.bitRatePlus = 96;
  for (const auto& c : cases) {
    b.encoderMode = c.mode;
    b.plusMode = c.plus;
    EXPECT_EQ(plusModeInEffect(b), c.plusInEffect) << c.mode;
    EXPECT_EQ(bitRateInEffect(b), c.rate) << c.mode;
  }
}

TEST(StreamRate, TotalWithRecoveryPacketsRoundsUp) {
  const struct {
    int rate, k, m, total;
  } cases[] = {
      {320, 64, 4, 340},                       // the defaults
      {256, 20, 3, 295},                       // 294.4
      {320, 200, 56, 410},                     // 409.6: the largest group the code builds
      {320, 20, 4, 384},                       // exact
      {96, 1, 1, 192},     {256, 20, 0, 256},  // no recovery packets
      {256, 0, 3, 256},    {256, -1, 3, 256}, {800, 1, 255, 204800}, {0, 64, 4, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(totalStreamRateKbps(c.rate, c.k, c.m), c.total) << c.rate << " " << c.k << " + " << c.m;
}

}  // namespace
