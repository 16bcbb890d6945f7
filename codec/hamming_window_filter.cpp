#include "codec/hamming_window_filter.h"

#include <cmath>

namespace codec {
namespace {

constexpr double kWindowOffset = 25.0 / 46.0;
constexpr double kWindowSwing = 21.0 / 46.0;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

template <int N>
HammingWindowFilter<N>::HammingWindowFilter() : gain_(1.0 / N) {
  for (int n = 0; n < N; ++n) {
    // Angle and cosine rounded to single precision; the double-precision
    // cosine of the float angle rounds to the correctly rounded float cosine.
    const float angle = static_cast<float>(kTwoPi * n / (N - 1));
    const float cosine = static_cast<float>(std::cos(static_cast<double>(angle)));
    coefficients_[n] = kWindowOffset - kWindowSwing * static_cast<double>(cosine);
  }
}

template class HammingWindowFilter<16>;
template class HammingWindowFilter<6>;

}  // namespace codec
