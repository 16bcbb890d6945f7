// Real FFT bodies of code level 1 (SSE2 only).
#include "dsp/fft_vector_traits.h"

namespace dsp {
namespace {
using Narrow = SseTraits<false>;
using Wide = SseTraits<false>;
constexpr int kLevel = 1;
constexpr float kHalfRootTwo = 0x1.6a09e8p-1f;
}  // namespace
}  // namespace dsp

#include "dsp/fft_level_body.h"
#include "dsp/fft_small_sse.h"

namespace dsp {

const FftLevelKernels& fftKernelsSse2(bool inverse) { return smallKernels(inverse); }

void fftMediumForwardSse2(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                          float* work) {
  split::medium<false, true>(src, dst, n, twiddles, bitReversal, work);
}

void fftMediumInverseSse2(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                          float* work) {
  split::medium<true, true>(src, dst, n, twiddles, bitReversal, work);
}

void radix4PassesSse2(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave) {
  if (interleave == 1) return split::radix4PassesLevel1<false, true>(data, n, twiddles, work);
  split::radix4PassesLevel1<false, false>(data, n, twiddles, work);
}

void radix4PassesInverseSse2(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave) {
  if (interleave == 1) return split::radix4PassesLevel1<true, true>(data, n, twiddles, work);
  split::radix4PassesLevel1<true, false>(data, n, twiddles, work);
}

int32_t fftForwardSse2(const float* source, float* destination, const FftSpec* spec, uint8_t* work) {
  return forwardBody(source, destination, spec, work);
}

int32_t fftInverseSse2(const float* source, float* destination, const FftSpec* spec, uint8_t* work) {
  return inverseBody(source, destination, spec, work);
}

}  // namespace dsp
