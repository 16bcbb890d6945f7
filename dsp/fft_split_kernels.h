// Complex FFT kernels of code levels 1 to 3 (four-float vectors, SSE and SSE2
// only), included by the level files of those levels. Between their first and
// last pass they keep the data split by four: each block of four consecutive
// complex values is stored as its four real parts followed by its four
// imaginary parts, so that every pass is straight vector arithmetic and only the
// first pass (out of interleaved values) and the last (back into them) shuffle.
// A block of values v..v+3 starts at float 2v, where the same values would start
// interleaved; that makes the last pass work in place.
//
// Twiddle tables: per radix-4 span L, L/4 blocks of 24 floats (cos, -sin of k,
// 2k and 3k times 2 pi / 4L for four k); at levels 2 and 3 an odd complex order
// ends with a radix-2 table of n/8 blocks of eight floats (cos, -sin of 2 pi k / n).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace dsp {
namespace {

namespace split {

using V = __m128;

// The level's cos(pi / 4): one unit in the last place above the nearest float.
constexpr float kEighthRoot = 0x1.6a09e8p-1f;

template <bool Aligned>
[[gnu::always_inline]] inline V load(const float* p) {
  if constexpr (Aligned) return _mm_load_ps(p);
  return _mm_loadu_ps(p);
}

// Forward: u (c + i s); inverse: u (c - i s).
template <bool Inverse>
[[gnu::always_inline]] inline void product(V& re, V& im, V c, V s) {
  if (Inverse) {
    const V r = _mm_add_ps(_mm_mul_ps(re, c), _mm_mul_ps(im, s));
    im = _mm_sub_ps(_mm_mul_ps(im, c), _mm_mul_ps(re, s));
    re = r;
  } else {
    const V r = _mm_sub_ps(_mm_mul_ps(re, c), _mm_mul_ps(im, s));
    im = _mm_add_ps(_mm_mul_ps(im, c), _mm_mul_ps(re, s));
    re = r;
  }
}

// The radix-4 butterfly on four split quarters: p, q (power 2), s (power 1),
// t (power 3), twiddled already. Forward: (p+q)+(s+t), (p-q)-i(s-t),
// (p+q)-(s+t), (p-q)+i(s-t); the inverse exchanges -i and +i.
template <bool Inverse>
[[gnu::always_inline]] inline void butterfly(V& r0, V& i0, V& r1, V& i1, V& r2, V& i2, V& r3, V& i3) {
  const V sr = _mm_add_ps(r0, r1), si = _mm_add_ps(i0, i1);
  const V dr = _mm_sub_ps(r0, r1), di = _mm_sub_ps(i0, i1);
  const V tr = _mm_add_ps(r2, r3), ti = _mm_add_ps(i2, i3);
  const V er = _mm_sub_ps(r2, r3), ei = _mm_sub_ps(i2, i3);
  r0 = _mm_add_ps(sr, tr);
  i0 = _mm_add_ps(si, ti);
  r2 = _mm_sub_ps(sr, tr);
  i2 = _mm_sub_ps(si, ti);
  if (Inverse) {
    r1 = _mm_sub_ps(dr, ei);
    i1 = _mm_add_ps(di, er);
    r3 = _mm_add_ps(dr, ei);
    i3 = _mm_sub_ps(di, er);
  } else {
    r1 = _mm_add_ps(dr, ei);
    i1 = _mm_sub_ps(di, er);
    r3 = _mm_sub_ps(dr, ei);
    i3 = _mm_add_ps(di, er);
  }
}

// Loads the four quarters of butterflies k..k+3 of the group at G (span L),
// applies the twiddles of block t and the butterfly.
template <bool Inverse>
[[gnu::always_inline]] inline void twiddledButterfly(const float* w, int64_t G, int64_t L, int64_t k, const float* t,
                                                     V* out) {
  const float* p0 = w + 2 * (G + k);
  const float* p1 = w + 2 * (G + L + k);
  const float* p2 = w + 2 * (G + 2 * L + k);
  const float* p3 = w + 2 * (G + 3 * L + k);
  V r0 = _mm_load_ps(p0), i0 = _mm_load_ps(p0 + 4);
  V r1 = _mm_load_ps(p1), i1 = _mm_load_ps(p1 + 4);
  V r2 = _mm_load_ps(p2), i2 = _mm_load_ps(p2 + 4);
  V r3 = _mm_load_ps(p3), i3 = _mm_load_ps(p3 + 4);
  // In bit-reversed order the quarter at L holds index class 2 (power 2), the one at 2L class 1.
  product<Inverse>(r1, i1, _mm_load_ps(t + 8), _mm_load_ps(t + 12));
  product<Inverse>(r2, i2, _mm_load_ps(t), _mm_load_ps(t + 4));
  product<Inverse>(r3, i3, _mm_load_ps(t + 16), _mm_load_ps(t + 20));
  butterfly<Inverse>(r0, i0, r1, i1, r2, i2, r3, i3);
  out[0] = r0, out[1] = i0, out[2] = r1, out[3] = i1, out[4] = r2, out[5] = i2, out[6] = r3, out[7] = i3;
}

// One radix-4 pass of span L over the values [begin, end) of the split work area.
// Span 4 takes two groups per step with its one twiddle block; wider spans two
// twiddle blocks of one group.
template <bool Inverse>
void pass(float* w, int64_t begin, int64_t end, int64_t L, const float* table) {
  V o[8];
  const auto put = [&](int64_t G, int64_t k) {
    for (int q = 0; q < 4; ++q) {
      float* p = w + 2 * (G + q * L + k);
      _mm_store_ps(p, o[2 * q]);
      _mm_store_ps(p + 4, o[2 * q + 1]);
    }
  };
  if (L == 4) {
    for (int64_t G = begin; G < end; G += 32) {
      twiddledButterfly<Inverse>(w, G, 4, 0, table, o);
      put(G, 0);
      twiddledButterfly<Inverse>(w, G + 16, 4, 0, table, o);
      put(G + 16, 0);
    }
    return;
  }
  for (int64_t G = begin; G < end; G += 4 * L) {
    for (int64_t k = 0; k < L; k += 8) {
      twiddledButterfly<Inverse>(w, G, L, k, table + 6 * k, o);
      put(G, k);
      twiddledButterfly<Inverse>(w, G, L, k + 4, table + 6 * k + 24, o);
      put(G, k + 4);
    }
  }
}

// Four values of one block as interleaved complex values, in 16-byte stores
// when the destination allows, else in 8-byte stores.
template <bool Aligned>
[[gnu::always_inline]] inline void storeInterleaved(float* p, V re, V im) {
  const V lo = _mm_unpacklo_ps(re, im), hi = _mm_unpackhi_ps(re, im);
  if constexpr (Aligned) {
    _mm_store_ps(p, lo);
    _mm_store_ps(p + 4, hi);
  } else {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), lo);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + 2), lo);
    _mm_storel_pi(reinterpret_cast<__m64*>(p + 4), hi);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + 6), hi);
  }
}

// Four values of one block split by four, at a destination off the 16-byte
// boundary too (the data of the pass and block kernels may lie anywhere).
template <bool Aligned>
[[gnu::always_inline]] inline void storeSplit(float* p, V re, V im) {
  if constexpr (Aligned) {
    _mm_store_ps(p, re);
    _mm_store_ps(p + 4, im);
  } else {
    _mm_storeu_ps(p, re);
    _mm_storeu_ps(p + 4, im);
  }
}

// The last radix-4 pass of span L = n/4, from the split work area to the
// destination: interleaved (Interleave) or split by four. It may run in place.
template <bool Inverse, bool Interleave, bool Aligned>
void finalRadix4To(const float* w, float* dst, int64_t L, const float* table) {
  V o[8];
  for (int64_t k = 0; k < L; k += 4) {
    twiddledButterfly<Inverse>(w, 0, L, k, table + 6 * k, o);
    for (int q = 0; q < 4; ++q) {
      float* p = dst + 2 * (q * L + k);
      if constexpr (Interleave) {
        storeInterleaved<Aligned>(p, o[2 * q], o[2 * q + 1]);
      } else {
        storeSplit<Aligned>(p, o[2 * q], o[2 * q + 1]);
      }
    }
  }
}
template <bool Inverse, bool Interleave>
void finalRadix4(const float* w, float* dst, int64_t L, const float* table) {
  if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0) {
    finalRadix4To<Inverse, Interleave, true>(w, dst, L, table);
  } else {
    finalRadix4To<Inverse, Interleave, false>(w, dst, L, table);
  }
}

// The last radix-2 pass of span L = n/2 (levels 2 and 3, odd complex orders):
// p = w[k], q = w[L+k] T; p + q and p - q.
template <bool Inverse, bool Interleave, bool Aligned>
void finalRadix2To(const float* w, float* dst, int64_t L, const float* table) {
  for (int64_t k = 0; k < L; k += 4, table += 8) {
    const V r0 = _mm_load_ps(w + 2 * k), i0 = _mm_load_ps(w + 2 * k + 4);
    V r1 = _mm_load_ps(w + 2 * (L + k)), i1 = _mm_load_ps(w + 2 * (L + k) + 4);
    product<Inverse>(r1, i1, _mm_load_ps(table), _mm_load_ps(table + 4));
    const V ar = _mm_add_ps(r0, r1), ai = _mm_add_ps(i0, i1);
    const V br = _mm_sub_ps(r0, r1), bi = _mm_sub_ps(i0, i1);
    if constexpr (Interleave) {
      storeInterleaved<Aligned>(dst + 2 * k, ar, ai);
      storeInterleaved<Aligned>(dst + 2 * (L + k), br, bi);
    } else {
      storeSplit<Aligned>(dst + 2 * k, ar, ai);
      storeSplit<Aligned>(dst + 2 * (L + k), br, bi);
    }
  }
}
template <bool Inverse, bool Interleave>
void finalRadix2(const float* w, float* dst, int64_t L, const float* table) {
  if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0) {
    finalRadix2To<Inverse, Interleave, true>(w, dst, L, table);
  } else {
    finalRadix2To<Inverse, Interleave, false>(w, dst, L, table);
  }
}

// Two four-point transforms at once: A, B, C, D hold the sources of r and r + 1
// (x[r], x[r+n/4], x[r+n/2], x[r+3n/4] and their neighbours) as interleaved pairs.
// y0 = (a+c)+(b+d), y1 = (a-c)-i(b-d), y2 = (a+c)-(b+d), y3 = (a-c)+i(b-d), written
// split by four: r's block to first, r + 1's to second.
template <bool Inverse>
[[gnu::always_inline]] inline void fourPointPair(V A, V B, V C, V D, V* first, V* second) {
  const V s1 = _mm_add_ps(A, C), d1 = _mm_sub_ps(A, C);
  const V s2 = _mm_add_ps(B, D), d2 = _mm_sub_ps(B, D);
  // -i (b - d) forward, +i (b - d) inverse: (im, -re) or (-im, re) per value.
  const V swapped = _mm_shuffle_ps(d2, d2, _MM_SHUFFLE(2, 3, 0, 1));
  const V sign =
      Inverse ? _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0))
              : _mm_castsi128_ps(_mm_setr_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u)));
  const V m = _mm_xor_ps(swapped, sign);
  const V y0 = _mm_add_ps(s1, s2), y2 = _mm_sub_ps(s1, s2);
  const V y1 = _mm_add_ps(d1, m), y3 = _mm_sub_ps(d1, m);
  const V t0 = _mm_unpacklo_ps(y0, y1), t1 = _mm_unpacklo_ps(y2, y3);
  const V t2 = _mm_unpackhi_ps(y0, y1), t3 = _mm_unpackhi_ps(y2, y3);
  first[0] = _mm_movelh_ps(t0, t1);
  first[1] = _mm_movehl_ps(t1, t0);
  second[0] = _mm_movelh_ps(t2, t3);
  second[1] = _mm_movehl_ps(t3, t2);
}

// The sources of r and r + 1, a quarter of n apart.
template <bool Aligned>
[[gnu::always_inline]] inline void loadSources(const float* src, int64_t r, int64_t quarter, V& A, V& B, V& C, V& D) {
  const float* p = src + 2 * r;
  A = load<Aligned>(p);
  B = load<Aligned>(p + 2 * quarter);
  C = load<Aligned>(p + 4 * quarter);
  D = load<Aligned>(p + 6 * quarter);
}

[[gnu::always_inline]] inline void storeBlock(float* w, int64_t value, const V* b) {
  _mm_store_ps(w + 2 * value, b[0]);
  _mm_store_ps(w + 2 * value + 4, b[1]);
}

// P[k] + W^k R[k] and P[k] - W^k R[k] with W = e^(-2 pi i / 8) (conjugated in the inverse).
template <bool Inverse>
[[gnu::always_inline]] inline void eightPoint(const V* P, const V* R, V* low, V* high) {
  const float h = kEighthRoot;
  V rr = R[0], ri = R[1];
  product<Inverse>(rr, ri, _mm_setr_ps(1.0f, h, 0.0f, -h), _mm_setr_ps(0.0f, -h, -1.0f, -h));
  low[0] = _mm_add_ps(P[0], rr);
  low[1] = _mm_add_ps(P[1], ri);
  high[0] = _mm_sub_ps(P[0], rr);
  high[1] = _mm_sub_ps(P[1], ri);
}

// First pass of the medium kernels, walk by pairs: step h reads r0 = entry 4h
// and fills the blocks at 8h, 8h + 4, n/2 + 8h and n/2 + 8h + 4 from r0,
// r1 = r0 + n/8, r0 + 1 and r1 + 1. With Eight (level 1, odd order) the blocks
// at 8h and 8h + 4 (and their partners) are joined by the radix-2 step of 8.
template <bool Inverse, bool Aligned, bool Eight, bool Level1>
void firstPassPairs(const float* src, float* w, int64_t n, const int32_t* table) {
  const int64_t quarter = n / 4;
  int64_t h = 0;
  do {
    const int64_t r0 = table[4 * h];
    const int64_t r1 = Level1 ? table[4 * h + 2] : r0 + n / 8;
    V A, B, C, D, P[2], Pn[2], R[2], Rn[2];
    loadSources<Aligned>(src, r0, quarter, A, B, C, D);
    fourPointPair<Inverse>(A, B, C, D, P, Pn);
    loadSources<Aligned>(src, r1, quarter, A, B, C, D);
    fourPointPair<Inverse>(A, B, C, D, R, Rn);
    if constexpr (Eight) {
      V lo[2], hi[2];
      eightPoint<Inverse>(P, R, lo, hi);
      storeBlock(w, 8 * h, lo);
      storeBlock(w, 8 * h + 4, hi);
      eightPoint<Inverse>(Pn, Rn, lo, hi);
      storeBlock(w, n / 2 + 8 * h, lo);
      storeBlock(w, n / 2 + 8 * h + 4, hi);
    } else {
      storeBlock(w, 8 * h, P);
      storeBlock(w, 8 * h + 4, R);
      storeBlock(w, n / 2 + 8 * h, Pn);
      storeBlock(w, n / 2 + 8 * h + 4, Rn);
    }
    ++h;
  } while (table[4 * h] != 0);
}

// First pass of levels 2 and 3 for an aligned source from 2,048 values: step h
// takes r = 2 entry 4h and fills the blocks at 4h, n/2 + 4h, n/4 + 4h and
// 3n/4 + 4h from r, r + 1, r + 2 and r + 3.
template <bool Inverse>
void firstPassRuns(const float* src, float* w, int64_t n, const int32_t* table) {
  const int64_t quarter = n / 4;
  int64_t h = 0;
  do {
    const int64_t r = 2 * int64_t{table[4 * h]};
    V A, B, C, D, b0[2], b1[2], b2[2], b3[2];
    loadSources<true>(src, r, quarter, A, B, C, D);
    fourPointPair<Inverse>(A, B, C, D, b0, b1);
    loadSources<true>(src, r + 2, quarter, A, B, C, D);
    fourPointPair<Inverse>(A, B, C, D, b2, b3);
    storeBlock(w, 4 * h, b0);
    storeBlock(w, n / 2 + 4 * h, b1);
    storeBlock(w, n / 4 + 4 * h, b2);
    storeBlock(w, 3 * n / 4 + 4 * h, b3);
    ++h;
  } while (table[4 * h] != 0);
}

// The four-point transform of one quadruple in bit-reversed order (p0, p1, p2,
// p3 = x[r], x[r+n/2], x[r+n/4], x[r+3n/4]) read with 8-byte loads, split by four.
template <bool Inverse>
[[gnu::always_inline]] inline void quadruple(const float* p0, const float* p1, const float* p2, const float* p3,
                                             V* out) {
  // A = (p0, -), C = (p1, -), B = (p2, -), D = (p3, -): the second lane pair is unused.
  const auto pair = [](const float* a) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)); };
  V unused[2];
  fourPointPair<Inverse>(pair(p0), pair(p2), pair(p1), pair(p3), out, unused);
}

// Level 1, even order from 16,384 values: step h fills blocks 4h..4h+3 from the
// entries 4h..4h+3 and runs the span-4 butterflies on those 16 values.
template <bool Inverse>
void firstPassTwoStages(const float* src, float* w, int64_t n, const int32_t* table, const float* span4) {
  const int64_t quarter = n / 4;
  int64_t h = 0;
  do {
    for (int64_t t = 0; t < 4; ++t) {
      const float* p = src + table[4 * h + t];  // entry / 2 values = entry floats
      V b[2];
      quadruple<Inverse>(p, p + 4 * quarter, p + 2 * quarter, p + 6 * quarter, b);
      storeBlock(w, 16 * h + 4 * t, b);
    }
    V o[8];
    twiddledButterfly<Inverse>(w, 16 * h, 4, 0, span4, o);
    for (int q = 0; q < 4; ++q) storeBlock(w, 16 * h + 4 * q, o + 2 * q);
    ++h;
  } while (table[4 * h] != 0);
}

// First pass on data already in bit-reversed order: runs of 16 values read with
// 8-byte loads, each quadruple through the four-point transform, then either
// the span-4 butterflies (Span4) or the radix-2 step of 8 on each half run.
// The block kernels prefetch the input 256 and 320 bytes ahead; level 1 does not.
template <bool Inverse, bool Span4, bool Prefetch>
void firstPassBitReversed(const float* data, float* w, int64_t begin, int64_t end, const float* span4) {
  for (int64_t v = begin; v < end; v += 16) {
    const float* p = data + 2 * v;
    if constexpr (Prefetch) {
      __builtin_prefetch(p + 64);
      __builtin_prefetch(p + 80);
    }
    V b[4][2];
    for (int t = 0; t < 4; ++t) quadruple<Inverse>(p + 8 * t, p + 8 * t + 2, p + 8 * t + 4, p + 8 * t + 6, b[t]);
    if constexpr (Span4) {
      for (int t = 0; t < 4; ++t) storeBlock(w, v + 4 * t, b[t]);
      V o[8];
      twiddledButterfly<Inverse>(w, v, 4, 0, span4, o);
      for (int q = 0; q < 4; ++q) storeBlock(w, v + 4 * q, o + 2 * q);
    } else {
      for (int t = 0; t < 4; t += 2) {
        V lo[2], hi[2];
        eightPoint<Inverse>(b[t], b[t + 1], lo, hi);
        storeBlock(w, v + 4 * t, lo);
        storeBlock(w, v + 4 * t + 4, hi);
      }
    }
  }
}

inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Eight points straight from src to dst: E and O the four-point transforms of the
// even and odd values, O[k] times W^k, then E + O' and E - O'.
template <bool Inverse>
void eightPoints(const float* src, float* dst) {
  // Quadruples (x0, x4, x2, x6) and (x1, x5, x3, x7) in bit-reversed order.
  V E[2], O[2], lo[2], hi[2];
  quadruple<Inverse>(src, src + 8, src + 4, src + 12, E);
  quadruple<Inverse>(src + 2, src + 10, src + 6, src + 14, O);
  eightPoint<Inverse>(E, O, lo, hi);
  storeInterleaved<false>(dst, lo[0], lo[1]);
  storeInterleaved<false>(dst + 8, hi[0], hi[1]);
}

// The medium kernel of level 1 (Level1) or of levels 2 and 3: the whole complex
// FFT of n values from src to dst, bit reversal included.
template <bool Inverse, bool Level1>
void medium(const float* src, float* dst, int64_t n, const float* twiddles, const int32_t* bitReversal, float* work) {
  if (n == 8) return eightPoints<Inverse>(src, dst);
  if (Level1 && Inverse && n == 16) {
    // Straight from src to dst: every value is loaded before the first store.
    alignas(16) float block[32];
    firstPassPairs<Inverse, false, false, true>(src, block, 16, bitReversal);
    return finalRadix4<Inverse, true>(block, dst, 4, twiddles);
  }
  float* w = src != dst && aligned16(dst) ? dst : work;
  int32_t e = 0;
  while ((int64_t{1} << e) < n) ++e;
  const bool odd = e % 2 == 1;
  const float* table = twiddles;
  int64_t L = 4;
  if (Level1) {
    if (odd) {
      if (aligned16(src)) {
        firstPassPairs<Inverse, true, true, true>(src, w, n, bitReversal);
      } else {
        firstPassPairs<Inverse, false, true, true>(src, w, n, bitReversal);
      }
      L = 8;
    } else if (n >= 16384) {
      firstPassTwoStages<Inverse>(src, w, n, bitReversal, table);
      table += 24;
      L = 16;
    } else if (aligned16(src)) {
      firstPassPairs<Inverse, true, false, true>(src, w, n, bitReversal);
    } else {
      firstPassPairs<Inverse, false, false, true>(src, w, n, bitReversal);
    }
    for (; L < n / 4; L *= 4) {
      pass<Inverse>(w, 0, n, L, table);
      table += 6 * L;
    }
    return finalRadix4<Inverse, true>(w, dst, n / 4, table);
  }
  if (!aligned16(src)) {
    firstPassPairs<Inverse, false, false, false>(src, w, n, bitReversal);
  } else if (n < 2048) {
    firstPassPairs<Inverse, true, false, false>(src, w, n, bitReversal);
  } else {
    firstPassRuns<Inverse>(src, w, n, bitReversal);
  }
  if (n > 2048) {
    // Run by run of 2,048 values (16 KB): the spans up to 256, each run
    // reading the span tables from the start.
    for (int64_t run = 0; run < n; run += 2048) {
      const float* t = twiddles;
      for (int64_t s = 4; s <= 256; s *= 4) {
        pass<Inverse>(w, run, run + 2048, s, t);
        t += 6 * s;
      }
    }
    table += 6 * (4 + 16 + 64 + 256);
    L = 1024;
  }
  for (; 8 * L <= n; L *= 4) {
    pass<Inverse>(w, 0, n, L, table);
    table += 6 * L;
  }
  if (odd) return finalRadix2<Inverse, true>(w, dst, n / 2, table);
  finalRadix4<Inverse, true>(w, dst, n / 4, table);
}

// The pass kernels of level 1: data already in bit-reversed order, in place;
// the result interleaved (Interleave) or split by four.
template <bool Inverse, bool Interleave>
void radix4PassesLevel1(float* data, int64_t n, const float* twiddles, float* work) {
  float* w = aligned16(data) ? data : work;
  int32_t e = 0;
  while ((int64_t{1} << e) < n) ++e;
  const float* table = twiddles;
  int64_t L;
  if (e % 2 == 0) {
    firstPassBitReversed<Inverse, true, false>(data, w, 0, n, table);
    table += 24;
    L = 16;
  } else {
    firstPassBitReversed<Inverse, false, false>(data, w, 0, n, nullptr);
    L = 8;
  }
  for (; L < n / 4; L *= 4) {
    pass<Inverse>(w, 0, n, L, table);
    table += 6 * L;
  }
  finalRadix4<Inverse, Interleave>(w, data, n / 4, table);
}

// The block kernels of levels 2 and 3: data already in bit-reversed order, in
// place; the first pass takes two radix-4 stages, and from 2,048 values the
// first pass and the spans up to 256 run run by run.
template <bool Inverse, bool Interleave>
void largeBlock(float* data, int64_t n, const float* twiddles, float* work) {
  float* w = aligned16(data) ? data : work;
  const bool odd = (__builtin_ctzll(static_cast<unsigned long long>(n)) % 2) == 1;
  const float* span16 = twiddles + 24;
  if (n == 32 || n == 64) {
    firstPassBitReversed<Inverse, true, true>(data, w, 0, n, twiddles);
    if (n == 32) return finalRadix2<Inverse, Interleave>(w, data, 16, span16);
    return finalRadix4<Inverse, Interleave>(w, data, 16, span16);
  }
  const float* table = span16;
  int64_t L = 16;
  if (n > 2048) {
    for (int64_t run = 0; run < n; run += 2048) {
      firstPassBitReversed<Inverse, true, true>(data, w, run, run + 2048, twiddles);
      const float* t = span16;
      for (int64_t s = 16; s <= 256; s *= 4) {
        pass<Inverse>(w, run, run + 2048, s, t);
        t += 6 * s;
      }
    }
    table += 6 * (16 + 64 + 256);
    L = 1024;
  } else {
    firstPassBitReversed<Inverse, true, true>(data, w, 0, n, twiddles);
  }
  for (; 8 * L <= n; L *= 4) {
    pass<Inverse>(w, 0, n, L, table);
    table += 6 * L;
  }
  if (odd) return finalRadix2<Inverse, Interleave>(w, data, n / 2, table);
  finalRadix4<Inverse, Interleave>(w, data, n / 4, table);
}

// Column gather and scatter of levels 1 to 3: rows of cols values (a multiple
// of 8), row r at base + r stride values, to and from one contiguous aligned
// block, 64 bytes per step. The scatter can turn split-by-four groups back into
// interleaved pairs on the way.
template <bool Aligned>
void gatherColumnsFrom(const float* base, float* block, int64_t stride, int64_t rows, int64_t cols) {
  for (int64_t r = 0; r < rows; ++r, block += 2 * cols) {
    const float* row = base + 2 * r * stride;
    for (int64_t c = 0; c < 2 * cols; c += 16) {
      const V a = load<Aligned>(row + c), b = load<Aligned>(row + c + 4);
      const V d = load<Aligned>(row + c + 8), e = load<Aligned>(row + c + 12);
      _mm_store_ps(block + c, a);
      _mm_store_ps(block + c + 4, b);
      _mm_store_ps(block + c + 8, d);
      _mm_store_ps(block + c + 12, e);
    }
  }
}
inline void gatherColumns(const float* base, float* block, int64_t stride, int64_t rows, int64_t cols) {
  if (aligned16(base)) return gatherColumnsFrom<true>(base, block, stride, rows, cols);
  gatherColumnsFrom<false>(base, block, stride, rows, cols);
}

template <bool Aligned>
[[gnu::always_inline]] inline void storeFour(float* p, V v) {
  if constexpr (Aligned) {
    _mm_store_ps(p, v);
  } else {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + 2), v);
  }
}

template <bool Aligned, bool Reinterleave>
void scatterColumnsTo(float* base, const float* block, int64_t stride, int64_t rows, int64_t cols) {
  for (int64_t r = 0; r < rows; ++r, block += 2 * cols) {
    float* row = base + 2 * r * stride;
    for (int64_t c = 0; c < 2 * cols; c += 16) {
      const V a = _mm_load_ps(block + c), b = _mm_load_ps(block + c + 4);
      const V d = _mm_load_ps(block + c + 8), e = _mm_load_ps(block + c + 12);
      if constexpr (Reinterleave) {
        storeFour<Aligned>(row + c, _mm_unpacklo_ps(a, b));
        storeFour<Aligned>(row + c + 4, _mm_unpackhi_ps(a, b));
        storeFour<Aligned>(row + c + 8, _mm_unpacklo_ps(d, e));
        storeFour<Aligned>(row + c + 12, _mm_unpackhi_ps(d, e));
      } else {
        storeFour<Aligned>(row + c, a);
        storeFour<Aligned>(row + c + 4, b);
        storeFour<Aligned>(row + c + 8, d);
        storeFour<Aligned>(row + c + 12, e);
      }
    }
  }
}
inline void scatterColumns(float* base, const float* block, int64_t stride, int64_t rows, int64_t cols,
                           int32_t reinterleave) {
  const bool aligned = aligned16(base);
  if (reinterleave == 1) {
    if (aligned) return scatterColumnsTo<true, true>(base, block, stride, rows, cols);
    return scatterColumnsTo<false, true>(base, block, stride, rows, cols);
  }
  if (aligned) return scatterColumnsTo<true, false>(base, block, stride, rows, cols);
  scatterColumnsTo<false, false>(base, block, stride, rows, cols);
}

}  // namespace split
}  // namespace
}  // namespace dsp
