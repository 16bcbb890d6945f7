// Small kernels of code levels 1 to 3, included by the level's own file after
// dsp/fft_level_body.h (whose kernel-table type and level-0 kernels they use),
// so that each is compiled with its level's instruction set. One source for the
// three levels and SSE/SSE2 only, so that every level gives the same bits.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace dsp {
namespace {
namespace small_sse {

// Every loop here is unrolled in full: the kernels are straight-line code.

// Single-precision constants: cos and sin of multiples of pi/16.
constexpr float kSqrtHalf = kCosSixteenths[4];  // cos(pi/4)
constexpr float kSqrtTwo = 1.4142135f;          // 2 cos(pi/4)
constexpr float kCos8 = kCosSixteenths[2];      // cos(pi/8)
constexpr float kSin8 = kCosSixteenths[6];      // sin(pi/8)
constexpr float kCos16 = kCosSixteenths[1];     // cos(pi/16)
constexpr float kSin16 = kCosSixteenths[7];     // sin(pi/16)
constexpr float kCos316 = kCosSixteenths[3];    // cos(3 pi/16)
constexpr float kSin316 = kCosSixteenths[5];    // sin(3 pi/16)

// ---------------------------------------------------------------------------
// Forward direct real kernels (orders 0 to 4), scalar single precision, into
// the perm layout X0, X(N/2), Re X1, Im X1, ... The scaled form multiplies the
// first-stage sums and differences (inputs N/2 apart) by the scale. Every input
// is read before the first write, so source = destination is allowed.

// The 8-point real transform of already scaled first-stage values: sums
// S[n] = x[n] + x[n+4] and differences D[n] = x[n] - x[n+4]; writes X0, X4 and
// bins 1 to 3 (re, im) to the given slots.
[[gnu::always_inline]] inline void forward8Tail(const float* S, const float* D, float* X0, float* X4, float* X1,
                                                float* X2, float* X3) {
  const float c = kSqrtHalf;
  const float a = S[0] + S[2], b = S[1] + S[3];
  const float u = D[0], v = D[1], l = D[2], w = D[3];
  const float p = c * (v - w), q = c * (v + w);
  *X0 = a + b;
  *X4 = a - b;
  X1[0] = u + p;
  X1[1] = -q - l;
  X2[0] = S[0] - S[2];
  X2[1] = S[3] - S[1];
  X3[0] = u - p;
  X3[1] = -q + l;
}

template <int32_t Order, bool Scaled>
[[gnu::always_inline]] inline void forwardReal(const float* x, float* X, float scale) {
  constexpr int N = 1 << Order;
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  float in[N];
#pragma GCC unroll 32
  for (int n = 0; n < N; ++n) in[n] = x[n];
  if constexpr (Order == 0) {
    X[0] = f(in[0]);
  } else if constexpr (Order == 1) {
    X[0] = f(in[0] + in[1]);
    X[1] = f(in[0] - in[1]);
  } else if constexpr (Order == 2) {
    const float a = f(in[0] + in[2]), b = f(in[1] + in[3]);
    const float re = f(in[0] - in[2]), im = f(in[3] - in[1]);
    X[0] = a + b;
    X[1] = a - b;
    X[2] = re;
    X[3] = im;
  } else if constexpr (Order == 3) {
    const float S[4] = {f(in[0] + in[4]), f(in[1] + in[5]), f(in[2] + in[6]), f(in[3] + in[7])};
    const float D[4] = {f(in[0] - in[4]), f(in[1] - in[5]), f(in[2] - in[6]), f(in[3] - in[7])};
    forward8Tail(S, D, &X[0], &X[1], &X[2], &X[4], &X[6]);
  } else {
    static_assert(Order == 4);
    // Sums e and differences d of inputs 8 apart. The even bins are the 8-point
    // transform of e. The odd bins come from z[n] = (d[n] - i d[n+4]) W16^n,
    // n = 0..3, and their 4-point transform: bins 1 and 5, and the conjugates of
    // bins 7 and 3.
    float e[8], d[8];
#pragma GCC unroll 32
    for (int n = 0; n < 8; ++n) {
      e[n] = f(in[n] + in[n + 8]);
      d[n] = f(in[n] - in[n + 8]);
    }
    const float eS[4] = {e[0] + e[4], e[1] + e[5], e[2] + e[6], e[3] + e[7]};
    const float eD[4] = {e[0] - e[4], e[1] - e[5], e[2] - e[6], e[3] - e[7]};
    const float C = kCos8, S = kSin8, c = kSqrtHalf;
    const float z0r = d[0], z0i = -d[4];
    const float z1r = d[1] * C - d[5] * S, z1i = -(d[1] * S) - d[5] * C;
    const float z2r = c * (d[2] - d[6]), z2i = -(c * (d[2] + d[6]));
    const float z3r = d[3] * S - d[7] * C, z3i = -(d[3] * C) - d[7] * S;
    const float ar = z0r + z2r, ai = z0i + z2i, br = z0r - z2r, bi = z0i - z2i;
    const float gr = z1r + z3r, gi = z1i + z3i, hr = z1r - z3r, hi = z1i - z3i;
    forward8Tail(eS, eD, &X[0], &X[1], &X[4], &X[8], &X[12]);
    X[2] = ar + gr;  // bin 1
    X[3] = ai + gi;
    X[10] = br + hi;  // bin 5: (z0 - z2) - i (z1 - z3)
    X[11] = bi - hr;
    X[14] = ar - gr;  // bin 7: conjugate of (z0 + z2) - (z1 + z3)
    X[15] = gi - ai;
    X[6] = br - hi;  // bin 3: conjugate of (z0 - z2) + i (z1 - z3)
    X[7] = -(bi + hr);
  }
}

// ---------------------------------------------------------------------------
// Inverse real kernels (orders 2 to 5), scalar single precision, from the
// kernel layout X0, X(N/2), Re X1, Im X1, ... Outputs come in pairs n and
// n + N/2 from one sum and one difference: the even bins give E[n] (the inverse
// of half the size), the odd bins O[n]; x[n] = E[n] + O[n], x[n + N/2] =
// E[n] - O[n]. The scaled form multiplies the first sums and differences of the
// inputs by the scale; the factor 2 of the mirrored bins is a doubling, exact.

struct Complexf {
  float re, im;
};

// Odd-bin part of the 8-point inverse, O[n] = 2 Re(z1 e^(i pi n/4) + z3 e^(3 i pi n/4)),
// n = 0..3, of bins z1 and z3.
template <bool Scaled>
[[gnu::always_inline]] inline void oddPart8(Complexf z1, Complexf z3, float scale, float* O) {
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  const float sr = f(z1.re + z3.re), dr = f(z1.re - z3.re);
  const float si = f(z1.im + z3.im), di = f(z3.im - z1.im);
  O[0] = sr + sr;
  O[2] = di + di;
  O[1] = kSqrtTwo * (dr - si);
  O[3] = -(kSqrtTwo * (dr + si));
}

// Odd-bin part of the 16-point inverse, O[n] = 2 Re sum over j = 1, 3, 5, 7 of
// z_j e^(i pi j n/8), n = 0..7: bins j and 8 - j pair as z_j + conj z_(8-j)
// for even n and, turned by e^(i pi j/8), as z_j - conj z_(8-j) for odd n.
template <bool Scaled>
[[gnu::always_inline]] inline void oddPart16(const Complexf* z, float scale, float* O) {
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  // z[0..3] are bins 1, 3, 5, 7.
  const Complexf a1{f(z[0].re + z[3].re), f(z[0].im - z[3].im)};
  const Complexf a3{f(z[1].re + z[2].re), f(z[1].im - z[2].im)};
  const Complexf b1{f(z[0].re - z[3].re), f(z[0].im + z[3].im)};
  const Complexf b3{f(z[1].re - z[2].re), f(z[1].im + z[2].im)};
  const float C = kCos8, S = kSin8;
  const Complexf t1{b1.re * C - b1.im * S, b1.re * S + b1.im * C};  // times e^(i pi/8)
  const Complexf t3{b3.re * S - b3.im * C, b3.re * C + b3.im * S};  // times e^(3 i pi/8)
  float even[4], odd[4];
  oddPart8<false>(a1, a3, 1.0f, even);
  oddPart8<false>(t1, t3, 1.0f, odd);
#pragma GCC unroll 32
  for (int m = 0; m < 4; ++m) {
    O[2 * m] = even[m];
    O[2 * m + 1] = odd[m];
  }
}

// Odd-bin part of the 32-point inverse over bins 1, 3, ..., 15 (z[0..7]): the
// same pairing, turned by e^(i pi j/16), into two odd-bin parts of 16 points.
template <bool Scaled>
[[gnu::always_inline]] inline void oddPart32(const Complexf* z, float scale, float* O) {
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  // cos and sin of j pi/16 for j = 1, 3, 5, 7.
  const float cs[4][2] = {{kCos16, kSin16}, {kCos316, kSin316}, {kSin316, kCos316}, {kSin16, kCos16}};
  Complexf a[4], t[4];
#pragma GCC unroll 32
  for (int j = 0; j < 4; ++j) {
    const Complexf p = z[j], q = z[7 - j];
    a[j] = {f(p.re + q.re), f(p.im - q.im)};
    const Complexf b{f(p.re - q.re), f(p.im + q.im)};
    t[j] = {b.re * cs[j][0] - b.im * cs[j][1], b.re * cs[j][1] + b.im * cs[j][0]};
  }
  float even[8], odd[8];
  oddPart16<false>(a, 1.0f, even);
  oddPart16<false>(t, 1.0f, odd);
#pragma GCC unroll 32
  for (int m = 0; m < 8; ++m) {
    O[2 * m] = even[m];
    O[2 * m + 1] = odd[m];
  }
}

// The N-point inverse (N = 4 to 32) of the real bins X0 and X(N/2) and the
// complex bins X[1..N/2-1] (bins[k - 1]), to x[0..N-1].
template <int N, bool Scaled>
[[gnu::always_inline]] inline void inverseFromBins(float x0, float xHalf, const Complexf* bins, float scale, float* x) {
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  if constexpr (N == 4) {
    const float e = f(x0 + xHalf), d = f(x0 - xHalf);
    const float p = f(bins[0].re + bins[0].re), q = f(bins[0].im + bins[0].im);
    x[0] = e + p;
    x[2] = e - p;
    x[1] = d - q;
    x[3] = d + q;
  } else {
    constexpr int H = N / 2;
    Complexf even[H / 2], odd[H / 2];
#pragma GCC unroll 32
    for (int k = 1; k < H / 2; ++k) even[k - 1] = bins[2 * k - 1];
#pragma GCC unroll 32
    for (int j = 0; j < H / 2; ++j) odd[j] = bins[2 * j];
    float E[H], O[H];
    inverseFromBins<H, Scaled>(x0, xHalf, even, scale, E);
    if constexpr (N == 8) {
      oddPart8<Scaled>(odd[0], odd[1], scale, O);
    } else if constexpr (N == 16) {
      oddPart16<Scaled>(odd, scale, O);
    } else {
      static_assert(N == 32);
      oddPart32<Scaled>(odd, scale, O);
    }
#pragma GCC unroll 32
    for (int n = 0; n < H; ++n) {
      x[n] = E[n] + O[n];
      x[n + H] = E[n] - O[n];
    }
  }
}

template <int32_t Order, bool Scaled>
[[gnu::always_inline]] inline void inverseReal(const float* X, float* x, float scale) {
  constexpr int N = 1 << Order;
  static_assert(Order >= 2 && Order <= 5);
  Complexf bins[N / 2 - 1];
#pragma GCC unroll 32
  for (int k = 1; k < N / 2; ++k) bins[k - 1] = {X[2 * k], X[2 * k + 1]};
  const float x0 = X[0], xHalf = X[1];
  inverseFromBins<N, Scaled>(x0, xHalf, bins, scale, x);
}

// ---------------------------------------------------------------------------
// Complex kernels, two complex values per 16-byte vector.

using V = __m128;

[[gnu::always_inline]] inline V signBits(bool l0, bool l1, bool l2, bool l3) {
  const int s = static_cast<int>(0x80000000u);
  return _mm_castsi128_ps(_mm_setr_epi32(l0 ? s : 0, l1 ? s : 0, l2 ? s : 0, l3 ? s : 0));
}

// Both values times -i (forward) or +i (inverse): an exchange of parts and a
// sign flip.
template <bool Inverse>
[[gnu::always_inline]] inline V turnQuarter(V v) {
  const V swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_xor_ps(swapped, Inverse ? signBits(true, false, true, false) : signBits(false, true, false, true));
}

// The two values of v times (c0 - i s0) and (c1 - i s1), the forward twiddles
// of angles a0 and a1 with c = cos a, s = sin a; the inverse takes their
// conjugates.
template <bool Inverse>
[[gnu::always_inline]] inline V turn(V v, float c0, float s0, float c1, float s1) {
  const V cosines = _mm_setr_ps(c0, c0, c1, c1);
  const V sines = Inverse ? _mm_setr_ps(-s0, s0, -s1, s1) : _mm_setr_ps(s0, -s0, s1, -s1);
  const V swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(v, cosines), _mm_mul_ps(swapped, sines));
}

// Loads of two complex values: whole 16-byte vectors, or 8 bytes at a time (the
// stores are split::storeFour).
template <bool Aligned>
[[gnu::always_inline]] inline V load(const float* p) {
  if constexpr (Aligned) return _mm_load_ps(p);
  const V low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
  return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(p + 2));
}
[[gnu::always_inline]] inline bool bothAligned(const float* a, const float* b) {
  return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 15) == 0;
}

// Radix-4 butterfly on four vectors (two independent transforms, one per half).
template <bool Inverse>
[[gnu::always_inline]] inline void radix4(V a, V b, V c, V d, V* out) {
  const V t0 = _mm_add_ps(a, c), t1 = _mm_sub_ps(a, c);
  const V t2 = _mm_add_ps(b, d), t3 = turnQuarter<Inverse>(_mm_sub_ps(b, d));
  out[0] = _mm_add_ps(t0, t2);
  out[2] = _mm_sub_ps(t0, t2);
  out[1] = _mm_add_ps(t1, t3);
  out[3] = _mm_sub_ps(t1, t3);
}

// The 16-point transform of v[j] = (z[2j], z[2j+1]), j = 0..7: a radix-4 stage
// over inputs 4 apart, the twiddles W16^(n q), then 4-point transforms over n.
// Leaves low[q] = (X[q], X[q+4]) and high[q] = (X[q+8], X[q+12]), q = 0..3.
template <bool Inverse, bool Scaled>
[[gnu::always_inline]] inline void core16(const V* v, V scale, V* low, V* high) {
  V y01[4], y23[4];  // (y[0][q], y[1][q]) and (y[2][q], y[3][q])
  radix4<Inverse>(v[0], v[2], v[4], v[6], y01);
  radix4<Inverse>(v[1], v[3], v[5], v[7], y23);
  const float C = kCos8, S = kSin8, c = kSqrtHalf;
  // W16^m = cos(m pi/8) - i sin(m pi/8).
  y01[1] = turn<Inverse>(y01[1], 1.0f, 0.0f, C, S);   // W^0, W^1
  y01[2] = turn<Inverse>(y01[2], 1.0f, 0.0f, c, c);   // W^0, W^2
  y01[3] = turn<Inverse>(y01[3], 1.0f, 0.0f, S, C);   // W^0, W^3
  y23[1] = turn<Inverse>(y23[1], c, c, S, C);         // W^2, W^3
  y23[2] = turn<Inverse>(y23[2], 0.0f, 1.0f, -c, c);  // W^4, W^6
  y23[3] = turn<Inverse>(y23[3], -c, c, -C, -S);      // W^6, W^9
#pragma GCC unroll 32
  for (int q = 0; q < 4; ++q) fourPoint<Inverse, Scaled>(y01[q], y23[q], low[q], high[q], scale);
}

template <bool Inverse, bool Aligned, bool Scaled>
[[gnu::always_inline]] inline void complex16(const float* source, float* destination, float factor) {
  V v[8];
#pragma GCC unroll 32
  for (int j = 0; j < 8; ++j) v[j] = load<Aligned>(source + 4 * j);
  const V scale = _mm_set1_ps(factor);
  V low[4], high[4];
  core16<Inverse, Scaled>(v, scale, low, high);
  const V out[8] = {_mm_movelh_ps(low[0], low[1]),   _mm_movelh_ps(low[2], low[3]),   _mm_movehl_ps(low[1], low[0]),
                    _mm_movehl_ps(low[3], low[2]),   _mm_movelh_ps(high[0], high[1]), _mm_movelh_ps(high[2], high[3]),
                    _mm_movehl_ps(high[1], high[0]), _mm_movehl_ps(high[3], high[2])};
#pragma GCC unroll 32
  for (int j = 0; j < 8; ++j) split::storeFour<Aligned>(destination + 4 * j, out[j]);
}

// The 32-point transform: a radix-2 stage over inputs 16 apart (the
// differences turned by W32^m), then the 16-point transforms of the sums (even
// outputs) and of the differences (odd outputs). The forward scaled form
// multiplies the outputs, the inverse one the operands of the last stage.
template <bool Inverse, bool Aligned, bool Scaled>
[[gnu::always_inline]] inline void complex32(const float* source, float* destination, float factor) {
  V w[16];
#pragma GCC unroll 32
  for (int j = 0; j < 16; ++j) w[j] = load<Aligned>(source + 4 * j);
  // cos and sin of m pi/16, m = 0..15.
  constexpr float cs[16][2] = {
      {1.0f, 0.0f},       {kCos16, kSin16},    {kCos8, kSin8},          {kCos316, kSin316},  {kSqrtHalf, kSqrtHalf},
      {kSin316, kCos316}, {kSin8, kCos8},      {kSin16, kCos16},        {0.0f, 1.0f},        {-kSin16, kCos16},
      {-kSin8, kCos8},    {-kSin316, kCos316}, {-kSqrtHalf, kSqrtHalf}, {-kCos316, kSin316}, {-kCos8, kSin8},
      {-kCos16, kSin16}};
  V sums[8], differences[8];
#pragma GCC unroll 32
  for (int j = 0; j < 8; ++j) {
    sums[j] = _mm_add_ps(w[j], w[j + 8]);
    differences[j] =
        turn<Inverse>(_mm_sub_ps(w[j], w[j + 8]), cs[2 * j][0], cs[2 * j][1], cs[2 * j + 1][0], cs[2 * j + 1][1]);
  }
  const V scale = _mm_set1_ps(factor);
  constexpr bool scaleInside = Scaled && Inverse;
  V evenLow[4], evenHigh[4], oddLow[4], oddHigh[4];
  core16<Inverse, scaleInside>(sums, scale, evenLow, evenHigh);
  core16<Inverse, scaleInside>(differences, scale, oddLow, oddHigh);
  V out[16];
#pragma GCC unroll 32
  for (int q = 0; q < 4; ++q) {
    out[q] = _mm_movelh_ps(evenLow[q], oddLow[q]);
    out[q + 4] = _mm_movehl_ps(oddLow[q], evenLow[q]);
    out[q + 8] = _mm_movelh_ps(evenHigh[q], oddHigh[q]);
    out[q + 12] = _mm_movehl_ps(oddHigh[q], evenHigh[q]);
  }
  if constexpr (Scaled && !Inverse) {
#pragma GCC unroll 32
    for (int j = 0; j < 16; ++j) out[j] = _mm_mul_ps(out[j], scale);
  }
#pragma GCC unroll 32
  for (int j = 0; j < 16; ++j) split::storeFour<Aligned>(destination + 4 * j, out[j]);
}

// 4 and 8 points (selected by no body): the first sums and differences scaled.
template <bool Inverse, bool Scaled>
[[gnu::always_inline]] inline void complex4(const float* source, float* destination, float factor) {
  const V a = load<false>(source), b = load<false>(source + 4);
  const V scale = _mm_set1_ps(factor);
  V low, high;
  fourPoint<Inverse, Scaled>(a, b, low, high, scale);
  split::storeFour<false>(destination, low);
  split::storeFour<false>(destination + 4, high);
}

template <bool Inverse, bool Scaled>
[[gnu::always_inline]] inline void complex8(const float* source, float* destination, float factor) {
  const V v0 = load<false>(source), v1 = load<false>(source + 4);
  const V v2 = load<false>(source + 8), v3 = load<false>(source + 12);
  const V scale = _mm_set1_ps(factor);
  const auto f = [scale](V v) { return Scaled ? _mm_mul_ps(v, scale) : v; };
  const float c = kSqrtHalf;
  // Sums and turned differences of inputs 4 apart, then 4-point transforms of
  // each: the even and the odd outputs.
  const V s0 = f(_mm_add_ps(v0, v2)), s1 = f(_mm_add_ps(v1, v3));
  const V d0 = turn<Inverse>(f(_mm_sub_ps(v0, v2)), 1.0f, 0.0f, c, c);
  const V d1 = turn<Inverse>(f(_mm_sub_ps(v1, v3)), 0.0f, 1.0f, -c, c);
  V evenLow, evenHigh, oddLow, oddHigh;
  fourPoint<Inverse, false>(s0, s1, evenLow, evenHigh, scale);
  fourPoint<Inverse, false>(d0, d1, oddLow, oddHigh, scale);
  split::storeFour<false>(destination, _mm_movelh_ps(evenLow, oddLow));
  split::storeFour<false>(destination + 4, _mm_movehl_ps(oddLow, evenLow));
  split::storeFour<false>(destination + 8, _mm_movelh_ps(evenHigh, oddHigh));
  split::storeFour<false>(destination + 12, _mm_movehl_ps(oddHigh, evenHigh));
}

// ---------------------------------------------------------------------------
// Every complex member by its size, the 16- and 32-point ones in the variant the
// buffers' alignment allows.

template <bool Scaled>
[[gnu::always_inline]] inline void complex1(const float* z, float* Z, float scale) {
  const float re = Scaled ? z[0] * scale : z[0], im = Scaled ? z[1] * scale : z[1];
  Z[0] = re;
  Z[1] = im;
}
template <bool Scaled>
[[gnu::always_inline]] inline void complex2(const float* z, float* Z, float scale) {
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  const float r0 = f(z[0] + z[2]), i0 = f(z[1] + z[3]), r1 = f(z[0] - z[2]), i1 = f(z[1] - z[3]);
  Z[0] = r0;
  Z[1] = i0;
  Z[2] = r1;
  Z[3] = i1;
}

template <int M, bool Inverse, bool Scaled>
void complexKernel(const float* source, float* destination, float scale) {
  if constexpr (M == 1) {
    complex1<Scaled>(source, destination, scale);
  } else if constexpr (M == 2) {
    complex2<Scaled>(source, destination, scale);
  } else if constexpr (M == 4) {
    complex4<Inverse, Scaled>(source, destination, scale);
  } else if constexpr (M == 8) {
    complex8<Inverse, Scaled>(source, destination, scale);
  } else if constexpr (M == 16) {
    if (bothAligned(source, destination)) return complex16<Inverse, true, Scaled>(source, destination, scale);
    complex16<Inverse, false, Scaled>(source, destination, scale);
  } else {
    static_assert(M == 32);
    if (bothAligned(source, destination)) return complex32<Inverse, true, Scaled>(source, destination, scale);
    complex32<Inverse, false, Scaled>(source, destination, scale);
  }
}

}  // namespace small_sse

using small_sse::complexKernel;
using small_sse::forwardReal;
using small_sse::inverseReal;
constexpr int kLargestComplex = 32;

}  // namespace
}  // namespace dsp

#include "dsp/fft_small_table.h"
