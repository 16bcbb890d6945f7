// The small kernels of code levels 1 to 3, reached through their levels' kernel
// tables: one single-precision arithmetic at the three levels and at any
// alignment, the worked forms of the smallest members bit for bit, and the
// constants of the 16- and 32-point complex kernels where no product rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/fft_levels.h"
#include "platform/processor_level.h"
#include "fft_test_support.h"

namespace dsp::test {
namespace {

// Levels 1 to 3 that this processor runs.
std::vector<int32_t> sseLevels() {
  std::vector<int32_t> levels;
  for (int32_t level = 1; level <= std::min(3, platform::processorLevel().processorLevel); ++level) {
    levels.push_back(level);
  }
  return levels;
}

// One member of a level's kernel table.
struct Member {
  bool inverse, complex;
  int32_t order;  // real order, or complex order for the complex kernels
  bool scaled;
  size_t floats() const { return (complex ? size_t{2} : size_t{1}) << order; }
  std::string name() const {
    return std::string(inverse ? "inverse " : "forward ") + (complex ? "complex order " : "real order ") +
           std::to_string(order) + (scaled ? " scaled" : "");
  }
  void run(int32_t level, const float* source, float* destination, float factor) const {
    const FftLevelKernels& k = fftLevelKernels(level, inverse);
    if (scaled) {
      (complex ? k.complexScaled[order] : k.realScaled[order])(source, destination, factor);
    } else {
      (complex ? k.complex[order] : k.real[order])(source, destination);
    }
  }
};

// Every member levels 1 to 3 hold: real orders 0 to 5, complex orders 0 to 5.
std::vector<Member> everyMember() {
  std::vector<Member> members;
  for (bool inverse : {false, true}) {
    for (bool complex : {false, true}) {
      for (int32_t order = 0; order <= 5; ++order) {
        for (bool scaled : {false, true}) members.push_back({inverse, complex, order, scaled});
      }
    }
  }
  return members;
}

// Values over a wide range of magnitudes, so that sums and products round
// differently in another order or precision.
std::vector<float> wideSignal(size_t count, uint32_t seed) {
  std::vector<float> v = randomSignal(count, seed);
  const std::vector<float> e = randomSignal(count, seed + 1000);
  for (size_t i = 0; i < count; ++i) v[i] = std::ldexp(v[i], static_cast<int>(e[i] * 12.0f));
  return v;
}

// The member's output for the input, out of place (or in place), at the offsets.
std::vector<float> outputOf(const Member& m, int32_t level, const std::vector<float>& input, float factor,
                            size_t sourceOffset = 0, size_t destinationOffset = 0, bool inPlace = false) {
  const size_t n = m.floats();
  FloatBuffer source(n, sourceOffset), destination(n, destinationOffset);
  std::copy(input.begin(), input.end(), source.data());
  float* out = inPlace ? source.data() : destination.data();
  m.run(level, source.data(), out, factor);
  return std::vector<float>(out, out + n);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(FftSmallSse, LevelsOneToThreeGiveTheSameBitsForEveryMember) {
  if (platform::processorLevel().processorLevel < 2) GTEST_SKIP() << "processor below level 2";
  for (const Member& m : everyMember()) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      const std::vector<float> input = wideSignal(m.floats(), 40 * seed + static_cast<uint32_t>(m.order));
      const std::vector<float> level1 = outputOf(m, 1, input, 0.3f);
      for (int32_t level : sseLevels()) {
        EXPECT_TRUE(sameBits(outputOf(m, level, input, 0.3f), level1))
            << "level " << level << " " << m.name() << " seed " << seed;
      }
    }
  }
}

// Aligned and unaligned variants, in and out of place: the bits of the aligned
// out-of-place call. Offsets in bytes past a 64-byte boundary.
TEST(FftSmallSse, EveryMemberGivesTheSameBitsAtAnyAlignmentInAndOutOfPlace) {
  struct Placement {
    size_t source, destination;
    bool inPlace;
  };
  const Placement placements[] = {{16, 32, false}, {8, 8, false}, {4, 4, false}, {0, 8, false}, {8, 0, false},
                                  {12, 4, false},  {0, 0, true},  {8, 8, true},  {4, 4, true},  {16, 16, true}};
  for (int32_t level : sseLevels()) {
    for (const Member& m : everyMember()) {
      const std::vector<float> input = wideSignal(m.floats(), 300 + static_cast<uint32_t>(m.order));
      const std::vector<float> want = outputOf(m, level, input, 0.3f);
      for (const Placement& p : placements) {
        EXPECT_TRUE(sameBits(outputOf(m, level, input, 0.3f, p.source, p.destination, p.inPlace), want))
            << "level " << level << " " << m.name() << " source +" << p.source << " destination +" << p.destination
            << (p.inPlace ? " in place" : "");
      }
    }
  }
}

// Every value is multiplied once by the scale: a power of two commutes with
// every rounding, so the scaled result is the unscaled one times it exactly
// (and a factor of 1 changes nothing).
TEST(FftSmallSse, ScaledMembersMultiplyEveryValueOnce) {
  for (int32_t level : sseLevels()) {
    for (const Member& m : everyMember()) {
      if (!m.scaled) continue;
      const Member plain{m.inverse, m.complex, m.order, false};
      const std::vector<float> input = randomSignal(m.floats(), 900 + static_cast<uint32_t>(m.order));
      const std::vector<float> unscaled = outputOf(plain, level, input, 1.0f);
      for (float factor : {1.0f, 0.25f, 0x1p-5f, 8.0f}) {
        std::vector<float> want = unscaled;
        for (float& v : want) v *= factor;
        EXPECT_TRUE(sameBits(outputOf(m, level, input, factor), want))
            << "level " << level << " " << m.name() << " factor " << factor;
      }
    }
  }
}

// The worked forms of the direct real kernels of orders 0 to 3 in single
// precision, the scale on the first-stage sums and differences, in the perm
// layout; and the two-point complex kernel.
TEST(FftSmallSse, ForwardWorkedFormsBitForBit) {
  for (int32_t level : sseLevels()) {
    for (bool scaled : {false, true}) {
      const float s = 0.3f;
      const auto f = [&](float v) { return scaled ? v * s : v; };
      for (uint32_t seed = 1; seed <= 30; ++seed) {
        for (int32_t order = 0; order <= 3; ++order) {
          SCOPED_TRACE(testing::Message()
                       << "level " << level << " order " << order << " scaled " << scaled << " seed " << seed);
          const std::vector<float> x = wideSignal(size_t{1} << order, 50 * seed + static_cast<uint32_t>(order));
          std::vector<float> want;
          if (order == 0) {
            want = {f(x[0])};
          } else if (order == 1) {
            want = {f(x[0] + x[1]), f(x[0] - x[1])};
          } else if (order == 2) {
            const float a = f(x[0] + x[2]), b = f(x[1] + x[3]);
            want = {a + b, a - b, f(x[0] - x[2]), f(x[3] - x[1])};
          } else {
            const float c = 0.70710677f;
            const float u = f(x[0] - x[4]), v = f(x[1] - x[5]), w = f(x[3] - x[7]), l = f(x[2] - x[6]);
            const float S0 = f(x[0] + x[4]), S1 = f(x[1] + x[5]), S2 = f(x[2] + x[6]), S3 = f(x[3] + x[7]);
            const float a = S0 + S2, b = S1 + S3;
            want = {a + b,   a - b,   u + c * (v - w), -(c * (v + w)) - l,
                    S0 - S2, S3 - S1, u - c * (v - w), -(c * (v + w)) + l};
          }
          const Member m{false, false, order, scaled};
          EXPECT_TRUE(sameBits(outputOf(m, level, x, s), want));
        }
        const std::vector<float> z = wideSignal(4, 70 * seed);
        const std::vector<float> two = {f(z[0] + z[2]), f(z[1] + z[3]), f(z[0] - z[2]), f(z[1] - z[3])};
        for (bool inverse : {false, true}) {
          EXPECT_TRUE(sameBits(outputOf({inverse, true, 1, scaled}, level, z, s), two))
              << "level " << level << " two points, seed " << seed;
        }
      }
    }
    // The small cases of the generic level's kernels hold here too.
    EXPECT_TRUE(sameBits(outputOf({false, false, 0, true}, level, {3.0f}, 0.5f), {1.5f}));
    EXPECT_TRUE(sameBits(outputOf({false, false, 0, false}, level, {3.0f}, 0.5f), {3.0f}));
    EXPECT_TRUE(sameBits(outputOf({false, false, 2, false}, level, {1, 0, 0, 0}, 1.0f), {1, 1, 1, 0}));
    EXPECT_TRUE(sameBits(outputOf({false, false, 2, false}, level, {0, 1, 0, 0}, 1.0f), {1, -1, 0, -1}));
  }
}

// The inverse kernels of 1, 2 and 4 points bit for bit: s X0; s(X0 + X1),
// s(X0 - X1); and the 4-point form x0 = s(X0 + X2) + 2s Re X1, x2 = s(X0 + X2) -
// 2s Re X1, x1 = s(X0 - X2) - 2s Im X1, x3 = s(X0 - X2) + 2s Im X1.
TEST(FftSmallSse, InverseWorkedFormsBitForBit) {
  for (int32_t level : sseLevels()) {
    for (bool scaled : {false, true}) {
      const float s = 0.3f;
      const auto f = [&](float v) { return scaled ? v * s : v; };
      for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(testing::Message() << "level " << level << " scaled " << scaled << " seed " << seed);
        const std::vector<float> X = wideSignal(4, 90 * seed);
        EXPECT_TRUE(sameBits(outputOf({true, false, 0, scaled}, level, {X[0]}, s), {f(X[0])}));
        EXPECT_TRUE(
            sameBits(outputOf({true, false, 1, scaled}, level, {X[0], X[1]}, s), {f(X[0] + X[1]), f(X[0] - X[1])}));
        const float e = f(X[0] + X[1]), d = f(X[0] - X[1]), p = f(X[2] + X[2]), q = f(X[3] + X[3]);
        EXPECT_TRUE(sameBits(outputOf({true, false, 2, scaled}, level, X, s), {e + p, d - q, e - p, d + q}));
      }
      // X0 = 1, X2 = 0, Re X1 = 0, Im X1 = 1: s (1, -1, 1, 3).
      EXPECT_TRUE(sameBits(outputOf({true, false, 2, scaled}, level, {1, 0, 0, 1}, s), {f(1), f(-1), f(1), f(3)}));
    }
  }
}

// An impulse at z[1] gives X[k] = W^k (forward, W = e^(-2 pi i/M)) or its
// conjugate (inverse). At 16 points no product rounds, so every bin is one of
// the single-precision constants; at 32 points the even bins (W16^k) and bins
// 1, 9, 17 and 25 are. sqrt(1/2) is the nearest float here, 0x3F3504F3.
TEST(FftSmallSse, ComplexKernelConstantsFromAnImpulse) {
  const float c = 0.70710677f, C8 = 0.9238795f, S8 = 0.38268343f, C16 = 0.98078525f, S16 = 0.19509032f;
  ASSERT_EQ(bitsOf(c), 0x3F3504F3u);
  // cos and sin of k pi/8, k = 0..7 (the other half by symmetry).
  const float cos8[8] = {1, C8, c, S8, 0, -S8, -c, -C8};
  const float sin8[8] = {0, S8, c, C8, 1, C8, c, S8};
  const auto root16 = [&](int k, bool inverse) {
    const float sign = k < 8 ? 1.0f : -1.0f;
    const float re = sign * cos8[k % 8], im = sign * sin8[k % 8];
    return std::complex<float>(re, inverse ? im : -im);
  };
  for (int32_t level : sseLevels()) {
    for (bool inverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "level " << level << (inverse ? " inverse" : " forward"));
      std::vector<float> impulse16(32, 0.0f), impulse32(64, 0.0f);
      impulse16[2] = 1.0f;
      impulse32[2] = 1.0f;
      const std::vector<float> X16 = outputOf({inverse, true, 4, false}, level, impulse16, 1.0f);
      for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(X16[2 * k], root16(k, inverse).real()) << "16 points, bin " << k;
        EXPECT_EQ(X16[2 * k + 1], root16(k, inverse).imag()) << "16 points, bin " << k;
      }
      const std::vector<float> X32 = outputOf({inverse, true, 5, false}, level, impulse32, 1.0f);
      for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(X32[4 * k], root16(k, inverse).real()) << "32 points, bin " << 2 * k;
        EXPECT_EQ(X32[4 * k + 1], root16(k, inverse).imag()) << "32 points, bin " << 2 * k;
      }
      const float sign = inverse ? 1.0f : -1.0f;  // of the imaginary parts
      const std::pair<int, std::complex<float>> odd[] = {
          {1, {C16, sign * S16}}, {9, {-S16, sign * C16}}, {17, {-C16, -sign * S16}}, {25, {S16, -sign * C16}}};
      for (const auto& [bin, w] : odd) {
        EXPECT_EQ(X32[2 * bin], w.real()) << "32 points, bin " << bin;
        EXPECT_EQ(X32[2 * bin + 1], w.imag()) << "32 points, bin " << bin;
      }
    }
  }
}

// M equal values v with the scale 1/M give v in bin 0 and zeros elsewhere,
// exactly (every sum doubles, every difference is zero).
TEST(FftSmallSse, EqualValuesScaledByOneOverMGiveThemBackInBinZero) {
  for (int32_t level : sseLevels()) {
    for (bool inverse : {false, true}) {
      for (int32_t order = 0; order <= 5; ++order) {
        const size_t M = size_t{1} << order;
        std::vector<float> z(2 * M);
        for (size_t k = 0; k < M; ++k) z[2 * k] = 0.75f, z[2 * k + 1] = -1.5f;
        const std::vector<float> X = outputOf({inverse, true, order, true}, level, z, 1.0f / static_cast<float>(M));
        std::vector<float> want(2 * M, 0.0f);
        want[0] = 0.75f;
        want[1] = -1.5f;
        EXPECT_EQ(X, want) << "level " << level << (inverse ? " inverse" : " forward") << " complex order " << order;
      }
    }
  }
}

}  // namespace
}  // namespace dsp::test
