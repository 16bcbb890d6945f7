#include "codec/quantizer.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/aligned.h"

namespace {

using codec::codeMagnitude;
using codec::codeValue;
using codec::codeWidth;
using codec::kQuantizerLevels;
using codec::kQuantizerLevelSpecs;
using codec::kQuantizerMaxCodes;
using codec::quantizeCode;
using codec::Quantizer;
using codec::QuantizerLevel;
using codec::stepWidth;

std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }
std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

template <class T>
const Quantizer<T, 1>& built() {
  static const platform::AlignedUnique<Quantizer<T, 1>> q = platform::makeAligned<Quantizer<T, 1>>(nullptr);
  return *q;
}

// ---------------------------------------------------------------------------
// Double-precision golden values.

struct DoubleEntry {
  int level;
  int index;
  double value;        // shortest decimal or hexadecimal-significand form
  std::uint64_t bits;  // 0 where only the value is given
};

constexpr DoubleEntry kDoubleGolden[] = {
    // Level 0, every entry.
    {0, 0, 0.0, 0},
    {0, 1, 1.0, 0},
    {0, 2, 2.0, 0},
    {0, 3, 3.0, 0},
    {0, 4, 4.26, 0x40110A3D70A3D70Aull},
    {0, 5, 6.049199999999999, 0},
    {0, 6, 8.589863999999999, 0},
    {0, 7, 12.197606879999997, 0},
    {0, 8, 17.320601769599996, 0},
    {0, 9, 24.595254512831993, 0},
    {0, 10, 34.92526140822143, 0},
    {0, 11, 49.59387119967443, 0},
    {0, 12, 70.42329710353769, 0},
    {0, 13, 100.00108188702352, 0},
    {0, 14, 142.0015362795734, 0},
    {0, 15, 201.6421815169942, 0},
    {0, 16, 286.3318977541318, 0x4071E54F7404F9CAull},
    {0, 17, 406.5912948108671, 0},
    {0, 18, 577.3596386314313, 0},
    {0, 19, 819.8506868566324, 0},
    {0, 20, 1164.1879753364178, 0},
    {0, 21, 1653.1469249777133, 0},
    {0, 22, 2347.468633468353, 0},
    {0, 23, 3333.405459525061, 0},
    {0, 24, 4733.435752525586, 0},
    {0, 25, 6721.478768586332, 0},
    {0, 26, 9544.499851392591, 0},
    {0, 27, 13553.18978897748, 0},
    {0, 28, 19245.52950034802, 0},
    {0, 29, 27328.651890494188, 0},
    {0, 30, 38806.68568450175, 0},
    {0, 31, 55105.49367199248, 0x40EAE82FCC2934D5ull},
    {0, 5, 0x1.832617c1bda50p+2, 0},
    // First two geometric entries, middle and last entry of every level.
    {1, 6, 6.0, 0},
    {1, 7, 7.050000000000001, 0x401C333333333334ull},
    {1, 7, 0x1.c333333333334p+2, 0},
    {1, 8, 8.283750000000001, 0},
    {1, 32, 397.31575083633504, 0x4078D50D50BFBBE6ull},
    {1, 63, 58926.36438897459, 0x40ECC5CBA913111Cull},
    {2, 13, 13.0, 0},
    {2, 14, 14.007499999999999, 0x402C03D70A3D70A3ull},
    {2, 15, 15.093081249999997, 0},
    {2, 64, 585.092556084166, 0x408248BD8E0B544Full},
    {2, 127, 64493.08314547676, 0x40EF7DA2A920B3F0ull},
    {3, 28, 28.0, 0},
    {3, 29, 0x1.dp+4, 0},
    {3, 30, 0x1.e01fbe76c8b44p+4, 0},
    {3, 30, 30.00775, 0},
    {3, 31, 0x1.f0ceed56b0101p+4, 0},
    {3, 31, 31.050519312500004, 0},
    {3, 32, 0x1.010944543df87p+5, 0},
    {3, 32, 32.12952485860938, 0},
    {3, 34, 0x1.1335ea02a8d43p+5, 0},
    {3, 34, 34.401325245644806, 0},
    {3, 64, 0x1.7f70d22ce5537p+6, 0},
    {3, 64, 95.8601767554254, 0},
    {3, 100, 327.87921607844333, 0},
    {3, 139, 1242.4984507938375, 0},
    {3, 128, 853.3084967494987, 0x408AAA77CD24D027ull},
    {3, 128, 0x1.aaa77cd24d027p+9, 0},
    {3, 140, 1285.6752719589233, 0x409416B37A7E0DEDull},
    {3, 140, 0x1.416b37a7e0dedp+10, 0},
    {3, 192, 0x1.dabce9008f50ep+12, 0},
    {3, 192, 7595.806885299518, 0},
    {3, 200, 9982.915506607214, 0},
    {3, 254, 0x1.ed5b487023cd8p+15, 0},
    {3, 254, 63149.64148055919, 0},
    {3, 255, 65344.091522008624, 0x40EFE802EDBF903Dull},
    {3, 255, 0x1.fe802edbf903dp+15, 0},
    {4, 64, 64.0, 0},
    {4, 65, 0x1.04p+6, 0},
    {4, 66, 66.01400000000001, 0x405080E560418938ull},
    {4, 66, 0x1.080e560418938p+6, 0},
    {4, 67, 67.04381840000002, 0},
    {4, 67, 0x1.0c2cdebb0bda4p+6, 0},
    {4, 70, 70.23067097828239, 0},
    {4, 70, 0x1.18ec35034f6fdp+6, 0},
    {4, 80, 81.98865078475566, 0},
    {4, 80, 0x1.47f460df0ec2ep+6, 0},
    {4, 90, 95.71514501952173, 0},
    {4, 90, 0x1.7edc4ef9daf8fp+6, 0},
    {4, 100, 111.7397212714162, 0},
    {4, 100, 0x1.bef5797e338d7p+6, 0},
    {4, 107, 124.52783254865997, 0},
    {4, 107, 0x1.f21c8022b9092p+6, 0},
    {4, 108, 126.47046673641907, 0},
    {4, 108, 0x1.f9e1c2083b1a6p+6, 0},
    {4, 109, 128.44340601750721, 0},
    {4, 109, 0x1.00e3061d10161p+7, 0},
    {4, 256, 1250.1080942248357, 0x4093886EB040A239ull},
    {4, 511, 64749.151049808315, 0x40EF9DA4D5666859ull},
    {4, 511, 0x1.f9da4d5666859p+15, 0},
    {5, 144, 144.0, 0},
    {5, 145, 145.00512, 0},
    {5, 146, 146.0172557376, 0},
    {5, 512, 1862.2305038525142, 0x409D18EC0933B09Aull},
    {5, 1023, 65115.62437075755, 0x40EFCB73FAD86208ull},
    {6, 325, 325.0, 0},
    {6, 326, 326.002625, 0},
    {6, 327, 327.008343098125, 0},
    {6, 590, 735.162628170156, 0x4086F94D0FFF81D4ull},
    {6, 1024, 2798.729204017797, 0x40A5DD755A3AA11Aull},
    {6, 1164, 4307.6849261520665, 0x40B0D3AF5751FF4Dull},
    {6, 1164, 0x1.0d3af5751ff4dp+12, 0},
    {6, 2047, 65383.00659691827, 0x40EFECE0360ABD87ull},
    {7, 747, 747.0, 0},
    {7, 748, 748.0, 0},
    {7, 749, 749.000263, 0},
    {7, 750, 750.0018636016968, 0},
    {7, 750, 0x1.77003d11062b9p+9, 0},
    {7, 1000, 1047.5033613438459, 0},
    {7, 1984, 3901.591521840274, 0},
    {7, 2000, 3985.9124582990044, 0},
    {7, 2048, 4249.967686697621, 0x40B099F7BA50BF0Eull},
    {7, 2103, 4574.104752389917, 0x40B1DE1AD10D78DFull},
    {7, 2103, 0x1.1de1ad10d78dfp+12, 0},
    {7, 3000, 15167.013979641171, 0},
    {7, 3193, 19629.622464895285, 0x40D32B67D677000Aull},
    {7, 4000, 57712.836261536722, 0},
    {7, 4094, 65437.60819228904, 0x40EFF3B3764FACE3ull},
    {7, 4095, 65525.114633844176, 0x40EFFEA3AB149878ull},
    // The same doubles written with 17 significant digits.
    {0, 4, 4.2599999999999998, 0},
    {0, 31, 55105.493671992481, 0},
    {1, 7, 7.0500000000000007, 0},
    {1, 63, 58926.364388974587, 0},
    {2, 127, 64493.083145476761, 0},
    {3, 30, 30.007750000000001, 0},
    {5, 145, 145.00512000000001, 0},
    {5, 1023, 65115.624370757549, 0},
    {6, 326, 326.00262500000002, 0},
    {6, 2047, 65383.006596918269, 0},
    {7, 749, 749.00026300000002, 0},
};

TEST(QuantizerDouble, GoldenEntries) {
  const auto& q = built<double>();
  for (const DoubleEntry& e : kDoubleGolden) {
    const double v = q.levels[e.level].values[e.index];
    SCOPED_TRACE("level " + std::to_string(e.level) + " entry " + std::to_string(e.index));
    EXPECT_EQ(bitsOf(v), bitsOf(e.value));
    if (e.bits != 0) {
      EXPECT_EQ(bitsOf(v), e.bits);
    }
  }
}

TEST(QuantizerDouble, GoldenRelations) {
  const auto& q = built<double>();
  const auto& l0 = q.levels[0].values;
  const auto& l3 = q.levels[3].values;
  const auto& l4 = q.levels[4].values;
  const auto& l7 = q.levels[7].values;
  // Growth ratios as the doubles the level table names.
  EXPECT_EQ(bitsOf(kQuantizerLevelSpecs[3].growthRatio), bitsOf(0x1.08e5604189375p+0));
  EXPECT_EQ(bitsOf(kQuantizerLevelSpecs[4].growthRatio), bitsOf(0x1.03fe5c91d14e4p+0));
  // Differences and one step past the end.
  EXPECT_EQ(l0[4] - l0[3], 1.2599999999999998);
  EXPECT_EQ(l3[30] - l3[29], 1.0077500000000015);
  EXPECT_EQ(l3[255] - l3[254], 2194.4500414494323);
  EXPECT_EQ(l4[66] - l4[65], 1.01400000000001);
  EXPECT_EQ(l4[108] - l4[107], 1.9426341877590971);
  EXPECT_EQ(l7[749] - l7[748], 1.000263000000018);
  EXPECT_EQ(l0[31] * kQuantizerLevelSpecs[0].growthRatio, 78249.80101422932);
  EXPECT_EQ(l3[255] * kQuantizerLevelSpecs[3].growthRatio, 67614.79870239843);
  EXPECT_EQ(l4[511] * kQuantizerLevelSpecs[4].growthRatio, 65759.23780618532);
  EXPECT_EQ(l7[4095] * kQuantizerLevelSpecs[7].growthRatio, 65612.73809338828);
  EXPECT_EQ(65536.0 - l7[4095], 10.885366155824158);
  for (int k = 0; k < kQuantizerLevels; ++k) {
    const auto& level = q.levels[k];
    EXPECT_GE(65536.0 - level.values[level.codeCount - 1], 10.885366155824158) << "level " << k;
  }
  // The first products are products of doubles, not the decimal results.
  EXPECT_NE(q.levels[0].values[5], 6.0492);
  EXPECT_NE(q.levels[1].values[7], 7.05);
  EXPECT_NE(q.levels[2].values[14], 14.0075);
  EXPECT_NE(q.levels[4].values[66], 66.014);
  EXPECT_NE(l3[140], 1285.6752719589235);
  EXPECT_NE(l7[750], 750.0018636016966);
}

// ---------------------------------------------------------------------------
// Single-precision golden values.

struct FloatEntry {
  int level;
  int index;
  double value;  // the exact value of the float
  std::uint32_t bits;
};

constexpr FloatEntry kFloatGolden[] = {
    {0, 3, 3.0, 0x40400000u},
    {0, 4, 4.2600002288818359375, 0x408851ECu},
    {0, 5, 6.0492000579833984375, 0x40C1930Cu},
    {0, 6, 8.58986377716064453125, 0x41097015u},
    {0, 16, 286.3319091796875, 0x438F2A7Cu},
    {0, 31, 55105.4921875, 0x4757417Eu},
    {1, 6, 6.0, 0x40C00000u},
    {1, 7, 7.05000019073486328125, 0x40E1999Au},
    {1, 8, 8.28374958038330078125, 0x41048A3Du},
    {1, 32, 397.315765380859375, 0x43C6A86Bu},
    {1, 63, 58926.36328125, 0x47662E5Du},
    {2, 13, 13.0, 0x41500000u},
    {2, 14, 14.00749969482421875, 0x41601EB8u},
    {2, 64, 585.092529296875, 0x441245ECu},
    {2, 127, 64493.08203125, 0x477BED15u},
    {3, 29, 29.0, 0x41E80000u},
    {3, 30, 30.0077495574951171875, 0x41F00FDFu},
    {3, 128, 853.3084716796875, 0x445553BEu},
    {3, 192, 7595.80712890625, 0x45ED5E75u},
    {3, 255, 65344.08984375, 0x477F4017u},
    {4, 65, 65.0, 0x42820000u},
    {4, 66, 66.01399993896484375, 0x4284072Bu},
    {4, 256, 1250.108154296875, 0x449C4376u},
    {4, 511, 64749.15234375, 0x477CED27u},
    {5, 144, 144.0, 0x43100000u},
    {5, 145, 145.005126953125, 0x43110150u},
    {5, 512, 1862.23046875, 0x44E8C760u},
    {5, 621, 3974.710693359375, 0x45786B5Fu},
    {5, 624, 4058.523681640625, 0x457DA861u},
    {5, 691, 6467.92041015625, 0x45CA1F5Du},
    {5, 1000, 55488.85546875, 0},
    {5, 1023, 65115.625, 0x477E5BA0u},
    {6, 325, 325.0, 0x43A28000u},
    {6, 326, 326.00262451171875, 0x43A30056u},
    {6, 590, 735.16259765625, 0x4437CA68u},
    {6, 1024, 2798.729248046875, 0x452EEBABu},
    {6, 1075, 3274.804931640625, 0x454CACE1u},
    {6, 1964, 50632.8984375, 0},
    {6, 1965, 50789.1015625, 0},
    {6, 2000, 56570.66796875, 0x475CFAABu},
    {6, 2047, 65383.0078125, 0x477F6702u},
    {7, 747, 747.0, 0},
    {7, 748, 748.0, 0x443B0000u},
    {7, 749, 749.000244140625, 0x443B4004u},
    {7, 750, 750.0018920898438, 0x443B801Fu},
    {7, 2048, 4249.9677734375, 0x4584CFBEu},
    {7, 4095, 65525.11328125, 0x477FF51Du},
};

TEST(QuantizerFloat, GoldenEntries) {
  const auto& q = built<float>();
  for (const FloatEntry& e : kFloatGolden) {
    const float v = q.levels[e.level].values[e.index];
    SCOPED_TRACE("level " + std::to_string(e.level) + " entry " + std::to_string(e.index));
    EXPECT_EQ(static_cast<double>(v), e.value);
    if (e.bits != 0) {
      EXPECT_EQ(bitsOf(v), e.bits);
    }
  }
  // A chain carried in single precision would give these instead.
  EXPECT_NE(bitsOf(q.levels[0].values[4]), 0x408851EBu);
  EXPECT_NE(bitsOf(q.levels[0].values[5]), 0x40C1930Du);
}

TEST(QuantizerFloat, FirstGeometricStepsAndRoundingOfTheDoubleTable) {
  const auto& f = built<float>();
  const auto& d = built<double>();
  constexpr double kFirstStep[kQuantizerLevels] = {1.2600002288818359375, 1.05000019073486328125, 1.00749969482421875,
                                                   1.0077495574951171875, 1.01399993896484375,    1.005126953125,
                                                   1.00262451171875,      1.000244140625};
  for (int k = 0; k < kQuantizerLevels; ++k) {
    const auto& level = f.levels[k];
    const int e = level.exactCount;
    EXPECT_EQ(static_cast<double>(level.values[e + 1] - level.values[e]), kFirstStep[k]) << "level " << k;
    // Every float entry is the double entry rounded once.
    for (int i = 0; i < level.codeCount; ++i) {
      ASSERT_EQ(bitsOf(level.values[i]), bitsOf(static_cast<float>(d.levels[k].values[i])))
          << "level " << k << " entry " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Properties shared by both precisions.

template <class T>
class QuantizerBoth : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(QuantizerBoth, Precisions);

TYPED_TEST(QuantizerBoth, LevelCountsAndStepBounds) {
  using T = TypeParam;
  int dummy = 0;
  const auto* owner = reinterpret_cast<const KovalinkInstanceConfig*>(&dummy);
  const auto q = platform::makeAligned<Quantizer<T, 1>>(owner);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->owner, owner);
  EXPECT_EQ(built<T>().owner, nullptr);
  EXPECT_EQ(q->minScale, static_cast<T>(100000.0));
  EXPECT_EQ(q->minStep, static_cast<T>(0.000030517578125));
  if constexpr (std::is_same_v<T, float>) {
    EXPECT_EQ(bitsOf(q->minScale), 0x47C35000u);
    EXPECT_EQ(bitsOf(q->minStep), 0x38000000u);
  }
  constexpr int kExact[kQuantizerLevels] = {3, 6, 13, 29, 65, 144, 325, 748};
  int exactEntries = 0;
  int geometricEntries = 0;
  for (int k = 0; k < kQuantizerLevels; ++k) {
    const auto& level = q->levels[k];
    const double r = kQuantizerLevelSpecs[k].growthRatio;
    EXPECT_EQ(level.codeBits, 5 + k);
    EXPECT_EQ(level.codeCount, 32 << k);
    EXPECT_EQ(level.exactCount, kExact[k]);
    // d is the smallest integer with d * (r - 1) >= 1.
    EXPECT_EQ(level.exactCount, static_cast<int>(std::ceil(1.0 / (r - 1.0))));
    EXPECT_GE(level.exactCount * (r - 1.0), 1.0);
    EXPECT_LT((level.exactCount - 1) * (r - 1.0), 1.0);
    exactEntries += level.exactCount;
    geometricEntries += level.codeCount - level.exactCount;
  }
  EXPECT_EQ(exactEntries, 1333);
  EXPECT_EQ(geometricEntries, 6827);
}

TYPED_TEST(QuantizerBoth, TablesRiseWithGrowingStepsToJustBelow65536) {
  using T = TypeParam;
  const auto& q = built<T>();
  for (int k = 0; k < kQuantizerLevels; ++k) {
    SCOPED_TRACE("level " + std::to_string(k));
    const auto& level = q.levels[k];
    const auto& t = level.values;
    const int d = level.exactCount;
    EXPECT_FALSE(std::signbit(t[0]));
    for (int i = 0; i <= d; ++i) ASSERT_EQ(t[i], static_cast<T>(i)) << i;
    EXPECT_NE(t[d + 1], std::floor(t[d + 1]));
    T previousStep = 1;
    for (int i = d + 1; i < level.codeCount; ++i) {
      const T step = t[i] - t[i - 1];
      ASSERT_GE(step, static_cast<T>(1)) << i;
      ASSERT_GE(step, previousStep) << i;  // the spacing never shrinks
      previousStep = step;
    }
    const double last = static_cast<double>(t[level.codeCount - 1]);
    EXPECT_LT(last, 65536.0);
    EXPECT_GE(last * kQuantizerLevelSpecs[k].growthRatio, 65536.0);
  }
}

TYPED_TEST(QuantizerBoth, AlignedAndIndependentOfStorageAndOwner) {
  using T = TypeParam;
  using Q = Quantizer<T, 1>;
  static_assert(alignof(Q) == 64 && alignof(QuantizerLevel<T>) == 64);
  static_assert(sizeof(QuantizerLevel<T>) % 64 == 0);
  static_assert(offsetof(Q, levels) % 64 == 0);

  const auto shared = platform::makeAlignedShared<Q>(nullptr);
  ASSERT_TRUE(shared);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(shared.get()) % 64, 0u);
  for (const auto& level : shared->levels) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(level.values) % 64, 0u);
  }

  // Two records over storage filled with different bytes, at different
  // 64-byte-aligned offsets, with different owners.
  const std::size_t bytes = sizeof(Q) + 128;
  auto zeroStore = platform::makeAlignedArray<unsigned char>(bytes);
  auto onesStore = platform::makeAlignedArray<unsigned char>(bytes);
  ASSERT_TRUE(zeroStore && onesStore);
  std::memset(zeroStore.get(), 0x00, bytes);
  std::memset(onesStore.get(), 0xFF, bytes);
  int dummy = 0;
  const auto* other = reinterpret_cast<const KovalinkInstanceConfig*>(&dummy);
  const Q* a = new (zeroStore.get()) Q(nullptr);
  const Q* b = new (onesStore.get() + 64) Q(other);
  EXPECT_EQ(a->owner, nullptr);
  EXPECT_EQ(b->owner, other);
  EXPECT_EQ(bitsOf(a->minScale), bitsOf(b->minScale));
  EXPECT_EQ(bitsOf(a->minStep), bitsOf(b->minStep));
  for (int k = 0; k < kQuantizerLevels; ++k) {
    const auto& la = a->levels[k];
    const auto& lb = b->levels[k];
    EXPECT_EQ(la.codeCount, lb.codeCount);
    EXPECT_EQ(la.codeBits, lb.codeBits);
    EXPECT_EQ(la.exactCount, lb.exactCount);
    EXPECT_EQ(std::memcmp(la.values, lb.values, sizeof(T) * la.codeCount), 0) << "level " << k;
    EXPECT_EQ(std::memcmp(la.values, shared->levels[k].values, sizeof(T) * la.codeCount), 0);
    // Construction writes only the entries in use.
    const auto* tail = reinterpret_cast<const unsigned char*>(lb.values + lb.codeCount);
    const std::size_t tailBytes = sizeof(T) * (kQuantizerMaxCodes - lb.codeCount);
    for (std::size_t i = 0; i < tailBytes; ++i) ASSERT_EQ(tail[i], 0xFF) << "level " << k;
  }
}

// The plain answer: the index of the nearest entry among 0..N-1, an exact
// tie going to the larger index.
template <class T>
int nearestEntry(const QuantizerLevel<T>& level, T x, bool* tie) {
  int best = 0;
  T bestDistance = std::numeric_limits<T>::infinity();
  *tie = false;
  for (int k = 0; k < level.codeCount; ++k) {
    const T distance = level.values[k] > x ? level.values[k] - x : x - level.values[k];
    if (distance <= bestDistance) {
      *tie = distance == bestDistance;
      best = k;
      bestDistance = distance;
    }
  }
  return best;
}

TYPED_TEST(QuantizerBoth, LookupIsTheNearestEntryForEveryMagnitude) {
  using T = TypeParam;
  using Q = Quantizer<T, 1>;
  // The lookup must not read below exactCount or from codeCount on: poison those.
  const auto q = platform::makeAligned<Q>(nullptr);
  ASSERT_TRUE(q);
  for (auto& level : q->levels) {
    for (int i = 0; i < level.exactCount; ++i) level.values[i] = std::numeric_limits<T>::quiet_NaN();
    for (int i = level.codeCount; i < kQuantizerMaxCodes; ++i) {
      level.values[i] = std::numeric_limits<T>::quiet_NaN();
    }
  }
  int ties = 0;
  for (int k = 0; k < kQuantizerLevels; ++k) {
    const QuantizerLevel<T>& level = q->levels[k];
    const QuantizerLevel<T>& clean = built<T>().levels[k];
    std::vector<bool> used(level.codeCount, false);
    for (std::uint32_t m = 0; m <= 65536; ++m) {
      bool tie = false;
      const int expected = nearestEntry(clean, static_cast<T>(m), &tie);
      ASSERT_EQ(codeMagnitude(level, m), expected) << "level " << k << " magnitude " << m;
      used[expected] = true;
      if (tie) {
        ++ties;
        EXPECT_TRUE((std::is_same_v<T, float> && k == 6 && m == 50711)) << "level " << k << " magnitude " << m;
      }
    }
    for (int c = 0; c < level.codeCount; ++c) EXPECT_TRUE(used[c]) << "level " << k << " code " << c;
    // Reconstruction of every code, both signs, from the poisoned table.
    for (int c = 0; c < level.codeCount; ++c) {
      const T expected = c <= level.exactCount ? static_cast<T>(c) : clean.values[c];
      ASSERT_EQ(codeValue(level, c), expected);
      ASSERT_EQ(codeValue(level, -c), -expected);
      ASSERT_EQ(bitsOf(codeWidth(level, -c)), bitsOf(codeWidth(clean, c)));
    }
  }
  EXPECT_EQ(ties, (std::is_same_v<T, float> ? 1 : 0));
}

TYPED_TEST(QuantizerBoth, SignedCodesAndClamp) {
  using T = TypeParam;
  const auto& q = built<T>();
  for (const auto& level : q.levels) {
    const std::int32_t top = level.codeCount - 1;
    EXPECT_EQ(quantizeCode(level, 0), 0);
    EXPECT_EQ(quantizeCode(level, std::numeric_limits<std::int32_t>::max()), top);
    EXPECT_EQ(quantizeCode(level, std::numeric_limits<std::int32_t>::min()), -top);
    EXPECT_EQ(quantizeCode(level, 65536), top);
    EXPECT_EQ(quantizeCode(level, -65536), -top);
    EXPECT_EQ(quantizeCode(level, 1000000), top);
    EXPECT_EQ(quantizeCode(level, level.exactCount), level.exactCount);
    EXPECT_EQ(quantizeCode(level, -(level.exactCount + 1)), -(level.exactCount + 1));
    // The first whole magnitude at or above the last entry clamps; the one below it does not.
    const auto firstClamped = static_cast<std::int32_t>(std::ceil(level.values[top]));
    EXPECT_EQ(quantizeCode(level, firstClamped), top);
    EXPECT_EQ(quantizeCode(level, firstClamped - 1), top);  // still nearest to the last entry
  }
}

struct LookupCase {
  int level;
  std::int32_t scaled;
  std::int32_t code;
};

TEST(QuantizerLookup, GoldenCodes) {
  constexpr LookupCase kBoth[] = {
      {0, 0, 0},        {0, 1, 1},        {0, 2, 2},       {0, 3, 3},        {0, 4, 4},        {0, 5, 4},
      {0, 6, 5},        {0, 7, 5},        {0, 8, 6},       {0, 9, 6},        {0, 10, 6},       {0, 11, 7},
      {0, 12, 7},       {0, -5, -4},      {0, 55105, 31},  {0, 55106, 31},   {0, 1000000, 31}, {1, 58927, 63},
      {2, 64494, 127},  {3, 65345, 255},  {4, 64750, 511}, {5, 64889, 1022}, {5, 64890, 1023}, {5, 65116, 1023},
      {6, 65384, 2047}, {7, 748, 748},    {7, 749, 749},   {7, 65481, 4094}, {7, 65482, 4095}, {7, 65525, 4095},
      {7, 65526, 4095}, {7, 65536, 4095},
  };
  for (const LookupCase& c : kBoth) {
    EXPECT_EQ(quantizeCode(built<double>().levels[c.level], c.scaled), c.code)
        << "double level " << c.level << " D " << c.scaled;
    EXPECT_EQ(quantizeCode(built<float>().levels[c.level], c.scaled), c.code)
        << "float level " << c.level << " D " << c.scaled;
  }
  // The one exact tie of all tables: single precision, level 6, halfway
  // between 50632.8984375 and 50789.1015625; it takes the larger entry.
  const auto& f6 = built<float>().levels[6];
  EXPECT_EQ(f6.values[1965] - 50711.0f, 50711.0f - f6.values[1964]);
  EXPECT_EQ(quantizeCode(f6, 50711), 1965);
  EXPECT_EQ(quantizeCode(f6, -50711), -1965);
  EXPECT_EQ(quantizeCode(f6, 50710), 1964);
  EXPECT_EQ(quantizeCode(built<double>().levels[6], 50711), 1964);  // the double entry lies nearer
}

TEST(QuantizerLookup, ReconstructionAndStepWidth) {
  const auto& d0 = built<double>().levels[0];
  const auto& f0 = built<float>().levels[0];
  EXPECT_EQ(codeValue(d0, -4), -4.26);
  EXPECT_EQ(bitsOf(codeValue(f0, -4)), 0xC08851ECu);
  EXPECT_EQ(codeValue(d0, 3), 3.0);
  EXPECT_EQ(codeValue(d0, -3), -3.0);
  // The lower entry enters the width in single precision, in the double codec too.
  EXPECT_EQ(codeWidth(d0, 4), 1.2599999999999998);
  EXPECT_EQ(codeWidth(d0, 5), 1.789199771118163);
  EXPECT_EQ(codeWidth(d0, -5), 1.789199771118163);
  EXPECT_NE(codeWidth(d0, 5), 1.789199771118164);
  EXPECT_EQ(codeWidth(f0, 5), 1.7891998291015625f);
  EXPECT_EQ(codeWidth(d0, 3), 1.0);
  // Codes up to exactCount leave the step as it is.
  EXPECT_EQ(stepWidth(d0, 3, 0.1), 0.1);
  EXPECT_EQ(stepWidth(d0, -2, 0.1), 0.1);
  EXPECT_EQ(stepWidth(d0, 5, 0.5), 1.789199771118163 * 0.5);
  EXPECT_EQ(stepWidth(d0, 4, 0.1), 1.2599999999999998 * 0.1);
  EXPECT_EQ(stepWidth(f0, 5, 0.25f), 1.7891998291015625f * 0.25f);
}

TEST(QuantizerLevelChoice, RateThresholds) {
  constexpr std::pair<std::uint32_t, int> kCases[] = {
      {0, 0},   {199, 0}, {200, 1}, {263, 1}, {264, 2}, {319, 2}, {320, 2}, {327, 2}, {328, 3},  {423, 3},
      {424, 4}, {527, 4}, {528, 5}, {576, 5}, {615, 5}, {616, 6}, {711, 6}, {712, 7}, {1000, 7}, {0xFFFFFFFFu, 7}};
  for (const auto& [rate, level] : kCases) EXPECT_EQ(codec::quantizerLevelForRate(rate), level) << rate;
}

// The full tables as quant_dump writes them, pinned by their SHA-256 (the
// digests `quant_dump --double | sha256sum` and `--float` print).
TEST(QuantizerDump, LittleEndianTablesAndDigest) {
  ASSERT_GE(sodium_init(), 0);
  const auto digest = [](const std::vector<std::uint8_t>& bytes) {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, bytes.data(), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return std::string(hex);
  };
  const auto d = codec::quantizerTableBytes(built<double>());
  const auto f = codec::quantizerTableBytes(built<float>());
  ASSERT_EQ(d.size(), 8160u * 8);
  ASSERT_EQ(f.size(), 8160u * 4);
  // Level 0 entry 4 (4.26): little-endian, double at byte 32, float at byte 16.
  const std::uint8_t d4[] = {0x0A, 0xD7, 0xA3, 0x70, 0x3D, 0x0A, 0x11, 0x40};
  const std::uint8_t f4[] = {0xEC, 0x51, 0x88, 0x40};
  EXPECT_EQ(std::memcmp(d.data() + 32, d4, sizeof d4), 0);
  EXPECT_EQ(std::memcmp(f.data() + 16, f4, sizeof f4), 0);
  EXPECT_EQ(digest(d), "8ce4320cb3c15c1e8dd887c0ba64fafe93ee54d3dcadc26e611fe0d444efca23");
  EXPECT_EQ(digest(f), "6c561c43e48a69639bc1f35b0413cb78e08483e120a7ca0bcf7bbe976c947513");
}

}  // namespace
