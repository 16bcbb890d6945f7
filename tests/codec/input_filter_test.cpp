#include "codec/input_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace codec {
namespace {

TEST(InputFilter, SilenceLetsBothEnvelopesFallByOnePerCentASample) {
  InputFilter f;
  f.highEnvelope = 1.0f;
  f.midEnvelope = 1.0f;
  std::vector<float> zeros(100, 0.0f);
  filterInput(f, zeros.data(), 100);
  EXPECT_NEAR(f.highEnvelope, std::pow(0.99, 100), 1e-5);
  EXPECT_NEAR(f.midEnvelope, std::pow(0.99, 100), 1e-5);
  for (float v : zeros) ASSERT_EQ(v, 0.0f);
}

TEST(InputFilter, ZerosStayZeroAndFirstSamplePassesUnchanged) {
  InputFilter f;
  std::vector<float> zeros(408, 0.0f);
  filterInput(f, zeros.data(), 408);
  for (float v : zeros) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(f.smoother, 0.0f);
  EXPECT_EQ(f.highEnvelope, 0.0f);
  EXPECT_EQ(f.midEnvelope, 0.0f);

  InputFilter g;
  float x[2] = {0.3125f, 0.0f};
  filterInput(g, x, 1);
  EXPECT_EQ(x[0], 0.3125f);
  EXPECT_EQ(g.smoother, 0.3125f);
  EXPECT_GT(g.highEnvelope, 0.0f);
}

// With s = 0 and input 1 the output is the smoothing coefficient c.
float coefficientFor(float highEnvelope) {
  InputFilter f;
  f.midEnvelope = 1.0f;
  f.highEnvelope = highEnvelope;
  float x = 1.0f;
  filterInput(f, &x, 1);
  return x;
}

TEST(InputFilter, SmoothingCoefficientFollowsTheEnvelopeRatio) {
  // a = K_r * e_h with e_m = 1.
  EXPECT_EQ(coefficientFor(0.5f), 1.0f);                               // a < 1: transparent
  // The envelope ratio is weighted by 20/11.
  EXPECT_NEAR(coefficientFor(1.1f), 0.9157, 5e-5);  // a = 2: t = 22/31
  EXPECT_NEAR(coefficientFor(5.5f), 0.5367, 5e-5);  // a = 10
  EXPECT_NEAR(coefficientFor(1e6f), 40.0 / 121.0, 1e-4);
}

TEST(InputFilter, HighBandSignalIsSmoothedAndEnvelopesStayBounded) {
  InputFilter f;
  std::vector<float> x(4000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i % 2 ? 0.8f : -0.8f);  // 19.2 kHz at 38.4 kHz
  std::vector<float> in = x;
  filterInput(f, x.data(), static_cast<std::uint32_t>(x.size()));
  EXPECT_LE(f.highEnvelope, 1.0f);
  EXPECT_LE(f.midEnvelope, 1.0f);
  EXPECT_GT(f.highEnvelope / std::max(f.midEnvelope, 0.001f), 0.55f);
  EXPECT_LT(std::fabs(x.back()), 0.7f * std::fabs(in.back()));

  InputFilter g;
  std::vector<float> tone(4000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 38400.0);
  std::vector<float> original = tone;
  filterInput(g, tone.data(), static_cast<std::uint32_t>(tone.size()));
  // Mid-band programme passes (c = 1; (x - s) + s rounds) once the mid envelope has risen.
  for (std::size_t i = 100; i < tone.size(); ++i) ASSERT_NEAR(tone[i], original[i], 1e-6f) << i;
}

TEST(InputFilter, BlownUpStateIsSanitisedAtTheNextCall) {
  InputFilter f;
  f.smoother = std::numeric_limits<float>::quiet_NaN();
  f.highEnvelope = 5e27f;
  f.midEnvelope = -4.5e27f;
  f.highPassInput = -3.95e27;
  f.highPassOutput = 3.95e27;
  f.bandPassInput[2] = std::numeric_limits<double>::infinity();
  f.bandPassOutput[3] = -4e27;
  float unused = 0.0f;
  filterInput(f, &unused, 0);
  EXPECT_EQ(f.smoother, 0.0f);
  EXPECT_EQ(f.highEnvelope, 0.0f);
  EXPECT_EQ(f.midEnvelope, 0.0f);
  EXPECT_EQ(f.highPassInput, -3.9e27);
  EXPECT_EQ(f.highPassOutput, 3.95e27);
  EXPECT_EQ(f.bandPassInput[2], 0.0);
  EXPECT_EQ(f.bandPassOutput[3], 0.0);
  EXPECT_EQ(unused, 0.0f);
}

}  // namespace
}  // namespace codec
