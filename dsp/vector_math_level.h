// Vector sine and cosine of code levels 1 to 5, included once by each level's
// own file (vector_math_sse2.cpp for levels 1 to 3, vector_math_avx.cpp,
// vector_math_avx2.cpp), which defines kFused before the include: level 5
// fuses multiplications with additions, levels 1 to 4 round every operation and
// so give the same value bit for bit. Internal linkage throughout.
//
// Arguments are reduced by multiples of pi in double precision and an odd
// polynomial of degree 9 gives the sine. Arguments above 10,000 (never met by
// the sine-table builders, which ask for angles up to pi/4) and NaNs take the
// level-0 computation.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/vector_math.h"

namespace dsp {
namespace {

constexpr float kK1 = 0.31830987334251404f;  // the float nearest 1/pi
constexpr float kSH = 12582912.0f;           // 1.5 * 2^23
constexpr float kH = 1.5707963705062866f;    // the float nearest pi/2
constexpr double kPIH = 0x1.921fb54440000p+1;
constexpr double kPIL = 0x1.68c234c4c6629p-38;
constexpr double kC3 = -0x1.55554bc836587p-3;
constexpr double kC5 = 0x1.110ed3804ca96p-7;
constexpr double kC7 = -0x1.9f6ffeea73463p-13;
constexpr double kC9 = 0x1.5dbdf0e4c7deep-19;
constexpr float kLargeArgument = 10000.0f;
constexpr unsigned kAllExceptionMasks = 0x1F80;
constexpr unsigned kFlagsButInexact = 0x1F;

inline uint32_t floatBits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline float fmaFloat(float a, float b, float c) {
#if defined(__FMA__)
  return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
#else
  return std::fma(a, b, c);
#endif
}
inline double fmaDouble(double a, double b, double c) {
#if defined(__FMA__)
  return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
#else
  return std::fma(a, b, c);
#endif
}

// sin r, |r| <= pi/2, in double: the odd polynomial of degree 9.
inline double sinePolynomial(double r) {
  const double s = r * r;
  if (kFused) {
    double q = fmaDouble(kC9, s, kC7);
    q = fmaDouble(q, s, kC5);
    q = fmaDouble(q, s, kC3);
    return fmaDouble(q * s, r, r);
  }
  return ((((kC9 * s + kC7) * s + kC5) * s + kC3) * s) * r + r;
}

// The main path of one element (|x| <= 10000).
template <bool Cosine>
inline float mainPath(float x) {
  float t, k;
  double r;
  bool negate;
  if (!Cosine) {
    const float a = std::fabs(x);
    t = kFused ? fmaFloat(a, kK1, kSH) : a * kK1 + kSH;
    k = t - kSH;
    if (kFused) {
      r = fmaDouble(-static_cast<double>(k), kPIH, a);
      r = fmaDouble(-static_cast<double>(k), kPIL, r);
    } else {
      r = (static_cast<double>(a) - static_cast<double>(k) * kPIH) - static_cast<double>(k) * kPIL;
    }
    negate = ((floatBits(t) & 1u) != 0) != std::signbit(x);
  } else {
    const float shifted = x + kH;
    t = kFused ? fmaFloat(shifted, kK1, kSH) : shifted * kK1 + kSH;
    k = t - kSH;
    const float h = k - 0.5f;
    if (kFused) {
      r = fmaDouble(-static_cast<double>(h), kPIH, x);
      r = fmaDouble(-static_cast<double>(h), kPIL, r);
    } else {
      r = (static_cast<double>(x) - static_cast<double>(h) * kPIH) - static_cast<double>(h) * kPIL;
    }
    negate = (floatBits(t) & 1u) != 0;
  }
  const float p = static_cast<float>(sinePolynomial(r));
  return negate ? -p : p;
}

// The SIMD unit's control word for the call: every exception masked, the
// caller's rounding and flush modes kept. At the end a caller that had left
// some exception unmasked gets its word back; one that had masked them all
// keeps only the inexact flag of what was raised.
class MaskedExceptionsScope {
 public:
  MaskedExceptionsScope() : saved_(_mm_getcsr()) {
    if ((saved_ & kAllExceptionMasks) != kAllExceptionMasks) _mm_setcsr(saved_ | kAllExceptionMasks);
  }
  ~MaskedExceptionsScope() {
    if ((saved_ & kAllExceptionMasks) != kAllExceptionMasks) {
      _mm_setcsr(saved_);
    } else {
      _mm_setcsr(_mm_getcsr() & ~kFlagsButInexact);
    }
  }

 private:
  unsigned saved_;
};

template <bool Cosine>
int32_t sinCosLevel(const float* source, float* destination, int32_t count) {
  if (count < 1) return -6;
  if (!source || !destination) return -8;
  MaskedExceptionsScope scope;
  int32_t status = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float x = source[i];
    if (std::isinf(x)) {
      destination[i] = x * 0.0f;  // the default NaN
      vectorMathErrorHook(19, i, source, source, destination, destination, "");
      status = 19;
    } else if (std::isnan(x)) {
      destination[i] = x * x;
    } else if (std::fabs(x) > kLargeArgument) {
      float y;
      (Cosine ? vectorCos : vectorSin)(&x, &y, 1);
      destination[i] = y;
    } else {
      destination[i] = mainPath<Cosine>(x);
    }
  }
  return status;
}

}  // namespace
}  // namespace dsp
