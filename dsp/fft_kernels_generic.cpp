// Straight-line FFT kernels of the generic level for 1 to 32 points: the direct
// real transforms of orders 0 to 5 and the half-length complex transforms, each
// forward and inverse, scaled and unscaled. Intermediates are kept in double;
// the twiddles are the float constants cos(k pi / 16).
#include "dsp/fft_generic.h"

namespace dsp {
namespace {

// cos(a pi / 16) and sin(a pi / 16) for any integer a, folded into the first quadrant.
constexpr double cosSixteenth(int a) {
  a &= 31;
  if (a <= 8) return kCosSixteenths[a];
  if (a <= 16) return -kCosSixteenths[16 - a];
  if (a <= 24) return -kCosSixteenths[a - 16];
  return kCosSixteenths[32 - a];
}
constexpr double sinSixteenth(int a) { return cosSixteenth(a - 8); }

struct Complex {
  double re, im;
};

// Radix-2 decimation in time, unrolled by the compiler: N points read Stride apart.
template <int N, int Stride, bool Inverse>
[[gnu::always_inline]] inline void dft(const Complex* in, Complex* out) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    Complex even[N / 2], odd[N / 2];
    dft<N / 2, Stride * 2, Inverse>(in, even);
    dft<N / 2, Stride * 2, Inverse>(in + Stride, odd);
    for (int k = 0; k < N / 2; ++k) {
      const int a = k * (32 / N);
      const double c = cosSixteenth(a);
      const double s = Inverse ? sinSixteenth(a) : -sinSixteenth(a);
      const Complex t{odd[k].re * c - odd[k].im * s, odd[k].re * s + odd[k].im * c};
      out[k] = {even[k].re + t.re, even[k].im + t.im};
      out[k + N / 2] = {even[k].re - t.re, even[k].im - t.im};
    }
  }
}

// Real samples to the perm layout.
template <int Order>
void realForward(const float* source, float* destination, double factor) {
  constexpr int N = 1 << Order;
  Complex in[N], out[N];
  for (int n = 0; n < N; ++n) in[n] = {source[n] * factor, 0.0};
  dft<N, 1, false>(in, out);
  destination[0] = static_cast<float>(out[0].re);
  if constexpr (N > 1) {
    destination[1] = static_cast<float>(out[N / 2].re);
    for (int k = 1; k < N / 2; ++k) {
      destination[2 * k] = static_cast<float>(out[k].re);
      destination[2 * k + 1] = static_cast<float>(out[k].im);
    }
  }
}

// Perm layout to real samples.
template <int Order>
void realInverse(const float* source, float* destination, double factor) {
  constexpr int N = 1 << Order;
  if constexpr (N == 1) {
    destination[0] = static_cast<float>(source[0] * factor);
  } else {
    Complex in[N], out[N];
    in[0] = {source[0], 0.0};
    in[N / 2] = {source[1], 0.0};
    for (int k = 1; k < N / 2; ++k) {
      in[k] = {source[2 * k], source[2 * k + 1]};
      in[N - k] = {source[2 * k], -double(source[2 * k + 1])};
    }
    dft<N, 1, true>(in, out);
    for (int n = 0; n < N; ++n) destination[n] = static_cast<float>(out[n].re * factor);
  }
}

template <int ComplexOrder, bool Inverse>
void complexKernel(const float* source, float* destination, double factor) {
  constexpr int M = 1 << ComplexOrder;
  Complex in[M], out[M];
  for (int n = 0; n < M; ++n) in[n] = {source[2 * n] * factor, source[2 * n + 1] * factor};
  dft<M, 1, Inverse>(in, out);
  for (int n = 0; n < M; ++n) {
    destination[2 * n] = static_cast<float>(out[n].re);
    destination[2 * n + 1] = static_cast<float>(out[n].im);
  }
}

template <int O>
void realForwardScaled(const float* s, float* d, float f) {
  realForward<O>(s, d, f);
}
template <int O>
void realForwardUnscaled(const float* s, float* d) {
  realForward<O>(s, d, 1.0);
}
template <int O>
void realInverseScaled(const float* s, float* d, float f) {
  realInverse<O>(s, d, f);
}
template <int O>
void realInverseUnscaled(const float* s, float* d) {
  realInverse<O>(s, d, 1.0);
}
template <int O, bool I>
void complexScaled(const float* s, float* d, float f) {
  complexKernel<O, I>(s, d, f);
}
template <int O, bool I>
void complexUnscaled(const float* s, float* d) {
  complexKernel<O, I>(s, d, 1.0);
}

}  // namespace

const FftKernelBlock forwardKernelsGeneric = {
    {realForwardScaled<0>, realForwardScaled<1>, realForwardScaled<2>, realForwardScaled<3>, realForwardScaled<4>,
     realForwardScaled<5>},
    {realForwardUnscaled<0>, realForwardUnscaled<1>, realForwardUnscaled<2>, realForwardUnscaled<3>,
     realForwardUnscaled<4>, realForwardUnscaled<5>},
    {complexScaled<0, false>, complexScaled<1, false>, complexScaled<2, false>, complexScaled<3, false>,
     complexScaled<4, false>, complexScaled<5, false>},
    {complexUnscaled<0, false>, complexUnscaled<1, false>, complexUnscaled<2, false>, complexUnscaled<3, false>,
     complexUnscaled<4, false>, complexUnscaled<5, false>},
};

// For one and two points the inverse is the forward map: those entries are shared.
const FftKernelBlock inverseKernelsGeneric = {
    {realForwardScaled<0>, realForwardScaled<1>, realInverseScaled<2>, realInverseScaled<3>, realInverseScaled<4>,
     realInverseScaled<5>},
    {realForwardUnscaled<0>, realForwardUnscaled<1>, realInverseUnscaled<2>, realInverseUnscaled<3>,
     realInverseUnscaled<4>, realInverseUnscaled<5>},
    {complexScaled<0, false>, complexScaled<1, false>, complexScaled<2, true>, complexScaled<3, true>,
     complexScaled<4, true>, complexScaled<5, true>},
    {complexUnscaled<0, false>, complexUnscaled<1, false>, complexUnscaled<2, true>, complexUnscaled<3, true>,
     complexUnscaled<4, true>, complexUnscaled<5, true>},
};

}  // namespace dsp
