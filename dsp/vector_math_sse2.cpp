// Vector sine and cosine of code levels 1 to 3 (SSE2): blocks of 8 floats,
// held as two halves of four, the double-precision work in pairs.
#include <cstdint>

namespace dsp {
namespace {
constexpr int kBlock = 8;
constexpr bool kFused = false;
}  // namespace
}  // namespace dsp

#include "dsp/vector_math_level.h"

namespace dsp {
namespace {

int32_t sinSpecialValueSse2(const float* x, float* out) { return specialValue(x, out); }
int32_t cosSpecialValueSse2(const float* x, float* out) { return specialValue(x, out); }

}  // namespace

int32_t vectorSinSse2(const float* source, float* destination, int32_t count) {
  return sinCosLevel<false, sinSpecialValueSse2>(source, destination, count);
}

int32_t vectorCosSse2(const float* source, float* destination, int32_t count) {
  return sinCosLevel<true, cosSpecialValueSse2>(source, destination, count);
}

}  // namespace dsp
