// The complex kernels of levels 1 to 3 (medium transforms, level 1's pass
// kernel, the block kernels of levels 2 and 3) and the bit-reversal kernels,
// called directly: against a double-precision transform, against each other
// and in their layouts and alignments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/fft_generic.h"
#include "dsp/fft_levels.h"
#include "dsp/trig_tables.h"
#include "fft_test_support.h"
#include "platform/processor_level.h"

namespace dsp {
namespace {

using test::Cd;
using test::FloatBuffer;

int32_t log2Of(int64_t n) {
  int32_t e = 0;
  while ((int64_t{1} << e) < n) ++e;
  return e;
}

// rev_bits(i): the lowest bits of i in reverse order.
int64_t reversed(int64_t i, int32_t bits) {
  int64_t r = 0;
  for (int32_t b = 0; b < bits; ++b) r = (r << 1) | ((i >> b) & 1);
  return r;
}

// The bit-reversal and twiddle tables of one level for n complex values, built
// as the level's specification builds them (sine table of the real order above 10).
struct KernelTables {
  std::vector<float> storage;
  const int32_t* bitReversal = nullptr;
  const float* twiddles = nullptr;
  KernelTables(int32_t level, int64_t n) : storage(static_cast<size_t>(8 * n + 4 * n + 1024)) {
    const int32_t e = log2Of(n);
    auto* base = reinterpret_cast<uint8_t*>(align64(storage.data()));
    uint8_t* twiddleAt = buildBitReverseTableLevel(e, base);
    bitReversal = reinterpret_cast<const int32_t*>(base);
    twiddles = reinterpret_cast<const float*>(twiddleAt);
    const int32_t order = e + 1;
    if (order <= 10) {
      buildTwiddlesLevel(level, e, quarterSine1024, 10, twiddleAt);
    } else {
      sine.resize(static_cast<size_t>((int64_t{1} << order) / 4 + 64));
      buildSineTableLevel(level, order, sine.data());
      buildTwiddlesLevel(level, e, sine.data(), order, twiddleAt);
    }
  }
  std::vector<float> sine;
};

std::vector<float> randomComplex(int64_t n, uint32_t seed) {
  return test::randomSignal(static_cast<size_t>(2 * n), seed);
}

std::vector<Cd> reference(const float* x, int64_t n, int sign) {
  std::vector<Cd> a(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) a[static_cast<size_t>(k)] = Cd(x[2 * k], x[2 * k + 1]);
  test::referenceComplexFft(a, sign);
  return a;
}

// Largest error relative to the largest magnitude of the reference.
double relativeError(const float* got, const std::vector<Cd>& want) {
  double peak = 0.0, error = 0.0;
  for (size_t k = 0; k < want.size(); ++k) {
    peak = std::max(peak, std::abs(want[k]));
    error = std::max(error, std::abs(Cd(got[2 * k], got[2 * k + 1]) - want[k]));
  }
  return error / peak;
}

struct MediumKernel {
  int32_t level;
  FftMediumKernel forward, inverse;
};
const MediumKernel kMediumKernels[] = {
    {1, fftMediumForwardSse2, fftMediumInverseSse2},
    {2, fftMediumForwardSsse3, fftMediumInverseSsse3},
    {3, fftMediumForwardSse42, fftMediumInverseSse42},
};

bool runsLevel(int32_t level) { return platform::processorLevel().processorLevel >= level; }

// Every size from 8 to 32,768 values (level 1's forms a, b and c, levels 2 and
// 3 with and without blocking, both walks of their first pass), forward and
// inverse, against the double-precision transform; in place equals out of
// place byte for byte, and so do sources and destinations off the 16-byte boundary.
TEST(FftMediumKernels, AgreeWithDoublePrecisionInPlaceAndOffTheBoundary) {
  for (const MediumKernel& kernel : kMediumKernels) {
    if (!runsLevel(kernel.level)) continue;
    for (int64_t n = 8; n <= 32768; n *= 2) {
      const KernelTables tables(kernel.level, n);
      const std::vector<float> x = randomComplex(n, static_cast<uint32_t>(100 + n));
      for (const bool inverse : {false, true}) {
        SCOPED_TRACE(testing::Message() << "level " << kernel.level << " n " << n
                                        << (inverse ? " inverse" : " forward"));
        const FftMediumKernel run = inverse ? kernel.inverse : kernel.forward;
        const std::vector<Cd> want = reference(x.data(), n, inverse ? 1 : -1);
        FloatBuffer src(2 * n, 0), dst(2 * n, 0), work(2 * n, 0), inPlace(2 * n, 0);
        std::memcpy(src.data(), x.data(), 8 * n);
        run(src.data(), dst.data(), static_cast<int32_t>(n), tables.twiddles, tables.bitReversal, work.data());
        EXPECT_LT(relativeError(dst.data(), want), 1e-6 * log2Of(n));
        std::memcpy(inPlace.data(), x.data(), 8 * n);
        run(inPlace.data(), inPlace.data(), static_cast<int32_t>(n), tables.twiddles, tables.bitReversal, work.data());
        EXPECT_EQ(std::memcmp(inPlace.data(), dst.data(), 8 * n), 0) << "in place differs";
        EXPECT_EQ(std::memcmp(src.data(), x.data(), 8 * n), 0) << "source changed";
        FloatBuffer offSrc(2 * n, 8), offDst(2 * n, 8);
        std::memcpy(offSrc.data(), x.data(), 8 * n);
        run(offSrc.data(), offDst.data(), static_cast<int32_t>(n), tables.twiddles, tables.bitReversal, work.data());
        EXPECT_EQ(std::memcmp(offDst.data(), dst.data(), 8 * n), 0) << "8 bytes off the boundary differs";
      }
    }
  }
}

// An impulse at j gives e^(-+2 pi i j k / n) in every bin; the inverse of the
// forward result is n times the input.
TEST(FftMediumKernels, ImpulsesAndRoundTrip) {
  for (const MediumKernel& kernel : kMediumKernels) {
    if (!runsLevel(kernel.level)) continue;
    for (int64_t n : {8, 16, 32, 64, 2048, 4096, 8192}) {
      const KernelTables tables(kernel.level, n);
      FloatBuffer src(2 * n, 0), dst(2 * n, 0), work(2 * n, 0);
      for (int64_t j : {int64_t{1}, n / 2 + 3, n - 1}) {
        for (const bool inverse : {false, true}) {
          SCOPED_TRACE(testing::Message() << "level " << kernel.level << " n " << n << " j " << j);
          std::memset(src.data(), 0, 8 * n);
          src.data()[2 * j] = 1.0f;
          (inverse ? kernel.inverse : kernel.forward)(src.data(), dst.data(), static_cast<int32_t>(n), tables.twiddles,
                                                      tables.bitReversal, work.data());
          double error = 0.0;
          for (int64_t k = 0; k < n; ++k) {
            const double a = (inverse ? 2.0 : -2.0) * M_PI * static_cast<double>((j * k) % n) / static_cast<double>(n);
            error = std::max(error, std::abs(Cd(dst.data()[2 * k], dst.data()[2 * k + 1]) - std::polar(1.0, a)));
          }
          EXPECT_LT(error, 2e-6 * log2Of(n));
        }
      }
      const std::vector<float> x = randomComplex(n, static_cast<uint32_t>(n));
      std::memcpy(src.data(), x.data(), 8 * n);
      kernel.forward(src.data(), dst.data(), static_cast<int32_t>(n), tables.twiddles, tables.bitReversal, work.data());
      kernel.inverse(dst.data(), dst.data(), static_cast<int32_t>(n), tables.twiddles, tables.bitReversal, work.data());
      double error = 0.0;
      for (int64_t i = 0; i < 2 * n; ++i)
        error = std::max(error, static_cast<double>(std::abs(dst.data()[i] / static_cast<float>(n) - x[i])));
      EXPECT_LT(error, 1e-6 * log2Of(n)) << "level " << kernel.level << " n " << n;
    }
  }
}

// Out of place into a 16-byte aligned destination the destination is the work
// area; n = 8 (and the level-1 inverse of 16) never touch the work area at all.
TEST(FftMediumKernels, WorkAreaUntouchedWhereTheDestinationServes) {
  for (const MediumKernel& kernel : kMediumKernels) {
    if (!runsLevel(kernel.level)) continue;
    for (int64_t n : {8, 16, 64, 4096}) {
      const KernelTables tables(kernel.level, n);
      const std::vector<float> x = randomComplex(n, 9);
      FloatBuffer src(2 * n, 0), dst(2 * n, 0), work(2 * n, 0);
      std::memcpy(src.data(), x.data(), 8 * n);
      for (int64_t i = 0; i < 2 * n; ++i) work.data()[i] = std::numeric_limits<float>::quiet_NaN();
      kernel.forward(src.data(), dst.data(), static_cast<int32_t>(n), tables.twiddles, tables.bitReversal, work.data());
      kernel.inverse(src.data(), dst.data(), static_cast<int32_t>(n), tables.twiddles, tables.bitReversal, work.data());
      for (int64_t i = 0; i < 2 * n; ++i)
        ASSERT_TRUE(std::isnan(work.data()[i])) << "level " << kernel.level << " n " << n;
    }
    // In place only the sizes computed without the work area leave it alone.
    for (int64_t n : {8}) {
      const KernelTables tables(kernel.level, n);
      FloatBuffer data(2 * n, 0);
      const std::vector<float> x = randomComplex(n, 10);
      std::memcpy(data.data(), x.data(), 8 * n);
      kernel.forward(data.data(), data.data(), static_cast<int32_t>(n), nullptr, nullptr, nullptr);
      EXPECT_LT(relativeError(data.data(), reference(x.data(), n, -1)), 1e-6);
    }
  }
}

struct BlockKernel {
  int32_t level;
  FftBlockKernel forward, inverse;
  FftMediumKernel mediumForward, mediumInverse;
};
const BlockKernel kBlockKernels[] = {
    {1, radix4PassesSse2, radix4PassesInverseSse2, fftMediumForwardSse2, fftMediumInverseSse2},
    {2, largeBlockForwardSsse3, largeBlockInverseSsse3, fftMediumForwardSsse3, fftMediumInverseSsse3},
    {3, largeBlockForwardSse42, largeBlockInverseSse42, fftMediumForwardSse42, fftMediumInverseSse42},
};

// The kernels for bit-reversed data give the medium kernel's values bit for bit:
// interleaved with layout 1, split by four with any other value (value 4b + t at
// floats 8b + t and 8b + 4 + t); data 8 bytes off the boundary go through the
// work area to the same result.
TEST(FftBlockKernels, EqualTheMediumKernelOnBitReversedData) {
  for (const BlockKernel& kernel : kBlockKernels) {
    if (!runsLevel(kernel.level)) continue;
    for (int64_t n = 32; n <= 32768; n *= 2) {
      const KernelTables tables(kernel.level, n);
      const int32_t e = log2Of(n);
      const std::vector<float> x = randomComplex(n, static_cast<uint32_t>(300 + n));
      std::vector<float> permuted(static_cast<size_t>(2 * n));
      for (int64_t p = 0; p < n; ++p) {
        permuted[2 * p] = x[2 * reversed(p, e)];
        permuted[2 * p + 1] = x[2 * reversed(p, e) + 1];
      }
      for (const bool inverse : {false, true}) {
        SCOPED_TRACE(testing::Message() << "level " << kernel.level << " n " << n
                                        << (inverse ? " inverse" : " forward"));
        FloatBuffer want(2 * n, 0), work(2 * n, 0);
        (inverse ? kernel.mediumInverse : kernel.mediumForward)(x.data(), want.data(), static_cast<int32_t>(n),
                                                                tables.twiddles, tables.bitReversal, work.data());
        const FftBlockKernel run = inverse ? kernel.inverse : kernel.forward;
        for (const size_t offset : {size_t{0}, size_t{8}}) {
          FloatBuffer data(2 * n, offset);
          std::memcpy(data.data(), permuted.data(), 8 * n);
          run(data.data(), static_cast<int32_t>(n), tables.twiddles, work.data(), 1);
          EXPECT_EQ(std::memcmp(data.data(), want.data(), 8 * n), 0) << "interleaved, offset " << offset;
          std::memcpy(data.data(), permuted.data(), 8 * n);
          run(data.data(), static_cast<int32_t>(n), tables.twiddles, work.data(), offset == 0 ? 0 : 2);
          bool same = true;
          for (int64_t v = 0; v < n && same; ++v) {
            const int64_t at = 8 * (v / 4) + v % 4;
            same = data.data()[at] == want.data()[2 * v] && data.data()[at + 4] == want.data()[2 * v + 1];
          }
          EXPECT_TRUE(same) << "split by four, offset " << offset;
        }
      }
    }
  }
}

// A bit-reversed impulse gives e^(-2 pi i j k / n) in every bin.
TEST(FftBlockKernels, BitReversedImpulse) {
  for (const BlockKernel& kernel : kBlockKernels) {
    if (!runsLevel(kernel.level)) continue;
    for (int64_t n : {32, 64, 4096, 8192}) {
      const KernelTables tables(kernel.level, n);
      FloatBuffer data(2 * n, 0), work(2 * n, 0);
      const int64_t j = n / 4 + 5;
      std::memset(data.data(), 0, 8 * n);
      data.data()[2 * reversed(j, log2Of(n))] = 1.0f;
      kernel.forward(data.data(), static_cast<int32_t>(n), tables.twiddles, work.data(), 1);
      double error = 0.0;
      for (int64_t k = 0; k < n; ++k) {
        const double a = -2.0 * M_PI * static_cast<double>((j * k) % n) / static_cast<double>(n);
        error = std::max(error, std::abs(Cd(data.data()[2 * k], data.data()[2 * k + 1]) - std::polar(1.0, a)));
      }
      EXPECT_LT(error, 2e-6 * log2Of(n)) << "level " << kernel.level << " n " << n;
    }
  }
}

// The bit-reversal kernels: position i holds element rev(i), in place and copying,
// at 16-byte boundaries and 4 and 8 bytes off them, for the sizes where the copy walks
// the source (up to 32,768) and the destination (above); twice restores the input.
TEST(FftBitReverseKernels, PermuteByTheReversedIndex) {
  for (int64_t n : {16, 32, 64, 1024, 32768, 65536}) {
    const int32_t m = log2Of(n);
    std::vector<float> storage(static_cast<size_t>(n + 64));
    buildBitReverseTableLevel(m, reinterpret_cast<uint8_t*>(align64(storage.data())));
    const auto* table = reinterpret_cast<const int32_t*>(align64(storage.data()));
    const std::vector<float> x = randomComplex(n, static_cast<uint32_t>(n));
    for (const size_t offset : {size_t{0}, size_t{4}, size_t{8}}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset);
      FloatBuffer data(2 * n, offset), copy(2 * n, offset);
      std::memcpy(data.data(), x.data(), 8 * n);
      bitReverseCopyKernel(data.data(), copy.data(), static_cast<int32_t>(n), table);
      EXPECT_EQ(std::memcmp(data.data(), x.data(), 8 * n), 0) << "source changed";
      bitReverseInPlaceKernel(data.data(), static_cast<int32_t>(n), table);
      bool right = true;
      for (int64_t i = 0; i < n && right; ++i) {
        const int64_t r = reversed(i, m);
        right = data.data()[2 * i] == x[2 * r] && data.data()[2 * i + 1] == x[2 * r + 1];
      }
      EXPECT_TRUE(right);
      EXPECT_EQ(std::memcmp(copy.data(), data.data(), 8 * n), 0) << "copy differs";
      bitReverseInPlaceKernel(data.data(), static_cast<int32_t>(n), table);
      EXPECT_EQ(std::memcmp(data.data(), x.data(), 8 * n), 0) << "twice is not the identity";
    }
  }
}

// Eight values: 1 <-> 4 and 3 <-> 6 in place without the table; the copy takes
// 0, 4, 2, 6, 1, 5, 3, 7.
TEST(FftBitReverseKernels, EightValues) {
  float data[16], copy[16];
  for (int i = 0; i < 16; ++i) data[i] = static_cast<float>(i / 2) + (i % 2 ? 0.5f : 0.0f);
  bitReverseCopyKernel(data, copy, 8, nullptr);
  bitReverseInPlaceKernel(data, 8, nullptr);
  const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(data[2 * i], static_cast<float>(order[i])) << i;
    EXPECT_EQ(data[2 * i + 1], static_cast<float>(order[i]) + 0.5f) << i;
    EXPECT_EQ(copy[2 * i], static_cast<float>(order[i])) << i;
  }
}

}  // namespace
}  // namespace dsp
