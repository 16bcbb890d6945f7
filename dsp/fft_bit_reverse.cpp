// Bit-reversal permutations of interleaved complex values by the table of the
// vector levels (entry i = 2 rev(i) for the n/4 middle indices, then 0), one
// code for every level: only 8- and 16-byte moves.
//
// The array is seen as four quarters of n/4 values; group j (j < n/16) is the
// 4 x 4 block of the values q n/4 + 4j + c (row q, column c). The permutation
// maps group j onto group rev(j) = table[j] / 8 transposed, rows and columns
// each taken in the order 0, 2, 1, 3.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "dsp/fft_levels.h"

namespace dsp {
namespace {

using Element = uint64_t;  // one complex value, moved unchanged
using Pair = __m128d;      // two complex values: 16-byte moves

// The four rows of group j: row q as two pairs of values.
template <bool Aligned>
[[gnu::always_inline]] inline void loadGroup(const float* data, int64_t quarter, int64_t j, Pair g[4][2]) {
  for (int q = 0; q < 4; ++q) {
    const auto* p = reinterpret_cast<const double*>(data + 2 * (q * quarter + 4 * j));
    g[q][0] = Aligned ? _mm_load_pd(p) : _mm_loadu_pd(p);
    g[q][1] = Aligned ? _mm_load_pd(p + 2) : _mm_loadu_pd(p + 2);
  }
}

// Group g transposed: row a takes column rev2(a) of the rows 0, 2, 1, 3.
[[gnu::always_inline]] inline void transpose(const Pair g[4][2], Pair t[4][2]) {
  constexpr int kRev2[4] = {0, 2, 1, 3};
  for (int a = 0; a < 4; ++a) {
    const int c = kRev2[a];
    if (c % 2 == 0) {
      t[a][0] = _mm_unpacklo_pd(g[0][c / 2], g[2][c / 2]);
      t[a][1] = _mm_unpacklo_pd(g[1][c / 2], g[3][c / 2]);
    } else {
      t[a][0] = _mm_unpackhi_pd(g[0][c / 2], g[2][c / 2]);
      t[a][1] = _mm_unpackhi_pd(g[1][c / 2], g[3][c / 2]);
    }
  }
}

// Stores: aligned or unaligned 16-byte moves, or one element (8 bytes) at a time.
enum class Store { kAligned, kUnaligned, kElements };
template <Store how>
[[gnu::always_inline]] inline void storeGroup(float* data, int64_t quarter, int64_t j, const Pair t[4][2]) {
  for (int a = 0; a < 4; ++a) {
    auto* p = reinterpret_cast<double*>(data + 2 * (a * quarter + 4 * j));
    for (int h = 0; h < 2; ++h) {
      if constexpr (how == Store::kAligned) {
        _mm_store_pd(p + 2 * h, t[a][h]);
      } else if constexpr (how == Store::kUnaligned) {
        _mm_storeu_pd(p + 2 * h, t[a][h]);
      } else {
        // Integer 8-byte stores: the double-pointer forms assume an aligned double.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 2 * h), _mm_castpd_si128(t[a][h]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 2 * h + 1),
                         _mm_castpd_si128(_mm_unpackhi_pd(t[a][h], t[a][h])));
      }
    }
  }
}

void swapElements(float* data, int64_t a, int64_t b) {
  Element x, y;
  std::memcpy(&x, data + 2 * a, sizeof(x));
  std::memcpy(&y, data + 2 * b, sizeof(y));
  std::memcpy(data + 2 * a, &y, sizeof(y));
  std::memcpy(data + 2 * b, &x, sizeof(x));
}

bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

template <bool Aligned>
void inPlace(float* data, int64_t n, const int32_t* table) {
  constexpr Store how = Aligned ? Store::kAligned : Store::kUnaligned;
  const int64_t quarter = n / 4;
  // Each pair of partner groups is exchanged once, on the visit of the lower one.
  for (int64_t j = n / 16 - 1; j >= 0; --j) {
    const int64_t p = table[j] / 8;
    if (p < j) continue;
    Pair a[4][2], b[4][2], t[4][2];
    loadGroup<Aligned>(data, quarter, j, a);
    if (p > j) {
      loadGroup<Aligned>(data, quarter, p, b);
      transpose(b, t);
      storeGroup<how>(data, quarter, j, t);
    }
    transpose(a, t);
    storeGroup<how>(data, quarter, p, t);
  }
}

template <bool Aligned>
void copy(const float* source, float* destination, int64_t n, const int32_t* table) {
  constexpr Store how = Aligned ? Store::kAligned : Store::kElements;
  const int64_t quarter = n / 4;
  Pair g[4][2], t[4][2];
  if (n > 32768) {
    // Large arrays: the destination written in address order, the source
    // gathered; the next entry is read before the stores of this group.
    int64_t from = 0;
    for (int64_t j = 0; j < n / 16; ++j) {
      loadGroup<Aligned>(source, quarter, from, g);
      from = table[j + 1] / 8;
      transpose(g, t);
      storeGroup<how>(destination, quarter, j, t);
    }
    return;
  }
  for (int64_t j = n / 16 - 1; j >= 0; --j) {
    loadGroup<Aligned>(source, quarter, j, g);
    transpose(g, t);
    storeGroup<how>(destination, quarter, table[j] / 8, t);
  }
}

}  // namespace

void bitReverseInPlaceKernel(float* data, int32_t n, const int32_t* table) {
  if (n == 8) {
    swapElements(data, 1, 4);
    swapElements(data, 3, 6);
    return;
  }
  if (aligned16(data)) return inPlace<true>(data, n, table);
  inPlace<false>(data, n, table);
}

void bitReverseCopyKernel(const float* source, float* destination, int32_t n, const int32_t* table) {
  if (n == 8) {
    constexpr int kFrom[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) std::memcpy(destination + 2 * i, source + 2 * kFrom[i], sizeof(Element));
    return;
  }
  if (aligned16(source) && aligned16(destination)) return copy<true>(source, destination, n, table);
  copy<false>(source, destination, n, table);
}

}  // namespace dsp
