// Medium path of levels 4 and 5 (complex orders 7 to 18), included by
// dsp/fft_level_body.h. The first stage reads the source in bit-reversed order,
// eight consecutive columns at a time, and computes their first butterflies
// down the columns: 4-point transforms split by four for an even complex order,
// 8-point transforms split by eight for an odd one. Every later pass works in
// place on values split by eight (the real parts of eight consecutive values,
// then their imaginary parts), so no pass between the first and the last
// shuffles parts; the last pass writes interleaved pairs in natural order.
// The butterflies compute what the interleaved stages of the large-order path
// compute, operation for operation, so both give the same bits.
#pragma once

#if defined(__AVX__)
namespace dsp {
namespace {
namespace medium {

using Reg = __m256;

// Eight consecutive complex values, their parts apart: lanes 0 to 7 hold
// values 0, 1, 4, 5, 2, 3, 6, 7 (only the transposes below care). Level 4 reads
// 128-bit halves, level 5 whole vectors.
[[gnu::always_inline]] inline Reg loadSource(const float* p) {
  if constexpr (kLevel == 4) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 4), 1);
  } else {
    return _mm256_loadu_ps(p);
  }
}
[[gnu::always_inline]] inline void loadColumns(const float* p, Reg& re, Reg& im) {
  const Reg a = loadSource(p), b = loadSource(p + 8);
  re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// Column u of a step goes to the group rev3(u) strides on.
constexpr int64_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Transposes 4 x 4 inside each 128-bit half: r[p] takes lane p of r[0..3] in
// its low half and lane p + 4 in its high half.
[[gnu::always_inline]] inline void transpose4(Reg* r) {
  const Reg t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
  const Reg t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  r[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  r[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  r[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  r[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Transposes 8 x 8: r[p] takes lane p of r[0..7].
[[gnu::always_inline]] inline void transpose8(Reg* r) {
  transpose4(r);
  transpose4(r + 4);
#pragma GCC unroll 8
  for (int p = 0; p < 4; ++p) {
    const Reg low = _mm256_permute2f128_ps(r[p], r[p + 4], 0x20);
    const Reg high = _mm256_permute2f128_ps(r[p], r[p + 4], 0x31);
    r[p] = low;
    r[p + 4] = high;
  }
}

// 4-point transforms down eight columns of rows x0..x3 (parts apart), the
// operations of fourPoint: sums and differences of rows 0 and 2 and of rows 1
// and 3, the odd difference turned by -i (forward) or +i (inverse).
template <bool Inverse>
[[gnu::always_inline]] inline void fourPointColumns(const Reg* xr, const Reg* xi, Reg* yr, Reg* yi) {
  const Reg s0r = _mm256_add_ps(xr[0], xr[2]), s0i = _mm256_add_ps(xi[0], xi[2]);
  const Reg s1r = _mm256_add_ps(xr[1], xr[3]), s1i = _mm256_add_ps(xi[1], xi[3]);
  const Reg d0r = _mm256_sub_ps(xr[0], xr[2]), d0i = _mm256_sub_ps(xi[0], xi[2]);
  const Reg d1r = _mm256_sub_ps(xr[1], xr[3]), d1i = _mm256_sub_ps(xi[1], xi[3]);
  yr[0] = _mm256_add_ps(s0r, s1r);
  yi[0] = _mm256_add_ps(s0i, s1i);
  yr[2] = _mm256_sub_ps(s0r, s1r);
  yi[2] = _mm256_sub_ps(s0i, s1i);
  if (Inverse) {  // + i d1 = (-d1i, d1r)
    yr[1] = _mm256_sub_ps(d0r, d1i);
    yi[1] = _mm256_add_ps(d0i, d1r);
    yr[3] = _mm256_add_ps(d0r, d1i);
    yi[3] = _mm256_sub_ps(d0i, d1r);
  } else {  // - i d1 = (d1i, -d1r)
    yr[1] = _mm256_add_ps(d0r, d1i);
    yi[1] = _mm256_sub_ps(d0i, d1r);
    yr[3] = _mm256_sub_ps(d0r, d1i);
    yi[3] = _mm256_add_ps(d0i, d1r);
  }
}

// The radix-2 step that joins the 4-point transforms of the even rows (e) and
// of the odd rows (o) of eight columns into their 8-point transforms (y): the
// odd values 1 and 3 turn by the eighth turns, value 2 by a quarter turn as an
// exchange of its parts, value 0 not at all.
template <bool Inverse>
[[gnu::always_inline]] inline void joinEights(const Reg* er, const Reg* ei, Reg* orr, Reg* oi, Reg* yr, Reg* yi) {
  const Reg h = _mm256_set1_ps(kHalfRootTwo);
  const Reg minusH = _mm256_set1_ps(-kHalfRootTwo);
  // The factors (wr, wi) of values 1 and 3; the inverse carries the conjugate.
  const Reg w1r = h, w1i = Inverse ? h : minusH;
  const Reg w3r = minusH, w3i = Inverse ? h : minusH;
  twiddle<Wide, false>(orr[1], oi[1], w1r, w1i);
  twiddle<Wide, false>(orr[3], oi[3], w3r, w3i);
  const Reg quarterRe = Inverse ? Wide::neg(oi[2]) : oi[2];
  const Reg quarterIm = Inverse ? orr[2] : Wide::neg(orr[2]);
  orr[2] = quarterRe;
  oi[2] = quarterIm;
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    yr[k] = _mm256_add_ps(er[k], orr[k]);
    yi[k] = _mm256_add_ps(ei[k], oi[k]);
    yr[k + 4] = _mm256_sub_ps(er[k], orr[k]);
    yi[k + 4] = _mm256_sub_ps(ei[k], oi[k]);
  }
}

// First stage for an even complex order (M = 2^m values): group G of eight
// values holds, split by four, the 4-point transforms of column rev(2G) (rows
// M/4 apart) and of its partner M/8 further on; step t takes the eight columns
// from table[t] / 4 on and their partners.
template <bool Inverse>
void bitReverseRadix4(const float* source, float* out, const int32_t* table, int64_t M) {
  const int64_t rowFloats = 2 * (M / 4), partnerFloats = 2 * (M / 8), groupStride = M / 64;
  for (int64_t t = 0; t < M / 64; ++t) {
#pragma GCC unroll 8
    for (int64_t side = 0; side < 2; ++side) {
      const float* p = source + table[t] / 2 + side * partnerFloats;
      Reg xr[4], xi[4], yr[4], yi[4];
#pragma GCC unroll 8
      for (int q = 0; q < 4; ++q) loadColumns(p + q * rowFloats, xr[q], xi[q]);
      fourPointColumns<Inverse>(xr, xi, yr, yi);
      transpose4(yr);
      transpose4(yi);
      // yr[p] holds lane p (low half) and lane p + 4 (high half): columns 0, 1, 4, 5 and 2, 3, 6, 7.
      constexpr int kLowColumn[4] = {0, 1, 4, 5}, kHighColumn[4] = {2, 3, 6, 7};
#pragma GCC unroll 8
      for (int p = 0; p < 4; ++p) {
        float* low = out + 16 * (t + kReverse3[kLowColumn[p]] * groupStride) + 8 * side;
        float* high = out + 16 * (t + kReverse3[kHighColumn[p]] * groupStride) + 8 * side;
        _mm256_storeu_ps(low, _mm256_permute2f128_ps(yr[p], yi[p], 0x20));
        _mm256_storeu_ps(high, _mm256_permute2f128_ps(yr[p], yi[p], 0x31));
      }
    }
  }
}

// First stage for an odd complex order: group G holds, split by eight, the
// 8-point transform of column rev(G) (rows M/8 apart), formed as the 4-point
// transforms of its even and of its odd rows joined by a radix-2 step whose
// only products are the eighth turns (1 -/+ i) sqrt(1/2) and (-1 -/+ i) sqrt(1/2).
template <bool Inverse>
void bitReverseRadix8(const float* source, float* out, const int32_t* table, int64_t M) {
  const int64_t rowFloats = 2 * (M / 8), groupStride = M / 64;
  for (int64_t t = 0; t < M / 64; ++t) {
    const float* p = source + table[t] / 2;
    Reg xr[4], xi[4], er[4], ei[4], orr[4], oi[4];
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) loadColumns(p + 2 * q * rowFloats, xr[q], xi[q]);
    fourPointColumns<Inverse>(xr, xi, er, ei);
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) loadColumns(p + (2 * q + 1) * rowFloats, xr[q], xi[q]);
    fourPointColumns<Inverse>(xr, xi, orr, oi);
    Reg yr[8], yi[8];
    joinEights<Inverse>(er, ei, orr, oi, yr, yi);
    transpose8(yr);
    transpose8(yi);
    // Lane p holds column 0, 1, 4, 5, 2, 3, 6, 7.
    constexpr int kColumn[8] = {0, 1, 4, 5, 2, 3, 6, 7};
#pragma GCC unroll 8
    for (int lane = 0; lane < 8; ++lane) {
      float* g = out + 16 * (t + kReverse3[kColumn[lane]] * groupStride);
      _mm256_storeu_ps(g, yr[lane]);
      _mm256_storeu_ps(g + 8, yi[lane]);
    }
  }
}

// The 4-point first pass on values already in bit-reversed order (the leaves of
// the large-order path), in place: each group of four (memory order t0, t2, t1,
// t3) becomes its 4-point transform split by four; eight groups per step.
template <bool Inverse>
void radix4FirstPass(float* data, int64_t n) {
  for (int64_t b = 0; b < n; b += 32) {
    float* p = data + 2 * b;
    Reg v[8];
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) v[g] = _mm256_loadu_ps(p + 8 * g);
    transpose8(v);  // v[2j], v[2j + 1]: the parts of value j of every group
    const Reg xr[4] = {v[0], v[4], v[2], v[6]}, xi[4] = {v[1], v[5], v[3], v[7]};
    Reg y[8];
    fourPointColumns<Inverse>(xr, xi, y, y + 4);
    transpose8(y);  // y[g]: the real parts of group g, then its imaginary parts
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) _mm256_storeu_ps(p + 8 * g, y[g]);
  }
}

// The 8-point first pass on values in bit-reversed order, in place: each group of
// eight becomes its 8-point transform split by eight (the 4-point transforms of
// its halves joined as in bitReverseRadix8); eight groups per step.
template <bool Inverse>
void radix8FirstPass(float* data, int64_t n) {
  for (int64_t b = 0; b < n; b += 64) {
    float* p = data + 2 * b;
    Reg u[8], v[8];
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) {
      u[g] = _mm256_loadu_ps(p + 16 * g);
      v[g] = _mm256_loadu_ps(p + 16 * g + 8);
    }
    transpose8(u);
    transpose8(v);
    const Reg er0[4] = {u[0], u[4], u[2], u[6]}, ei0[4] = {u[1], u[5], u[3], u[7]};
    const Reg or0[4] = {v[0], v[4], v[2], v[6]}, oi0[4] = {v[1], v[5], v[3], v[7]};
    Reg er[4], ei[4], orr[4], oi[4];
    fourPointColumns<Inverse>(er0, ei0, er, ei);
    fourPointColumns<Inverse>(or0, oi0, orr, oi);
    Reg yr[8], yi[8];
    joinEights<Inverse>(er, ei, orr, oi, yr, yi);
    transpose8(yr);
    transpose8(yi);
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) {
      _mm256_storeu_ps(p + 16 * g, yr[g]);
      _mm256_storeu_ps(p + 16 * g + 8, yi[g]);
    }
  }
}

// The radix-4 butterfly of every pass on eight columns: quarters A0, A2, A1, A3
// in memory order (r[0..3]), A2 times W^2k, A1 times W^k, A3 times W^3k; the
// outputs replace the inputs in natural order.
template <bool Inverse>
[[gnu::always_inline]] inline void butterfly(Reg* r, Reg* i, const Reg* w) {
  twiddle<Wide, Inverse>(r[1], i[1], w[2], w[3]);
  twiddle<Wide, Inverse>(r[2], i[2], w[0], w[1]);
  twiddle<Wide, Inverse>(r[3], i[3], w[4], w[5]);
  const Reg sr = Wide::add(r[0], r[1]), si = Wide::add(i[0], i[1]);
  const Reg dr = Wide::sub(r[0], r[1]), di = Wide::sub(i[0], i[1]);
  const Reg tr = Wide::add(r[2], r[3]), ti = Wide::add(i[2], i[3]);
  const Reg er = Wide::sub(r[2], r[3]), ei = Wide::sub(i[2], i[3]);
  // -i e forward, +i e inverse.
  const Reg fr = Inverse ? Wide::neg(ei) : ei;
  const Reg fi = Inverse ? er : Wide::neg(er);
  r[0] = Wide::add(sr, tr), i[0] = Wide::add(si, ti);
  r[1] = Wide::add(dr, fr), i[1] = Wide::add(di, fi);
  r[2] = Wide::sub(sr, tr), i[2] = Wide::sub(si, ti);
  r[3] = Wide::sub(dr, fr), i[3] = Wide::sub(di, fi);
}

// Stores the lanes that Select picks of two blocks' four value pairs as one
// 32-value block split by eight (the permute takes its lane choice as a constant).
template <int Select>
inline void storeLanes(float* o, const Reg* r, const Reg* i) {
  _mm256_storeu_ps(o, _mm256_permute2f128_ps(r[0], r[1], Select));
  _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(i[0], i[1], Select));
  _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(r[2], r[3], Select));
  _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(i[2], i[3], Select));
}

// The 16-point in-block pass: each 16 values hold four 4-point transforms split
// by four (A0, A2, A1, A3); the pass turns them into one 16-point transform split
// by eight, two blocks per step with the 96-byte section of sub-length 4.
template <bool Inverse>
void radix4BlockPass(float* data, const float* twiddles, int64_t n) {
  Reg w[6];
#pragma GCC unroll 8
  for (int k = 0; k < 6; ++k) w[k] = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(twiddles + 4 * k));
  for (int64_t b = 0; b < n; b += 32) {
    float* p = data + 2 * b;
    Reg r[4], i[4];
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
      const Reg first = _mm256_loadu_ps(p + 8 * q), second = _mm256_loadu_ps(p + 32 + 8 * q);
      r[q] = _mm256_permute2f128_ps(first, second, 0x20);
      i[q] = _mm256_permute2f128_ps(first, second, 0x31);
    }
    butterfly<Inverse>(r, i, w);
    storeLanes<0x20>(p, r, i);
    storeLanes<0x31>(p + 32, r, i);
  }
}

// One radix-4 pass of sub-length g (a multiple of 8) over count groups of 4 g
// values split by eight, in place; every group reads the section from its start.
template <bool Inverse>
void radix4TwiddlePass(float* data, const float* twiddles, int64_t g, int64_t count) {
  for (int64_t b = 0; b < count; ++b) {
    float* group = data + 8 * g * b;
    const float* t = twiddles;
    for (int64_t k = 0; k < g; k += 8, t += 48) {
      Reg r[4], i[4], w[6];
#pragma GCC unroll 8
      for (int q = 0; q < 4; ++q) {
        r[q] = _mm256_loadu_ps(group + 2 * (k + q * g));
        i[q] = _mm256_loadu_ps(group + 2 * (k + q * g) + 8);
      }
#pragma GCC unroll 8
      for (int j = 0; j < 6; ++j) w[j] = _mm256_loadu_ps(t + 8 * j);
      butterfly<Inverse>(r, i, w);
#pragma GCC unroll 8
      for (int q = 0; q < 4; ++q) {
        _mm256_storeu_ps(group + 2 * (k + q * g), r[q]);
        _mm256_storeu_ps(group + 2 * (k + q * g) + 8, i[q]);
      }
    }
  }
}

// The 32-point in-block pass: 8-point transforms split by eight into 32-point
// ones, the 192-byte section of sub-length 8 held in registers throughout.
template <bool Inverse>
void radix4Block32Pass(float* data, const float* twiddles, int64_t n) {
  Reg w[6];
#pragma GCC unroll 8
  for (int j = 0; j < 6; ++j) w[j] = _mm256_loadu_ps(twiddles + 8 * j);
  for (int64_t b = 0; b < n; b += 32) {
    float* group = data + 2 * b;
    Reg r[4], i[4];
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
      r[q] = _mm256_loadu_ps(group + 16 * q);
      i[q] = _mm256_loadu_ps(group + 16 * q + 8);
    }
    butterfly<Inverse>(r, i, w);
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
      _mm256_storeu_ps(group + 16 * q, r[q]);
      _mm256_storeu_ps(group + 16 * q + 8, i[q]);
    }
  }
}

// The last pass, sub-length g = M/4: the working array split by eight to the
// destination as interleaved pairs (the same memory allowed: each step reads
// its four groups before writing them). Level 4 reads the working array in
// 128-bit halves when g is above 512.
template <bool Inverse>
void mediumLastPass(const float* working, float* destination, int64_t g, const float* twiddles) {
  const bool halves = kLevel == 4 && g > 512;
  const float* t = twiddles;
  for (int64_t k = 0; k < g; k += 8, t += 48) {
    Reg r[4], i[4], w[6];
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) {
      const float* p = working + 2 * (k + q * g);
      if (halves) {
        r[q] = loadSource(p);
        i[q] = loadSource(p + 8);
      } else {
        r[q] = _mm256_loadu_ps(p);
        i[q] = _mm256_loadu_ps(p + 8);
      }
    }
#pragma GCC unroll 8
    for (int j = 0; j < 6; ++j) w[j] = _mm256_loadu_ps(t + 8 * j);
    butterfly<Inverse>(r, i, w);
#pragma GCC unroll 8
    for (int q = 0; q < 4; ++q) Wide::interleave(destination + 2 * (k + q * g), r[q], i[q]);
  }
}

// The in-block pass of the order's parity over len values; returns the section
// that follows its own.
template <bool Inverse>
const float* inBlockPass(float* data, int64_t len, const float* twiddles, bool odd) {
  if (odd) {
    radix4Block32Pass<Inverse>(data, twiddles, len);
    return twiddles + 48;
  }
  radix4BlockPass<Inverse>(data, twiddles, len);
  return twiddles + 24;
}

// One sub-transform of len values, in place, in first-stage form: finished
// quarter by quarter above 2,048 values, else pass by pass over the stretch.
// Returns the twiddle position after its last pass.
template <bool Inverse>
const float* fftMediumStep(float* data, int64_t len, const float* twiddles, bool odd) {
  const float* t = twiddles;
  if (len > kDepthFirstAbove) {
#pragma GCC unroll 8
    for (int64_t q = 0; q < 4; ++q) t = fftMediumStep<Inverse>(data + 2 * q * (len / 4), len / 4, twiddles, odd);
  } else {
    t = inBlockPass<Inverse>(data, len, twiddles, odd);
    for (int64_t g = odd ? 32 : 16; g < len / 4; g *= 4) {
      radix4TwiddlePass<Inverse>(data, t, g, len / (4 * g));
      t += 6 * g;
    }
  }
  radix4TwiddlePass<Inverse>(data, t, len / 4, 1);
  return t + 6 * (len / 4);
}

// Complex DFT of M = 2^m values (m = 7..18) from source to destination, natural
// order, interleaved: in the destination when it is 32-byte aligned and not the
// source, else in the work buffer.
template <bool Inverse>
void fftMedium(const float* source, float* destination, int64_t M, int32_t m, const float* twiddles,
               const int32_t* bitReversal, float* work) {
  const bool inDestination = source != destination && reinterpret_cast<uintptr_t>(destination) % 32 == 0;
  float* working = inDestination ? destination : work;
  const bool odd = m % 2 == 1;
  if (odd) {
    bitReverseRadix8<Inverse>(source, working, bitReversal, M);
  } else {
    bitReverseRadix4<Inverse>(source, working, bitReversal, M);
  }
  const float* t = twiddles;
  if (M > kDepthFirstAbove) {
#pragma GCC unroll 8
    for (int64_t q = 0; q < 4; ++q) t = fftMediumStep<Inverse>(working + 2 * q * (M / 4), M / 4, twiddles, odd);
  } else {
    t = inBlockPass<Inverse>(working, M, twiddles, odd);
    for (int64_t g = odd ? 32 : 16; g < M / 4; g *= 4) {
      radix4TwiddlePass<Inverse>(working, t, g, M / (4 * g));
      t += 6 * g;
    }
  }
  mediumLastPass<Inverse>(working, destination, M / 4, t);
}

}  // namespace medium
}  // namespace
}  // namespace dsp
#endif
