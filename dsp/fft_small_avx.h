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

constexpr float kCosEighth = 0.9238795f;   // cos(pi / 8)
constexpr float kSinEighth = 0.38268343f;  // sin(pi / 8)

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
void directReal(const float* x, float* X, float scale) {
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
// Direct inverse real kernels of levels 4 and 5 (orders 2 to 4) in single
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
  const float a2 = ed - y[3], b2 = ed + y[3];      // X0 - X4 -/+ i Im X2 rotated
  const float u = y[0] - y[4], v = y[1] + y[5];    // X1 - conj X3, then times W8
  out[1 * s] = mulAddScalar(h, u - v, a2);
  out[5 * s] = mulAddScalar(-h, u - v, a2);
  out[3 * s] = mulAddScalar(-h, u + v, b2);
  out[7 * s] = mulAddScalar(h, u + v, b2);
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
  } else {
    // Even outputs from X_k + conj X(8 - k), odd ones from (X_k - conj X(8 - k))
    // W16^k, k = 1..3; X4 joins as +Re (even) and -Im (odd).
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
    inverseReal8Stage(e + r4, e - r4, even, x, 2);
    inverseReal8Stage(d - m4, d + m4, odd, x + 1, 2);
  }
}

// Kernel signatures over the templates above.
template <int32_t Order>
void forwardRealScaled(const float* x, float* X, float scale) {
  directReal<Order, true>(x, X, scale);
}
template <int32_t Order>
void forwardRealUnscaled(const float* x, float* X) {
  directReal<Order, false>(x, X, 1.0f);
}
template <int32_t Order>
void inverseRealScaled(const float* X, float* x, float scale) {
  inverseReal<Order, true>(X, x, scale);
}
template <int32_t Order>
void inverseRealUnscaled(const float* X, float* x) {
  inverseReal<Order, false>(X, x, 1.0f);
}
template <int64_t M, bool Inverse>
void complexScaled(const float* source, float* destination, float scale) {
  smallComplex<Inverse>(source, destination, M, true, scale);
}
template <int64_t M, bool Inverse>
void complexUnscaled(const float* source, float* destination) {
  smallComplex<Inverse>(source, destination, M, false, 1.0f);
}

// The sections of the level's kernel tables. For 1 and 2 points the forward and
// the inverse transform are one map, so the inverse sections hold the forward
// kernels there.
const FftLevelKernels& smallKernels(bool inverse) {
  static const FftLevelKernels forward = {
      {forwardRealScaled<0>, forwardRealScaled<1>, forwardRealScaled<2>, forwardRealScaled<3>, forwardRealScaled<4>,
       forwardKernelsGeneric.realScaled[5]},
      {forwardRealUnscaled<0>, forwardRealUnscaled<1>, forwardRealUnscaled<2>, forwardRealUnscaled<3>,
       forwardRealUnscaled<4>, forwardKernelsGeneric.real[5]},
      {forwardKernelsGeneric.complexScaled[0], forwardKernelsGeneric.complexScaled[1],
       forwardKernelsGeneric.complexScaled[2], forwardKernelsGeneric.complexScaled[3], complexScaled<16, false>,
       complexScaled<32, false>, complexScaled<64, false>},
      {forwardKernelsGeneric.complex[0], forwardKernelsGeneric.complex[1], forwardKernelsGeneric.complex[2],
       forwardKernelsGeneric.complex[3], complexUnscaled<16, false>, complexUnscaled<32, false>,
       complexUnscaled<64, false>},
  };
  static const FftLevelKernels inverseKernels = {
      {forwardRealScaled<0>, forwardRealScaled<1>, inverseRealScaled<2>, inverseRealScaled<3>, inverseRealScaled<4>,
       inverseKernelsGeneric.realScaled[5]},
      {forwardRealUnscaled<0>, forwardRealUnscaled<1>, inverseRealUnscaled<2>, inverseRealUnscaled<3>,
       inverseRealUnscaled<4>, inverseKernelsGeneric.real[5]},
      {inverseKernelsGeneric.complexScaled[0], inverseKernelsGeneric.complexScaled[1],
       inverseKernelsGeneric.complexScaled[2], inverseKernelsGeneric.complexScaled[3], complexScaled<16, true>,
       complexScaled<32, true>, complexScaled<64, true>},
      {inverseKernelsGeneric.complex[0], inverseKernelsGeneric.complex[1], inverseKernelsGeneric.complex[2],
       inverseKernelsGeneric.complex[3], complexUnscaled<16, true>, complexUnscaled<32, true>,
       complexUnscaled<64, true>},
  };
  return inverse ? inverseKernels : forward;
}

}  // namespace
}  // namespace dsp
