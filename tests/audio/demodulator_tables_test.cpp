// The fixed tables of the demodulator: band responses and their indices, the
// analysis and synthesis windows, and the carrier tables.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "audio/carrier_tables.h"
#include "audio/demodulator_windows.h"
#include "audio/filter_band.h"
#include "audio/sample_ring.h"

namespace {

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

struct BandCase {
  std::uint32_t rate;
  std::int32_t lowHz, highHz, transitionHz;
  std::uint32_t lowEdgeEnd, highEdgeStart, zeroFrom;
  std::uint32_t skirtFactorBits;
};

TEST(FilterBand, IndicesAndSkirtFactorsAtThreeRates) {
  const BandCase cases[] = {
      // 192 kHz: bin width 46.875 Hz.
      {192000, 0, 16500, 500, 0, 704, 816, 0x3f4826ec},        // 0.7818439
      {192000, 18675, 19325, 150, 800, 824, 856, 0x3ec8a7e2},  // 0.39190584
      {192000, 0, 2375, 150, 0, 104, 136, 0x3ec8a7e2},
      // 1 MHz: every band at the least factor 0.25.
      {1000000, 0, 16500, 500, 0, 136, 160, 0x3e800000},
      {1000000, 18675, 19325, 150, 152, 160, 184, 0x3e800000},
      {1000000, 0, 2375, 150, 0, 16, 40, 0x3e800000},
      // 38 kHz: the pilot band reaches past the Nyquist bin (no upper skirt).
      {38000, 0, 16500, 500, 0, 3560, 4096, 0x3f744a2c},
      {38000, 18675, 19325, 150, 4024, 4168, 4096, 0x3f5a3bd7},
      {38000, 0, 2375, 150, 0, 512, 680, 0x3f5a3bd7},
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, band to " << c.highHz);
    auto band = std::make_unique<FilterBand>(c.lowHz, c.highHz, c.transitionHz);
    ASSERT_TRUE(band->accepts(c.rate));
    band->build(c.rate);
    EXPECT_EQ(band->builtRate, c.rate);
    EXPECT_EQ(band->lowEdgeEnd, c.lowEdgeEnd);
    EXPECT_EQ(band->highEdgeStart, c.highEdgeStart);
    EXPECT_EQ(band->zeroFrom, c.zeroFrom);
    EXPECT_EQ(bits(band->skirtFactor), c.skirtFactorBits);
  }
}

// Gain of bin k as the build computes it: the running product of the factor.
std::vector<float> skirtSeries(float factor, int steps) {
  std::vector<float> g(steps + 1);
  float v = 1.0f;
  for (int j = 0; j <= steps; ++j) {
    g[j] = v;
    v = v * factor;
  }
  return g;
}

TEST(FilterBand, PilotBandResponseAt192kHz) {
  auto band = std::make_unique<FilterBand>(18675, 19325, 150);
  band->build(192000);
  const std::vector<float> q = skirtSeries(band->skirtFactor, 15);
  ASSERT_LT(q[15], kSkirtFloor);
  ASSERT_GE(q[14], kSkirtFloor);
  auto bin = [&](int k) {
    EXPECT_EQ(band->response[2 * k], band->response[2 * k + 1]) << k;
    return band->response[2 * k];
  };
  for (int k = 0; k <= 382; ++k) ASSERT_EQ(bin(k), 0.0f) << k;
  for (int k = 383; k <= 397; ++k) ASSERT_EQ(bin(k), q[398 - k]) << k;
  for (int k = 398; k <= 413; ++k) ASSERT_EQ(bin(k), 1.0f) << k;
  for (int k = 414; k <= 428; ++k) ASSERT_EQ(bin(k), q[k - 413]) << k;
  for (int k = 429; k <= 2048; ++k) ASSERT_EQ(bin(k), 0.0f) << k;
}

TEST(FilterBand, ProgrammeBandEndsWithItsFirstGainBelowTheFloor) {
  auto band = std::make_unique<FilterBand>(0, 16500, 500);
  band->build(192000);
  const std::vector<float> q = skirtSeries(band->skirtFactor, 54);
  for (int k = 0; k <= 352; ++k) ASSERT_EQ(band->response[2 * k], 1.0f) << k;
  EXPECT_EQ(band->response[812], q[54]);  // bin 406, the first gain below 2^-19
  EXPECT_LT(q[54], kSkirtFloor);
  EXPECT_EQ(band->response[814], 0.0f);
}

TEST(FilterBand, LowerSkirtGivesTheDcFloatTheNextStep) {
  // At 1 MHz the pilot band starts at bin 76 and its lower skirt ends long before
  // DC; a wide band at 1 kHz keeps a lower skirt that reaches DC.
  auto band = std::make_unique<FilterBand>(200, 300, 5000);
  band->build(1000000);  // lo = 0: no lower skirt
  EXPECT_EQ(band->response[0], 1.0f);
  auto wide = std::make_unique<FilterBand>(1500, 3000, 3000);
  wide->build(192000);  // lo = 32, factor close to 1
  const std::vector<float> q = skirtSeries(wide->skirtFactor, 33);
  ASSERT_GE(q[32], kSkirtFloor);
  EXPECT_EQ(wide->response[1], q[32]);  // bin 0, imaginary float
  EXPECT_EQ(wide->response[0], q[33]);  // one step further
  EXPECT_EQ(wide->response[2 * 32], 1.0f);
}

TEST(FilterBand, RatesBelowThePilotBandAreRefused) {
  FilterBand pilot(18675, 19325, 150);
  EXPECT_TRUE(pilot.accepts(37332));
  EXPECT_FALSE(pilot.accepts(37331));
  EXPECT_FALSE(pilot.accepts(0));
  EXPECT_TRUE(pilot.accepts(std::numeric_limits<std::uint32_t>::max()));
  FilterBand low(0, 2375, 150);
  EXPECT_TRUE(low.accepts(1));
}

TEST(FilterBand, BuildingForTheSameRateAgainChangesNothing) {
  auto band = std::make_unique<FilterBand>(0, 2375, 150);
  band->build(192000);
  band->response[50] = 5.0f;
  band->build(192000);
  EXPECT_EQ(band->response[50], 5.0f);
  band->build(96000);
  EXPECT_EQ(band->response[50], 1.0f);
  EXPECT_EQ(band->builtRate, 96000u);
}

TEST(FilterBand, ApplyTouchesOnlyTheSkirtsAndClearsTheStopBand) {
  auto band = std::make_unique<FilterBand>(18675, 19325, 150);
  std::vector<float> s(4128, 3.0f);
  band->apply(s.data());  // never built: everything up to float 4,096 is cleared
  for (int i = 0; i <= 4096; ++i) ASSERT_EQ(s[i], 0.0f) << i;
  EXPECT_EQ(s[4097], 3.0f);

  band->build(192000);
  std::fill(s.begin(), s.end(), 3.0f);
  band->apply(s.data());
  for (int i = 0; i <= 800; ++i) ASSERT_EQ(s[i], 3.0f * band->response[i]) << i;
  for (int i = 801; i <= 823; ++i) ASSERT_EQ(s[i], 3.0f) << i;
  for (int i = 824; i < 856; ++i) ASSERT_EQ(s[i], 3.0f * band->response[i]) << i;
  for (int i = 856; i <= 4096; ++i) ASSERT_EQ(s[i], 0.0f) << i;
  for (int i = 4097; i < 4128; ++i) ASSERT_EQ(s[i], 3.0f) << i;
}

TEST(DemodulatorWindows, AnalysisWindowValues) {
  auto w = std::make_unique<DemodulatorWindows>();
  struct Point {
    int n;
    float value;
  };
  for (Point p : {Point{0, 5.88274e-7f}, Point{255, 0.145905f}, Point{511, 0.499233f}, Point{512, 0.500767f},
                  Point{660, 0.719997f}, Point{767, 0.853011f}, Point{1023, 0.9999994f}}) {
    EXPECT_NEAR(w->analysis[p.n], p.value, 4e-6f * p.value) << p.n;  // six significant digits
    EXPECT_EQ(w->analysis[4095 - p.n], w->analysis[p.n]) << p.n;
  }
  for (int n = 1024; n < 3072; ++n) ASSERT_EQ(w->analysis[n], 1.0f) << n;
  for (int j = 0; j < 1024; ++j) ASSERT_NEAR(w->analysis[j] + w->analysis[j + 3072], 1.0f, 3e-8f) << j;
}

TEST(DemodulatorWindows, SynthesisTurnsTheAnalysisWindowIntoACrossfade) {
  auto w = std::make_unique<DemodulatorWindows>();
  std::vector<float> s(4096);
  DemodulatorWindows::buildCrossfade(s.data());
  EXPECT_NEAR(s[0], 3.71e-11f, 0.01e-11f);
  EXPECT_NEAR(s[511], 0.4986885f, 1e-6f);
  EXPECT_NEAR(s[512], 0.5013116f, 1e-6f);
  EXPECT_EQ(s[1023], 1.0f);
  for (int j = 0; j < 1024; ++j) {
    ASSERT_NEAR(s[j] + s[j + 3072], 1.0f, 3e-8f) << j;
    ASSERT_NEAR(s[4095 - j], s[j], 4e-7f) << j;
  }
  struct Point {
    int n;
    float value;
  };
  for (Point p : {Point{0, 6.3078e-5f}, Point{255, 0.417080f}, Point{511, 0.998909f}, Point{512, 1.00109f},
                  Point{660, 1.13123f}, Point{767, 1.10007f}, Point{1023, 1.0000006f}}) {
    EXPECT_NEAR(w->synthesis[p.n], p.value, 2e-5f * p.value) << p.n;
  }
  for (int n = 0; n < 4096; ++n) {
    if (n >= 1024 && n < 3072) {
      ASSERT_EQ(w->synthesis[n], 1.0f) << n;
    } else {
      ASSERT_NEAR(w->analysis[n] * w->synthesis[n], s[n], 2.5e-7f * s[n]) << n;
    }
  }
}

TEST(DemodulatorWindows, OverlapAddOfWindowedConstantsGivesOnes) {
  auto w = std::make_unique<DemodulatorWindows>();
  auto ring = std::make_unique<StreamRing>("test.windows", nullptr);
  std::vector<float> block(kBlockSamples);
  std::vector<float> out(kHopSamples);
  for (int cycle = 0; cycle < 3; ++cycle) {
    std::fill(block.begin(), block.end(), 1.0f);
    DemodulatorWindows::applyEdges(block.data(), w->analysis);
    DemodulatorWindows::applyEdges(block.data(), w->synthesis);
    ring->pushWindow(block.data(), kBlockSamples, kHopSamples);
    ring->read(out.data(), kHopSamples, kHopSamples);
    if (cycle == 0) continue;  // the first block fades in from silence
    for (std::uint32_t i = 0; i < kHopSamples; ++i) ASSERT_NEAR(out[i], 1.0f, 2e-7f) << i;
  }
}

TEST(CarrierTables, EntriesAtTheQuarterPoints) {
  auto t = std::make_unique<CarrierTables>();
  const CarrierEntry& e0 = t->carrierTable[0];
  EXPECT_EQ(e0.sin2, 0.0f);
  EXPECT_EQ(e0.sin3, 0.0f);
  EXPECT_EQ(e0.cos2, 1.0f);
  EXPECT_EQ(t->carrierCos3Table[0], 1.0f);

  const CarrierEntry& e512 = t->carrierTable[512];  // phase 1/8
  EXPECT_EQ(e512.sin1, 0.70710677f);
  EXPECT_EQ(e512.sin2, 1.0f);
  EXPECT_EQ(e512.sin3, 0.70710677f);
  EXPECT_LT(std::fabs(e512.cos2), 1e-15f);
  EXPECT_EQ(t->carrierCos3Table[512], -0.70710677f);

  const CarrierEntry& e1024 = t->carrierTable[1024];  // phase 1/4
  EXPECT_EQ(e1024.sin1, 1.0f);
  EXPECT_EQ(e1024.sin3, -1.0f);
  EXPECT_EQ(e1024.cos2, -1.0f);
  EXPECT_LT(std::fabs(e1024.sin2), 1e-15f);

  // Entries past one cycle continue the series.
  const CarrierEntry& e4096 = t->carrierTable[4096];
  EXPECT_EQ(e4096.sin1, -2.4492937e-16f);
  EXPECT_EQ(e4096.sin2, -4.8985874e-16f);
  EXPECT_EQ(e4096.sin3, -7.3478806e-16f);
  EXPECT_EQ(e4096.cos2, 1.0f);
  EXPECT_EQ(t->carrierCos3Table[4096], 1.0f);
  EXPECT_NEAR(t->carrierTable[4097].sin2, t->carrierTable[1].sin2, 1e-9f);
}

TEST(CarrierTables, InterpolationBetweenNeighbouringEntries) {
  auto t = std::make_unique<CarrierTables>();
  struct Case {
    float phase;
    float sin2, sin3, cos2, cos3, tolerance;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f},
      {0.125f, 1.0f, 0.70710677f, 0.0f, -0.70710677f, 1e-15f},
      {0.25f, 0.0f, -1.0f, -1.0f, 0.0f, 1e-15f},
      {1.0f / 8192.0f, 0.0015339784f, 0.0023009677f, 0.99999765f, 0.9999947f, 1e-7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    CarrierValues v = t->at(c.phase);
    EXPECT_NEAR(v.sin2, c.sin2, c.tolerance);
    EXPECT_NEAR(v.sin3, c.sin3, c.tolerance);
    EXPECT_NEAR(v.cos2, c.cos2, c.tolerance);
    EXPECT_NEAR(v.cos3, c.cos3, c.tolerance);
  }
  // The largest phase below 1 interpolates between entries 4,095 and 4,096.
  const float last = std::nextafter(1.0f, 0.0f);
  const float f = 4096.0f * last - 4095.0f;
  EXPECT_FLOAT_EQ(f, 0.99975586f);
  CarrierValues v = t->at(last);
  EXPECT_EQ(v.sin2, (1.0f - f) * t->carrierTable[4095].sin2 + f * t->carrierTable[4096].sin2);
  // Not-a-number reads entry 0 and stays not-a-number; nothing is read outside.
  CarrierValues n = t->at(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(n.sin2));
  CarrierValues beyond = t->at(7.0f);
  EXPECT_FALSE(std::isnan(beyond.cos2));
}

}  // namespace
