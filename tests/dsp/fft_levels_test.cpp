// The real FFT of code levels 1 to 5: their sizes, table layouts and golden
// table values, and every level this processor runs against a double-precision
// transform and against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/fft_generic.h"
#include "dsp/fft_levels.h"
#include "dsp/trig_tables.h"
#include "fft_test_support.h"

namespace dsp {
namespace {

using test::FloatBuffer;
using test::OwnedSpec;

constexpr double kMaxRelativeError = 3e-6;  // a few times the worst error any level gives (round trips)

struct Sizes {
  int32_t spec, init, work;
};

// Sizes of orders 1..16: level 0, levels 1 to 3, levels 4 and 5.
TEST(FftLevelSizes, EveryLevelAndOrder1To16) {
  struct Row {
    int32_t order;
    Sizes level0, levels1to3, levels4and5;
  };
  const Row rows[] = {
      {1, {152, 0, 0}, {152, 0, 0}, {152, 0, 0}},
      {2, {152, 0, 0}, {152, 0, 0}, {152, 0, 0}},
      {3, {152, 0, 0}, {152, 0, 0}, {152, 0, 0}},
      {4, {152, 0, 0}, {152, 0, 0}, {152, 0, 0}},
      {5, {152, 0, 0}, {320, 0, 0}, {320, 0, 0}},
      {6, {448, 0, 0}, {448, 0, 0}, {448, 0, 0}},
      {7, {1408, 0, 0}, {1408, 0, 576}, {704, 0, 0}},
      {8, {2496, 0, 0}, {2496, 0, 1088}, {2496, 0, 1088}},
      {9, {4672, 0, 0}, {4672, 0, 2112}, {4672, 0, 2112}},
      {10, {9024, 0, 0}, {9024, 0, 4160}, {9024, 0, 4160}},
      {11, {17728, 2176, 0}, {17728, 2176, 8256}, {17728, 2176, 8256}},
      {12, {31040, 4224, 0}, {35136, 4224, 16448}, {35136, 4224, 16448}},
      {13, {53568, 8320, 0}, {69952, 8320, 32832}, {69952, 8320, 32832}},
      {14, {141952, 17600, 1088}, {139584, 16512, 65600}, {139584, 16512, 65600}},
      {15, {281472, 35072, 2112}, {278848, 32896, 131136}, {278848, 32896, 131136}},
      {16, {560512, 69952, 4160}, {557376, 65664, 262208}, {557376, 65664, 262208}},
  };
  for (int32_t level = 0; level < kCodeLevelCount; ++level) {
    int32_t largestWork = 0;
    for (const Row& r : rows) {
      const Sizes& want = level == 0 ? r.level0 : (level <= 3 ? r.levels1to3 : r.levels4and5);
      Sizes got{-1, -1, -1};
      ASSERT_EQ(fftLevelBodies(level).specSize(r.order, kFftDivInverseByN, 1, &got.spec, &got.init, &got.work), kDspOk);
      EXPECT_EQ(got.spec, want.spec) << "level " << level << " order " << r.order;
      EXPECT_EQ(got.init, want.init) << "level " << level << " order " << r.order;
      EXPECT_EQ(got.work, want.work) << "level " << level << " order " << r.order;
      largestWork = std::max(largestWork, got.work);
    }
    // The work buffer every FFT user allocates.
    EXPECT_EQ(largestWork, level == 0 ? 4160 : 262208) << level;
  }
}

TEST(FftLevelSizes, ChecksInTheirOrderAtEveryLevel) {
  for (int32_t level = 0; level < kCodeLevelCount; ++level) {
    const FftSpecSizeBody size = fftLevelBodies(level).specSize;
    int32_t s = 7, i = 7, w = 7;
    EXPECT_EQ(size(-1, 2, 1, &s, &i, &w), kDspBadOrder);
    EXPECT_EQ(size(31, 3, 1, nullptr, nullptr, nullptr), kDspBadOrder);
    EXPECT_EQ(size(10, 3, 1, &s, &i, nullptr), kDspNullPointer);
    EXPECT_EQ(size(29, 3, 1, &s, &i, &w), kDspBadFlag);
    EXPECT_EQ(size(30, 2, 1, &s, &i, &w), kDspBadOrder);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(w, 7);
  }
}

struct Placement {
  int32_t level, order;
  uint32_t bitReverse, twiddle, split, inverseSplit;
  int32_t workBytes;
};

TEST(FftLevelTables, PlacementOfTheTables) {
  const Placement rows[] = {
      {1, 4, 0, 0, 0, 0, 0},
      {1, 5, 0, 0, 128, 192, 0},
      {2, 6, 0, 0, 128, 256, 0},
      {4, 7, 0, 0, 128, 384, 0},
      {5, 7, 0, 0, 128, 384, 0},
      {3, 7, 88, 192, 704, 960, 512},
      {1, 8, 88, 256, 1280, 1792, 1024},
      {4, 8, 88, 256, 1280, 1792, 1024},
      {2, 11, 88, 1152, 9344, 13440, 8192},
      {5, 16, 88, 32896, 295040, 426112, 262144},
      {1, 16, 88, 32896, 295040, 426112, 262144},
  };
  for (const Placement& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level << " order " << r.order);
    OwnedSpec s(r.order, kFftDivInverseByN, r.level);
    ASSERT_EQ(s.status, kDspOk);
    EXPECT_EQ(s.spec->bitReverseTable, r.bitReverse);
    EXPECT_EQ(s.spec->twiddleTable, r.twiddle);
    EXPECT_EQ(s.spec->splitTable, r.split);
    EXPECT_EQ(s.spec->inverseSplitTable, r.inverseSplit);
    EXPECT_EQ(s.spec->workBytes, r.workBytes);
    EXPECT_EQ(s.spec->combineTwiddles, 0u);
    // The inverse split table (N/4 pairs) ends inside the reported memory.
    if (r.inverseSplit) {
      EXPECT_LE(r.inverseSplit + (2u << r.order) + 63, static_cast<uint32_t>(s.specBytes));
    }
  }
  // From order 18 levels 4 and 5 keep two-level split tables (1024 + 64 pairs),
  // level 3 one-level ones.
  OwnedSpec level4(18, kFftDivInverseByN, 4), level3(18, kFftDivInverseByN, 3);
  EXPECT_EQ(level4.spec->inverseSplitTable - level4.spec->splitTable, 8u * (1024 + 64));
  EXPECT_EQ(level3.spec->inverseSplitTable - level3.spec->splitTable, 2u << 18);
}

TEST(FftLevelTables, BitReversalOfComplexOrder6) {
  alignas(64) uint8_t buffer[128];
  EXPECT_EQ(buildBitReverseTableLevel(6, buffer), buffer + 128);
  const auto* t = reinterpret_cast<const int32_t*>(buffer);
  EXPECT_EQ(std::vector<int32_t>(t, t + 17),
            (std::vector<int32_t>{0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0}));
  // Order 7 has the table at levels 1 to 3 (it is split-only at levels 4 and 5).
  for (int32_t level : {1, 2, 3}) {
    OwnedSpec s(7, kFftDivInverseByN, level);
    const int32_t* inSpec = s.spec->table<int32_t>(s.spec->bitReverseTable);
    EXPECT_EQ(std::vector<int32_t>(inSpec, inSpec + 17), std::vector<int32_t>(t, t + 17)) << level;
  }
}

// (cos, -sin)(2 pi x / L) in double.
void expectTwiddle(float re, float im, double x, double L, const char* what) {
  const double a = 2.0 * M_PI * x / L;
  EXPECT_NEAR(re, std::cos(a), 1.2e-7) << what << " " << x << "/" << L;
  EXPECT_NEAR(im, -std::sin(a), 1.2e-7) << what << " " << x << "/" << L;
}

// Stage tables: groups of w j, six vectors each (cos j, -sin j, cos 2j, -sin 2j,
// cos 3j, -sin 3j). Order 12 at levels 4 and 5: stages 32, 128, 512 and 2048 at
// bytes 0-191, 192-959, 960-4031 and 4032-16319.
TEST(FftLevelTables, StageTwiddleLayout) {
  struct Stage {
    int32_t L, w;
    uint32_t firstByte, lastByte;
  };
  struct Row {
    int32_t level, order;
    std::vector<Stage> stages;
  };
  const Row rows[] = {
      {4, 12, {{32, 8, 0, 191}, {128, 8, 192, 959}, {512, 8, 960, 4031}, {2048, 8, 4032, 16319}}},
      {5, 12, {{32, 8, 0, 191}, {128, 8, 192, 959}, {512, 8, 960, 4031}, {2048, 8, 4032, 16319}}},
      {5, 9, {{16, 4, 0, 95}, {64, 8, 96, 479}, {256, 8, 480, 2015}}},
      {1, 7, {{16, 4, 0, 95}, {64, 4, 96, 479}}},
      {1, 8, {{32, 4, 0, 191}, {128, 4, 192, 959}}},
      {2, 8, {{16, 4, 0, 95}, {64, 4, 96, 479}}},
  };
  for (const Row& r : rows) {
    OwnedSpec s(r.order, kFftDivInverseByN, r.level);
    ASSERT_EQ(s.status, kDspOk);
    const auto* region = s.spec->table<uint8_t>(s.spec->twiddleTable);
    for (const Stage& st : r.stages) {
      SCOPED_TRACE(testing::Message() << "level " << r.level << " order " << r.order << " stage " << st.L);
      EXPECT_EQ(st.lastByte + 1 - st.firstByte, 6u * static_cast<uint32_t>(st.L));  // 6 floats per j
      const auto* t = reinterpret_cast<const float*>(region + st.firstByte);
      for (int32_t j0 = 0; j0 < st.L / 4; j0 += st.w, t += 6 * st.w) {
        for (int32_t i = 0; i < st.w; ++i) {
          for (int u = 1; u <= 3; ++u) {
            expectTwiddle(t[(2 * u - 2) * st.w + i], t[(2 * u - 1) * st.w + i], u * (j0 + i), st.L, "stage");
          }
        }
      }
    }
  }
}

// Level 2, complex order 7: stages 16 and 64 (120 floats), then the radix-2 stage
// of 128 in groups of four cosines and four negated sines; k = 32 reads -0.
TEST(FftLevelTables, RadixTwoStageOfLevels2And3) {
  for (int32_t level : {2, 3}) {
    OwnedSpec s(8, kFftDivInverseByN, level);
    const float* t = s.spec->table<float>(s.spec->twiddleTable);
    EXPECT_EQ(test::bitsOf(t[184]), 0x80000000u) << level;
    EXPECT_EQ(t[188], -1.0f);
    for (int k = 0; k < 64; ++k)
      expectTwiddle(t[120 + 8 * (k / 4) + k % 4], t[124 + 8 * (k / 4) + k % 4], k, 128, "radix-2");
  }
}

// Split tables start at bin 1 with neighbours swapped: bins 2, 1, 4, 3, ...
TEST(FftLevelTables, SplitTablesOfOrder7) {
  const double N = 128;
  auto half = [](double k) { return static_cast<float>(0.5 * std::cos(2 * M_PI * k / 128)); };
  for (int32_t level = 1; level < kCodeLevelCount; ++level) {
    SCOPED_TRACE(level);
    OwnedSpec s(7, kFftDivInverseByN, level);
    const float* fwd = s.spec->table<float>(s.spec->splitTable);
    const float* inv = s.spec->table<float>(s.spec->inverseSplitTable);
    for (int32_t k = 1; k <= 32; ++k) {
      const int32_t p = (k - 1) ^ 1;
      float c, v, f0, f1;
      if (level == 1) {  // four first values, then four second values
        c = inv[8 * (p / 4) + p % 4];
        v = inv[8 * (p / 4) + 4 + p % 4];
        f0 = fwd[8 * (p / 4) + p % 4];
        f1 = fwd[8 * (p / 4) + 4 + p % 4];
      } else {
        c = inv[2 * p];
        v = inv[2 * p + 1];
        f0 = fwd[2 * p];
        f1 = fwd[2 * p + 1];
      }
      expectTwiddle(c, v, k, N, "inverse split");
      EXPECT_EQ(f0, 0.5f * c) << k;  // one sine-table entry, halved exactly
      EXPECT_EQ(f1, static_cast<float>(0.5 + 0.5 * static_cast<double>(v))) << k;
      EXPECT_NEAR(f0, half(k), 1e-7);
    }
    if (level >= 2) {
      // Level 2 order 7 begins with bin 2, then bin 1, and ends with bin 32 = (0, -1), then bin 31.
      EXPECT_NEAR(inv[0], std::cos(2 * M_PI * 2 / N), 1e-7);
      EXPECT_NEAR(inv[2], std::cos(2 * M_PI * 1 / N), 1e-7);
      EXPECT_EQ(inv[60], 0.0f);
      EXPECT_EQ(inv[61], -1.0f);
      EXPECT_NEAR(inv[63], -std::sin(2 * M_PI * 31 / N), 1e-7);
      EXPECT_EQ(fwd[60], 0.0f);
      EXPECT_EQ(fwd[61], 0.0f);
    }
  }
}

TEST(FftLevelTables, HalfRootTwoConstants) {
  // Levels 1 to 3 use the float just above sqrt(1/2), levels 4 and 5 the nearest one.
  EXPECT_EQ(test::bitsOf(0x1.6a09e8p-1f), 0x3F3504F4u);
  EXPECT_EQ(test::bitsOf(0.70710677f), 0x3F3504F3u);
}

// Each level computes its sine table with its own sine and cosine: levels 1 to 4
// give the same table bit for bit, level 5 (fused multiply-adds) and level 0
// tables of their own, all within a float unit of the exact sines.
TEST(FftLevelTables, ComputedSineTablesOfEveryLevel) {
  for (int32_t order : {11, 16}) {
    const int32_t Q = (1 << order) / 4;
    auto aligned = [](std::vector<float>& v) {
      return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(v.data()) + 63) & ~uintptr_t{63});
    };
    std::vector<float> storage1(Q + 64 + 16), storage(Q + 64 + 16);
    float* t1 = aligned(storage1);
    buildSineTableLevel(1, order, t1);
    for (int32_t level : test::supportedLevels()) {
      if (level == 0) continue;
      float* t = aligned(storage);
      EXPECT_EQ(buildSineTableLevel(level, order, t), align64(t + Q + 1));
      EXPECT_EQ(t[0], 0.0f);
      EXPECT_EQ(t[Q], 1.0f);
      for (int32_t k = 0; k <= Q; ++k) {
        ASSERT_NEAR(t[k], std::sin(2.0 * M_PI * k / (1 << order)), 1.2e-7) << level << " " << k;
        if (level <= 4) {
          ASSERT_EQ(test::bitsOf(t[k]), test::bitsOf(t1[k])) << level << " " << k;
        }
      }
    }
  }
}

// Every level this processor runs, orders 1 to 20, forward and inverse, in and
// out of place, aligned and 4 bytes off, against the double-precision transform.
TEST(FftLevelTransforms, AgreeWithDoublePrecisionAtEveryLevel) {
  for (int32_t order = 1; order <= 20; ++order) {
    const size_t N = size_t{1} << order;
    const std::vector<float> x = test::randomSignal(N, 1000 + order);
    const std::vector<double> spectrum = test::referenceForward(x.data(), order);
    std::vector<float> packed = test::randomSignal(N + 2, 2000 + order);
    packed[1] = 1e30f;  // ignored slots
    packed[N + 1] = -7.0f;
    const std::vector<double> samples = test::referenceInverse(packed.data(), order);
    for (int32_t level : test::supportedLevels()) {
      SCOPED_TRACE(testing::Message() << "level " << level << " order " << order);
      OwnedSpec s(order, kFftDivInverseByN, level);
      ASSERT_EQ(s.status, kDspOk);
      for (size_t offset : {size_t{0}, size_t{4}}) {
        SCOPED_TRACE(offset);
        FloatBuffer src(N + 2, offset), dst(N + 2, offset);
        std::copy(x.begin(), x.end(), src.data());
        ASSERT_EQ(s.forward(src.data(), dst.data()), kDspOk);
        EXPECT_LT(test::relativeError(dst.data(), spectrum), kMaxRelativeError);
        EXPECT_TRUE(std::equal(x.begin(), x.end(), src.data()));
        EXPECT_EQ(dst.data()[1], 0.0f);
        EXPECT_EQ(dst.data()[N + 1], 0.0f);
        ASSERT_EQ(s.forwardInPlace(src.data()), kDspOk);
        EXPECT_EQ(std::memcmp(dst.data(), src.data(), sizeof(float) * (N + 2)), 0) << "in place differs";

        std::copy(packed.begin(), packed.end(), src.data());
        std::fill(dst.data(), dst.data() + N + 2, 42.0f);
        ASSERT_EQ(s.inverse(src.data(), dst.data()), kDspOk);
        EXPECT_LT(test::relativeError(dst.data(), samples, 1.0 / N), kMaxRelativeError);
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), src.data())) << "source changed";
        EXPECT_EQ(dst.data()[N], 42.0f);
        ASSERT_EQ(s.inverseInPlace(src.data()), kDspOk);
        EXPECT_EQ(std::memcmp(dst.data(), src.data(), sizeof(float) * N), 0) << "in place differs";
        EXPECT_EQ(src.data()[N], packed[N]);  // floats N and N+1 are not written
        EXPECT_EQ(src.data()[N + 1], packed[N + 1]);
      }
    }
  }
}

// Worst relative error of each level and order against the double-precision
// transform on three signals, about three times what the levels give (at least
// 1.8e-7): forward, inverse (flag 2, scaled by 1/N) and the round trip of the
// forward output back through the inverse. The transforms are deterministic, so
// a rise means the arithmetic changed: a wrong twiddle, a lost rounding step or
// a coarser table shows here long before it reaches the looser bounds above.
struct AccuracyRow {
  int32_t order;
  double forward[kCodeLevelCount], inverse[kCodeLevelCount], roundTrip[kCodeLevelCount];
};
constexpr AccuracyRow kAccuracy[] = {
    {1,
     {1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7},
     {1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7},
     {1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7}},
    {2,
     {1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7},
     {1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7},
     {1.8e-7, 2.0e-7, 2.0e-7, 2.0e-7, 2.0e-7, 2.0e-7}},
    {3,
     {1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7},
     {1.8e-7, 2.1e-7, 2.1e-7, 2.1e-7, 2.1e-7, 2.1e-7},
     {1.9e-7, 1.9e-7, 1.9e-7, 1.9e-7, 1.9e-7, 1.9e-7}},
    {4,
     {1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7, 1.8e-7},
     {1.8e-7, 3.5e-7, 3.5e-7, 3.5e-7, 3.5e-7, 2.3e-7},
     {2.0e-7, 3.9e-7, 3.9e-7, 3.9e-7, 3.9e-7, 3.9e-7}},
    {5,
     {1.8e-7, 2.4e-7, 2.4e-7, 2.4e-7, 2.4e-7, 2.4e-7},
     {2.0e-7, 5.1e-7, 5.1e-7, 5.1e-7, 5.1e-7, 3.5e-7},
     {3.7e-7, 4.7e-7, 4.7e-7, 4.7e-7, 4.7e-7, 5.9e-7}},
    {6,
     {2.9e-7, 2.8e-7, 2.8e-7, 2.8e-7, 2.9e-7, 2.6e-7},
     {2.4e-7, 3.1e-7, 3.1e-7, 3.1e-7, 3.0e-7, 3.0e-7},
     {3.8e-7, 7.3e-7, 7.3e-7, 7.3e-7, 7.6e-7, 5.7e-7}},
    {7,
     {2.8e-7, 2.8e-7, 2.8e-7, 2.8e-7, 3.2e-7, 3.1e-7},
     {4.3e-7, 4.3e-7, 4.3e-7, 4.3e-7, 4.6e-7, 4.6e-7},
     {9.0e-7, 9.0e-7, 9.0e-7, 9.0e-7, 1.1e-6, 9.0e-7}},
    {8,
     {3.6e-7, 5.1e-7, 4.2e-7, 4.2e-7, 3.6e-7, 5.1e-7},
     {4.0e-7, 4.0e-7, 4.8e-7, 4.8e-7, 4.0e-7, 4.0e-7},
     {7.2e-7, 9.0e-7, 9.0e-7, 9.0e-7, 7.2e-7, 9.0e-7}},
    {9,
     {3.9e-7, 3.9e-7, 3.9e-7, 3.9e-7, 3.9e-7, 3.5e-7},
     {4.3e-7, 4.3e-7, 4.3e-7, 4.3e-7, 4.3e-7, 4.2e-7},
     {9.0e-7, 9.0e-7, 9.0e-7, 9.0e-7, 9.0e-7, 9.0e-7}},
    {10,
     {4.9e-7, 4.9e-7, 5.0e-7, 5.0e-7, 4.9e-7, 4.9e-7},
     {4.1e-7, 4.3e-7, 4.0e-7, 4.0e-7, 4.1e-7, 4.0e-7},
     {1.1e-6, 1.1e-6, 9.0e-7, 9.0e-7, 1.1e-6, 1.1e-6}},
    {11,
     {4.1e-7, 4.4e-7, 4.4e-7, 4.4e-7, 4.4e-7, 4.3e-7},
     {4.4e-7, 4.6e-7, 4.6e-7, 4.6e-7, 4.6e-7, 4.1e-7},
     {1.1e-6, 1.1e-6, 1.1e-6, 1.1e-6, 1.1e-6, 1.1e-6}},
    {12,
     {4.7e-7, 5.1e-7, 4.6e-7, 4.6e-7, 4.7e-7, 4.3e-7},
     {5.3e-7, 5.5e-7, 4.9e-7, 4.9e-7, 4.4e-7, 5.0e-7},
     {1.5e-6, 1.3e-6, 1.5e-6, 1.5e-6, 1.3e-6, 1.3e-6}},
    {13,
     {4.8e-7, 5.5e-7, 5.5e-7, 5.5e-7, 5.5e-7, 4.6e-7},
     {5.2e-7, 5.6e-7, 5.6e-7, 5.6e-7, 5.6e-7, 4.8e-7},
     {1.3e-6, 1.5e-6, 1.5e-6, 1.5e-6, 1.5e-6, 1.3e-6}},
    {14,
     {5.2e-7, 4.8e-7, 5.5e-7, 5.5e-7, 4.8e-7, 5.2e-7},
     {5.8e-7, 5.2e-7, 5.8e-7, 5.8e-7, 5.8e-7, 5.1e-7},
     {1.5e-6, 1.5e-6, 1.7e-6, 1.7e-6, 1.5e-6, 1.5e-6}},
    {15,
     {6.1e-7, 5.0e-7, 5.0e-7, 5.0e-7, 5.0e-7, 5.3e-7},
     {5.7e-7, 5.5e-7, 5.5e-7, 5.5e-7, 5.5e-7, 5.8e-7},
     {1.8e-6, 1.7e-6, 1.7e-6, 1.7e-6, 1.7e-6, 1.7e-6}},
    {16,
     {5.4e-7, 5.3e-7, 4.9e-7, 4.9e-7, 5.0e-7, 6.0e-7},
     {5.6e-7, 5.5e-7, 5.8e-7, 5.8e-7, 5.2e-7, 5.1e-7},
     {1.9e-6, 1.8e-6, 1.8e-6, 1.8e-6, 1.7e-6, 1.7e-6}},
    {17,
     {6.0e-7, 6.1e-7, 5.5e-7, 5.5e-7, 5.5e-7, 5.5e-7},
     {5.4e-7, 5.3e-7, 5.9e-7, 5.9e-7, 5.9e-7, 5.5e-7},
     {1.8e-6, 2.0e-6, 1.8e-6, 1.8e-6, 1.8e-6, 1.8e-6}},
    {18,
     {5.6e-7, 6.3e-7, 5.5e-7, 5.5e-7, 5.8e-7, 5.8e-7},
     {6.2e-7, 6.3e-7, 5.4e-7, 5.4e-7, 6.0e-7, 5.7e-7},
     {2.1e-6, 2.2e-6, 2.2e-6, 2.2e-6, 1.9e-6, 1.8e-6}},
    {19,
     {5.6e-7, 6.2e-7, 6.2e-7, 6.3e-7, 6.2e-7, 5.6e-7},
     {5.6e-7, 6.5e-7, 6.5e-7, 6.3e-7, 5.8e-7, 5.2e-7},
     {2.2e-6, 2.2e-6, 2.2e-6, 2.3e-6, 2.0e-6, 2.0e-6}},
    {20,
     {5.8e-7, 6.5e-7, 6.4e-7, 6.4e-7, 5.7e-7, 5.9e-7},
     {6.1e-7, 6.5e-7, 6.4e-7, 6.4e-7, 6.5e-7, 5.8e-7},
     {2.4e-6, 2.3e-6, 2.4e-6, 2.4e-6, 2.4e-6, 2.2e-6}},
};

TEST(FftLevelAccuracy, EveryLevelAndOrderStaysNearItsMeasuredError) {
  for (const AccuracyRow& row : kAccuracy) {
    const int32_t order = row.order;
    const size_t N = size_t{1} << order;
    for (uint32_t seed = 0; seed < 3; ++seed) {
      const std::vector<float> x = test::randomSignal(N, 1000 + order + 100 * seed);
      const std::vector<double> spectrum = test::referenceForward(x.data(), order);
      const std::vector<float> packed = test::randomSignal(N + 2, 2000 + order + 100 * seed);
      const std::vector<double> samples = test::referenceInverse(packed.data(), order);
      for (int32_t level : test::supportedLevels()) {
        SCOPED_TRACE(testing::Message() << "level " << level << " order " << order << " signal " << seed);
        OwnedSpec s(order, kFftDivInverseByN, level);
        ASSERT_EQ(s.status, kDspOk);
        FloatBuffer src(N + 2, 0), dst(N + 2, 0);
        std::copy(x.begin(), x.end(), src.data());
        ASSERT_EQ(s.forward(src.data(), dst.data()), kDspOk);
        EXPECT_LE(test::relativeError(dst.data(), spectrum), row.forward[level]) << "forward";
        ASSERT_EQ(s.inverseInPlace(dst.data()), kDspOk);
        EXPECT_LE(test::relativeError(dst.data(), std::vector<double>(x.begin(), x.end())), row.roundTrip[level])
            << "round trip";
        std::copy(packed.begin(), packed.end(), src.data());
        ASSERT_EQ(s.inverse(src.data(), dst.data()), kDspOk);
        EXPECT_LE(test::relativeError(dst.data(), samples, 1.0 / N), row.inverse[level]) << "inverse";
      }
    }
  }
}

TEST(FftLevelTransforms, ScalingFlagsAtEveryLevel) {
  for (int32_t order : {3, 5, 6, 7, 8, 12, 13, 16, 18}) {
    const size_t N = size_t{1} << order;
    const double n = static_cast<double>(N);
    const std::vector<float> x = test::randomSignal(N, 3000 + order);
    const std::vector<double> spectrum = test::referenceForward(x.data(), order);
    const std::vector<float> packed = test::randomSignal(N + 2, 4000 + order);
    const std::vector<double> samples = test::referenceInverse(packed.data(), order);
    struct Case {
      int32_t flag;
      double forward, inverse;
    };
    for (int32_t level : test::supportedLevels()) {
      for (const Case& c :
           {Case{1, 1 / n, 1}, Case{2, 1, 1 / n}, Case{4, 1 / std::sqrt(n), 1 / std::sqrt(n)}, Case{8, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "level " << level << " order " << order << " flag " << c.flag);
        OwnedSpec s(order, c.flag, level);
        std::vector<float> data(x);
        data.resize(N + 2);
        ASSERT_EQ(s.forwardInPlace(data.data()), kDspOk);
        EXPECT_LT(test::relativeError(data.data(), spectrum, c.forward), kMaxRelativeError);
        data = packed;
        ASSERT_EQ(s.inverseInPlace(data.data()), kDspOk);
        EXPECT_LT(test::relativeError(data.data(), samples, c.inverse), kMaxRelativeError);
      }
    }
  }
}

// Levels 4 and 5 take orders 0 to 3 through single-precision direct kernels
// whose worked forms are fixed: the first-stage sums and differences times the
// scale, then sums, differences and the sqrt(1/2) products, each rounded to
// float. A scale of 1/sqrt(N) (flag 4) rounds differently in double, so the
// bits show the precision. Order 4 agrees with the double transform.
TEST(FftLevelTransforms, DirectKernelsOfLevelsFourAndFiveInSinglePrecision) {
  for (int32_t level : {4, 5}) {
    if (level > platform::processorLevel().processorLevel) continue;
    for (int32_t flag : {kFftDivForwardByN, kFftDivBySqrtN, kFftNoDivision}) {
      for (int32_t order = 0; order <= 4; ++order) {
        SCOPED_TRACE(testing::Message() << "level " << level << " flag " << flag << " order " << order);
        const size_t N = size_t{1} << order;
        OwnedSpec spec(order, flag, level);
        ASSERT_EQ(spec.status, kDspOk);
        const float s = spec.spec->scaleForward ? spec.spec->scale : 1.0f;
        const auto f = [&](float v) { return spec.spec->scaleForward ? v * s : v; };
        for (uint32_t seed = 1; seed <= 40; ++seed) {
          std::vector<float> x = test::randomSignal(N, 500 * seed + static_cast<uint32_t>(order));
          if (seed == 1 && order >= 1) x[0] = 1.0f, x[N / 2] = 0x1p-24f;  // a sum that rounds in float
          std::vector<float> X(N + 2, 99.0f);
          ASSERT_EQ(spec.forward(x.data(), X.data()), kDspOk);
          std::vector<float> expected(N + 2, 0.0f);
          // Packed: X0, 0, bins 1 .. N/2 - 1, X(N/2), 0.
          if (order == 0) {
            expected[0] = f(x[0]);
          } else if (order == 1) {
            expected = {f(x[0] + x[1]), 0.0f, f(x[0] - x[1]), 0.0f};
          } else if (order == 2) {
            const float a = f(x[0] + x[2]), b = f(x[1] + x[3]);
            expected = {a + b, 0.0f, f(x[0] - x[2]), f(x[3] - x[1]), a - b, 0.0f};
          } else if (order == 3) {
            const float c = 0.70710677f;
            const float u = f(x[0] - x[4]), v = f(x[1] - x[5]), w = f(x[3] - x[7]), l = f(x[2] - x[6]);
            const float S0 = f(x[0] + x[4]), S1 = f(x[1] + x[5]), S2 = f(x[2] + x[6]), S3 = f(x[3] + x[7]);
            const float a = S0 + S2, b = S1 + S3;
            expected = {a + b,   0.0f,    u + c * (v - w), -(c * (v + w)) - l,
                        S0 - S2, S3 - S1, u - c * (v - w), -(c * (v + w)) + l,
                        a - b,   0.0f};
          }
          if (order <= 3) {
            for (size_t i = 0; i < (order == 0 ? 2 : N + 2); ++i) {
              ASSERT_EQ(std::memcmp(&X[i], &expected[i], 4), 0)
                  << "seed " << seed << " float " << i << ": " << X[i] << " against " << expected[i];
            }
          } else {
            const std::vector<double> spectrum = test::referenceForward(x.data(), order);
            const double scale = spec.spec->scaleForward ? spec.spec->scale : 1.0;
            EXPECT_LT(test::relativeError(X.data(), spectrum, scale), kMaxRelativeError) << "seed " << seed;
            EXPECT_EQ(X[1], 0.0f);
            EXPECT_EQ(X[N + 1], 0.0f);
          }
        }
      }
    }
  }
}

// Levels 4 and 5 run the medium path (orders 8 to 19) in a 32-byte aligned
// out-of-place destination and leave the work buffer alone; in place and with a
// destination off the boundary they work in the work buffer, to the same bits.
// Orders 13 and up take their quarters depth first.
TEST(FftLevelTransforms, MediumPathOfLevelsFourAndFiveWorksInTheDestination) {
  for (int32_t level : {4, 5}) {
    if (level > platform::processorLevel().processorLevel) continue;
    for (int32_t order : {8, 12, 13, 15, 17, 19}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " order " << order);
      const size_t N = size_t{1} << order;
      OwnedSpec spec(order, kFftDivInverseByN, level);
      ASSERT_EQ(spec.status, kDspOk);
      ASSERT_GT(spec.workBytes, 0);
      const std::vector<float> x = test::randomSignal(N, 77 + static_cast<uint32_t>(order));
      std::memset(spec.work.get(), 0x5A, static_cast<size_t>(spec.workBytes));
      FloatBuffer aligned(N + 2, 0), off(N + 2, 4), inPlace(N + 2, 0);
      ASSERT_EQ(spec.forward(x.data(), aligned.data()), kDspOk);
      const uint8_t* work = spec.work.get();
      EXPECT_TRUE(std::all_of(work, work + spec.workBytes, [](uint8_t b) { return b == 0x5A; }))
          << "work buffer written";
      ASSERT_EQ(spec.forward(x.data(), off.data()), kDspOk);
      std::copy(x.begin(), x.end(), inPlace.data());
      ASSERT_EQ(spec.forwardInPlace(inPlace.data()), kDspOk);
      EXPECT_EQ(std::memcmp(aligned.data(), off.data(), 4 * (N + 2)), 0);
      EXPECT_EQ(std::memcmp(aligned.data(), inPlace.data(), 4 * (N + 2)), 0);
      const std::vector<double> spectrum = test::referenceForward(x.data(), order);
      EXPECT_LT(test::relativeError(aligned.data(), spectrum), kMaxRelativeError);
    }
  }
}

// The inverse of orders 0 to 4 at levels 4 and 5 runs single-precision direct
// kernels. Orders 0 to 2 have fixed worked forms: e = (a + b) c, d = (a - b) c,
// p = 2 r c, q = 2 m c, then e +/- p and d -/+ q, each rounded to float; a scale
// of 0.3 (not a power of two) makes every product round. Orders 3 and 4 agree
// with the double transform within single-precision rounding. Out of place and
// in place give the same bits.
TEST(FftLevelTransforms, InverseDirectKernelsOfLevelsFourAndFive) {
  struct Case {
    int32_t flag;
    float scale;  // replaces the set-up record's scale when nonzero
  };
  const Case cases[] = {{kFftDivInverseByN, 0.3f}, {kFftDivInverseByN, 0.0f}, {kFftNoDivision, 0.0f}};
  for (int32_t level : {4, 5}) {
    if (level > platform::processorLevel().processorLevel) continue;
    for (const Case& k : cases) {
      for (int32_t order = 0; order <= 4; ++order) {
        SCOPED_TRACE(testing::Message() << "level " << level << " flag " << k.flag << " scale " << k.scale << " order "
                                        << order);
        const size_t N = size_t{1} << order;
        OwnedSpec spec(order, k.flag, level);
        ASSERT_EQ(spec.status, kDspOk);
        if (k.scale != 0.0f) spec.spec->scale = k.scale;
        const bool scaled = spec.spec->scaleInverse != 0;
        const float c = spec.spec->scale;
        const auto f = [&](float v) { return scaled ? v * c : v; };
        for (uint32_t seed = 1; seed <= 40; ++seed) {
          std::vector<float> X = test::randomSignal(N + 2, 700 * seed + static_cast<uint32_t>(order));
          X[1] = 0.0f;
          X[N + 1] = 0.0f;
          if (seed == 1 && order >= 1) X[0] = 1.0f, X[N] = 0x1p-24f;  // a sum that rounds in float
          std::vector<float> x(N, 99.0f);
          ASSERT_EQ(spec.inverse(X.data(), x.data()), kDspOk);
          std::vector<float> inPlace = X;
          ASSERT_EQ(spec.inverseInPlace(inPlace.data()), kDspOk);
          ASSERT_EQ(std::memcmp(inPlace.data(), x.data(), N * sizeof(float)), 0) << "seed " << seed;
          std::vector<float> expected;
          if (order == 0) {
            expected = {f(X[0])};
          } else if (order == 1) {
            expected = {f(X[0] + X[2]), f(X[0] - X[2])};
          } else if (order == 2) {
            const float a = X[0], b = X[4], r = X[2], m = X[3];
            const float e = f(a + b), d = f(a - b), p = f(r + r), q = f(m + m);
            expected = {e + p, d - q, e - p, d + q};
          }
          if (!expected.empty()) {
            for (size_t i = 0; i < N; ++i) {
              ASSERT_EQ(test::bitsOf(x[i]), test::bitsOf(expected[i]))
                  << "seed " << seed << " sample " << i << ": " << x[i] << " against " << expected[i];
            }
          } else {
            const std::vector<double> reference = test::referenceInverse(X.data(), order);
            EXPECT_LT(test::relativeError(x.data(), reference, scaled ? c : 1.0), 1e-6) << "seed " << seed;
          }
        }
      }
    }
  }
}

TEST(FftLevelTransforms, StatusesAndWorkBufferAtEveryLevel) {
  for (int32_t level : test::supportedLevels()) {
    SCOPED_TRACE(level);
    OwnedSpec s6(6, kFftDivInverseByN, level), s12(12, kFftDivInverseByN, level);
    std::vector<float> data(4098, 3.0f);
    const std::vector<float> before = data;
    FftSpec bad = *s12.spec;
    bad.id = 5;
    for (FftTransformBody t : {s12.bodies->forward, s12.bodies->inverse}) {
      EXPECT_EQ(t(data.data(), data.data(), nullptr, s12.work.get()), kDspNullPointer);
      EXPECT_EQ(t(nullptr, nullptr, &bad, nullptr), kDspBadSpec);
      EXPECT_EQ(t(nullptr, data.data(), s12.spec, s12.work.get()), kDspNullPointer);
      EXPECT_EQ(t(data.data(), nullptr, s12.spec, s12.work.get()), kDspNullPointer);
      if (level > 0) {
        EXPECT_EQ(t(data.data(), data.data(), s12.spec, nullptr), kDspNullPointer);
      }
    }
    EXPECT_EQ(data, before);
    // Order 6 needs no work buffer at any level.
    EXPECT_EQ(s6.bodies->forwardInPlace(data.data(), s6.spec, nullptr), kDspOk);
    EXPECT_EQ(s6.bodies->inverseInPlace(data.data(), s6.spec, nullptr), kDspOk);
    // A work buffer off its 64-byte boundary is used from the next one on.
    const std::vector<float> x = test::randomSignal(4096, 5000);
    std::vector<uint8_t> storage(s12.workBytes + 64 + 8, 0xA5);
    uint8_t* work =
        reinterpret_cast<uint8_t*>(((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63}) + 8);
    std::vector<float> a(x), b(x);
    a.resize(4098);
    b.resize(4098);
    ASSERT_EQ(s12.bodies->forwardInPlace(a.data(), s12.spec, work), kDspOk);
    ASSERT_EQ(s12.forwardInPlace(b.data()), kDspOk);
    EXPECT_EQ(a, b);
  }
}

// Levels 2 and 3 run one code: byte-identical results. Level 1 equals them where
// it runs the same steps: the 16- and 32-point kernels with the split (orders 5
// and 6) and the medium orders whose complex order is even.
TEST(FftLevelTransforms, LevelsTwoAndThreeAreByteIdenticalAndLevelOneWhereTheStepsAgree) {
  if (platform::processorLevel().processorLevel < 3) GTEST_SKIP() << "processor below level 3";
  for (int32_t order = 1; order <= 20; ++order) {
    const size_t N = size_t{1} << order;
    const std::vector<float> x = test::randomSignal(N, 6000 + order);
    const std::vector<float> packed = test::randomSignal(N + 2, 7000 + order);
    std::vector<float> forward[4], inverse[4];
    for (int32_t level : {1, 2, 3}) {
      OwnedSpec s(order, kFftDivInverseByN, level);
      forward[level] = x;
      forward[level].resize(N + 2);
      ASSERT_EQ(s.forwardInPlace(forward[level].data()), kDspOk);
      inverse[level] = packed;
      ASSERT_EQ(s.inverseInPlace(inverse[level].data()), kDspOk);
    }
    // Order 19 aside, where only level 2 reads a two-level split table.
    if (order != 19) {
      EXPECT_EQ(std::memcmp(forward[2].data(), forward[3].data(), sizeof(float) * (N + 2)), 0) << order;
      EXPECT_EQ(std::memcmp(inverse[2].data(), inverse[3].data(), sizeof(float) * N), 0) << order;
    }
    const bool sameSteps = order <= 6 || (order <= 16 && (order - 1) % 2 == 0);
    if (sameSteps) {
      EXPECT_EQ(std::memcmp(forward[1].data(), forward[2].data(), sizeof(float) * (N + 2)), 0) << order;
      EXPECT_EQ(std::memcmp(inverse[1].data(), inverse[2].data(), sizeof(float) * N), 0) << order;
    }
  }
}

// The dispatchers run the bodies of the process's level (KOVALINK_CODE_LEVEL
// picks it; tests/dsp/fft_code_levels.sh runs this at every level).
TEST(FftDispatch, TheProcessLevelsBodiesAnswer) {
  initSignalProcessing();
  const int32_t level = codeLevel();
  ASSERT_GE(level, 0);
  const platform::ProcessorLevel answer = platform::processorLevel();
  EXPECT_EQ(level, answer.level);
  const char* cap = std::getenv(kCodeLevelCapVariable);
  if (cap && cap[0] >= '0' && cap[0] <= '5' && cap[1] == '\0') {
    EXPECT_EQ(level, std::min(cap[0] - '0', answer.processorLevel));
  } else {
    EXPECT_EQ(level, answer.processorLevel);
  }
  for (int32_t order : {5, 7, 12, 13, 16, 19}) {
    SCOPED_TRACE(testing::Message() << "level " << level << " order " << order);
    Sizes dispatched{}, direct{};
    ASSERT_EQ(fftSpecSize(order, 2, 1, &dispatched.spec, &dispatched.init, &dispatched.work), kDspOk);
    fftLevelBodies(level).specSize(order, 2, 1, &direct.spec, &direct.init, &direct.work);
    EXPECT_EQ(dispatched.spec, direct.spec);
    EXPECT_EQ(dispatched.work, direct.work);
    OwnedSpec viaDispatch(order, kFftDivInverseByN), viaLevel(order, kFftDivInverseByN, level);
    const size_t N = size_t{1} << order;
    const std::vector<float> x = test::randomSignal(N, 8000 + order);
    std::vector<float> a(x), b(x);
    a.resize(N + 2);
    b.resize(N + 2);
    ASSERT_EQ(viaDispatch.forwardInPlace(a.data()), kDspOk);
    ASSERT_EQ(viaLevel.forwardInPlace(b.data()), kDspOk);
    EXPECT_EQ(a, b);
    EXPECT_LT(test::relativeError(a.data(), test::referenceForward(x.data(), order)), kMaxRelativeError);
    ASSERT_EQ(viaDispatch.inverseInPlace(a.data()), kDspOk);
    EXPECT_LT(test::relativeError(a.data(), std::vector<double>(x.begin(), x.end())), kMaxRelativeError);
  }
  acquireFftSpecs(nullptr);
  EXPECT_EQ(fftWorkBufferSize, level == 0 ? 4160 : 262208);
  releaseFftSpecs();
}

}  // namespace
}  // namespace dsp
