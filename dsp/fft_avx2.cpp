// Real FFT bodies of code level 5 (AVX2 with fused multiply-add).
#include "dsp/fft_vector_traits.h"

namespace dsp {
namespace {
using Narrow = SseTraits<true>;
using Wide = AvxTraits<true>;
constexpr int kLevel = 5;
constexpr float kHalfRootTwo = 0.70710677f;
}  // namespace
}  // namespace dsp

#include "dsp/fft_level_body.h"
#include "dsp/fft_small_avx.h"

namespace dsp {

const FftLevelKernels& fftKernelsAvx2(bool inverse) { return smallKernels(inverse); }

int32_t fftForwardAvx2(const float* source, float* destination, const FftSpec* spec, uint8_t* work) {
  return forwardBody(source, destination, spec, work);
}

int32_t fftInverseAvx2(const float* source, float* destination, const FftSpec* spec, uint8_t* work) {
  return inverseBody(source, destination, spec, work);
}

}  // namespace dsp
