// The legacy encoder's parts: window coefficients, level tables, the level
// search, the predictor against the rules written out again here, the reset
// state, block coding, the rate control and the bit rates it refuses.
#include "codec/legacy_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codec/hamming_window_filter.h"
#include "codec/legacy_quantizer.h"
#include "tests/codec/codec_reports.h"
#include "tests/codec/stream_encoder.h"
#include "tests/codec/test_decoder.h"

namespace codec::testing {
namespace {

std::uint64_t bitsOf(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof(b));
  return b;
}

TEST(HammingWindowFilter, CoefficientsAndGains) {
  const double sixteen[16] = {0.08695652173913043, 0.12642491252525995, 0.2380056122074956,  0.40240529503511346,
                              0.5911977976236654,  0.7717391576455986,  0.9128121370854585,  0.9900239161823106,
                              0.9900238889714945,  0.9128120826638263,  0.7717390896185584,  0.5911977193925692,
                              0.40240522700807324, 0.23800553057504736, 0.12642485810362775, 0.08695652173913043};
  const double six[6] = {0.08695652173913043, 0.40240529503511346, 0.9128121370854585,
                         0.9128120826638263,  0.40240522700807324, 0.08695652173913043};
  HammingWindowFilter<16> w16;
  HammingWindowFilter<6> w6;
  for (int n = 0; n < 16; ++n) EXPECT_EQ(bitsOf(w16.coefficients()[n]), bitsOf(sixteen[n])) << n;
  for (int n = 0; n < 6; ++n) EXPECT_EQ(bitsOf(w6.coefficients()[n]), bitsOf(six[n])) << n;
  EXPECT_EQ(w16.gain(), 0.0625);
  EXPECT_EQ(w6.gain(), 0.16666666666666666);
  EXPECT_NE(w16.coefficients()[1], w16.coefficients()[14]);  // not symmetric
  EXPECT_NE(w16.coefficients()[1], 0.12642489977185611);     // what a double-precision cosine gives

  double ones[16];
  std::fill(ones, ones + 16, 1.0);
  w16.applyWindow(ones);
  EXPECT_EQ(0, std::memcmp(ones, sixteen, sizeof(ones)));

  float floats[6];
  std::fill(floats, floats + 6, 1.0f);
  w6.applyWindowFloat(floats);
  EXPECT_EQ(floats[0], static_cast<float>(0.08695652173913043));
  EXPECT_EQ(floats[5], static_cast<float>(0.08695652173913043));
  EXPECT_EQ(floats[2], static_cast<float>(six[2]));
}

TEST(LegacyLevelTables, LengthsAndEndValues) {
  struct Case {
    std::int32_t rate;
    std::int32_t count;
    double last;
    std::int32_t bits;
  };
  const Case cases[] = {{320, 154, 64741.77283925709, 8},
                        {340, 154, 64741.77283925709, 8},
                        {360, 280, 63980.625726460385, 9},
                        {384, 280, 63980.625726460385, 9},
                        {400, 280, 63980.625726460385, 9}};
  std::vector<double> t(kLegacyLevelCapacity);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(buildLegacyLevelTable(c.rate, t.data()), c.count);
    EXPECT_EQ(bitsOf(t[c.count - 1]), bitsOf(c.last));
    EXPECT_EQ(legacyCodeBits(c.count), c.bits);
    const std::uint32_t g = legacyStepDivisor(c.rate);
    for (std::uint32_t i = 0; i <= g + 1; ++i) EXPECT_EQ(t[i], static_cast<double>(i));
    for (std::int32_t i = static_cast<std::int32_t>(g) + 2; i < c.count; ++i) EXPECT_EQ(t[i], t[i - 1] + t[i - 1] / g);
  }
  ASSERT_EQ(buildLegacyLevelTable(320, t.data()), 154);
  EXPECT_EQ(t[17], 17.0);
  EXPECT_EQ(t[18], 18.0625);  // 17 + 17/16

  // Every rate served fits the table; from 672 kbit/s (g = 1,024) it would not.
  for (std::int32_t rate = kLegacyMinBitRateKbps; rate <= kLegacyMaxBitRateKbps; ++rate)
    ASSERT_LT(buildLegacyLevelTable(rate, t.data()), kLegacyLevelCapacity) << rate;
  EXPECT_LT(buildLegacyLevelTable(671, t.data()), kLegacyLevelCapacity);
  EXPECT_EQ(buildLegacyLevelTable(672, t.data()), kLegacyLevelCapacity);  // cut, never overrun
}

TEST(LegacyLevelTables, DivisorAndRange) {
  const std::pair<std::int32_t, std::uint32_t> cases[] = {{320, 16}, {340, 16}, {351, 16},  {352, 32},  {360, 32},
                                                          {400, 32}, {448, 64}, {543, 128}, {544, 256}, {1, 1}};
  for (auto [rate, g] : cases) EXPECT_EQ(legacyStepDivisor(rate), g) << rate;
  // The entropy coder's M comes from the same rule.
  for (std::int32_t rate = 1; rate <= 1000; ++rate)
    ASSERT_EQ(entropyParameters(rate, 8).legacyRange, static_cast<std::int32_t>(legacyStepDivisor(rate))) << rate;
}

// The search as written: smallest u with a <= t[u + 1], nearer of u and u + 1
// with ties upward, 4,095 beyond the table, then at most count - 1.
std::int32_t referenceLevel(const std::vector<double>& t, std::int32_t count, double a) {
  std::int32_t q = 4095;
  for (std::int32_t u = 0; u <= 4094; ++u) {
    if (a <= t[u + 1]) {
      q = (a - t[u]) < (t[u + 1] - a) ? u : u + 1;
      break;
    }
  }
  return std::min(q, count - 1);
}

TEST(LegacyLevelTables, NearestLevel) {
  std::vector<double> t(kLegacyLevelCapacity, 1e300);  // entries past the count must not matter
  const std::int32_t count = buildLegacyLevelTable(320, t.data());
  EXPECT_EQ(nearestLegacyLevel(t.data(), count, 0.0), 0);
  EXPECT_EQ(nearestLegacyLevel(t.data(), count, 17.53125), 18);  // halfway between 17 and 18.0625
  EXPECT_EQ(nearestLegacyLevel(t.data(), count, 17.53), 17);
  EXPECT_EQ(nearestLegacyLevel(t.data(), count, 2147483648.0), count - 1);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> any(0.0, 70000.0);
  for (int i = 0; i < 20000; ++i) {
    const double a = std::round(i % 2 ? any(rng) : any(rng) / 1000.0);
    ASSERT_EQ(nearestLegacyLevel(t.data(), count, a), referenceLevel(t, count, a)) << a;
  }
  for (std::int32_t k = 0; k < count; ++k) ASSERT_EQ(nearestLegacyLevel(t.data(), count, t[k]), k);
}

// The predictor written out again from the rules: ring from the write
// position, window, autocorrelation times the gain, Levinson-Durbin with the
// 2^-1022 term, lowest order of least error, tap sum, limit.
template <int N>
double referencePrediction(const double* y, std::uint32_t h) {
  const HammingWindowFilter<N> w;
  double b[N], r[N], e[N], a[N][N] = {};
  for (int j = 0; j < N; ++j) b[j] = y[(h + j) % N] * w.coefficients()[j];
  for (int g = 0; g < N; ++g) {
    double s = 0;
    for (int j = 0; j + g < N; ++j) s += b[j] * b[j + g];
    r[g] = s * w.gain();
  }
  e[0] = r[0];
  for (int m = 1; m < N; ++m) {
    double acc = 0;
    for (int i = 1; i < m; ++i) acc += a[m - 1][i] * r[m - i];
    const double k = (r[m] - acc) / (e[m - 1] + 2.2250738585072014e-308);
    for (int i = 1; i < m; ++i) a[m][i] = a[m - 1][i] - a[m - 1][m - i] * k;
    a[m][m] = k;
    e[m] = (1 - k * k) * e[m - 1];
  }
  int p = 0;
  for (int m = 1; m < N; ++m)
    if (e[m] < e[p]) p = m;
  double s = 0;
  for (int i = 1; i <= p; ++i) s += a[p][i] * y[(h + N - i) % N];
  return std::max(std::min(s, 1.5), -1.5);
}

TEST(LegacyPredictor, FollowsTheRulesAndTheLimit) {
  LegacyPredictor<16> p16;
  LegacyPredictor<6> p6;
  double y[16] = {};
  EXPECT_EQ(p16.predict(y, 5), 0.0);  // silence: every division by the added term only
  for (double e : p16.errors) EXPECT_EQ(e, 0.0);

  // A rising ramp extrapolates past 1.5, a falling one past -1.5.
  for (int j = 0; j < 16; ++j) y[(3 + j) % 16] = 0.1 * (j + 1);
  EXPECT_EQ(p16.predict(y, 3), 1.5);
  for (double& v : y) v = -v;
  EXPECT_EQ(p16.predict(y, 3), -1.5);

  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0.0, 0.3);
  for (int trial = 0; trial < 500; ++trial) {
    const double f = 0.01 + 0.2 * (trial % 17);
    for (int j = 0; j < 16; ++j) y[j] = 0.5 * std::sin(f * j + trial) + (trial % 3 ? 0.0 : noise(rng));
    const auto h = static_cast<std::uint32_t>(trial % 16);
    ASSERT_EQ(bitsOf(p16.predict(y, h)), bitsOf(referencePrediction<16>(y, h))) << trial;
    ASSERT_EQ(bitsOf(p6.predict(y, h % 6)), bitsOf(referencePrediction<6>(y, h % 6))) << trial;
  }
}

TEST(LegacyByteForms, ResetValues) {
  EXPECT_EQ(legacyHistoryByte(1.0), 255);
  EXPECT_EQ(legacyHistoryByte(3.5), 255);
  EXPECT_EQ(legacyHistoryValue(255), 127.0 / 128.0);
  EXPECT_EQ(legacyHistoryByte(-1.0), 0);
  EXPECT_EQ(legacyHistoryByte(-7.0), 0);
  EXPECT_EQ(legacyHistoryValue(0), -1.0);
  EXPECT_EQ(legacyHistoryByte(0.0), 128);
  EXPECT_EQ(legacyHistoryByte(-0.004), 127);  // truncation toward zero of 127.488
  EXPECT_EQ(legacyRrByte(0.07), 255);
  EXPECT_EQ(legacyRrValue(255), (255 * 0.00392156862745098) * 0.05);
  EXPECT_EQ(legacyRrByte(0.0), 0);
  EXPECT_EQ(legacyRrByte(0.01), 51);
  EXPECT_EQ(legacyQsByte(100.0), 255);
  const double top = (255 * 8.0) * 0.00392156862745098;
  EXPECT_EQ(legacyQsValue(255), top * top);
  EXPECT_NEAR(legacyQsValue(255), 64.0, 1e-12);
  EXPECT_EQ(legacyQsByte(1.0), 31);  // trunc(255 / 8)
}

TEST(LegacyEncoder, NewEncoderStartsFromZero) {
  CodecReports reports;
  auto e = LegacyEncoder::create(&reports.config);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e.get()) % 64, 0u);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(e->channel(c).rR, 0.0);
    EXPECT_EQ(e->channel(c).qS, 0.0);
    EXPECT_EQ(e->channel(c).levelCount, 0);
    EXPECT_EQ(e->history(c).position, 0u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(e->history(c).samples[k], 0.0);
    EXPECT_EQ(e->quantizer(c).newWeight, 0.1);
    EXPECT_EQ(e->quantizer(c).keepWeight, 0.9);
    EXPECT_EQ(e->quantizer(c).minStep, 3.0517578125e-05);
  }
  EXPECT_EQ(e->bitRate(), 0u);
  EXPECT_EQ(e->reservoir(), 0);
}

struct LegacyFixture : ::testing::Test {
  CodecReports reports;
  std::shared_ptr<LegacyEncoder> encoder = LegacyEncoder::create(&reports.config);
  std::vector<float> samples = std::vector<float>(3 * kMaxBlockSamples, 0.0f);
  std::vector<std::int32_t> codes = std::vector<std::int32_t>(3 * kMaxBlockSamples, -99);
  std::uint8_t payload[64] = {};

  ResetStateResult reset(std::int32_t rate) {
    ResetStateInput in;
    in.bitRate = rate;
    in.encoderMode = 0;
    in.pilotPresent = true;
    ResetTargets targets;
    targets.legacy = encoder.get();
    const ResetStateResult r = writeResetState(targets, in, payload, reports.config.logger());
    encoder->setEntropyParameters(r.entropy);
    return r;
  }
  bool encode(std::uint32_t n, float& energy, std::int32_t& count) {
    return encoder->encodeBlock(samples.data(), codes.data(), n, &energy, &count);
  }
};

TEST_F(LegacyFixture, ResetStateBytesAndTheStateItLeaves) {
  // Give the state something to carry: a block of tones at 320 kbit/s.
  reset(320);
  for (std::uint32_t i = 0; i < 408; ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(0.05 * i));
    samples[kMaxBlockSamples + i] = static_cast<float>(-0.3 * std::sin(0.11 * i));
    samples[2 * kMaxBlockSamples + i] = 0.2f;
  }
  float energy = 0.0f;
  std::int32_t count = 0;
  encode(408, energy, count);
  encoder->channel(0).qS = 100.0;  // above the byte's range: continues as 64
  const double rR1 = encoder->channel(1).rR;
  double newest[2][16];
  for (int c = 0; c < 2; ++c)
    for (std::uint32_t k = 0; k < 16; ++k)
      newest[c][k] = encoder->history(c).samples[(encoder->history(c).position + k) % 16];

  const ResetStateResult r = reset(384);
  EXPECT_EQ(r.length, 41);
  EXPECT_EQ(r.codeWidth, 9);
  EXPECT_EQ(r.entropy.legacyRange, 32);
  EXPECT_EQ(r.entropy.escapeWidth, 9);
  EXPECT_EQ(encoder->escapeWidth(), 9);
  EXPECT_EQ(encoder->coder().range(), 32);
  EXPECT_EQ(payload[2], 0x01);
  EXPECT_EQ(payload[3], 0x80);
  EXPECT_EQ(payload[4], kResetFlagPilot);  // no plus or variable-bit-rate flags in mode 0
  for (int c = 0; c < 2; ++c) {
    const std::uint8_t* record = payload + 5 + 18 * c;
    for (std::uint32_t k = 0; k < 16; ++k) {
      EXPECT_EQ(record[k], legacyHistoryByte(newest[c][k]));
      EXPECT_EQ(encoder->history(c).samples[k], legacyHistoryValue(record[k]));
    }
    EXPECT_EQ(encoder->history(c).position, 0u);
    EXPECT_EQ(encoder->channel(c).rR, legacyRrValue(record[16]));
    EXPECT_EQ(encoder->channel(c).qS, legacyQsValue(record[17]));
  }
  EXPECT_EQ(payload[5 + 16 + 18], legacyRrByte(rR1));
  EXPECT_EQ(payload[5 + 17], 255);
  EXPECT_NEAR(encoder->channel(0).qS, 64.0, 1e-12);
  EXPECT_EQ(encoder->history(2).position, 0u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(encoder->history(2).samples[k], 0.0);
  EXPECT_EQ(encoder->bitRate(), 384u);
  EXPECT_EQ(encoder->reservoir(), 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(encoder->channel(c).levelCount, 280);

  const auto logs = reports.logs();
  int trace = 0;
  for (const auto& [level, text] : logs)
    if (level == 1 && (text == "Vorored state reset" || text.rfind("1 rR ", 0) == 0 || text.rfind("2 rR ", 0) == 0))
      ++trace;
  EXPECT_EQ(trace, 2 * 5);  // two resets: one header line and two lines per channel
}

TEST_F(LegacyFixture, EmptyAndSilentBlocks) {
  reset(320);
  float energy = 1.0f;
  std::int32_t count = 7;
  EXPECT_TRUE(encode(0, energy, count));
  EXPECT_EQ(energy, 0.0f);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(codes[0], -99);  // nothing written

  EXPECT_TRUE(encode(408, energy, count));
  EXPECT_EQ(energy, 0.0f);
  EXPECT_EQ(count, 816);
  for (int c = 0; c < 3; ++c)
    for (std::uint32_t i = 0; i < 408; ++i) ASSERT_EQ(codes[c * kMaxBlockSamples + i], 0);
  EXPECT_EQ(encoder->channel(0).rR, 0.0);

  // One non-zero third-block sample makes the block's result 0.
  samples[2 * kMaxBlockSamples + 200] = 0.5f;
  EXPECT_FALSE(encode(408, energy, count));
  EXPECT_NE(codes[2 * kMaxBlockSamples + 200], 0);
}

TEST_F(LegacyFixture, NonFiniteInputIsCodedAsZeroAndReported) {
  reset(320);
  samples[10] = std::nanf("");
  samples[kMaxBlockSamples + 20] = INFINITY;
  samples[2 * kMaxBlockSamples + 30] = -INFINITY;
  float energy = 0.0f;
  std::int32_t count = 0;
  EXPECT_TRUE(encode(408, energy, count));
  EXPECT_EQ(energy, 0.0f);
  EXPECT_EQ(encoder->nonFiniteSamples(), 3u);
  EXPECT_EQ(reports.count("Non-finite input samples replaced by 0: 3 in total"), 1u);
}

TEST(LegacySteps, ChannelAndThirdBlock) {
  EXPECT_EQ(legacyThirdStep(0.01, 0.02), 0.02);
  EXPECT_EQ(legacyThirdStep(0.1, 0.05), 0.1 / 1.414199948310852);
  EXPECT_EQ(legacyThirdStep(0.05, 0.1), 0.1 / 1.414199948310852);
  EXPECT_EQ(static_cast<float>(1.414199948310852), 1.4142f);
  EXPECT_EQ(legacyChannelStep(kLegacyMinStep, 0.0, 0.5, 16.0), 0x1p-15);
  EXPECT_EQ(legacyChannelStep(kLegacyMinStep, 2.0, 0.25, 16.0), 0.0625);
}

TEST(LegacyRateControl, Cases) {
  // 10,625 us at 320 kbit/s: a budget of 3,400 bits.
  struct Case {
    double qsBefore;
    std::int32_t reservoir;
    std::int32_t bytes;
    float energy;
    std::int32_t reservoirAfter;
    double qsAfter;
  };
  const double under = 1200.0 / 3400.0;  // target 3 x 400 of 1,600 bits used
  const Case cases[] = {
      {1.0, 0, 425, 1.0f, 0, 1.0},     // on budget: no change
      {1.0, 0, 850, 1.0f, 3400, 3.0},  // target 10,200: ratio 3, qS rises by 2
      {1.0, 5000, 425, 1.0f, 5000, 0.5 + (1.0 + (8400.0 / 3400.0 - 1.0) * 2.0) * 0.5},  // an old debt counts
      {1.0, 0, 200, 1.0f, -1800, 0.5 + (1.0 - (1.0 - under)) * 0.5},                    // under budget with signal
      {1.0, 0, 200, 0.0f, -1800, 1.0},    // silent and under budget: nothing
      {1.0, -3000, 0, 1.0f, -3200, 0.5},  // credit limited to 10 x 320 bits
      {0.1, -3200, 1, 1.0f, -3200, 0.0},  // far under budget: qS stops at 0
  };
  for (const Case& c : cases) {
    LegacyChannelState ch[3];
    ch[0].qS = ch[1].qS = c.qsBefore;
    std::int32_t reservoir = c.reservoir;
    updateLegacyRateControl(320, reservoir, ch, 10625, c.bytes, c.energy, 816);
    EXPECT_EQ(reservoir, c.reservoirAfter) << c.reservoir << " " << c.bytes;
    EXPECT_EQ(ch[0].qS, c.qsAfter) << c.reservoir << " " << c.bytes;
    EXPECT_EQ(ch[1].qS, c.qsAfter);
  }
}

// Identical channels take the delta form, a quad of zeros leaves the third
// block out, and such packets still decode to the encoder's reconstruction.
TEST(LegacyStream, DeltaPairAndAbsentThirdBlockDecode) {
  KovalinkInstanceConfig config;
  config.instanceSettings.encoderMode = 0;
  config.instanceSettings.bitRate = 340;
  auto encoder = std::make_unique<StreamEncoder>(config);
  auto block = std::make_unique<EncodedBlock>();
  TestDecoder decoder;
  DecodedPacket decoded;
  std::vector<TestFrame> frames(kBlockFrames);
  int delta = 0;
  for (int b = 0; b < 30; ++b) {
    for (std::uint32_t i = 0; i < kBlockFrames; ++i) {
      const double t = (b * kBlockFrames + i) / 192000.0;
      frames[i].left = frames[i].right = static_cast<float>(0.4 * std::sin(2 * M_PI * 700 * t));
    }
    ASSERT_TRUE(encoder->encode(frames.data(), *block));
    ASSERT_TRUE(decoder.decode(block->packet.data(), block->packet.size(), decoded)) << b;
    EXPECT_EQ(block->packet[0], 0);
    EXPECT_TRUE(decoded.thirdBlockZero);
    delta += decoded.deltaPair;
    for (int c = 0; c < 3; ++c)
      for (std::uint32_t j = 0; j < kBlockSamples; ++j) {
        ASSERT_EQ(decoded.codes[c][j], block->codes[c][j]) << b;
        ASSERT_EQ(bitsOf(decoded.signals[c][j]), bitsOf(block->reconstructed[c][j])) << b;
      }
  }
  EXPECT_GT(delta, 20);
}

TEST(LegacyBitRates, ServedRange) {
  EXPECT_TRUE(legacyBitRateServed(320));
  EXPECT_TRUE(legacyBitRateServed(400));
  EXPECT_TRUE(legacyBitRateServed(543));
  EXPECT_FALSE(legacyBitRateServed(544));
  EXPECT_FALSE(legacyBitRateServed(672));
  EXPECT_FALSE(legacyBitRateServed(0));
}

}  // namespace
}  // namespace codec::testing
