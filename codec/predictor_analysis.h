// The analysis steps shared by the predictors: the zero-padded copy of the
// newest history samples, the Hamming taper, and the autocorrelation sums in
// their fixed accumulation orders (partial sums per index class, p mod 4 or
// p mod 2, each added in increasing p, combined left to right).
#pragma once
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/channel_predictor.h"

namespace codec {

// out[0..count) = the ring's samples from index start (below ringSize) on,
// past its end on from its start; count at most ringSize.
template <class T>
void copyFromRing(T* out, const T* ring, std::uint32_t ringSize, std::uint32_t start, std::uint32_t count) {
  const std::uint32_t firstPart = std::min(count, ringSize - start);
  std::copy(ring + start, ring + start + firstPart, out);
  std::copy(ring, ring + (count - firstPart), out + firstPart);
}

// b[0..ringSize-n) = 0, then the newest n history samples, oldest first.
template <class T>
void copyNewest(T* b, const PredictorHistory<T>& h, std::uint32_t ringSize, std::uint32_t n) {
  std::fill(b, b + (ringSize - n), T(0));
  copyFromRing(b + (ringSize - n), h.samples, ringSize, (h.position + ringSize - n) % ringSize, n);
}

// Taper row of the double-precision predictors: `firstRow` right after a
// reset (`seeded` valid samples), one row more for every two samples, held
// at lastRow.
inline std::uint32_t growingWindowRow(std::uint32_t n, std::uint32_t seeded, int firstRow, int lastRow) {
  const int w = firstRow + ((static_cast<int>(n) - static_cast<int>(seeded)) >> 1);
  return static_cast<std::uint32_t>(w < 0 ? 0 : (w > lastRow ? lastRow : w));
}

// The rising half (row[risingFrom..]) on the oldest valid samples, then the
// falling half (row[fallingFrom..]) on the last halfLength elements; the two
// meet on the same elements while few samples are valid.
template <class T>
void taper(T* b, std::uint32_t ringSize, std::uint32_t n, const T* row, std::uint32_t halfLength,
           std::uint32_t risingFrom, std::uint32_t fallingFrom) {
  for (std::uint32_t j = 0; j < halfLength && j < n; ++j) b[ringSize - n + j] *= row[risingFrom + j];
  for (std::uint32_t j = 0; j < halfLength; ++j) b[ringSize - halfLength + j] *= row[fallingFrom + j];
}

// r[L] = sum over p = L..length-1 of b[p] * b[p - L], for L = 0..maxLag,
// four partial sums by p mod 4 combined ((s0 + s1) + s2) + s3. The portable
// form; the vector forms below give the same bits.
template <class T>
void autocorrelateMod4Portable(const T* b, std::uint32_t length, std::uint32_t maxLag, T* r) {
  for (std::uint32_t lag = 0; lag <= maxLag; ++lag) {
    T s[4] = {0, 0, 0, 0};
    for (std::uint32_t p = lag; p < length; ++p) s[p & 3] = s[p & 3] + b[p] * b[p - lag];
    r[lag] = ((s[0] + s[1]) + s[2]) + s[3];
  }
}

// Vector forms for a length that is a multiple of 4: each lane (or lane
// pair) holds the partial sum of one index class and adds its products in
// increasing p, so the sums are those of the portable form.
// The double form takes AVX where the processor has it.
void autocorrelateMod4Vector(const double* b, std::uint32_t length, std::uint32_t maxLag, double* r);
void autocorrelateMod4Vector(const float* b, std::uint32_t length, std::uint32_t maxLag, float* r);
void autocorrelateMod4Sse2(const double* b, std::uint32_t length, std::uint32_t maxLag, double* r);
void autocorrelateMod4Avx(const double* b, std::uint32_t length, std::uint32_t maxLag, double* r);

template <class T>
void autocorrelateMod4(const T* b, std::uint32_t length, std::uint32_t maxLag, T* r) {
  if (length % 4 == 0 && maxLag < length) {
    autocorrelateMod4Vector(b, length, maxLag, r);
  } else {
    autocorrelateMod4Portable(b, length, maxLag, r);
  }
}

// Head and tail sums of the single-precision sliding autocorrelation (see
// the channel predictor): the head p = headStart..headStart+11 (products with
// p < lag left out), then the tail p = tailStart..length-1, lane j summing
// the products of p mod 4 = j. headStart and tailStart are multiples of 4,
// lag in headStart..headStart+3. b is a predictor record's buffer: the head's
// first vector reads up to three elements of the guard in front of it; those
// lanes are masked to +0, which leaves their sums (still +0) unchanged. (Put
// in memory lane by lane, the first products were read back before their
// stores reached the cache: a stall on every call.) Inline, as the predictor
// calls it twelve times per sample.
inline float headAndTailSum(const float* b, std::uint32_t lag, std::uint32_t headStart, std::uint32_t tailStart,
                            std::uint32_t length) {
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  const __m128 kept =
      _mm_castsi128_ps(_mm_cmpgt_epi32(lanes, _mm_set1_epi32(static_cast<int>(lag - headStart) - 1)));
  const float* lagged = b + (static_cast<std::ptrdiff_t>(headStart) - static_cast<std::ptrdiff_t>(lag));
  const __m128 lead = _mm_and_ps(kept, _mm_mul_ps(_mm_loadu_ps(b + headStart), _mm_loadu_ps(lagged)));
  __m128 acc = _mm_add_ps(_mm_setzero_ps(), lead);
  for (std::uint32_t p = headStart + 4; p < headStart + 12; p += 4)
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(b + p), _mm_loadu_ps(b + p - lag)));
  for (std::uint32_t p = tailStart; p + 4 <= length; p += 4)
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(b + p), _mm_loadu_ps(b + p - lag)));
  float s[4];
  _mm_storeu_ps(s, acc);
  return ((s[0] + s[1]) + s[2]) + s[3];
}

// The same with two partial sums, even and odd p, combined even + odd.
template <class T>
void autocorrelateMod2Portable(const T* b, std::uint32_t length, std::uint32_t maxLag, T* r) {
  for (std::uint32_t lag = 0; lag <= maxLag; ++lag) {
    T s[2] = {0, 0};
    for (std::uint32_t p = lag; p < length; ++p) s[p & 1] = s[p & 1] + b[p] * b[p - lag];
    r[lag] = s[0] + s[1];
  }
}

// Lanes (even, odd) of one vector per lag; length a multiple of 2.
void autocorrelateMod2Vector(const double* b, std::uint32_t length, std::uint32_t maxLag, double* r);

inline void autocorrelateMod2(const double* b, std::uint32_t length, std::uint32_t maxLag, double* r) {
  if (length % 2 == 0 && maxLag < length) {
    autocorrelateMod2Vector(b, length, maxLag, r);
  } else {
    autocorrelateMod2Portable(b, length, maxLag, r);
  }
}

}  // namespace codec
