// Real FFT bodies of code level 2 (levels 2 and 3, one code, nothing above SSSE3).
#include "dsp/fft_vector_traits.h"

namespace dsp {
namespace {
using Narrow = SseTraits<false>;
using Wide = SseTraits<false>;
constexpr int kLevel = 2;
constexpr float kHalfRootTwo = 0x1.6a09e8p-1f;
}  // namespace
}  // namespace dsp

#include "dsp/fft_level_body.h"
#include "dsp/fft_small_sse.h"

namespace dsp {

const FftLevelKernels& fftKernelsSsse3(bool inverse) { return smallKernels(inverse); }

void fftMediumForwardSsse3(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                           float* work) {
  split::medium<false, false>(src, dst, n, twiddles, bitReversal, work);
}

void fftMediumInverseSsse3(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                           float* work) {
  split::medium<true, false>(src, dst, n, twiddles, bitReversal, work);
}

void largeBlockForwardSsse3(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave) {
  if (interleave == 1) return split::largeBlock<false, true>(data, n, twiddles, work);
  split::largeBlock<false, false>(data, n, twiddles, work);
}

void largeBlockInverseSsse3(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave) {
  if (interleave == 1) return split::largeBlock<true, true>(data, n, twiddles, work);
  split::largeBlock<true, false>(data, n, twiddles, work);
}

// Level 3's kernels are level 2's code under their own names.
void fftMediumForwardSse42(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                           float* work) {
  fftMediumForwardSsse3(src, dst, n, twiddles, bitReversal, work);
}

void fftMediumInverseSse42(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                           float* work) {
  fftMediumInverseSsse3(src, dst, n, twiddles, bitReversal, work);
}

void largeBlockForwardSse42(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave) {
  largeBlockForwardSsse3(data, n, twiddles, work, interleave);
}

void largeBlockInverseSse42(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave) {
  largeBlockInverseSsse3(data, n, twiddles, work, interleave);
}

int32_t fftForwardSsse3(const float* source, float* destination, const FftSpec* spec, uint8_t* work) {
  return forwardBody(source, destination, spec, work);
}

int32_t fftInverseSsse3(const float* source, float* destination, const FftSpec* spec, uint8_t* work) {
  return inverseBody(source, destination, spec, work);
}

// Level 3: the same code with level 3's thresholds (two-level split table from
// order 20) and large-path tables.
int32_t fftForwardSse42(const float* source, float* destination, const FftSpec* spec, uint8_t* work) {
  return forwardBody(source, destination, spec, work, 3);
}

int32_t fftInverseSse42(const float* source, float* destination, const FftSpec* spec, uint8_t* work) {
  return inverseBody(source, destination, spec, work, 3);
}

}  // namespace dsp
