// Vector sine and cosine: statuses, special values, large-argument reduction
// and correct rounding of the generic level against long double; the faster
// levels' blocks, tails and large arguments against level 0 and a double
// reference.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <algorithm>
#include <vector>

#include "dsp/trig_tables.h"
#include "dsp/vector_math.h"
#include "platform/processor_level.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace dsp {
namespace {

uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

float fromBits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// True when got is the float nearest the exact value, or the exact value lies
// within 2e-16 (relative) of the midpoint between got and its neighbour.
bool correctlyRounded(float got, long double exact) {
  if (static_cast<long double>(got) == exact) return true;
  const float toward = exact > got ? std::nextafter(got, INFINITY) : std::nextafter(got, -INFINITY);
  const long double mid = (static_cast<long double>(got) + toward) / 2;
  if (fabsl(exact - got) <= fabsl(exact - toward)) return true;
  return fabsl(exact - mid) <= 2e-16L * fabsl(exact);
}

TEST(VectorMath, StatusesAndUntouchedArrays) {
  float src[2] = {1.0f, 2.0f}, dst[2] = {7.0f, 7.0f};
  for (auto body : {vectorSin, vectorCos, vectorSinStubGeneric, vectorCosStubAvx2}) {
    EXPECT_EQ(body(nullptr, nullptr, 0), -6);  // count before pointers
    EXPECT_EQ(body(src, dst, -1), -6);
    EXPECT_EQ(body(nullptr, dst, 1), -8);
    EXPECT_EQ(body(src, nullptr, 1), -8);
    EXPECT_EQ(dst[0], 7.0f);
  }
}

TEST(VectorMath, SpecialValues) {
  const float src[] = {0.0f, -0.0f, INFINITY, 0.5f, -INFINITY, 1.0f, fromBits(0x7f800001u), fromBits(0xffc12345u)};
  float s[8], c[8];
  EXPECT_EQ(vectorSin(src, s, 8), 19);
  EXPECT_EQ(vectorCos(src, c, 8), 19);
  EXPECT_EQ(bitsOf(s[0]), 0x00000000u);
  EXPECT_EQ(bitsOf(s[1]), 0x80000000u);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 1.0f);
  for (int i : {2, 4}) {
    EXPECT_EQ(bitsOf(s[i]), 0xffc00000u);  // the default NaN
    EXPECT_EQ(bitsOf(c[i]), 0xffc00000u);
  }
  EXPECT_EQ(s[3], static_cast<float>(sinl(0.5L)));  // status stays 19, later elements still right
  EXPECT_EQ(c[5], static_cast<float>(cosl(1.0L)));
  EXPECT_EQ(bitsOf(s[6]), 0x7fc00001u);  // NaNs come back quiet with sign and payload
  EXPECT_EQ(bitsOf(c[7]), 0xffc12345u);
  const float nans[] = {fromBits(0x7fc00000u), 3.0f};
  EXPECT_EQ(vectorSin(nans, s, 2), 0);
}

TEST(VectorMath, ReductionVectors) {
  struct Row {
    double x;
    int32_t q;
    double r;
  };
  const Row rows[] = {
      {131072.0, 3, 0.04210325344140148},
      {8388608.0, 2, -0.44698443334009846},
      {1073741824.0, 0, -0.6653397029163253},
      {1.0000000150474662e30, 3, -0.6580873912375987},
      {-1.0000000150474662e30, 1, 0.6580873912375987},
      {3.4028234663852886e38, 0, -0.5490493299574543},
  };
  for (const Row& row : rows) {
    double out[2];
    EXPECT_EQ(reduceLargeArgument(row.x, out), row.q) << row.x;
    EXPECT_NEAR(out[0], row.r, 1e-16) << row.x;
    EXPECT_LE(std::fabs(out[1]), 1e-15 * std::fabs(out[0]) + 1e-30) << row.x;
  }
  // The quadrant and remainder give the sine of x (long double reference).
  std::mt19937 gen(5);
  for (int i = 0; i < 3000; ++i) {
    float x = std::ldexp(1.0f + (gen() % (1 << 23)) / 8388608.0f, 17 + static_cast<int>(gen() % 111));
    if (gen() & 1) x = -x;
    double out[2];
    const int32_t q = reduceLargeArgument(x, out);
    const long double r = static_cast<long double>(out[0]) + out[1];
    const long double fromParts = q == 0 ? sinl(r) : q == 1 ? cosl(r) : q == 2 ? -sinl(r) : -cosl(r);
    ASSERT_NEAR(static_cast<double>(fromParts - sinl(x)), 0.0, 1e-18) << x;
    ASSERT_LE(std::fabs(out[0]), M_PI / 4 + 1e-12);
  }
}

TEST(VectorMath, CorrectlyRoundedOverTheFloatRange) {
  std::mt19937 gen(11);
  std::vector<float> x;
  for (int e = -40; e <= 127; ++e) {
    for (int i = 0; i < 300; ++i) {
      float v = std::ldexp(1.0f + (gen() % (1 << 23)) / 8388608.0f, e);
      x.push_back(gen() & 1 ? -v : v);
    }
  }
  for (float edge : {131071.9921875f, 131072.0f, 1073741824.0f, 1.0e30f, FLT_MAX, -FLT_MAX, 1e-40f, FLT_MIN})
    x.push_back(edge);
  std::vector<float> s(x.size()), c(x.size());
  ASSERT_EQ(vectorSin(x.data(), s.data(), static_cast<int32_t>(x.size())), 0);
  ASSERT_EQ(vectorCos(x.data(), c.data(), static_cast<int32_t>(x.size())), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    ASSERT_TRUE(correctlyRounded(s[i], sinl(x[i]))) << "sin " << std::hexfloat << x[i] << " gave " << s[i];
    ASSERT_TRUE(correctlyRounded(c[i], cosl(x[i]))) << "cos " << std::hexfloat << x[i] << " gave " << c[i];
  }
  // In place gives the same values.
  std::vector<float> inPlace(x);
  vectorSin(inPlace.data(), inPlace.data(), static_cast<int32_t>(inPlace.size()));
  EXPECT_EQ(inPlace, s);
}

TEST(VectorMath, SineTableUseOfOrder11) {
  std::vector<float> angles(513);
  const double w = 6.283185307179586 / 2048;
  for (int k = 0; k <= 256; ++k) angles[k] = static_cast<float>(k * w);
  for (int i = 257; i <= 512; ++i) angles[i] = static_cast<float>((512 - i) * w);
  EXPECT_EQ(vectorSinStubGeneric(angles.data(), angles.data(), 257), 0);
  EXPECT_EQ(vectorCosStubGeneric(angles.data() + 257, angles.data() + 257, 256), 0);
  EXPECT_EQ(angles[0], 0.0f);
  EXPECT_EQ(angles[512], 1.0f);
}

#if defined(__SSE2__)
// A caller running with flush-to-zero keeps its mode and its flags; the values
// are computed with gradual underflow all the same.
TEST(VectorMath, CallerFloatingPointStateIsKept) {
  const unsigned saved = _mm_getcsr();
  const unsigned ftzDaz = (saved | 0x8040u) & ~0x3Fu;  // flush-to-zero, denormals-are-zero, no flags
  _mm_setcsr(ftzDaz);
  const float src[] = {1e-40f, INFINITY};
  float dst[2];
  const int32_t status = vectorSin(src, dst, 2);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(status, 19);
  EXPECT_EQ(dst[0], 1e-40f);
  EXPECT_EQ(after, ftzDaz);  // no invalid-operation flag leaked, modes restored
}
#endif

TEST(VectorMath, RecordsOfEveryLevelCallVariantTwo) {
  const VectorMathBody bodies[kVectorMathRecordCount] = {vectorSin,     vectorCos,     vectorSinSse2, vectorCosSse2,
                                                         vectorSinSse2, vectorCosSse2, vectorSinSse2, vectorCosSse2,
                                                         vectorSinAvx,  vectorCosAvx,  vectorSinAvx2, vectorCosAvx2};
  for (int r = 0; r < kVectorMathRecordCount; ++r) EXPECT_EQ(vectorMathRecords[r].variant[1], bodies[r]) << r;
  EXPECT_EQ(vectorMathRecords[0].cost[1], 78.44f);
  EXPECT_EQ(vectorMathRecords[11].cost[2], 1.51f);
}

struct LevelBodies {
  int level;
  VectorMathBody sine, cosine;
};
const LevelBodies kLevelBodies[] = {{1, vectorSinStubSse2, vectorCosStubSse2},
                                    {2, vectorSinStubSsse3, vectorCosStubSsse3},
                                    {3, vectorSinStubSse42, vectorCosStubSse42},
                                    {4, vectorSinStubAvx, vectorCosStubAvx},
                                    {5, vectorSinStubAvx2, vectorCosStubAvx2}};

bool levelRuns(int level) { return level <= platform::processorLevel().processorLevel; }

// Distance from the exact value in units of the last place of the result.
double ulpsOff(float got, long double exact) {
  const float up = std::nextafter(std::fabs(got), INFINITY);
  return static_cast<double>(fabsl(exact - got) / (up - std::fabs(got)));
}

TEST(VectorMathLevels, StatusesSpecialValuesAndGoldenValues) {
  const float src[] = {0.0f, -0.0f, INFINITY, 10000.0f, -INFINITY, 1.0f, fromBits(0x7f800001u), fromBits(0xffc12345u)};
  for (const LevelBodies& b : kLevelBodies) {
    if (!levelRuns(b.level)) continue;
    SCOPED_TRACE(b.level);
    float s[8], c[8], dst = 7.0f;
    EXPECT_EQ(b.sine(nullptr, nullptr, 0), -6);
    EXPECT_EQ(b.cosine(src, &dst, -1), -6);
    EXPECT_EQ(b.sine(nullptr, &dst, 1), -8);
    EXPECT_EQ(b.cosine(src, nullptr, 1), -8);
    EXPECT_EQ(dst, 7.0f);
    EXPECT_EQ(b.sine(src, s, 8), 19);
    EXPECT_EQ(b.cosine(src, c, 8), 19);
    EXPECT_EQ(bitsOf(s[0]), 0x00000000u);
    EXPECT_EQ(bitsOf(s[1]), 0x80000000u);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], 1.0f);
    for (int i : {2, 4}) {
      EXPECT_EQ(bitsOf(s[i]), 0xffc00000u);
      EXPECT_EQ(bitsOf(c[i]), 0xffc00000u);
    }
    EXPECT_EQ(bitsOf(s[6]), 0x7fc00001u);  // the same NaN, quiet
    EXPECT_EQ(bitsOf(c[7]), 0xffc12345u);
    EXPECT_NEAR(s[3], -0.30561438f, 6e-8f);  // sin 10000 and cos 10000 on the main path
    EXPECT_NEAR(c[3], -0.95215535f, 6e-8f);
    if (b.level <= 4) {
      EXPECT_EQ(s[3], -0.30561438f);
      EXPECT_EQ(c[3], -0.95215535f);
    }
  }
}

// Levels 1 to 4 give the same bits; every level stays within 0.61 units in the
// last place of the exact value on the main path, and agrees with level 0 to
// one unit.
TEST(VectorMathLevels, AgainstLevelZeroAndALongDoubleReference) {
  std::mt19937 gen(77);
  std::uniform_real_distribution<float> wide(-10000.0f, 10000.0f), angle(0.0f, 0.7853982f);
  std::vector<float> x(40000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? wide(gen) : angle(gen);
  x[0] = 1e-30f;
  x[2] = 3.0e-6f;
  const int n = static_cast<int>(x.size());
  std::vector<float> s0(n), c0(n), s(n), c(n), s1(n), c1(n);
  vectorSin(x.data(), s0.data(), n);
  vectorCos(x.data(), c0.data(), n);
  vectorSinSse2(x.data(), s1.data(), n);
  vectorCosSse2(x.data(), c1.data(), n);
  for (const LevelBodies& b : kLevelBodies) {
    if (!levelRuns(b.level)) continue;
    SCOPED_TRACE(b.level);
    ASSERT_EQ(b.sine(x.data(), s.data(), n), 0);
    ASSERT_EQ(b.cosine(x.data(), c.data(), n), 0);
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
      const long double xi = x[i];
      worst = std::max({worst, ulpsOff(s[i], sinl(xi)), ulpsOff(c[i], cosl(xi))});
      ASSERT_LE(std::fabs(s[i] - s0[i]), std::fabs(std::nextafter(s0[i], INFINITY) - s0[i])) << x[i];
      ASSERT_LE(std::fabs(c[i] - c0[i]), std::fabs(std::nextafter(c0[i], INFINITY) - c0[i])) << x[i];
      if (b.level <= 4) {
        ASSERT_EQ(bitsOf(s[i]), bitsOf(s1[i])) << x[i];
        ASSERT_EQ(bitsOf(c[i]), bitsOf(c1[i])) << x[i];
      }
    }
    EXPECT_LE(worst, 0.61);
    // In place gives the same values.
    std::vector<float> inPlace(x);
    b.sine(inPlace.data(), inPlace.data(), n);
    EXPECT_EQ(inPlace, s);
  }
}

// Large arguments, 10^4 to 10^38 of both signs and the edges of the paths: every
// level within 0.61 units in the last place of the double reference, levels 1 to
// 4 bit for bit alike, and the faster levels' own reduction visible where it
// rounds otherwise than level 0 (never by more than one unit).
TEST(VectorMathLevels, LargeArgumentsAgainstADoubleReference) {
  std::mt19937 gen(2026);
  std::uniform_real_distribution<double> decade(4.0, 38.0);
  std::vector<float> x;
  for (int i = 0; i < 60000; ++i) {
    const float v = static_cast<float>(std::pow(10.0, decade(gen)));
    x.push_back(i % 2 ? -v : v);
  }
  const float edges[] = {10000.0009765625f, 10000.001953125f, 131071.9921875f, 131072.0f, 8388608.0f, 1073741824.0f,
                         1.0e30f,           FLT_MAX,          1.0e4f * 1.0001f, 1.0e38f,   102943.6953125f /* near 32767 pi */};
  for (float e : edges) {
    x.push_back(e);
    x.push_back(-e);
  }
  for (int e = 14; e <= 127; ++e) x.push_back(std::ldexp(1.0f, e));  // every window row a float above 10^4 uses
  const int n = static_cast<int>(x.size());
  std::vector<float> s0(n), c0(n), s1(n), c1(n), s(n), c(n);
  ASSERT_EQ(vectorSin(x.data(), s0.data(), n), 0);
  ASSERT_EQ(vectorCos(x.data(), c0.data(), n), 0);
  ASSERT_EQ(vectorSinSse2(x.data(), s1.data(), n), 0);
  ASSERT_EQ(vectorCosSse2(x.data(), c1.data(), n), 0);
  for (const LevelBodies& b : kLevelBodies) {
    if (!levelRuns(b.level)) continue;
    SCOPED_TRACE(b.level);
    ASSERT_EQ(b.sine(x.data(), s.data(), n), 0);
    ASSERT_EQ(b.cosine(x.data(), c.data(), n), 0);
    double worst = 0.0;
    int differ = 0;
    for (int i = 0; i < n; ++i) {
      const double xi = x[i];
      const double us = ulpsOff(s[i], std::sin(xi)), uc = ulpsOff(c[i], std::cos(xi));
      ASSERT_LE(us, 0.61) << "sin " << std::hexfloat << x[i] << " gave " << s[i];
      ASSERT_LE(uc, 0.61) << "cos " << std::hexfloat << x[i] << " gave " << c[i];
      worst = std::max({worst, us, uc});
      ASSERT_LE(std::fabs(s[i] - s0[i]), std::fabs(std::nextafter(s0[i], INFINITY) - s0[i])) << x[i];
      ASSERT_LE(std::fabs(c[i] - c0[i]), std::fabs(std::nextafter(c0[i], INFINITY) - c0[i])) << x[i];
      differ += (bitsOf(s[i]) != bitsOf(s0[i])) + (bitsOf(c[i]) != bitsOf(c0[i]));
      if (b.level <= 4) {
        ASSERT_EQ(bitsOf(s[i]), bitsOf(s1[i])) << x[i];
        ASSERT_EQ(bitsOf(c[i]), bitsOf(c1[i])) << x[i];
      }
    }
    // Level 0 rounds correctly; the single-precision reduction leaves about one
    // result in a hundred a unit away.
    EXPECT_GT(differ, n / 100);
    RecordProperty("level" + std::to_string(b.level) + "WorstUlps", std::to_string(worst));
    RecordProperty("level" + std::to_string(b.level) + "DifferFromLevel0", differ);
  }
}

// Element of index i of the block-and-tail fixture: main-path angles, arguments
// just either side of 10,000, large ones, zeros, infinities and NaNs.
float fixtureValue(int i) {
  switch (i % 11) {
    case 0: return 0.37f * static_cast<float>(i + 1);
    case 1: return -2.5f * static_cast<float>(i);
    case 2: return 10000.0f;
    case 3: return (i % 2 ? -1.0f : 1.0f) * 10000.0009765625f;
    case 4: return 3.0e7f * static_cast<float>(i);
    case 5: return -0.0f;
    case 6: return i % 4 == 2 ? INFINITY : 1.0e-3f;
    case 7: return -FLT_MAX;
    case 8: return fromBits(0x7f812345u + static_cast<uint32_t>(i));  // signalling NaN
    case 9: return i % 3 ? 0.7853982f : -INFINITY;
    default: return 1.0e30f / static_cast<float>(i + 1);
  }
}

// Every count from 0 to 40 at every level: whole blocks and the elements after
// them give each element the value it has alone, in a block of ordinary values
// or beside large ones, with the status of the infinities present; in place
// gives the same; a misaligned array the same.
TEST(VectorMathLevels, BlocksAndTailsOfEveryCount) {
  for (const LevelBodies& b : kLevelBodies) {
    if (!levelRuns(b.level)) continue;
    SCOPED_TRACE(b.level);
    for (const VectorMathBody body : {b.sine, b.cosine}) {
      // Each element alone.
      std::vector<float> alone(41);
      for (int i = 0; i < 41; ++i) {
        const float xi = fixtureValue(i);
        body(&xi, &alone[i], 1);
      }
      for (int count = 0; count <= 40; ++count) {
        SCOPED_TRACE(count);
        std::vector<float> storage(count + 1, 0.0f), dst(count + 1, 7.0f);
        float* src = storage.data() + 1;  // off the array's alignment
        bool infinite = false;
        for (int i = 0; i < count; ++i) {
          src[i] = fixtureValue(i);
          infinite = infinite || std::isinf(src[i]);
        }
        const int32_t status = body(src, dst.data(), count);
        if (count == 0) {
          EXPECT_EQ(status, -6);
          EXPECT_EQ(dst[0], 7.0f);
          continue;
        }
        EXPECT_EQ(status, infinite ? 19 : 0);
        for (int i = 0; i < count; ++i) ASSERT_EQ(bitsOf(dst[i]), bitsOf(alone[i])) << i << " " << src[i];
        EXPECT_EQ(dst[count], 7.0f);  // nothing written past the end
        std::vector<float> inPlace(src, src + count);
        body(inPlace.data(), inPlace.data(), count);
        for (int i = 0; i < count; ++i) ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(alone[i])) << i;
      }
      // A block of main-path values keeps them when a neighbour takes the large path.
      std::vector<float> plain(40), mixed(40), plainOut(40), mixedOut(40);
      for (int i = 0; i < 40; ++i) plain[i] = mixed[i] = 0.1f * static_cast<float>(i) - 2.0f;
      for (int i : {3, 21, 39}) mixed[i] = 1.0e20f;
      body(plain.data(), plainOut.data(), 40);
      body(mixed.data(), mixedOut.data(), 40);
      for (int i = 0; i < 40; ++i) {
        if (mixed[i] != plain[i]) continue;
        ASSERT_EQ(bitsOf(mixedOut[i]), bitsOf(plainOut[i])) << i;
      }
    }
  }
}

// The tables of the large-argument path: the telling rows, and every row against
// long double.
TEST(VectorMathLevels, LargeArgumentTables) {
  const float row1[4] = {-0.00030118131f, 0.024541229f, -4.86716e-10f, 1.0f};
  const float row63[4] = {-0.00670877146f, 0.999698818f, 9.66254e-10f, 0.03125f};
  const float row0[4] = {0, 0, 0, 1}, row64[4] = {0, 1, 0, 0}, row128[4] = {0, 0, 0, -1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(sinCosTable256[1][k], row1[k]);
    EXPECT_FLOAT_EQ(sinCosTable256[63][k], row63[k]);
    EXPECT_EQ(sinCosTable256[0][k], row0[k]);
    EXPECT_EQ(sinCosTable256[64][k], row64[k]);
    EXPECT_EQ(sinCosTable256[128][k], row128[k]);
  }
  for (int j = 0; j < 256; ++j) {
    const long double a = 2 * 3.14159265358979323846264338327950288L * j / 256;
    const float* r = sinCosTable256[j];
    // S1 and C0 are the nearest floats, S2 the float nearest what S1 leaves.
    EXPECT_LE(fabsl(static_cast<long double>(r[1]) + r[2] - sinl(a)), 0x1p-48L) << j;
    EXPECT_LE(fabsl(static_cast<long double>(r[1]) - sinl(a)), 0x1p-24L * fabsl(sinl(a)) + 1e-18L) << j;
    EXPECT_LE(fabsl(static_cast<long double>(r[0]) + r[3] - cosl(a)), 0x1p-24L * std::fabs(r[0]) + 1e-18L) << j;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(cosSinTable256[j][k], sinCosTable256[(j + 64) % 256][k]) << j;
  }
  for (int e = 0; e <= 56; ++e)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(invTwoPiWindows[e][k], 0u) << e;
  const uint32_t rows[][4] = {{57, 0, 0, 1},
                              {128, 0x000000a2, 0xf9836e4e, 0x441529fc},
                              {150, 0x28be60db, 0x9391054a, 0x7f09d5f4},
                              {255, 0x9a6ee06d, 0xb14acc9e, 0x21c820ff}};
  for (const auto& row : rows)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(invTwoPiWindows[row[0]][k], row[k + 1]) << row[0];
  // Each row is the one before shifted left by a bit, with the next bit of 1/(2 pi).
  for (int e = 58; e < 256; ++e) {
    const uint32_t* p = invTwoPiWindows[e - 1];
    const uint32_t* q = invTwoPiWindows[e];
    EXPECT_EQ(q[0], p[0] << 1 | p[1] >> 31) << e;
    EXPECT_EQ(q[1], p[1] << 1 | p[2] >> 31) << e;
    EXPECT_EQ(q[2] >> 1, p[2] & 0x7fffffffu) << e;
  }
}

TEST(VectorMathLevels, CallerModesKeptAndFlagsLeftAsTheyWere) {
#if defined(__SSE2__)
  const unsigned saved = _mm_getcsr();
  const float src[] = {0.5f, INFINITY};
  float dst[2];
  // Every exception masked: the raised flags but inexact are cleared.
  _mm_setcsr(0x1F80u | 0x6000u);  // round toward zero
  EXPECT_EQ(vectorSinSse2(src, dst, 2), 19);
  EXPECT_EQ(_mm_getcsr() & ~0x20u, 0x1F80u | 0x6000u);
  // An unmasked exception: the word comes back as it was.
  _mm_setcsr(0x1F80u & ~0x80u);  // invalid operation unmasked
  EXPECT_EQ(vectorCosSse2(src, dst, 2), 19);
  EXPECT_EQ(_mm_getcsr(), 0x1F80u & ~0x80u);
  _mm_setcsr(saved);
#endif
}

}  // namespace
}  // namespace dsp
