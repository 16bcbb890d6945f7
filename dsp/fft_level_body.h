// The real FFT of one vector code level, included once by the level's own file
// (fft_sse2.cpp, fft_ssse3.cpp, fft_avx.cpp, fft_avx2.cpp), which compiles it with
// that level's instruction set. Everything here has internal linkage so that no
// function compiled for one instruction set can stand in for another's.
//
// The including file defines, before the include (dsp/fft_vector_traits.h):
//   Wide, Narrow — vector traits of the level's full width and of 128 bits (for
//                  the stages that have only four j);
//   kLevel — the level whose table layouts the bodies read (levels 2 and 3 lay
//            theirs out alike; the bodies take the level whose order thresholds
//            and large-path tables apply as an argument);
//   kHalfRootTwo — the level's constant for cos pi/4.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/fft_generic.h"
#include "dsp/fft_levels.h"
#include "dsp/fft_split_kernels.h"

namespace dsp {
namespace {

// Layout choices of the level, fixed at compile time for the hot loops.
constexpr bool kGroupedSplitTable = kLevel == 1;

// a b + c; level 5 rounds once (fused multiply-add).
[[gnu::always_inline]] inline float mulAddScalar(float a, float b, float c) {
  if constexpr (kLevel == 5) return std::fma(a, b, c);
  return a * b + c;
}

// The level's scale step over count floats (its status is of no use here: the
// pointer is never null and the count never below 1).
void scaleAll(int32_t level, float* data, int64_t count, float factor) {
  scaleFloatsLevel(level, factor, data, static_cast<int32_t>(count));
}

// ---------------------------------------------------------------------------
// The twiddle product, the 4-point transform of the levels' small kernels and
// the radix-4 stage of every level's column passes (the medium path and the
// leaves of levels 4 and 5 are in dsp/fft_medium_avx.h).

template <class V, bool Inverse>
[[gnu::always_inline]] inline void twiddle(typename V::Reg& re, typename V::Reg& im, typename V::Reg wr,
                                           typename V::Reg wi) {
  // Forward: (re + i im)(wr + i wi); inverse: times the conjugate.
  if (Inverse) {
    const typename V::Reg r = V::mulAdd(re, wr, V::mul(im, wi));
    im = V::mulSub(im, wr, V::mul(re, wi));
    re = r;
  } else {
    const typename V::Reg r = V::mulSub(re, wr, V::mul(im, wi));
    im = V::mulAdd(re, wi, V::mul(im, wr));
    re = r;
  }
}

// One 4-point transform of inputs a = (t0, t1), b = (t2, t3): outputs 0, 1 in
// low and 2, 3 in high, interleaved. Scaled multiplies the two operands of the
// last radix-2 stage by scale.
template <bool Inverse, bool Scaled = false>
[[gnu::always_inline]] inline void fourPoint(__m128 a, __m128 b, __m128& low, __m128& high,
                                             __m128 scale = _mm_set1_ps(1.0f)) {
  const __m128 sign = Inverse ? _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0))
                              : _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(0x80000000u), 0, 0, 0));
  const __m128 s = _mm_add_ps(a, b);
  __m128 d = _mm_sub_ps(a, b);
  // High half times -i (forward) or +i (inverse).
  d = _mm_xor_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 1, 0)), sign);
  __m128 t = _mm_movelh_ps(s, d);
  __m128 u = _mm_movehl_ps(d, s);
  if constexpr (Scaled) {
    t = _mm_mul_ps(t, scale);
    u = _mm_mul_ps(u, scale);
  }
  low = _mm_add_ps(t, u);
  high = _mm_sub_ps(t, u);
}
template <bool Inverse>
[[gnu::always_inline]] inline void fourPoint(__m128 a, __m128 b, float* out) {
  __m128 low, high;
  fourPoint<Inverse>(a, b, low, high);
  _mm_storeu_ps(out, low);
  _mm_storeu_ps(out + 4, high);
}

// Values split by the level's vector width (the real parts of w consecutive
// values, then their imaginary parts, the layout of the large-order path between
// its leaves and its last column pass) or interleaved pairs.
template <class V>
[[gnu::always_inline]] inline void loadValues(const float* p, bool split, typename V::Reg& re, typename V::Reg& im) {
  if (split) {
    re = V::load(p);
    im = V::load(p + V::kWidth);
  } else {
    V::deinterleave(p, re, im);
  }
}
template <class V>
[[gnu::always_inline]] inline void storeValues(float* p, bool split, typename V::Reg re, typename V::Reg im) {
  if (split) {
    V::store(p, re);
    V::store(p + V::kWidth, im);
  } else {
    V::interleave(p, re, im);
  }
}

// One radix-4 stage of group length L on split values from in to out (may be the
// same array).
template <class V, bool Inverse>
void radix4Stage(const float* in, float* out, int64_t M, int64_t L, const float* table) {
  using Reg = typename V::Reg;
  constexpr int64_t w = V::kWidth;
  constexpr bool splitIn = true, splitOut = true;
  const int64_t q = L / 4;
  for (int64_t b = 0; b < M; b += L) {
    const float* t = table;
    for (int64_t j = b; j < b + q; j += w, t += 6 * w) {
      Reg r0, i0, r1, i1, r2, i2, r3, i3;
      loadValues<V>(in + 2 * j, splitIn, r0, i0);
      loadValues<V>(in + 2 * (j + q), splitIn, r1, i1);
      loadValues<V>(in + 2 * (j + 2 * q), splitIn, r2, i2);
      loadValues<V>(in + 2 * (j + 3 * q), splitIn, r3, i3);
      // The second quarter holds the odd-even sub-transform: W^2j; the third W^j.
      twiddle<V, Inverse>(r1, i1, V::load(t + 2 * w), V::load(t + 3 * w));
      twiddle<V, Inverse>(r2, i2, V::load(t), V::load(t + w));
      twiddle<V, Inverse>(r3, i3, V::load(t + 4 * w), V::load(t + 5 * w));
      const Reg sr = V::add(r0, r1), si = V::add(i0, i1);
      const Reg dr = V::sub(r0, r1), di = V::sub(i0, i1);
      const Reg tr = V::add(r2, r3), ti = V::add(i2, i3);
      const Reg er = V::sub(r2, r3), ei = V::sub(i2, i3);
      // -i e forward, +i e inverse.
      const Reg fr = Inverse ? V::neg(ei) : ei;
      const Reg fi = Inverse ? er : V::neg(er);
      storeValues<V>(out + 2 * j, splitOut, V::add(sr, tr), V::add(si, ti));
      storeValues<V>(out + 2 * (j + q), splitOut, V::add(dr, fr), V::add(di, fi));
      storeValues<V>(out + 2 * (j + 2 * q), splitOut, V::sub(sr, tr), V::sub(si, ti));
      storeValues<V>(out + 2 * (j + 3 * q), splitOut, V::sub(dr, fr), V::sub(di, fi));
    }
  }
}

// Stretches of at most this many values go through all their stages at once;
// longer ones are finished quarter by quarter before their combining stage.
constexpr int64_t kDepthFirstAbove = 2048;

}  // namespace
}  // namespace dsp

#include "dsp/fft_medium_avx.h"

namespace dsp {
namespace {

template <bool Inverse>
void mediumComplex(const float* source, float* destination, int64_t M, [[maybe_unused]] int32_t m, const FftSpec* spec,
                   float* work) {
  if constexpr (kLevel <= 3) {
    // Levels 1 to 3: the split-by-four kernels; level 1 permutes its largest
    // medium order (32,768 values) first and runs the pass kernel.
    const float* twiddles = spec->table<float>(spec->twiddleTable);
    const int32_t* bitReversal = spec->table<int32_t>(spec->bitReverseTable);
    const auto n = static_cast<int32_t>(M);
    if (kLevel == 1 && M == 32768) {
      if (source == destination) {
        bitReverseInPlaceKernel(destination, n, bitReversal);
      } else {
        bitReverseCopyKernel(source, destination, n, bitReversal);
      }
      return split::radix4PassesLevel1<Inverse, true>(destination, M, twiddles, work);
    }
    return split::medium<Inverse, kLevel == 1>(source, destination, M, twiddles, bitReversal, work);
  }
#if defined(__AVX__)
  medium::fftMedium<Inverse>(source, destination, M, m, spec->table<float>(spec->twiddleTable),
                             spec->table<int32_t>(spec->bitReverseTable), work);
#endif
}

// ---------------------------------------------------------------------------
// Large-order path: the whole array bit-reversed once, 2^t contiguous leaves
// (each the medium stages on its already reversed values, or split again one
// depth further), then the t radix-2 stages across the leaves as t/2 radix-4
// passes over chunks of columns gathered into the work buffer. The column
// twiddles are read as one stream in the order the chunks and passes use them.

constexpr int64_t kTileSide = 64;
constexpr int64_t kTileValues = kTileSide * kTileSide;

// Rows of count complex values, row r at source + r stride, to one contiguous
// block, and back (levels 1 to 3: their column gather and scatter kernels).
void gatherRows(const float* source, float* block, int64_t stride, int64_t rows, int64_t count) {
  if constexpr (kLevel <= 3) return split::gatherColumns(source, block, stride, rows, count);
  for (int64_t r = 0; r < rows; ++r) std::memcpy(block + 2 * r * count, source + 2 * r * stride, 8 * count);
}
void scatterRows(float* destination, const float* block, int64_t stride, int64_t rows, int64_t count) {
  if constexpr (kLevel <= 3) return split::scatterColumns(destination, block, stride, rows, count, 0);
  for (int64_t r = 0; r < rows; ++r) std::memcpy(destination + 2 * r * stride, block + 2 * r * count, 8 * count);
}
// The same, turning the block's split values back into interleaved pairs.
void scatterRowsInterleaving(float* destination, const float* block, int64_t stride, int64_t rows, int64_t count) {
  if constexpr (kLevel <= 3) return split::scatterColumns(destination, block, stride, rows, count, 1);
  constexpr int64_t w = Wide::kWidth;
  for (int64_t r = 0; r < rows; ++r) {
    const float* from = block + 2 * r * count;
    float* to = destination + 2 * r * stride;
    for (int64_t c = 0; c < count; c += w)
      Wide::interleave(to + 2 * c, Wide::load(from + 2 * c), Wide::load(from + 2 * c + w));
  }
}

// Bit reversal of M complex values from source into destination (the same array
// or apart). Below the tile threshold the level's plain table: position 4i + q
// takes value rev2(q) M/4 + rev(i). From it by 64 x 64 tiles: tile t (columns
// 64t.. of the 64 rows) trades places with the tile at its partner column, each
// reversed inside by the 4,096-point pair list.
void largeBitReverse(int32_t level, const float* source, float* destination, int32_t m, const FftSpec* spec,
                     float* work) {
  const FftLevelShape& shape = fftLevelShape(level);
  const int64_t M = int64_t{1} << m;
  const int32_t* table = spec->table<int32_t>(spec->bitReverseTable);
  if (m < shape.blockBitReverseFrom) {
    // The whole array at once; out of place level 1 copies first and permutes in place.
    const auto n = static_cast<int32_t>(M);
    if (source == destination) {
      bitReverseInPlaceKernel(destination, n, table);
    } else if (level == 1) {
      copyBytesLevel(1, source, destination, 8 * M);
      bitReverseInPlaceKernel(destination, n, table);
    } else {
      bitReverseCopyKernel(source, destination, n, table);
    }
    return;
  }
  const int64_t tiles = M / kTileValues;
  const int64_t stride = M / kTileSide;
  const int32_t* pairs = table + tiles;
  float* first = work;
  float* second = work + 2 * kTileValues;
  if (source != destination && m < shape.copyFirstFrom) {
    for (int64_t t = 0; t < tiles; ++t) {
      gatherRows(source + 2 * table[t], first, stride, kTileSide, kTileSide);
      bitReverseInPlaceGeneric(first, static_cast<int32_t>(kTileValues), pairs);
      scatterRows(destination + 2 * kTileSide * t, first, stride, kTileSide, kTileSide);
    }
    return;
  }
  if (source != destination) {
    const int64_t chunk = int64_t{1} << (shape.copyFirstFrom);
    for (int64_t i = 0; i < M; i += chunk)
      copyBytesLevel(level, source + 2 * i, destination + 2 * i, 8 * std::min(chunk, M - i));
  }
  for (int64_t t = 0; t < tiles; ++t) {
    const int64_t p = table[t];
    float* here = destination + 2 * kTileSide * t;
    if (kTileSide * t < p) {
      float* there = destination + 2 * p;
      gatherRows(here, first, stride, kTileSide, kTileSide);
      gatherRows(there, second, stride, kTileSide, kTileSide);
      bitReverseInPlaceGeneric(first, static_cast<int32_t>(kTileValues), pairs);
      bitReverseInPlaceGeneric(second, static_cast<int32_t>(kTileValues), pairs);
      scatterRows(there, first, stride, kTileSide, kTileSide);
      scatterRows(here, second, stride, kTileSide, kTileSide);
    } else if (kTileSide * t == p) {
      gatherRows(here, first, stride, kTileSide, kTileSide);
      bitReverseInPlaceGeneric(first, static_cast<int32_t>(kTileValues), pairs);
      scatterRows(here, first, stride, kTileSide, kTileSide);
    }
  }
}

// The last radix-4 pass of a chunk (one group of 4 L values): the stream holds W^k
// and W^2k of its first L/2 columns; the second half derives them, W^k (1 - i)/sqrt 2
// and -i W^2k.
template <class V, bool Inverse>
void lastColumnPass(float* data, int64_t L, const float* table) {
  using Reg = typename V::Reg;
  constexpr int64_t w = V::kWidth;
  const Reg h = V::set1(0.70710677f);
  for (int64_t k = 0; k < L / 2; k += w, table += 4 * w) {
    const Reg w1r = V::load(table), w1i = V::load(table + w);
    const Reg w2r = V::load(table + 2 * w), w2i = V::load(table + 3 * w);
    for (int half = 0; half < 2; ++half) {
      const int64_t j = k + half * (L / 2);
      Reg ar, ai, br, bi;  // W^k and W^2k of column j
      if (half == 0) {
        ar = w1r, ai = w1i, br = w2r, bi = w2i;
      } else {
        ar = V::mul(V::add(w1r, w1i), h);
        ai = V::mul(V::sub(w1i, w1r), h);
        br = w2i;
        bi = V::neg(w2r);
      }
      Reg r0, i0, r2, i2, r1, i1, r3, i3;
      loadValues<V>(data + 2 * j, true, r0, i0);
      loadValues<V>(data + 2 * (j + L), true, r2, i2);
      loadValues<V>(data + 2 * (j + 2 * L), true, r1, i1);
      loadValues<V>(data + 2 * (j + 3 * L), true, r3, i3);
      twiddle<V, Inverse>(r2, i2, br, bi);
      twiddle<V, Inverse>(r3, i3, br, bi);
      const Reg z0r = V::add(r0, r2), z0i = V::add(i0, i2), z1r = V::sub(r0, r2), z1i = V::sub(i0, i2);
      Reg pr = V::add(r1, r3), pi = V::add(i1, i3), qr = V::sub(r1, r3), qi = V::sub(i1, i3);
      twiddle<V, Inverse>(pr, pi, ar, ai);
      twiddle<V, Inverse>(qr, qi, ar, ai);
      // -i Q forward, +i Q inverse.
      const Reg fr = Inverse ? V::neg(qi) : qi;
      const Reg fi = Inverse ? qr : V::neg(qr);
      storeValues<V>(data + 2 * j, true, V::add(z0r, pr), V::add(z0i, pi));
      storeValues<V>(data + 2 * (j + L), true, V::add(z1r, fr), V::add(z1i, fi));
      storeValues<V>(data + 2 * (j + 2 * L), true, V::sub(z0r, pr), V::sub(z0i, pi));
      storeValues<V>(data + 2 * (j + 3 * L), true, V::sub(z1r, fr), V::sub(z1i, fi));
    }
  }
}

// One depth of the path on the 2^r bit-reversed values of data, in place.
template <bool Inverse>
void largeStep(int32_t level, const FftSpec* spec, float* data, int32_t r, int32_t depth, float* work, bool scaled) {
  const FftLevelShape& shape = fftLevelShape(level);
  const int32_t t = largeSplitLevel(level, r);
  const int32_t e = r - t;
  const int64_t R = int64_t{1} << e;
  const int64_t K = int64_t{1} << t;
  for (int64_t b = 0; b < K; ++b) {
    float* leaf = data + 2 * b * R;
    if (e > shape.largeInnerLimit) {
      largeStep<Inverse>(level, spec, leaf, e, depth + 1, work, scaled);
    } else {
      // Leaves leave their values split for the column passes.
      const float* twiddles = spec->table<float>(spec->twiddleTable);
      if constexpr (kLevel == 1) {
        split::radix4PassesLevel1<Inverse, false>(leaf, R, twiddles, work);
      } else if constexpr (kLevel <= 3) {
        split::largeBlock<Inverse, false>(leaf, R, twiddles, work);
      } else {
#if defined(__AVX__)
        // The first pass in place on the reversed values, then the medium path's
        // passes down to a last one that leaves them split by eight.
        const bool odd = e % 2 == 1;
        if (odd) {
          medium::radix8FirstPass<Inverse>(leaf, R);
        } else {
          medium::radix4FirstPass<Inverse>(leaf, R);
        }
        medium::fftMediumStep<Inverse>(leaf, R, twiddles, odd);
#endif
      }
      if (scaled) scaleAll(level, leaf, 2 * R, spec->scale);
    }
  }
  const int64_t Y = int64_t{1} << (largeBlockLevel(level, r) - t);
  const float* stream = spec->table<float>(spec->columnTwiddles[depth]);
  for (int64_t c0 = 0; c0 < R; c0 += Y) {
    gatherRows(data + 2 * c0, work, R, K, Y);
    int64_t L = Y;
    for (int32_t u = 0; u < t / 2 - 1; ++u, L *= 4) {
      radix4Stage<Wide, Inverse>(work, work, K * Y, 4 * L, stream);
      stream += 6 * L;
    }
    lastColumnPass<Wide, Inverse>(work, L, stream);
    stream += 2 * L;
    // The outermost depth returns interleaved pairs; inner ones stay split.
    if (depth == 0) {
      scatterRowsInterleaving(data + 2 * c0, work, R, K, Y);
    } else {
      scatterRows(data + 2 * c0, work, R, K, Y);
    }
  }
}

template <bool Inverse>
void largeComplex(int32_t level, const float* source, float* destination, int32_t m, const FftSpec* spec, float* work,
                  bool scaled) {
  largeBitReverse(level, source, destination, m, spec, work);
  largeStep<Inverse>(level, spec, destination, m, 0, work, scaled);
}

// ---------------------------------------------------------------------------
// Real split and inverse pre-split with the level's tables.

// (first, second) of bin k (1..N/4) in the level's arrangement.
[[gnu::always_inline]] inline void splitEntry(const float* table, int64_t k, float* first, float* second) {
  const int64_t p = (k - 1) ^ 1;
  if (kGroupedSplitTable) {
    *first = table[8 * (p / 4) + (p % 4)];
    *second = table[8 * (p / 4) + 4 + (p % 4)];
  } else {
    *first = table[2 * p];
    *second = table[2 * p + 1];
  }
}

// (cos, -sin)(2 pi k / N) of a two-level table.
[[gnu::always_inline]] inline void twoLevelFactor(const float* table, int64_t k, float* re, float* im) {
  const int64_t j = (k - 1) >> 10;
  const int64_t k1 = k - 1024 * j;
  float fr, fi;
  splitEntry(table, k1, &fr, &fi);
  const float cr = table[2048 + 2 * j], ci = table[2048 + 2 * j + 1];
  *re = mulAddScalar(cr, fr, -(ci * fi));
  *im = mulAddScalar(cr, fi, ci * fr);
}

// T0 and T1 (or cos and -sin) of bins k..k+3, k = 4g + 1, in bin order: the
// table holds them for bins k+1, k, k+3, k+2.
[[gnu::always_inline]] inline void splitFactors4(const float* table, int64_t k, __m128& first, __m128& second) {
  const float* t = table + 2 * (k - 1);  // four bins: eight floats either way
  __m128 a, b;
  if (kGroupedSplitTable) {
    a = _mm_loadu_ps(t);
    b = _mm_loadu_ps(t + 4);
  } else {
    Narrow::deinterleave(t, a, b);
  }
  first = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
  second = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
}

// Four complex values ending at bin j (bins j-3..j), in the order j, j-1, j-2, j-3.
[[gnu::always_inline]] inline void loadDown(const float* d, int64_t j, __m128& re, __m128& im) {
  Narrow::deinterleave(d + 2 * (j - 3), re, im);
  re = _mm_shuffle_ps(re, re, _MM_SHUFFLE(0, 1, 2, 3));
  im = _mm_shuffle_ps(im, im, _MM_SHUFFLE(0, 1, 2, 3));
}
[[gnu::always_inline]] inline void storeDown(float* d, int64_t j, __m128 re, __m128 im) {
  Narrow::interleave(d + 2 * (j - 3), _mm_shuffle_ps(re, re, _MM_SHUFFLE(0, 1, 2, 3)),
                     _mm_shuffle_ps(im, im, _MM_SHUFFLE(0, 1, 2, 3)));
}

#if defined(__AVX__)
// Eight bins per step where the level's vectors hold eight floats: the same
// arithmetic per bin as the four-bin steps below, so the same results.
[[gnu::always_inline]] inline __m256 reverse8(__m256 v) {
  v = _mm256_permute2f128_ps(v, v, 1);
  return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// The factors of bins k..k+7 (pairs stored for bins k+1, k, k+3, k+2, ...).
[[gnu::always_inline]] inline void splitFactors8(const float* table, int64_t k, __m256& first, __m256& second) {
  __m256 a, b;
  Wide::deinterleave(table + 2 * (k - 1), a, b);
  first = _mm256_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
  second = _mm256_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
}

void realSplitWide(float* d, int64_t N, const float* table) {
  const int64_t c = N / 2;
  for (int64_t k = 1; k <= N / 4; k += 8) {
    __m256 ar, ai, br, bi, T0, T1;
    Wide::deinterleave(d + 2 * k, ar, ai);
    Wide::deinterleave(d + 2 * (c - k - 7), br, bi);
    br = reverse8(br);
    bi = reverse8(bi);
    splitFactors8(table, k, T0, T1);
    const __m256 A = _mm256_add_ps(ai, bi), D = _mm256_sub_ps(ar, br);
    // Level 5 fuses the second product of each part with its sum or difference.
    const __m256 F = Wide::mulAdd(A, T0, _mm256_mul_ps(D, T1));
    const __m256 G = Wide::mulSub(A, T1, _mm256_mul_ps(D, T0));
    Wide::interleave(d + 2 * k, _mm256_add_ps(br, F), _mm256_sub_ps(G, bi));
    Wide::interleave(d + 2 * (c - k - 7), reverse8(_mm256_sub_ps(ar, F)), reverse8(_mm256_sub_ps(G, ai)));
  }
}

void inversePreSplitWide(const float* src, float* dst, int64_t N, const float* table) {
  const int64_t c = N / 2;
  for (int64_t k = 1; k <= N / 4; k += 8) {
    __m256 a, b, cc, dd, tr, ti;
    Wide::deinterleave(src + 2 * k, a, b);
    Wide::deinterleave(src + 2 * (c - k - 7), cc, dd);
    cc = reverse8(cc);
    dd = reverse8(dd);
    splitFactors8(table, k, tr, ti);
    const __m256 sum = _mm256_add_ps(a, cc), diff = _mm256_sub_ps(a, cc);
    const __m256 bsum = _mm256_add_ps(b, dd), bdiff = _mm256_sub_ps(b, dd);
    const __m256 G = Wide::mulSub(ti, diff, _mm256_mul_ps(tr, bsum));
    const __m256 H = Wide::mulAdd(tr, diff, _mm256_mul_ps(ti, bsum));
    Wide::interleave(dst + 2 * k, _mm256_add_ps(sum, G), _mm256_add_ps(bdiff, H));
    Wide::interleave(dst + 2 * (c - k - 7), reverse8(_mm256_sub_ps(sum, G)), reverse8(_mm256_sub_ps(H, bdiff)));
  }
}
#endif

// Z (N/2 complex values, Z0 already folded) to bins 1..N/2-1 of the real FFT:
// four bins from the low end and their four partners from the high end per
// step. The middle bin N/4 is its own partner; both lanes give its conjugate.
void realSplit(float* d, int64_t N, const float* table, bool twoLevel) {
  const int64_t c = N / 2;
#if defined(__AVX__)
  if constexpr (Wide::kWidth == 8 && !kGroupedSplitTable) {
    if (!twoLevel && N >= 32) return realSplitWide(d, N, table);
  }
#endif
  if (!twoLevel) {
    for (int64_t k = 1; k <= N / 4; k += 4) {
      __m128 ar, ai, br, bi, T0, T1;
      Narrow::deinterleave(d + 2 * k, ar, ai);
      loadDown(d, c - k, br, bi);
      splitFactors4(table, k, T0, T1);
      const __m128 A = _mm_add_ps(ai, bi), D = _mm_sub_ps(ar, br);
      const __m128 F = _mm_add_ps(_mm_mul_ps(A, T0), _mm_mul_ps(D, T1));
      const __m128 G = _mm_sub_ps(_mm_mul_ps(A, T1), _mm_mul_ps(D, T0));
      Narrow::interleave(d + 2 * k, _mm_add_ps(br, F), _mm_sub_ps(G, bi));
      storeDown(d, c - k, _mm_sub_ps(ar, F), _mm_sub_ps(G, ai));
    }
    return;
  }
  if constexpr (kLevel >= 4) {
    // Levels 4 and 5 turn the rotation into the one-level factors and take the
    // one-level step: T0 = cos / 2, T1 = 1/2 - sin / 2.
    for (int64_t k = 1; k <= N / 4; ++k) {
      const int64_t j = c - k;
      const float ar = d[2 * k], ai = d[2 * k + 1], br = d[2 * j], bi = d[2 * j + 1];
      float wr, wi;
      twoLevelFactor(table, k, &wr, &wi);
      const float T0 = 0.5f * wr, T1 = 0.5f + 0.5f * wi;
      const float A = ai + bi, D = ar - br;
      const float F = mulAddScalar(A, T0, D * T1), G = mulAddScalar(A, T1, -(D * T0));
      d[2 * k] = br + F;
      d[2 * k + 1] = G - bi;
      d[2 * j] = ar - F;
      d[2 * j + 1] = G - ai;
    }
    return;
  }
  for (int64_t k = 1; k <= N / 4; ++k) {
    const int64_t j = c - k;
    const float ar = d[2 * k], ai = d[2 * k + 1], br = d[2 * j], bi = d[2 * j + 1];
    float wr, wi;
    twoLevelFactor(table, k, &wr, &wi);
    const float har = 0.5f * ar, hai = 0.5f * ai, hbr = 0.5f * br, hbi = 0.5f * bi;
    const float A = hai + hbi, D = har - hbr, R = har + hbr, S = hai - hbi;
    const float F = mulAddScalar(A, wr, D * wi), G = mulAddScalar(A, wi, -(D * wr));
    d[2 * k] = R + F;
    d[2 * k + 1] = S + G;
    d[2 * j] = R - F;
    d[2 * j + 1] = G - S;
  }
}

// Packed half spectrum (bins 1..N/4 and partners of source) to Z[1..N/2-1].
void inversePreSplit(const float* src, float* dst, int64_t N, const float* table, bool twoLevel) {
  const int64_t c = N / 2;
#if defined(__AVX__)
  if constexpr (Wide::kWidth == 8 && !kGroupedSplitTable) {
    if (!twoLevel && N >= 32) return inversePreSplitWide(src, dst, N, table);
  }
#endif
  if (!twoLevel) {
    for (int64_t k = 1; k <= N / 4; k += 4) {
      __m128 a, b, cc, dd, tr, ti;
      Narrow::deinterleave(src + 2 * k, a, b);
      loadDown(src, c - k, cc, dd);
      splitFactors4(table, k, tr, ti);
      const __m128 sum = _mm_add_ps(a, cc), diff = _mm_sub_ps(a, cc);
      const __m128 bsum = _mm_add_ps(b, dd), bdiff = _mm_sub_ps(b, dd);
      const __m128 G = _mm_sub_ps(_mm_mul_ps(ti, diff), _mm_mul_ps(tr, bsum));
      const __m128 H = _mm_add_ps(_mm_mul_ps(tr, diff), _mm_mul_ps(ti, bsum));
      Narrow::interleave(dst + 2 * k, _mm_add_ps(sum, G), _mm_add_ps(bdiff, H));
      storeDown(dst, c - k, _mm_sub_ps(sum, G), _mm_sub_ps(H, bdiff));
    }
    return;
  }
  for (int64_t k = 1; k <= N / 4; ++k) {
    const int64_t j = c - k;
    const float a = src[2 * k], b = src[2 * k + 1], cc = src[2 * j], dd = src[2 * j + 1];
    float tr, ti;
    twoLevelFactor(table, k, &tr, &ti);
    const float G = mulAddScalar(ti, a - cc, -(tr * (b + dd)));
    const float H = mulAddScalar(tr, a - cc, ti * (b + dd));
    dst[2 * k] = (a + cc) + G;
    dst[2 * k + 1] = (b - dd) + H;
    dst[2 * j] = (a + cc) - G;
    dst[2 * j + 1] = H - (b - dd);
  }
}

// ---------------------------------------------------------------------------
// Level bodies.

// The level's small kernels (dsp/fft_small_sse.h or dsp/fft_small_avx.h, which
// the level's own file includes after this one).
const FftLevelKernels& smallKernels(bool inverse);

int32_t forwardBody(const float* src, float* dst, const FftSpec* spec, uint8_t* work, int32_t level = kLevel) {
  if (int32_t status = checkFftTransform(spec, src, dst, work); status != kDspOk) return status;
  const FftLevelShape& shape = fftLevelShape(level);
  const int32_t order = spec->order;
  const FftLevelKernels& kernels = smallKernels(false);
  if (order <= shape.headerOnlyMaxOrder) {
    runKernel(kernels.realScaled[order], kernels.real[order], spec->scaleForward != 0, src, dst, spec->scale);
    permToPacked(dst, int64_t{1} << order);
    return kDspOk;
  }
  const int64_t N = int64_t{1} << order;
  const int64_t M = N / 2;
  const bool scaled = spec->scaleForward != 0;
  if (order <= shape.splitOnlyMaxOrder) {
    runKernel(kernels.complexScaled[order - 1], kernels.complex[order - 1], scaled, src, dst, spec->scale);
  } else if (order > shape.mediumMaxOrder) {
    largeComplex<false>(level, src, dst, order - 1, spec, reinterpret_cast<float*>(align64(work)), scaled);
  } else {
    mediumComplex<false>(src, dst, M, order - 1, spec, reinterpret_cast<float*>(align64(work)));
    if (scaled) scaleAll(level, dst, N, spec->scale);
  }
  const float a = dst[0], b = dst[1];
  dst[0] = a + b;
  dst[1] = a - b;
  realSplit(dst, N, spec->table<float>(spec->splitTable), order >= shape.twoLevelSplitOrder);
  permToPacked(dst, N);
  return kDspOk;
}

int32_t inverseBody(const float* src, float* dst, const FftSpec* spec, uint8_t* work, int32_t level = kLevel) {
  if (int32_t status = checkFftTransform(spec, src, dst, work); status != kDspOk) return status;
  const FftLevelShape& shape = fftLevelShape(level);
  const int32_t order = spec->order;
  const FftLevelKernels& kernels = smallKernels(true);
  if (order <= shape.headerOnlyMaxOrder) {
    // The kernel runs in place on the kernel layout in the destination.
    packedToKernelLayout(src, dst, int64_t{1} << order);
    runKernel(kernels.realScaled[order], kernels.real[order], spec->scaleInverse != 0, dst, dst, spec->scale);
    return kDspOk;
  }
  const int64_t N = int64_t{1} << order;
  const int64_t M = N / 2;
  const bool scaled = spec->scaleInverse != 0;
  const float a = src[0], b = src[N];
  inversePreSplit(src, dst, N, spec->table<float>(spec->inverseSplitTable), order >= shape.twoLevelSplitOrder);
  dst[0] = a + b;
  dst[1] = a - b;
  if (order <= shape.splitOnlyMaxOrder) {
    runKernel(kernels.complexScaled[order - 1], kernels.complex[order - 1], scaled, dst, dst, spec->scale);
  } else if (order > shape.mediumMaxOrder) {
    largeComplex<true>(level, dst, dst, order - 1, spec, reinterpret_cast<float*>(align64(work)), scaled);
  } else {
    mediumComplex<true>(dst, dst, M, order - 1, spec, reinterpret_cast<float*>(align64(work)));
    if (scaled) scaleAll(level, dst, N, spec->scale);
  }
  return kDspOk;
}

}  // namespace
}  // namespace dsp
