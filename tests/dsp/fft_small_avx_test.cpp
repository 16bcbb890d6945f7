// The complex kernels of levels 4 and 5 (and the members no body selects),
// reached through the levels' kernel tables: the two load/store variants agree
// bit for bit, the 4 x 4 network's single roundings show in its impulse
// responses, the scale is one multiply of the results, and the levels differ
// only by rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/fft_levels.h"
#include "platform/processor_level.h"
#include "fft_test_support.h"

namespace dsp::test {
namespace {

// Levels 4 and 5 where the processor runs them.
std::vector<int32_t> avxLevels() {
  std::vector<int32_t> levels;
  for (int32_t level = 4; level <= platform::processorLevel().processorLevel; ++level) levels.push_back(level);
  return levels;
}

// Runs member `complexOrder` of a level's section on count floats copied from
// input into buffers starting the given bytes past a 64-byte boundary (the
// destination is the source when inPlace), and returns the result.
std::vector<float> runComplex(int32_t level, bool inverse, int32_t complexOrder, bool scaled, float factor,
                              const std::vector<float>& input, size_t sourceOffset, size_t destinationOffset,
                              bool inPlace) {
  const FftLevelKernels& kernels = fftLevelKernels(level, inverse);
  const size_t count = input.size();
  FloatBuffer source(count, sourceOffset), destination(count, destinationOffset);
  std::memcpy(source.data(), input.data(), count * sizeof(float));
  float* out = inPlace ? source.data() : destination.data();
  if (scaled) {
    kernels.complexScaled[complexOrder](source.data(), out, factor);
  } else {
    kernels.complex[complexOrder](source.data(), out);
  }
  return std::vector<float>(out, out + count);
}

std::string name(int32_t level, bool inverse, int32_t complexOrder, bool scaled) {
  return "level " + std::to_string(level) + (inverse ? " inverse" : " forward") + " complex order " +
         std::to_string(complexOrder) + (scaled ? " scaled" : "");
}

TEST(FftSmallAvx, LoadStoreVariantsAgreeBitForBit) {
  struct Placement {
    size_t source, destination;
    bool inPlace;
  };
  // Both 32-byte aligned (the 32-byte variant) against every other placement:
  // one or both off a 32-byte boundary by 4, 8 or 16 bytes, and in place.
  const Placement placements[] = {{0, 0, true},   {4, 4, false},  {8, 8, false},  {16, 16, false}, {0, 4, false},
                                  {4, 0, false},  {0, 16, false}, {16, 0, false}, {4, 4, true},    {8, 8, true},
                                  {16, 16, true}, {32, 0, false}, {32, 32, true}};
  const std::vector<int32_t> levels = avxLevels();
  if (levels.empty()) GTEST_SKIP() << "processor below level 4";
  for (int32_t level : levels) {
    for (bool inverse : {false, true}) {
      for (int32_t complexOrder = 4; complexOrder <= 6; ++complexOrder) {
        for (bool scaled : {false, true}) {
          const std::string where = name(level, inverse, complexOrder, scaled);
          const std::vector<float> input =
              randomSignal(size_t{2} << complexOrder, static_cast<uint32_t>(7 * complexOrder + level));
          const std::vector<float> want = runComplex(level, inverse, complexOrder, scaled, 0.37f, input, 0, 0, false);
          for (const Placement& p : placements) {
            const std::vector<float> got =
                runComplex(level, inverse, complexOrder, scaled, 0.37f, input, p.source, p.destination, p.inPlace);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                << where << " source +" << p.source << " destination +" << p.destination
                << (p.inPlace ? " in place" : "");
          }
        }
      }
    }
  }
}

// For an impulse at input k, each output j of the n-point network is one
// constant twiddle e^(+-2 pi i q u / n) times a power of i, so whenever the
// second-stage rotations are trivial (k a multiple of n/16: all k at 16 points,
// even k at 32, multiples of 4 at 64) the outputs are exactly the
// single-precision values nearest cos and sin of 2 pi jk/n (times the impulse,
// and times a scale of 1/2 in the scaled form).
// The single-precision value nearest a cosine or sine computed in double (whose
// zeros come out as tiny residues).
float nearest(double v) { return std::fabs(v) < 1e-12 ? 0.0f : static_cast<float>(v); }

TEST(FftSmallAvx, ImpulsesGiveTheNearestSinglePrecisionTwiddles) {
  const std::vector<int32_t> levels = avxLevels();
  if (levels.empty()) GTEST_SKIP() << "processor below level 4";
  struct Impulse {
    float re, im;
  };
  const Impulse impulses[] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}};
  int checked = 0;
  for (int32_t level : levels) {
    for (bool inverse : {false, true}) {
      for (int32_t complexOrder = 4; complexOrder <= 6; ++complexOrder) {
        const int n = 1 << complexOrder;
        for (bool scaled : {false, true}) {
          const float factor = scaled ? 0.5f : 1.0f;
          for (int k = 0; k < n; k += n / 16) {
            for (const Impulse& impulse : impulses) {
              std::vector<float> input(2 * static_cast<size_t>(n), 0.0f);
              input[2 * k] = impulse.re;
              input[2 * k + 1] = impulse.im;
              for (size_t offset : {size_t{0}, size_t{4}}) {
                const std::vector<float> got =
                    runComplex(level, inverse, complexOrder, scaled, factor, input, offset, offset, false);
                for (int j = 0; j < n; ++j) {
                  const double angle = 2.0 * M_PI * static_cast<double>((j * k) % n) / n;
                  const float c = nearest(std::cos(angle));
                  const float s = nearest(inverse ? std::sin(angle) : -std::sin(angle));
                  // (re + i im)(c + i s), exact with one of re, im zero and the other +-1.
                  const float wantRe = factor * (impulse.re * c - impulse.im * s);
                  const float wantIm = factor * (impulse.re * s + impulse.im * c);
                  ASSERT_EQ(got[2 * j], wantRe) << name(level, inverse, complexOrder, scaled) << " impulse at " << k
                                                << " output " << j << " offset " << offset;
                  ASSERT_EQ(got[2 * j + 1], wantIm) << name(level, inverse, complexOrder, scaled) << " impulse at " << k
                                                    << " output " << j << " offset " << offset;
                  ++checked;
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// The scaled complex members multiply the unscaled results once: equal to the
// single-precision product of each unscaled output and the factor, bit for bit.
TEST(FftSmallAvx, ScaledComplexMembersAreTheUnscaledResultsTimesTheFactor) {
  const std::vector<int32_t> levels = avxLevels();
  if (levels.empty()) GTEST_SKIP() << "processor below level 4";
  for (int32_t level : levels) {
    for (bool inverse : {false, true}) {
      for (int32_t complexOrder = 0; complexOrder <= 6; ++complexOrder) {
        const std::vector<float> input =
            randomSignal(size_t{2} << complexOrder, static_cast<uint32_t>(31 * complexOrder + level));
        for (size_t offset : {size_t{0}, size_t{4}}) {
          const std::vector<float> plain =
              runComplex(level, inverse, complexOrder, false, 1.0f, input, offset, offset, false);
          for (float factor : {1.0f, 0.3f, 1.0f / 64.0f, -2.5f}) {
            const std::vector<float> got =
                runComplex(level, inverse, complexOrder, true, factor, input, offset, offset, true);
            for (size_t i = 0; i < plain.size(); ++i) {
              ASSERT_EQ(bitsOf(got[i]), bitsOf(plain[i] * factor))
                  << name(level, inverse, complexOrder, true) << " factor " << factor << " offset " << offset
                  << " float " << i;
            }
          }
        }
      }
    }
  }
}

// Level 5 fuses products that level 4 rounds twice; otherwise the two are the
// same network, so their outputs differ by a few roundings at most.
TEST(FftSmallAvx, LevelsFourAndFiveDifferOnlyByRounding) {
  if (platform::processorLevel().processorLevel < 5) GTEST_SKIP() << "processor below level 5";
  for (bool inverse : {false, true}) {
    for (bool complex : {false, true}) {
      for (int32_t order = 0; order <= (complex ? 6 : 5); ++order) {
        const size_t count = (complex ? 2 : 1) * (size_t{1} << order);
        const std::vector<float> input = randomSignal(count, static_cast<uint32_t>(53 * order + complex));
        std::vector<double> four(count);
        std::vector<float> five(count);
        FloatBuffer a(count, 0), b(count, 0);
        const FftScaledKernel k4 =
            complex ? fftLevelKernels(4, inverse).complexScaled[order] : fftLevelKernels(4, inverse).realScaled[order];
        const FftScaledKernel k5 =
            complex ? fftLevelKernels(5, inverse).complexScaled[order] : fftLevelKernels(5, inverse).realScaled[order];
        k4(input.data(), a.data(), 0.25f);
        k5(input.data(), b.data(), 0.25f);
        for (size_t i = 0; i < count; ++i) four[i] = a.data()[i];
        EXPECT_LE(relativeError(b.data(), four), 1e-6)
            << (inverse ? "inverse " : "forward ") << (complex ? "complex order " : "real order ") << order;
      }
    }
  }
}

}  // namespace
}  // namespace dsp::test
