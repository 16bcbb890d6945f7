// Vector sine and cosine of code levels 1 to 3 (SSE2).
namespace dsp {
namespace {
constexpr bool kFused = false;
}  // namespace
}  // namespace dsp

#include "dsp/vector_math_level.h"

namespace dsp {

int32_t vectorSinSse2(const float* source, float* destination, int32_t count) {
  return sinCosLevel<false>(source, destination, count);
}

int32_t vectorCosSse2(const float* source, float* destination, int32_t count) {
  return sinCosLevel<true>(source, destination, count);
}

}  // namespace dsp
