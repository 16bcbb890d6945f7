// The scope's per-sample spans four samples at a time: the same single
// precision operations in the same order as the portable version.
#include <emmintrin.h>

#include "web/displays/scope_spans.h"

namespace web {

void scopeSpansSse2(const ScopeSpanChunk& k, ScopeSpans& out) {
  const int rows = k.count + (k.hasNext ? 1 : 0);
  const __m128 centre = _mm_set1_ps(k.centre), scale = _mm_set1_ps(k.scale);
  const __m128 lowest = _mm_set1_ps(k.lowest), middle = _mm_set1_ps(k.middle);
  const __m128 above = _mm_set1_ps(-k.rowLimit), below = _mm_set1_ps(k.rowLimit);
  const __m128 zero = _mm_setzero_ps();
  int i = 0;
  for (; i + 4 <= rows; i += 4) {
    const __m128 y = _mm_sub_ps(centre, _mm_mul_ps(_mm_loadu_ps(k.x + i), scale));
    const __m128 inside = _mm_and_ps(_mm_cmpgt_ps(y, above), _mm_cmplt_ps(y, below));
    // min(max(y, 0), lowest) as the portable std::min / std::max pick: y is
    // a number wherever inside is set.
    const __m128 limited = _mm_min_ps(_mm_max_ps(y, zero), lowest);
    _mm_storeu_ps(out.row + i, _mm_or_ps(_mm_and_ps(inside, limited), _mm_andnot_ps(inside, middle)));
  }
  for (; i < rows; ++i) out.row[i] = scopeRowOf(k, k.x[i]);
  if (!k.hasNext) out.row[k.count] = out.row[k.count - 1];  // the picture's last sample: its dot only

  const __m128 one = _mm_set1_ps(1.0f), eight = _mm_set1_ps(8.0f), eighthWidth = _mm_set1_ps(0.125f);
  const __m128 f = _mm_set1_ps(k.f), fWide = _mm_set1_ps(k.fWide), unit = _mm_set1_ps(k.unit);
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128i exponentBits = _mm_set1_epi32(0x7F800000), four = _mm_set1_epi32(4);
  const __m128i oneI = _mm_set1_epi32(1);
  __m128i c = _mm_add_epi32(_mm_set1_epi32(k.first), _mm_setr_epi32(0, 1, 2, 3));
  out.steppedCount = 0;
  i = 0;
  for (; i + 4 <= k.count; i += 4, c = _mm_add_epi32(c, four)) {
    const __m128 cy = _mm_loadu_ps(out.row + i);
    const __m128 dy = _mm_sub_ps(_mm_loadu_ps(out.row + i + 1), cy);
    const __m128 ady = _mm_andnot_ps(signBit, dy);
    const __m128 px = _mm_mul_ps(_mm_cvtepi32_ps(c), f);
    const __m128i eighth = _mm_cvttps_epi32(_mm_mul_ps(px, eight));
    const __m128i y8 = _mm_cvttps_epi32(_mm_mul_ps(cy, eight));
    const __m128i steep = _mm_castps_si128(_mm_cmpgt_ps(ady, one));
    const __m128i up = _mm_castps_si128(_mm_cmpgt_ps(dy, zero));
    const __m128i steps = _mm_and_si128(_mm_cvttps_epi32(ady), steep);
    const __m128 limit = _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(eighth, oneI)), eighthWidth);
    const __m128 reach =
        _mm_add_ps(_mm_add_ps(px, fWide), _mm_mul_ps(unit, _mm_cvtepi32_ps(_mm_add_epi32(steps, four))));
    const __m128i inEighth = _mm_castps_si128(_mm_cmplt_ps(reach, limit));
    const __m128 top = _mm_add_ps(cy, _mm_cvtepi32_ps(steps));
    const __m128i sameExponent = _mm_cmpeq_epi32(
        _mm_and_si128(_mm_xor_si128(_mm_castps_si128(cy), _mm_castps_si128(top)), exponentBits), _mm_setzero_si128());
    const __m128i risesExactly = _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(cy, one)), sameExponent);
    const __m128i span8 = _mm_slli_epi32(steps, 3);
    const __m128i lo = _mm_sub_epi32(y8, _mm_andnot_si128(up, span8));
    const __m128i hi = _mm_add_epi32(y8, _mm_and_si128(up, span8));
    const __m128i exact = _mm_and_si128(inEighth, _mm_or_si128(risesExactly, _mm_andnot_si128(up, steep)));
    const int left = _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(exact, steep)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.low8 + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.high8 + i), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.eighth + i), eighth);
    if (left != 0) [[unlikely]] {
      const int within = _mm_movemask_ps(_mm_castsi128_ps(inEighth));
      alignas(16) std::int32_t dots[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(dots), y8);
      for (int lane = 0; lane < 4; ++lane) {
        if ((left >> lane) & 1) {
          out.low8[i + lane] = out.high8[i + lane] = dots[lane];
          out.steppedInEighth[out.steppedCount] = static_cast<std::uint8_t>((within >> lane) & 1);
          out.stepped[out.steppedCount++] = i + lane;
        }
      }
    }
  }
  for (; i < k.count; ++i) scopeSpanOf(k, out, i);
}

}  // namespace web
