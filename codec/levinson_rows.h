// The single-precision Levinson-Durbin row update in vectors, included by each code level's
// file (levinson_sse2.cpp, levinson_avx2.cpp), which compiles it with that
// level's instruction set. Everything here has internal linkage, so that no
// function compiled for one instruction set can stand in for another's.
//
// Each element is prev[i] - k * prev[m - i] with the product rounded before
// the subtraction, as the portable form computes it: the vectors change which
// elements are computed together, never how one is. The last vector of a row
// may overlap the one before it; its elements come out the same again.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace codec {
namespace {

// Vector traits: kWidth, load, store, splat, reversed (lane j from lane
// kWidth-1-j), mul, sub.
struct Float4 {
  using Vector = __m128;
  static constexpr std::uint32_t kWidth = 4;
  static Vector load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, Vector v) { _mm_storeu_ps(p, v); }
  static Vector splat(float x) { return _mm_set1_ps(x); }
  static Vector reversed(Vector v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
  static Vector mul(Vector a, Vector b) { return _mm_mul_ps(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm_sub_ps(a, b); }
};

// The row in vectors of the first width that fits its m - 1 elements, widest
// first; a row shorter than every width element by element.
template <class... Widths>
struct VectorRowUpdate {
  void operator()(float* row, const float* prev, float k, std::uint32_t m) const {
    for (std::uint32_t i = 1; i < m; ++i) row[i] = prev[i] - k * prev[m - i];
  }
};

template <class V, class... Narrower>
struct VectorRowUpdate<V, Narrower...> {
  void operator()(float* row, const float* prev, float k, std::uint32_t m) const {
    constexpr std::uint32_t w = V::kWidth;
    if (m < w + 1) {
      VectorRowUpdate<Narrower...>{}(row, prev, k, m);
      return;
    }
    const typename V::Vector factor = V::splat(k);
    // Elements i..i+w-1; their partners prev[m-i-w+1..m-i], reversed.
    const auto elements = [&](std::uint32_t i) {
      V::store(row + i, V::sub(V::load(prev + i), V::mul(factor, V::reversed(V::load(prev + (m + 1 - w - i))))));
    };
    std::uint32_t i = 1;
    for (; i + w <= m; i += w) elements(i);
    if (i < m) elements(m - w);
  }
};

}  // namespace
}  // namespace codec
