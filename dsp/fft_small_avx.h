// Small kernels of code levels 4 and 5, included by the level's own file after
// dsp/fft_level_body.h (whose constants, traits and helpers they use), so that
// each is compiled with its level's instruction set.
#pragma once

namespace dsp {
namespace {

// Direct real kernels of levels 4 and 5 (orders 0 to 4) in single precision, in
// the perm layout: sums and differences of inputs N/2 apart first (multiplied by
// the scale in the scaled form), the even bins as the next order's transform of
// the sums, the odd bins from the differences; the imaginary unit applied by an
// exchange of parts with a sign change. Every input is read before a write.

constexpr float kCosEighth = kCosSixteenths[2];  // cos(pi / 8)
constexpr float kSinEighth = kCosSixteenths[6];  // sin(pi / 8)

// The 8-point real transform of e[0..7], its first-stage sums and differences
// multiplied by the scale in the scaled form.
template <bool Scaled>
[[gnu::always_inline]] inline void real8(const float* e, float scale, float* X0, float* X4, float* X1, float* X2,
                                         float* X3) {
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  const float c = kHalfRootTwo;
  const float u = f(e[0] - e[4]), v = f(e[1] - e[5]), w = f(e[3] - e[7]), l = f(e[2] - e[6]);
  const float S0 = f(e[0] + e[4]), S1 = f(e[1] + e[5]), S2 = f(e[2] + e[6]), S3 = f(e[3] + e[7]);
  const float a = S0 + S2, b = S1 + S3;
  *X0 = a + b;
  *X4 = a - b;
  X2[0] = S0 - S2;
  X2[1] = S3 - S1;
  const float p = c * (v - w), q = c * (v + w);
  X1[0] = u + p;
  X1[1] = -q - l;
  X3[0] = u - p;
  X3[1] = -q + l;
}

template <int32_t Order, bool Scaled>
void forwardReal(const float* x, float* X, float scale) {
  constexpr int N = 1 << Order;
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  float in[N];
  for (int n = 0; n < N; ++n) in[n] = x[n];
  if constexpr (Order == 0) {
    X[0] = f(in[0]);
  } else if constexpr (Order == 1) {
    X[0] = f(in[0] + in[1]);
    X[1] = f(in[0] - in[1]);
  } else if constexpr (Order == 2) {
    const float a = f(in[0] + in[2]), b = f(in[1] + in[3]);
    X[0] = a + b;
    X[1] = a - b;
    X[2] = f(in[0] - in[2]);
    X[3] = f(in[3] - in[1]);
  } else if constexpr (Order == 3) {
    real8<Scaled>(in, scale, &X[0], &X[1], &X[2], &X[4], &X[6]);
  } else {
    // Sums give the even bins (the 8-point transform); the differences d, taken
    // as z_n = d_n - i d_(n+4), rotated by W16^n and joined by a 4-point
    // transform give bins 1 and 5 and the conjugates of bins 13 and 9, that is
    // of bins 3 and 7. Level 5 fuses the products of the two rotations by
    // odd sixteenths.
    float e[8], d[8];
    for (int n = 0; n < 8; ++n) {
      e[n] = f(in[n] + in[n + 8]);
      d[n] = f(in[n] - in[n + 8]);
    }
    real8<false>(e, scale, &X[0], &X[1], &X[4], &X[8], &X[12]);
    const float c = kHalfRootTwo, C = kCosEighth, S = kSinEighth;
    const float y0r = d[0], y0i = -d[4];
    const float y1r = mulAddScalar(d[1], C, -(d[5] * S)), y1i = -mulAddScalar(d[1], S, d[5] * C);
    const float y2r = c * (d[2] - d[6]), y2i = -(c * (d[2] + d[6]));
    const float y3r = mulAddScalar(d[3], S, -(d[7] * C)), y3i = -mulAddScalar(d[3], C, d[7] * S);
    const float sr = y0r + y2r, si = y0i + y2i, tr = y0r - y2r, ti = y0i - y2i;
    const float gr = y1r + y3r, gi = y1i + y3i, hr = y1r - y3r, hi = y1i - y3i;
    X[2] = sr + gr;  // bin 1
    X[3] = si + gi;
    X[10] = tr + hi;  // bin 5: (y0 - y2) - i (y1 - y3)
    X[11] = ti - hr;
    X[14] = sr - gr;  // bin 7: conj of bin 9, (y0 + y2) - (y1 + y3)
    X[15] = -(si - gi);
    X[6] = tr - hi;  // bin 3: conj of bin 13, (y0 - y2) + i (y1 - y3)
    X[7] = -(ti + hr);
  }
}

// ---------------------------------------------------------------------------
// Direct inverse real kernels of levels 4 and 5 (orders 2 to 5) in single
// precision, reading the kernel layout X0, X(N/2), Re X1, Im X1, ... The sum and
// difference of X0 and X(N/2) and the doubled other bins are scaled first; then
// each stage splits the outputs into even and odd ones: the even ones take the
// sums of mirrored bins, the odd ones their differences rotated by W^k. Doubling
// is exact, so a fused 2r + e rounds as r + r + e does. Level 5 fuses the
// sqrt(1/2) products into the sums that follow them.

// Outputs out[0], out[s], ..., out[7 s] of an 8-point inverse whose X0 + X4 and
// X0 - X4 terms are ee and ed and whose bins 1 to 3 (y[0..5], re/im) are
// already doubled and scaled.
[[gnu::always_inline]] inline void inverseReal8Stage(float ee, float ed, const float* y, float* out, int s) {
  const float h = kHalfRootTwo;
  const float a = ee + y[2], b = ee - y[2];        // X0 + X4 -/+ Re X2
  const float er = y[0] + y[4], ei = y[1] - y[5];  // X1 + conj X3
  out[0] = a + er;
  out[4 * s] = a - er;
  out[2 * s] = b - ei;
  out[6 * s] = b + ei;
  const float a2 = ed - y[3], b2 = ed + y[3];    // X0 - X4 -/+ i Im X2 rotated
  const float u = y[0] - y[4], v = y[1] + y[5];  // X1 - conj X3, then times W8
  out[1 * s] = mulAddScalar(h, u - v, a2);
  out[5 * s] = mulAddScalar(-h, u - v, a2);
  out[3 * s] = mulAddScalar(-h, u + v, b2);
  out[7 * s] = mulAddScalar(h, u + v, b2);
}

// Outputs out[0], out[s], ..., out[15 s] of a 16-point inverse whose X0 + X8
// and X0 - X8 terms are ee and ed and whose bins 1 to 7 (y[0..13], re/im) are
// already doubled and scaled: even outputs from X_k + conj X(8 - k), odd ones
// from (X_k - conj X(8 - k)) W16^k, k = 1..3; X4 joins as +Re (even) and -Im (odd).
[[gnu::always_inline]] inline void inverseReal16Stage(float ee, float ed, const float* y, float* out, int s) {
  const float C = kCosEighth, S = kSinEighth, h = kHalfRootTwo;
  float even[6], odd[6];
  for (int k = 1; k <= 3; ++k) {
    const float* p = &y[2 * k - 2];
    const float* q = &y[2 * (8 - k) - 2];
    even[2 * k - 2] = p[0] + q[0];
    even[2 * k - 1] = p[1] - q[1];
    odd[2 * k - 2] = p[0] - q[0];
    odd[2 * k - 1] = p[1] + q[1];
  }
  const float u1 = odd[0], v1 = odd[1], u2 = odd[2], v2 = odd[3], u3 = odd[4], v3 = odd[5];
  odd[0] = mulAddScalar(u1, C, -(v1 * S));
  odd[1] = mulAddScalar(u1, S, v1 * C);
  odd[2] = h * (u2 - v2);
  odd[3] = h * (u2 + v2);
  odd[4] = mulAddScalar(u3, S, -(v3 * C));
  odd[5] = mulAddScalar(u3, C, v3 * S);
  const float r4 = y[6], m4 = y[7];
  inverseReal8Stage(ee + r4, ee - r4, even, out, 2 * s);
  inverseReal8Stage(ed - m4, ed + m4, odd, out + s, 2 * s);
}

template <int32_t Order, bool Scaled>
void inverseReal(const float* X, float* x, float scale) {
  constexpr int N = 1 << Order;
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  // y[2k - 2], y[2k - 1]: 2 X_k (times the scale) for k = 1 .. N/2 - 1.
  float y[N];
  const float e = f(X[0] + X[1]), d = f(X[0] - X[1]);
  for (int i = 2; i < N; ++i) y[i - 2] = f(X[i] + X[i]);
  if constexpr (Order == 2) {
    x[0] = e + y[0];
    x[2] = e - y[0];
    x[1] = d - y[1];
    x[3] = d + y[1];
  } else if constexpr (Order == 3) {
    inverseReal8Stage(e, d, y, x, 1);
  } else if constexpr (Order == 4) {
    inverseReal16Stage(e, d, y, x, 1);
  } else {
    // One stage further: even outputs from X_k + conj X(16 - k), odd ones from
    // (X_k - conj X(16 - k)) W32^k, k = 1..7; X8 joins as +Re (even) and -Im (odd).
    const float* c = kCosSixteenths;
    float even[14], odd[14];
    for (int k = 1; k <= 7; ++k) {
      const float* p = &y[2 * k - 2];
      const float* q = &y[2 * (16 - k) - 2];
      even[2 * k - 2] = p[0] + q[0];
      even[2 * k - 1] = p[1] - q[1];
      const float u = p[0] - q[0], v = p[1] + q[1];
      if (k == 4) {
        odd[6] = kHalfRootTwo * (u - v);
        odd[7] = kHalfRootTwo * (u + v);
      } else {
        // W32^k = cos + i sin with sin(k pi / 16) = cos((8 - k) pi / 16).
        const float C = c[k], S = c[8 - k];
        odd[2 * k - 2] = mulAddScalar(u, C, -(v * S));
        odd[2 * k - 1] = mulAddScalar(u, S, v * C);
      }
    }
    const float r8 = y[14], m8 = y[15];
    inverseReal16Stage(e + r8, e - r8, even, x, 2);
    inverseReal16Stage(d - m8, d + m8, odd, x + 1, 2);
  }
}

// ---------------------------------------------------------------------------
// Complex kernels of 1 to 64 points, interleaved and in natural order. The
// inverse uses e^(+2 pi i jk/n), the forward the conjugate twiddles and -i in
// place of +i; the scaled forms multiply the results before storing them.

// cos(a pi / 32), a = 0..16: the single-precision values nearest the cosines.
constexpr float kCosine32[17] = {1.0f,        0.99518472f, 0.98078525f, 0.95694035f, 0.9238795f,  0.88192129f,
                                 0.83146960f, 0.77301043f, 0.70710677f, 0.63439328f, 0.55557024f, 0.47139674f,
                                 0.38268343f, 0.29028466f, 0.19509032f, 0.09801714f, 0.0f};

// cos and sin of the turn fraction a / 64 (any integer a).
constexpr float cosTurn64(int a) {
  a &= 63;
  if (a <= 16) return kCosine32[a];
  if (a <= 32) return -kCosine32[32 - a];
  if (a <= 48) return -kCosine32[a - 32];
  return kCosine32[64 - a];
}
constexpr float sinTurn64(int a) { return cosTurn64(16 - a); }

// Twiddle vectors of four complex values: (cos, cos) pairs, then (sin, -sin)
// pairs, so that v * first - swap(v) * second is v times (cos + i sin).
struct alignas(32) TwiddleVector {
  float c[8];
  float s[8];
};
constexpr TwiddleVector twiddleVector(const int (&a)[4], bool inverse) {
  TwiddleVector t{};
  for (int l = 0; l < 4; ++l) {
    const float sine = inverse ? sinTurn64(a[l]) : -sinTurn64(a[l]);
    t.c[2 * l] = t.c[2 * l + 1] = cosTurn64(a[l]);
    t.s[2 * l] = sine;
    t.s[2 * l + 1] = -sine;
  }
  return t;
}

// Rows q = 1..3 of an N-point kernel's first radix-4 step: e^(+-2 pi i q u / N)
// for the values u = 4g .. 4g + 3 of group g.
template <int N, bool Inverse>
struct RowTwiddles {
  TwiddleVector row[3][N / 16];
  constexpr RowTwiddles() : row{} {
    for (int q = 1; q <= 3; ++q) {
      for (int g = 0; g < N / 16; ++g) {
        const int a[4] = {q * 4 * g * (64 / N), q * (4 * g + 1) * (64 / N), q * (4 * g + 2) * (64 / N),
                          q * (4 * g + 3) * (64 / N)};
        row[q - 1][g] = twiddleVector(a, Inverse);
      }
    }
  }
};
template <int N, bool Inverse>
constexpr RowTwiddles<N, Inverse> kRowTwiddles{};

// The twiddles e^(+-2 pi i q u / 16), q, u = 1..3, of a 16-point transform that
// runs across vectors (every lane the same value).
template <bool Inverse>
struct SpreadTwiddles {
  TwiddleVector at[3][3];
  constexpr SpreadTwiddles() : at{} {
    for (int q = 1; q <= 3; ++q) {
      for (int u = 1; u <= 3; ++u) {
        const int a = 4 * q * u;
        const int all[4] = {a, a, a, a};
        at[q - 1][u - 1] = twiddleVector(all, Inverse);
      }
    }
  }
};
template <bool Inverse>
constexpr SpreadTwiddles<Inverse> kSpreadTwiddles{};

// Four complex values from p and back: 32-byte accesses, or 16-byte halves.
template <bool Aligned>
[[gnu::always_inline]] inline __m256 loadFour(const float* p) {
  if constexpr (Aligned) {
    return _mm256_load_ps(p);
  } else {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 4), 1);
  }
}
template <bool Aligned>
[[gnu::always_inline]] inline void storeFour(float* p, __m256 v) {
  if constexpr (Aligned) {
    _mm256_store_ps(p, v);
  } else {
    _mm_storeu_ps(p, _mm256_castps256_ps128(v));
    _mm_storeu_ps(p + 4, _mm256_extractf128_ps(v, 1));
  }
}

// i v (inverse) or -i v (forward): an exchange of the parts and a sign change.
template <bool Inverse>
[[gnu::always_inline]] inline __m256 quarterTurn(__m256 v) {
  const __m256 sign = Inverse ? _mm256_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f)
                              : _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
  return _mm256_xor_ps(_mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)), sign);
}

// v times the twiddles of t: one product of the value, one of its swapped copy
// and a subtraction, the first product fused with it at level 5.
[[gnu::always_inline]] inline __m256 turn(__m256 v, const TwiddleVector& t) {
  const __m256 swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
  return Wide::mulSub(v, _mm256_load_ps(t.c), _mm256_mul_ps(swapped, _mm256_load_ps(t.s)));
}

// c - a b, one rounding at level 5.
[[gnu::always_inline]] inline __m256 negMulAdd(__m256 a, __m256 b, __m256 c) {
#if defined(__FMA__)
  if constexpr (kLevel == 5) return _mm256_fnmadd_ps(a, b, c);
#endif
  return _mm256_sub_ps(c, _mm256_mul_ps(a, b));
}

// 4-point transform of a, b, c, d (element by element) into o[0..3].
template <bool Inverse>
[[gnu::always_inline]] inline void butterfly4(__m256 a, __m256 b, __m256 c, __m256 d, __m256* o) {
  const __m256 s = _mm256_add_ps(a, c), t = _mm256_sub_ps(a, c);
  const __m256 u = _mm256_add_ps(b, d), w = quarterTurn<Inverse>(_mm256_sub_ps(b, d));
  o[0] = _mm256_add_ps(s, u);
  o[1] = _mm256_add_ps(t, w);
  o[2] = _mm256_sub_ps(s, u);
  o[3] = _mm256_sub_ps(t, w);
}

// 4 x 4 transpose of complex values: row r, value l becomes row l, value r.
[[gnu::always_inline]] inline void transpose4(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
  const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
  const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(r0), _mm256_castps_pd(r1));
  const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
  const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(r2), _mm256_castps_pd(r3));
  r0 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
  r1 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
  r2 = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
  r3 = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

template <bool Scaled>
[[gnu::always_inline]] inline __m256 scaled(__m256 v, float scale) {
  if constexpr (Scaled) return _mm256_mul_ps(v, _mm256_set1_ps(scale));
  return v;
}

// 16 points as 4 rows of 4 (row r holds x[4r..4r+3]): 4-point transforms down
// the columns, output q of column u turned by e^(+-2 pi i q u / 16), a transpose,
// and 4-point transforms again, which leave the outputs in natural order.
template <bool Inverse, bool Aligned, bool Scaled>
void complex16(const float* source, float* destination, float scale) {
  __m256 a[4], b[4];
  butterfly4<Inverse>(loadFour<Aligned>(source), loadFour<Aligned>(source + 8), loadFour<Aligned>(source + 16),
                      loadFour<Aligned>(source + 24), a);
  const auto& t = kRowTwiddles<16, Inverse>;
  a[1] = turn(a[1], t.row[0][0]);
  a[2] = turn(a[2], t.row[1][0]);
  a[3] = turn(a[3], t.row[2][0]);
  transpose4(a[0], a[1], a[2], a[3]);
  butterfly4<Inverse>(a[0], a[1], a[2], a[3], b);
  storeFour<Aligned>(destination, scaled<Scaled>(b[0], scale));
  storeFour<Aligned>(destination + 8, scaled<Scaled>(b[1], scale));
  storeFour<Aligned>(destination + 16, scaled<Scaled>(b[2], scale));
  storeFour<Aligned>(destination + 24, scaled<Scaled>(b[3], scale));
}

// The first radix-4 step of an N-point kernel (N = 32 or 64) over its four rows
// of N/4 values (row r holds x[r N/4 ..]), with the row twiddles, then the
// transposes that put output q of value u into lane q of v[u].
template <int N, bool Inverse, bool Aligned, int G = N / 16>
[[gnu::always_inline]] inline void firstStep(const float* source, __m256* v) {
  const auto& t = kRowTwiddles<N, Inverse>;
  __m256 x[4 * G];
#pragma GCC unroll 16
  for (int i = 0; i < 4 * G; ++i) x[i] = loadFour<Aligned>(source + 8 * i);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    __m256 o[4];
    butterfly4<Inverse>(x[g], x[G + g], x[2 * G + g], x[3 * G + g], o);
    o[1] = turn(o[1], t.row[0][g]);
    o[2] = turn(o[2], t.row[1][g]);
    o[3] = turn(o[3], t.row[2][g]);
    transpose4(o[0], o[1], o[2], o[3]);
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) v[4 * g + l] = o[l];
  }
}

// 32 points: the first step over four rows of 8, then 8-point transforms across
// v[0..7] (lane q of output j holds y[4j + q]): two 4-point transforms of the
// even and odd values and the eighth-turn rotations by sqrt(1/2).
template <bool Inverse, bool Aligned, bool Scaled>
void complex32(const float* source, float* destination, float scale) {
  __m256 v[8], e[4], o[4];
  firstStep<32, Inverse, Aligned>(source, v);
  butterfly4<Inverse>(v[0], v[2], v[4], v[6], e);
  butterfly4<Inverse>(v[1], v[3], v[5], v[7], o);
  const __m256 h = _mm256_set1_ps(kHalfRootTwo);
  // Odd outputs 1, 2, 3 turned by e^(+-i pi k / 4): (1 +- i) sqrt(1/2), +-i and
  // +-i (1 +- i) sqrt(1/2); the products by sqrt(1/2) fused with the sums at level 5.
  const __m256 o1 = _mm256_add_ps(o[1], quarterTurn<Inverse>(o[1]));
  const __m256 o2 = quarterTurn<Inverse>(o[2]);
  const __m256 o3 = quarterTurn<Inverse>(_mm256_add_ps(o[3], quarterTurn<Inverse>(o[3])));
  __m256 y[8];
  y[0] = _mm256_add_ps(e[0], o[0]);
  y[4] = _mm256_sub_ps(e[0], o[0]);
  y[1] = Wide::mulAdd(h, o1, e[1]);
  y[5] = negMulAdd(h, o1, e[1]);
  y[2] = _mm256_add_ps(e[2], o2);
  y[6] = _mm256_sub_ps(e[2], o2);
  y[3] = Wide::mulAdd(h, o3, e[3]);
  y[7] = negMulAdd(h, o3, e[3]);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) storeFour<Aligned>(destination + 8 * j, scaled<Scaled>(y[j], scale));
}

// 64 points: the first step over four rows of 16, then 16-point transforms
// across v[0..15] (lane q of output j holds y[4j + q]) in the 4 x 4 form of the
// 16-point kernel: value u = c + 4 r in row r, column c.
template <bool Inverse, bool Aligned, bool Scaled>
void complex64(const float* source, float* destination, float scale) {
  __m256 v[16], w[4][4];
  firstStep<64, Inverse, Aligned>(source, v);
  const auto& t = kSpreadTwiddles<Inverse>;
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    __m256 o[4];
    butterfly4<Inverse>(v[c], v[c + 4], v[c + 8], v[c + 12], o);
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) w[q][c] = c == 0 || q == 0 ? o[q] : turn(o[q], t.at[q - 1][c - 1]);
  }
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    __m256 y[4];
    butterfly4<Inverse>(w[q][0], w[q][1], w[q][2], w[q][3], y);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) storeFour<Aligned>(destination + 8 * (q + 4 * j), scaled<Scaled>(y[j], scale));
  }
}

// The 16- to 64-point kernels: the 32-byte variant when source and destination
// are both 32-byte aligned, the 16-byte one otherwise (the same arithmetic).
template <int N, bool Inverse, bool Aligned, bool Scaled>
[[gnu::flatten]] void complexVariant(const float* source, float* destination, float scale) {
  if constexpr (N == 16) {
    complex16<Inverse, Aligned, Scaled>(source, destination, scale);
  } else if constexpr (N == 32) {
    complex32<Inverse, Aligned, Scaled>(source, destination, scale);
  } else {
    complex64<Inverse, Aligned, Scaled>(source, destination, scale);
  }
}
template <int N, bool Inverse, bool Scaled>
void complexVector(const float* source, float* destination, float scale) {
  if (((reinterpret_cast<uintptr_t>(source) | reinterpret_cast<uintptr_t>(destination)) & 31) == 0) {
    complexVariant<N, Inverse, true, Scaled>(source, destination, scale);
  } else {
    complexVariant<N, Inverse, false, Scaled>(source, destination, scale);
  }
}

// 1 to 8 points in scalar code (members no body selects).
struct Cf {
  float re, im;
};

template <bool Inverse>
[[gnu::always_inline]] inline Cf quarterTurn(Cf v) {
  return Inverse ? Cf{-v.im, v.re} : Cf{v.im, -v.re};
}
template <bool Inverse>
[[gnu::always_inline]] inline void butterfly4(Cf a, Cf b, Cf c, Cf d, Cf* o) {
  const Cf s{a.re + c.re, a.im + c.im}, t{a.re - c.re, a.im - c.im};
  const Cf u{b.re + d.re, b.im + d.im}, w = quarterTurn<Inverse>(Cf{b.re - d.re, b.im - d.im});
  o[0] = {s.re + u.re, s.im + u.im};
  o[1] = {t.re + w.re, t.im + w.im};
  o[2] = {s.re - u.re, s.im - u.im};
  o[3] = {t.re - w.re, t.im - w.im};
}

template <int M, bool Inverse, bool Scaled>
void complexScalar(const float* source, float* destination, float scale) {
  const auto f = [scale](float v) { return Scaled ? v * scale : v; };
  Cf x[M], y[M];
  std::memcpy(x, source, sizeof x);
  if constexpr (M == 1) {
    y[0] = x[0];
  } else if constexpr (M == 2) {
    y[0] = {x[0].re + x[1].re, x[0].im + x[1].im};
    y[1] = {x[0].re - x[1].re, x[0].im - x[1].im};
  } else if constexpr (M == 4) {
    butterfly4<Inverse>(x[0], x[1], x[2], x[3], y);
  } else {
    Cf e[4], o[4];
    butterfly4<Inverse>(x[0], x[2], x[4], x[6], e);
    butterfly4<Inverse>(x[1], x[3], x[5], x[7], o);
    const float h = kHalfRootTwo;
    const Cf r1 = quarterTurn<Inverse>(o[1]), o2 = quarterTurn<Inverse>(o[2]);
    const Cf o1{o[1].re + r1.re, o[1].im + r1.im};
    const Cf r3 = quarterTurn<Inverse>(o[3]);
    const Cf o3 = quarterTurn<Inverse>(Cf{o[3].re + r3.re, o[3].im + r3.im});
    y[0] = {e[0].re + o[0].re, e[0].im + o[0].im};
    y[4] = {e[0].re - o[0].re, e[0].im - o[0].im};
    y[1] = {mulAddScalar(h, o1.re, e[1].re), mulAddScalar(h, o1.im, e[1].im)};
    y[5] = {mulAddScalar(-h, o1.re, e[1].re), mulAddScalar(-h, o1.im, e[1].im)};
    y[2] = {e[2].re + o2.re, e[2].im + o2.im};
    y[6] = {e[2].re - o2.re, e[2].im - o2.im};
    y[3] = {mulAddScalar(h, o3.re, e[3].re), mulAddScalar(h, o3.im, e[3].im)};
    y[7] = {mulAddScalar(-h, o3.re, e[3].re), mulAddScalar(-h, o3.im, e[3].im)};
  }
  for (int n = 0; n < M; ++n) y[n] = {f(y[n].re), f(y[n].im)};
  std::memcpy(destination, y, sizeof y);
}

// Every complex member by its size.
template <int M, bool Inverse, bool Scaled>
void complexKernel(const float* source, float* destination, float scale) {
  if constexpr (M >= 16) {
    complexVector<M, Inverse, Scaled>(source, destination, scale);
  } else {
    complexScalar<M, Inverse, Scaled>(source, destination, scale);
  }
}
constexpr int kLargestComplex = 64;

}  // namespace
}  // namespace dsp

#include "dsp/fft_small_table.h"
