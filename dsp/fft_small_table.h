// The sections of one level's small-kernel tables, over the kernels its family
// header defines before including this one: forwardReal<Order, Scaled> (orders
// 0 to 4; order 5 is built here from order 4), inverseReal<Order, Scaled> (orders 2 to 5), complexKernel<M, Inverse,
// Scaled> (1 to kLargestComplex points) and kLargestComplex. Included at the
// end of dsp/fft_small_sse.h and dsp/fft_small_avx.h, so compiled with the
// level's instruction set.
#pragma once

namespace dsp {
namespace {

// The direct real kernel of order 5 (selected by no body): the 16-point kernels
// of the even and of the odd samples, joined by the twiddles W32^k. Bin 16 - k
// is the conjugate of E_k - W32^k O_k. Level 5 fuses the first product of each
// twiddle product.
template <bool Scaled>
void forwardReal32(const float* x, float* X, float scale) {
  float even[16], odd[16], E[16], O[16];
  for (int n = 0; n < 16; ++n) {
    even[n] = x[2 * n];
    odd[n] = x[2 * n + 1];
  }
  forwardReal<4, Scaled>(even, E, scale);
  forwardReal<4, Scaled>(odd, O, scale);
  X[0] = E[0] + O[0];
  X[1] = E[0] - O[0];
  X[16] = E[1];  // bin 8: E8 - i O8, both real
  X[17] = -O[1];
  for (int k = 1; k < 8; ++k) {
    const float c = kCosSixteenths[k], s = kCosSixteenths[8 - k];
    const float er = E[2 * k], ei = E[2 * k + 1], orr = O[2 * k], oi = O[2 * k + 1];
    const float tr = mulAddScalar(orr, c, oi * s), ti = mulAddScalar(oi, c, -(orr * s));
    X[2 * k] = er + tr;
    X[2 * k + 1] = ei + ti;
    X[2 * (16 - k)] = er - tr;
    X[2 * (16 - k) + 1] = ti - ei;
  }
}

template <int32_t Order>
void forwardRealScaled(const float* x, float* X, float scale) {
  if constexpr (Order == 5) {
    forwardReal32<true>(x, X, scale);
  } else {
    forwardReal<Order, true>(x, X, scale);
  }
}
template <int32_t Order>
void forwardRealUnscaled(const float* x, float* X) {
  if constexpr (Order == 5) {
    forwardReal32<false>(x, X, 1.0f);
  } else {
    forwardReal<Order, false>(x, X, 1.0f);
  }
}
template <int32_t Order>
void inverseRealScaled(const float* X, float* x, float scale) {
  inverseReal<Order, true>(X, x, scale);
}
template <int32_t Order>
void inverseRealUnscaled(const float* X, float* x) {
  inverseReal<Order, false>(X, x, 1.0f);
}
template <int M, bool Inverse>
void complexScaled(const float* source, float* destination, float scale) {
  complexKernel<M, Inverse, true>(source, destination, scale);
}
template <int M, bool Inverse>
void complexUnscaled(const float* source, float* destination) {
  complexKernel<M, Inverse, false>(source, destination, 1.0f);
}
// The slot of M points: empty above the level's largest kernel.
template <int M, bool Inverse>
constexpr FftScaledKernel scaledSlot() {
  if constexpr (M <= kLargestComplex) return complexScaled<M, Inverse>;
  return nullptr;
}
template <int M, bool Inverse>
constexpr FftKernel unscaledSlot() {
  if constexpr (M <= kLargestComplex) return complexUnscaled<M, Inverse>;
  return nullptr;
}

// For 1 and 2 points the forward and the inverse transform are one
// map, so the inverse sections hold the forward kernels there.
const FftLevelKernels& smallKernels(bool inverse) {
  static const FftLevelKernels forward = {
      {forwardRealScaled<0>, forwardRealScaled<1>, forwardRealScaled<2>, forwardRealScaled<3>, forwardRealScaled<4>,
       forwardRealScaled<5>},
      {forwardRealUnscaled<0>, forwardRealUnscaled<1>, forwardRealUnscaled<2>, forwardRealUnscaled<3>,
       forwardRealUnscaled<4>, forwardRealUnscaled<5>},
      {scaledSlot<1, false>(), scaledSlot<2, false>(), scaledSlot<4, false>(), scaledSlot<8, false>(),
       scaledSlot<16, false>(), scaledSlot<32, false>(), scaledSlot<64, false>()},
      {unscaledSlot<1, false>(), unscaledSlot<2, false>(), unscaledSlot<4, false>(), unscaledSlot<8, false>(),
       unscaledSlot<16, false>(), unscaledSlot<32, false>(), unscaledSlot<64, false>()},
  };
  static const FftLevelKernels inverseKernels = {
      {forwardRealScaled<0>, forwardRealScaled<1>, inverseRealScaled<2>, inverseRealScaled<3>, inverseRealScaled<4>,
       inverseRealScaled<5>},
      {forwardRealUnscaled<0>, forwardRealUnscaled<1>, inverseRealUnscaled<2>, inverseRealUnscaled<3>,
       inverseRealUnscaled<4>, inverseRealUnscaled<5>},
      {scaledSlot<1, false>(), scaledSlot<2, false>(), scaledSlot<4, true>(), scaledSlot<8, true>(),
       scaledSlot<16, true>(), scaledSlot<32, true>(), scaledSlot<64, true>()},
      {unscaledSlot<1, false>(), unscaledSlot<2, false>(), unscaledSlot<4, true>(), unscaledSlot<8, true>(),
       unscaledSlot<16, true>(), unscaledSlot<32, true>(), unscaledSlot<64, true>()},
  };
  return inverse ? inverseKernels : forward;
}

}  // namespace
}  // namespace dsp
