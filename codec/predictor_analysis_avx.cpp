// AVX form of the double-precision autocorrelation: one 4-lane vector per
// lag whose lane j is the partial sum of the products with p mod 4 = j, so
// the sums are bit for bit those of the portable order. The loops over the
// group are unrolled so the sums stay in registers.
#include <immintrin.h>

#include <cstdint>

namespace codec {

void autocorrelateMod4Avx(const double* b, std::uint32_t length, std::uint32_t maxLag, double* r) {
  constexpr int kGroup = 4;
  std::uint32_t first = 0;
  for (; first <= maxLag; first += kGroup) {
    const int lags = maxLag + 1 - first < kGroup ? static_cast<int>(maxLag + 1 - first) : kGroup;
    const std::uint32_t joint = (first + kGroup - 1 + 3) & ~3u;
    __m256d acc[kGroup];
    #pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) {
      const std::uint32_t lag = first + k;
      double s[4] = {0, 0, 0, 0};
      if (k < lags)
        for (std::uint32_t p = lag; p < joint && p < length; ++p) s[p & 3] = s[p & 3] + b[p] * b[p - lag];
      acc[k] = _mm256_loadu_pd(s);
    }
    for (std::uint32_t p = joint; p + 4 <= length; p += 4) {
      const __m256d x = _mm256_loadu_pd(b + p);
      #pragma GCC unroll 8
      for (int k = 0; k < kGroup; ++k) {
        // Lags beyond maxLag read valid memory (p - lag >= p - first - 3 >= 1) and are discarded.
        acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(x, _mm256_loadu_pd(b + p - (first + k))));
      }
    }
    #pragma GCC unroll 8
    for (int k = 0; k < lags; ++k) {
      double s[4];
      _mm256_storeu_pd(s, acc[k]);
      r[first + k] = ((s[0] + s[1]) + s[2]) + s[3];
    }
  }
  _mm256_zeroupper();
}

}  // namespace codec
