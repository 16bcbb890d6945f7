// The tapering window of the legacy encoder's per-sample prediction analysis:
// N Hamming coefficients A - B cos(2 pi n / (N - 1)) with the angle and the
// cosine in single precision and the rest in double, and the gain 1/N that
// scales the autocorrelation. Decoders rebuild the same doubles, so the
// single-precision cosine is part of the stream format.
#pragma once
#include <cstdint>

namespace codec {

template <int N>
class HammingWindowFilter {
 public:
  static_assert(N >= 2, "a window needs two points");
  static constexpr int kLength = N;

  HammingWindowFilter();

  // Multiplies block[k] by coefficient k in place (double precision).
  void applyWindow(double* block) const {
    for (int k = 0; k < N; ++k) block[k] = block[k] * coefficients_[k];
  }

  // The same on single-precision values: widened, multiplied in double and
  // rounded back to single precision.
  void applyWindowFloat(float* block) const {
    for (int k = 0; k < N; ++k) block[k] = static_cast<float>(static_cast<double>(block[k]) * coefficients_[k]);
  }

  const double* coefficients() const { return coefficients_; }
  double gain() const { return gain_; }

 private:
  alignas(64) double coefficients_[N];
  double gain_;
};

extern template class HammingWindowFilter<16>;
extern template class HammingWindowFilter<6>;

}  // namespace codec
