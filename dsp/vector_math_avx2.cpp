// Vector sine and cosine of code level 5 (AVX2 with fused multiply-add).
namespace dsp {
namespace {
constexpr bool kFused = true;
}  // namespace
}  // namespace dsp

#include "dsp/vector_math_level.h"

namespace dsp {

int32_t vectorSinAvx2(const float* source, float* destination, int32_t count) {
  return sinCosLevel<false>(source, destination, count);
}

int32_t vectorCosAvx2(const float* source, float* destination, int32_t count) {
  return sinCosLevel<true>(source, destination, count);
}

}  // namespace dsp
