#include "codec/predictor_analysis.h"

#include <emmintrin.h>

#include "platform/processor_level.h"

namespace codec {

namespace {

// Lags first..first+kLags-1 of one pass. Each lag first adds, one by one, its
// products with p below `joint` (the first multiple of the class count above
// the last lag), then all lags run together from `joint` on, so each lane
// keeps the products of one index class in increasing p. The group size is a
// compile-time constant and the loops over the group are unrolled, so the sums
// stay in registers (rolled, GCC kept them in memory: a store and a load in
// every sum's chain, which more than doubled the double predictor's time).
template <int kLags>
void doubleMod4Group(const double* b, std::uint32_t length, std::uint32_t first, double* r) {
  const std::uint32_t joint = (first + kLags - 1 + 3) & ~3u;
  __m128d lo[kLags];  // partial sums of p mod 4 = 0, 1
  __m128d hi[kLags];  // p mod 4 = 2, 3
  #pragma GCC unroll 8
  for (int k = 0; k < kLags; ++k) {
    const std::uint32_t lag = first + k;
    double s[4] = {0, 0, 0, 0};
    for (std::uint32_t p = lag; p < joint && p < length; ++p) s[p & 3] = s[p & 3] + b[p] * b[p - lag];
    lo[k] = _mm_set_pd(s[1], s[0]);
    hi[k] = _mm_set_pd(s[3], s[2]);
  }
  for (std::uint32_t p = joint; p + 4 <= length; p += 4) {
    const __m128d x01 = _mm_loadu_pd(b + p);
    const __m128d x23 = _mm_loadu_pd(b + p + 2);
    #pragma GCC unroll 8
    for (int k = 0; k < kLags; ++k) {
      const double* y = b + p - (first + k);
      lo[k] = _mm_add_pd(lo[k], _mm_mul_pd(x01, _mm_loadu_pd(y)));
      hi[k] = _mm_add_pd(hi[k], _mm_mul_pd(x23, _mm_loadu_pd(y + 2)));
    }
  }
  #pragma GCC unroll 8
  for (int k = 0; k < kLags; ++k) {
    double s[4];
    _mm_storeu_pd(s, lo[k]);
    _mm_storeu_pd(s + 2, hi[k]);
    r[first + k] = ((s[0] + s[1]) + s[2]) + s[3];
  }
}

template <int kLags>
void floatMod4Group(const float* b, std::uint32_t length, std::uint32_t first, float* r) {
  const std::uint32_t joint = (first + kLags - 1 + 3) & ~3u;
  __m128 acc[kLags];  // lane j: partial sum of p mod 4 = j
  #pragma GCC unroll 8
  for (int k = 0; k < kLags; ++k) {
    const std::uint32_t lag = first + k;
    float s[4] = {0, 0, 0, 0};
    for (std::uint32_t p = lag; p < joint && p < length; ++p) s[p & 3] = s[p & 3] + b[p] * b[p - lag];
    acc[k] = _mm_loadu_ps(s);
  }
  for (std::uint32_t p = joint; p + 4 <= length; p += 4) {
    const __m128 x = _mm_loadu_ps(b + p);
    #pragma GCC unroll 8
    for (int k = 0; k < kLags; ++k) acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(x, _mm_loadu_ps(b + p - (first + k))));
  }
  #pragma GCC unroll 8
  for (int k = 0; k < kLags; ++k) {
    float s[4];
    _mm_storeu_ps(s, acc[k]);
    r[first + k] = ((s[0] + s[1]) + s[2]) + s[3];
  }
}

template <int kLags>
void doubleMod2Group(const double* b, std::uint32_t length, std::uint32_t first, double* r) {
  const std::uint32_t joint = (first + kLags - 1 + 1) & ~1u;
  __m128d acc[kLags];  // lanes: even p, odd p
  #pragma GCC unroll 8
  for (int k = 0; k < kLags; ++k) {
    const std::uint32_t lag = first + k;
    double s[2] = {0, 0};
    for (std::uint32_t p = lag; p < joint && p < length; ++p) s[p & 1] = s[p & 1] + b[p] * b[p - lag];
    acc[k] = _mm_set_pd(s[1], s[0]);
  }
  for (std::uint32_t p = joint; p + 2 <= length; p += 2) {
    const __m128d x = _mm_loadu_pd(b + p);
    #pragma GCC unroll 8
    for (int k = 0; k < kLags; ++k) acc[k] = _mm_add_pd(acc[k], _mm_mul_pd(x, _mm_loadu_pd(b + p - (first + k))));
  }
  #pragma GCC unroll 8
  for (int k = 0; k < kLags; ++k) {
    double s[2];
    _mm_storeu_pd(s, acc[k]);
    r[first + k] = s[0] + s[1];
  }
}

// The lags in groups of kGroup, the rest one lag at a time.
template <int kGroup, class T, class Group, class Single>
void byGroups(const T* b, std::uint32_t length, std::uint32_t maxLag, T* r, Group group, Single single) {
  std::uint32_t first = 0;
  for (; first + kGroup <= maxLag + 1; first += kGroup) group(b, length, first, r);
  for (; first <= maxLag; ++first) single(b, length, first, r);
}

}  // namespace

void autocorrelateMod4Sse2(const double* b, std::uint32_t length, std::uint32_t maxLag, double* r) {
  byGroups<4>(b, length, maxLag, r, doubleMod4Group<4>, doubleMod4Group<1>);
}

void autocorrelateMod4Vector(const double* b, std::uint32_t length, std::uint32_t maxLag, double* r) {
  static const bool avx = platform::processorLevel().avxKernels();
  if (avx) {
    autocorrelateMod4Avx(b, length, maxLag, r);
  } else {
    autocorrelateMod4Sse2(b, length, maxLag, r);
  }
}

void autocorrelateMod4Vector(const float* b, std::uint32_t length, std::uint32_t maxLag, float* r) {
  byGroups<4>(b, length, maxLag, r, floatMod4Group<4>, floatMod4Group<1>);
}

void autocorrelateMod2Vector(const double* b, std::uint32_t length, std::uint32_t maxLag, double* r) {
  byGroups<6>(b, length, maxLag, r, doubleMod2Group<6>, doubleMod2Group<1>);
}

}  // namespace codec
