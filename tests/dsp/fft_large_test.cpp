// The large-order path of code levels 1 to 5: its sizes, its plan (tile
// bit-reversal table, column twiddles in reading order) and its transforms
// against a double-precision DFT, and up to the order where the sub-transforms
// split a second time by the properties of the DFT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/fft_generic.h"
#include "dsp/fft_levels.h"
#include "fft_test_support.h"
#include "platform/sanitizer.h"

namespace dsp {
namespace {

using test::OwnedSpec;

constexpr double kMaxRelativeError = 3e-6;  // a few times the worst error any level gives (round trips)

bool levelRuns(int32_t level) { return level <= platform::processorLevel().processorLevel; }

// Specification, init and work bytes at the first large order of each level and
// at the top (order 29, beyond the generic level's 28).
TEST(FftLargeSizes, FirstLargeOrderAndTopOfEveryLevel) {
  struct Row {
    int32_t level, order, spec, init, work;
  };
  const Row rows[] = {
      {1, 17, 885056, 131200, 32832},         {1, 29, 1080447296, 536871040, 131136}, {2, 19, 1460544, 524416, 131136},
      {3, 19, 3539264, 524416, 131136},       {4, 20, 2384704, 1048704, 262208},      {5, 20, 2384704, 1048704, 262208},
      {4, 29, 1080840512, 536871040, 524352}, {5, 29, 1080840512, 536871040, 524352},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level << " order " << r.order);
    int32_t s = -1, i = -1, w = -1;
    ASSERT_EQ(fftLevelBodies(r.level).specSize(r.order, kFftDivInverseByN, 1, &s, &i, &w), kDspOk);
    EXPECT_EQ(s, r.spec);
    EXPECT_EQ(i, r.init);
    EXPECT_EQ(w, r.work);
  }
  for (int32_t level = 0; level < kCodeLevelCount; ++level) {
    int32_t s = 0, i = 0, w = 0;
    EXPECT_EQ(fftLevelBodies(level).specSize(29, kFftDivInverseByN, 1, &s, &i, &w), level == 0 ? kDspBadOrder : kDspOk)
        << level;
    EXPECT_EQ(fftLevelBodies(level).specSize(30, kFftDivInverseByN, 1, &s, &i, &w), kDspBadOrder) << level;
  }
}

// A spec built in zero-filled memory, so that two builds compare byte for byte.
struct ZeroedSpec {
  std::vector<uint8_t> memory, init;
  FftSpec* spec = nullptr;
  int32_t specBytes = 0, workBytes = 0;
  ZeroedSpec(int32_t level, int32_t order) {
    int32_t initBytes = 0;
    const FftLevelBodies& bodies = fftLevelBodies(level);
    EXPECT_EQ(bodies.specSize(order, kFftDivInverseByN, 1, &specBytes, &initBytes, &workBytes), kDspOk);
    memory.assign(static_cast<size_t>(specBytes), 0);
    init.assign(static_cast<size_t>(initBytes), 0);
    EXPECT_EQ(bodies.initSpec(&spec, order, kFftDivInverseByN, 1, memory.data(), init.data()), kDspOk);
  }
  const uint8_t* base() const { return reinterpret_cast<const uint8_t*>(spec); }
};

TEST(FftLargePlan, PlacementOfTheTables) {
  struct Row {
    int32_t level, order;
    uint32_t bitReverse, twiddle, matrix, split, inverseSplit;
    int32_t workBytes;
  };
  const Row rows[] = {
      {1, 17, 88, 65664, 98432, 360576, 622720, 32768},      {2, 19, 88, 262272, 393344, 1441920, 1451136, 131072},
      {3, 19, 88, 262272, 393344, 1441920, 2490496, 131072}, {4, 20, 88, 4736, 266880, 2364032, 2374272, 262144},
      {5, 20, 88, 4736, 266880, 2364032, 2374272, 262144},
  };
  for (const Row& r : rows) {
    if (!levelRuns(r.level)) continue;
    SCOPED_TRACE(testing::Message() << "level " << r.level << " order " << r.order);
    ZeroedSpec s(r.level, r.order);
    ASSERT_NE(s.spec, nullptr);
    EXPECT_EQ(s.spec->bitReverseTable, r.bitReverse);
    EXPECT_EQ(s.spec->twiddleTable, r.twiddle);
    EXPECT_EQ(s.spec->columnTwiddles[0], r.matrix);
    EXPECT_EQ(s.spec->columnTwiddles[1], 0u);
    EXPECT_EQ(s.spec->splitTable, r.split);
    EXPECT_EQ(s.spec->inverseSplitTable, r.inverseSplit);
    EXPECT_EQ(s.spec->workBytes, r.workBytes);
    EXPECT_EQ(s.spec->combineTwiddles, 0u);
    EXPECT_EQ(s.spec->blockTwiddles[0], 0u);
    EXPECT_EQ(s.workBytes, r.workBytes + 64);
  }
  // Levels 2 and 3 build the same plan at order 19; only the split tables differ.
  if (levelRuns(3)) {
    ZeroedSpec two(2, 19), three(3, 19);
    EXPECT_EQ(std::memcmp(two.base() + sizeof(FftSpec), three.base() + sizeof(FftSpec),
                          two.spec->splitTable - sizeof(FftSpec)),
              0);
    EXPECT_EQ(two.spec->columnTwiddles[0], three.spec->columnTwiddles[0]);
  }
}

// Level 1, order 18: the first tile table, 32 partner columns then the pair list
// of the 4,096-point reversal; two tiles of work.
TEST(FftLargePlan, TileBitReversalOfLevelOneOrder18) {
  if (!levelRuns(1)) GTEST_SKIP();
  ZeroedSpec s(1, 18);
  ASSERT_NE(s.spec, nullptr);
  const auto* table = reinterpret_cast<const int32_t*>(s.base() + s.spec->bitReverseTable);
  const int32_t head[] = {0, 1024, 512, 1536, 256, 1280, 768, 1792};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i], head[i]) << i;
  for (int i = 0; i < 32; ++i) {
    int r = 0;
    for (int b = 0; b < 5; ++b) r = (r << 1) | ((i >> b) & 1);
    EXPECT_EQ(table[i], 64 * r) << i;
  }
  alignas(64) int32_t pairs[1025 + 16] = {};
  buildBitReverseTableGeneric(12, reinterpret_cast<uint8_t*>(pairs));
  EXPECT_EQ(std::memcmp(table + 32, pairs, sizeof(int32_t) * 1025), 0);
  EXPECT_EQ(s.spec->workBytes, 65536);
  // The leaves are 2^13 points (split 4): their stage twiddles follow the table.
  EXPECT_EQ(s.spec->twiddleTable, 4352u);
}

// Levels 4 and 5, order 20 (R = 32,768 values per leaf, 16 leaves, chunks of 64
// columns): the stream opens with W^c, W^2c, W^3c of the first pass (W of 4R
// points) for columns 0..7, and the last pass's records, W^c and W^2c of M
// points, follow the 24 records of the first pass.
TEST(FftLargePlan, ColumnTwiddleStreamOfLevelsFourAndFive) {
  for (int32_t level : {4, 5}) {
    if (!levelRuns(level)) continue;
    SCOPED_TRACE(level);
    ZeroedSpec s(level, 20);
    ASSERT_NE(s.spec, nullptr);
    const auto* stream = reinterpret_cast<const float*>(s.base() + s.spec->columnTwiddles[0]);
    auto expectRecord = [](const float* record, double points, int k) {
      for (int c = 0; c < 8; ++c) {
        const double angle = 2.0 * M_PI * k * c / points;
        EXPECT_NEAR(record[c], std::cos(angle), 2e-7) << "k " << k << " column " << c;
        EXPECT_NEAR(record[8 + c], -std::sin(angle), 2e-7) << "k " << k << " column " << c;
      }
    };
    for (int k = 1; k <= 3; ++k) expectRecord(stream + 16 * (k - 1), 131072.0, k);
    const float* last = stream + 24 * 16;
    for (int k = 1; k <= 2; ++k) expectRecord(last + 16 * (k - 1), 524288.0, k);
    EXPECT_EQ(test::bitsOf(stream[8]), 0x80000000u);  // W^0 is (1, -0)
    EXPECT_EQ(stream[0], 1.0f);
  }
}

// Forward and inverse, in and out of place, past every level's entry: tiles
// gathered from the source (level 1 copies the source first from order 20),
// splits of 4, 6 and 8 sub-transforms.
TEST(FftLargeTransforms, AgreeWithDoublePrecisionAtOrders21And22) {
  for (int32_t order : {21, 22}) {
    const size_t N = size_t{1} << order;
    const std::vector<float> x = test::randomSignal(N, 9000 + order);
    const std::vector<double> spectrum = test::referenceForward(x.data(), order);
    const std::vector<float> packed = test::randomSignal(N + 2, 9100 + order);
    const std::vector<double> samples = test::referenceInverse(packed.data(), order);
    for (int32_t level : test::supportedLevels()) {
      if (level == 0) continue;
      SCOPED_TRACE(testing::Message() << "level " << level << " order " << order);
      OwnedSpec s(order, kFftDivInverseByN, level);
      ASSERT_EQ(s.status, kDspOk);
      std::vector<float> src(x), dst(N + 2, 42.0f);
      src.resize(N + 2);
      ASSERT_EQ(s.forward(src.data(), dst.data()), kDspOk);
      EXPECT_LT(test::relativeError(dst.data(), spectrum), kMaxRelativeError);
      EXPECT_TRUE(std::equal(x.begin(), x.end(), src.begin())) << "source changed";
      ASSERT_EQ(s.forwardInPlace(src.data()), kDspOk);
      EXPECT_EQ(std::memcmp(dst.data(), src.data(), sizeof(float) * (N + 2)), 0) << "in place differs";
      src = packed;
      ASSERT_EQ(s.inverse(src.data(), dst.data()), kDspOk);
      EXPECT_LT(test::relativeError(dst.data(), samples, 1.0 / static_cast<double>(N)), kMaxRelativeError);
      ASSERT_EQ(s.inverseInPlace(src.data()), kDspOk);
      EXPECT_EQ(std::memcmp(dst.data(), src.data(), sizeof(float) * N), 0) << "in place differs";
    }
  }
}

// The leaves scale themselves: with the forward flag the spectrum is the
// unscaled one times 1/N.
TEST(FftLargeTransforms, ScaledLeavesAtEveryLevel) {
  constexpr int32_t kOrder = 21;
  const size_t N = size_t{1} << kOrder;
  const std::vector<float> x = test::randomSignal(N, 9300);
  const std::vector<double> spectrum = test::referenceForward(x.data(), kOrder);
  for (int32_t level : test::supportedLevels()) {
    if (level == 0) continue;
    SCOPED_TRACE(level);
    OwnedSpec s(kOrder, kFftDivForwardByN, level);
    std::vector<float> data(x);
    data.resize(N + 2);
    ASSERT_EQ(s.forwardInPlace(data.data()), kDspOk);
    EXPECT_LT(test::relativeError(data.data(), spectrum, 1.0 / static_cast<double>(N)), kMaxRelativeError);
    ASSERT_EQ(s.inverseInPlace(data.data()), kDspOk);
    EXPECT_LT(test::relativeError(data.data(), std::vector<double>(x.begin(), x.end())), kMaxRelativeError);
  }
}

// Orders too large for the double reference, checked by the properties that fix
// the DFT: an impulse gives a flat spectrum and comes back, a delay of one
// sample turns bin k by -2 pi k / N, and the inverse brings the signal back.
// Level 1 at order 25 splits its sub-transforms a second time (16 leaves of 2^12
// each); order 24 at levels 2 to 5 copies the source first and splits by 256.
TEST(FftLargeTransforms, LargestOrdersByTheirProperties) {
#if KOVALINK_THREAD_SANITIZER
  // One thread transforming 32 M values: nothing for the race detector to see,
  // and its per-access checks make it take longer than the run's time-out.
  GTEST_SKIP() << "single-threaded: checked by the plain and address-sanitizer runs";
#endif
  struct Case {
    int32_t level, order;
  };
  const int32_t top = platform::processorLevel().processorLevel;
  for (const Case c : {Case{1, 25}, Case{2, 24}, Case{top, 24}}) {
    if (c.level < 1 || !levelRuns(c.level)) continue;
    SCOPED_TRACE(testing::Message() << "level " << c.level << " order " << c.order);
    const size_t N = size_t{1} << c.order;
    OwnedSpec s(c.order, kFftDivInverseByN, c.level);
    ASSERT_EQ(s.status, kDspOk);
    if (c.level == 1) {
      EXPECT_NE(s.spec->columnTwiddles[1], 0u) << "second depth";
    }
    std::vector<float> a(N + 2, 0.0f);
    a[0] = 1.0f;
    ASSERT_EQ(s.forwardInPlace(a.data()), kDspOk);
    double worst = 0.0;
    for (size_t k = 0; k <= N / 2; ++k) {
      worst = std::max({worst, std::fabs(a[2 * k] - 1.0), std::fabs(static_cast<double>(a[2 * k + 1]))});
    }
    EXPECT_LT(worst, 1e-6) << "impulse";
    ASSERT_EQ(s.inverseInPlace(a.data()), kDspOk);
    EXPECT_NEAR(a[0], 1.0, 1e-6);
    EXPECT_NEAR(a[N / 2 + 3], 0.0, 1e-6);

    const std::vector<float> x = test::randomSignal(N, 9400);
    std::vector<float> delayed(N + 2);
    delayed[0] = x[N - 1];
    std::copy(x.begin(), x.end() - 1, delayed.begin() + 1);
    ASSERT_EQ(s.forward(x.data(), a.data()), kDspOk);  // out of place
    ASSERT_EQ(s.forwardInPlace(delayed.data()), kDspOk);
    double peak = 0.0;
    worst = 0.0;
    for (size_t k = 0; k <= N / 2; ++k) {
      const std::complex<double> X(a[2 * k], a[2 * k + 1]), D(delayed[2 * k], delayed[2 * k + 1]);
      const double angle = -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(N);
      peak = std::max(peak, std::abs(X));
      worst = std::max(worst, std::abs(D - X * std::complex<double>(std::cos(angle), std::sin(angle))));
    }
    EXPECT_LT(worst / peak, kMaxRelativeError) << "delay";
    ASSERT_EQ(s.inverseInPlace(a.data()), kDspOk);
    EXPECT_LT(test::relativeError(a.data(), std::vector<double>(x.begin(), x.end())), kMaxRelativeError);
  }
}

}  // namespace
}  // namespace dsp
