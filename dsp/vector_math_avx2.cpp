// Vector sine and cosine of code level 5 (AVX2 with fused multiply-add): blocks
// of 8 floats in one vector; multiplications fused with the additions that
// follow them, so the last place may differ from the other levels.
#include <cstdint>

namespace dsp {
namespace {
constexpr int kBlock = 8;
constexpr bool kFused = true;
}  // namespace
}  // namespace dsp

#include "dsp/vector_math_level.h"

namespace dsp {

int32_t vectorSinAvx2(const float* source, float* destination, int32_t count) {
  return sinCosLevel<false, specialValue>(source, destination, count);
}

int32_t vectorCosAvx2(const float* source, float* destination, int32_t count) {
  return sinCosLevel<true, specialValue>(source, destination, count);
}

}  // namespace dsp
