// The single-precision channel predictor's Levinson-Durbin with the row
// update in AVX2 vectors (a row too short for them in 128-bit ones).
#include <immintrin.h>

#include "codec/levinson_levels.h"
#include "codec/levinson_rows.h"

namespace codec {
namespace {

struct Float8 {
  using Vector = __m256;
  static constexpr std::uint32_t kWidth = 8;
  static Vector load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, Vector v) { _mm256_storeu_ps(p, v); }
  static Vector splat(float x) { return _mm256_set1_ps(x); }
  static Vector reversed(Vector v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
  static Vector mul(Vector a, Vector b) { return _mm256_mul_ps(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm256_sub_ps(a, b); }
};

}  // namespace

void levinsonDurbinAvx2(ChannelPredictor<float>& record, const float* r, float guard) {
  levinsonDurbin(record, r, guard, VectorRowUpdate<Float8, Float4>{});
}

}  // namespace codec
