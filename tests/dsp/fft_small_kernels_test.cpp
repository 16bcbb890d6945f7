// Every small kernel of levels 0 to 5, called directly from its level's table,
// the members the bodies never select included: the transform of its kind and
// size within single-precision rounding, in place and out of place, on buffers
// 32-byte aligned and 4 bytes past.
#include <gtest/gtest.h>

#include <string>

#include "dsp/fft_levels.h"
#include "platform/processor_level.h"
#include "fft_test_support.h"

namespace dsp::test {
namespace {

constexpr double kBound = 4e-6;

// Reference of one member: real kernels forward to the perm layout or back from
// the kernel layout, complex kernels by the sign of their direction.
std::vector<double> reference(bool inverse, bool complex, int32_t order, const std::vector<float>& in) {
  const size_t n = size_t{1} << order;
  if (complex) {
    std::vector<Cd> a(n);
    for (size_t k = 0; k < n; ++k) a[k] = Cd(in[2 * k], in[2 * k + 1]);
    referenceComplexFft(a, inverse ? +1 : -1);
    std::vector<double> out(2 * n);
    for (size_t k = 0; k < n; ++k) {
      out[2 * k] = a[k].real();
      out[2 * k + 1] = a[k].imag();
    }
    return out;
  }
  if (!inverse) {
    std::vector<double> packed = referenceForward(in.data(), order);
    std::vector<double> perm(n);
    perm[0] = packed[0];
    if (n > 1) perm[1] = packed[n];
    for (size_t i = 2; i < n; ++i) perm[i] = packed[i];
    return perm;
  }
  std::vector<float> packed(n + 2, 0.0f);
  packed[0] = in[0];
  if (n > 1) packed[n] = in[1];
  for (size_t i = 2; i < n; ++i) packed[i] = in[i];
  return referenceInverse(packed.data(), order);
}

TEST(FftSmallKernels, EveryMemberOfEveryLevelIsItsTransform) {
  const int32_t top = platform::processorLevel().processorLevel;
  int checked = 0;
  for (int32_t level = 0; level <= top; ++level) {
    for (bool inverse : {false, true}) {
      const FftLevelKernels& kernels = fftLevelKernels(level, inverse);
      for (bool complex : {false, true}) {
        for (int32_t order = 0; order <= (complex ? 6 : 5); ++order) {
          for (bool scaled : {false, true}) {
            const FftScaledKernel scaledKernel = complex ? kernels.complexScaled[order] : kernels.realScaled[order];
            const FftKernel plainKernel = complex ? kernels.complex[order] : kernels.real[order];
            // Level 0's medium path starts at complex order 6, levels 1 to 3's too.
            if (complex && order == 6 && level <= 3) {
              EXPECT_EQ(scaledKernel, nullptr);
              EXPECT_EQ(plainKernel, nullptr);
              continue;
            }
            const size_t count = (complex ? 2 : 1) * (size_t{1} << order);
            const std::vector<float> input = randomSignal(count, static_cast<uint32_t>(100 * order + level));
            const float factor = scaled ? 0.3f : 1.0f;
            const std::vector<double> want = reference(inverse, complex, order, input);
            for (size_t offset : {size_t{0}, size_t{4}}) {
              for (bool inPlace : {false, true}) {
                const std::string where = "level " + std::to_string(level) + (inverse ? " inverse " : " forward ") +
                                          (complex ? "complex order " : "real order ") + std::to_string(order) +
                                          (scaled ? " scaled" : "") + " offset " + std::to_string(offset) +
                                          (inPlace ? " in place" : "");
                ASSERT_NE(scaled ? reinterpret_cast<void*>(scaledKernel) : reinterpret_cast<void*>(plainKernel),
                          nullptr)
                    << where;
                FloatBuffer source(count, offset), destination(count, offset);
                std::memcpy(source.data(), input.data(), count * sizeof(float));
                float* out = inPlace ? source.data() : destination.data();
                if (scaled) {
                  scaledKernel(source.data(), out, factor);
                } else {
                  plainKernel(source.data(), out);
                }
                EXPECT_LE(relativeError(out, want, factor), kBound) << where;
                if (!inPlace) {
                  EXPECT_EQ(std::memcmp(source.data(), input.data(), count * sizeof(float)), 0)
                      << where << ": the source changed";
                }
                ++checked;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// Level 0's table is the generic blocks, member for member, whatever level the process runs at.
TEST(FftSmallKernels, LevelZeroTableHoldsTheGenericKernels) {
  for (bool inverse : {false, true}) {
    const FftLevelKernels& kernels = fftLevelKernels(0, inverse);
    const FftKernelBlock& generic = inverse ? inverseKernelsGeneric : forwardKernelsGeneric;
    for (int i = 0; i < kKernelOrders; ++i) {
      EXPECT_EQ(kernels.realScaled[i], generic.realScaled[i]) << i;
      EXPECT_EQ(kernels.real[i], generic.real[i]) << i;
      EXPECT_EQ(kernels.complexScaled[i], generic.complexScaled[i]) << i;
      EXPECT_EQ(kernels.complex[i], generic.complex[i]) << i;
    }
    EXPECT_EQ(kernels.complexScaled[6], nullptr);
    EXPECT_EQ(kernels.complex[6], nullptr);
  }
}

}  // namespace
}  // namespace dsp::test
