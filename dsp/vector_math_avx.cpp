// Vector sine and cosine of code level 4 (AVX): blocks of 16 floats, the same
// operations in the same order as levels 1 to 3, so the same values bit for bit.
// AVX has no 256-bit integer operations: the limb products of large arguments
// run on 4-lane integer vectors.
#include <cstdint>

namespace dsp {
namespace {
constexpr int kBlock = 16;
constexpr bool kFused = false;
}  // namespace
}  // namespace dsp

#include "dsp/vector_math_level.h"

namespace dsp {
namespace {

int32_t sinSpecialValueAvx(const float* x, float* out) { return specialValue(x, out); }
int32_t cosSpecialValueAvx(const float* x, float* out) { return specialValue(x, out); }

}  // namespace

int32_t vectorSinAvx(const float* source, float* destination, int32_t count) {
  return sinCosLevel<false, sinSpecialValueAvx>(source, destination, count);
}

int32_t vectorCosAvx(const float* source, float* destination, int32_t count) {
  return sinCosLevel<true, cosSpecialValueAvx>(source, destination, count);
}

}  // namespace dsp
