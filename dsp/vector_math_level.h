// Vector sine and cosine of code levels 1 to 5, included once by each level's
// own file (vector_math_sse2.cpp for levels 1 to 3, vector_math_avx.cpp,
// vector_math_avx2.cpp), compiled for that level's instruction set. The file
// defines before the include:
//   kBlock  elements per block (8 at levels 1 to 3 and 5, 16 at level 4);
//   kFused  level 5 fuses multiplications with additions; levels 1 to 4 round
//           every operation and so give the same value bit for bit.
// A block is held in GCC vector types of kBlock lanes, which the compiler maps
// onto the level's registers (two 4-float halves at levels 1 to 3, two 8-float
// vectors at level 4, one at level 5); the rest of the array goes one element at
// a time through the same block arithmetic, so it gets the value it would get
// inside a block. Internal linkage throughout.
//
// Main path: reduction by multiples of pi in double precision and an odd
// polynomial of degree 9. Arguments above 10,000 and NaNs: the fraction of
// x / (2 pi) from a 96-bit window of 1/(2 pi) chosen by x's exponent, formed in
// 32-bit integer lanes from 16-bit limb products, then a 256-row table and
// short polynomials in single precision.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/trig_tables.h"
#include "dsp/vector_math.h"

namespace dsp {
namespace {

typedef float Floats __attribute__((vector_size(kBlock * sizeof(float))));
typedef double Doubles __attribute__((vector_size(kBlock * sizeof(double))));
typedef uint32_t Words __attribute__((vector_size(kBlock * sizeof(uint32_t))));
typedef int32_t Masks __attribute__((vector_size(kBlock * sizeof(int32_t))));

// Main path.
constexpr float kK1 = 0.31830987334251404f;  // the float nearest 1/pi
constexpr float kSH = 12582912.0f;           // 1.5 * 2^23
constexpr float kH = 1.5707963705062866f;    // the float nearest pi/2
constexpr double kPIH = 0x1.921fb54440000p+1;
constexpr double kPIL = 0x1.68c234c4c6629p-38;
constexpr double kC3 = -0x1.55554bc836587p-3;
constexpr double kC5 = 0x1.110ed3804ca96p-7;
constexpr double kC7 = -0x1.9f6ffeea73463p-13;
constexpr double kC9 = 0x1.5dbdf0e4c7deep-19;
constexpr int32_t kLargeArgumentBits = 0x461c4000;  // 10000.0f
constexpr int32_t kLargestFiniteBits = 0x7f7fffff;

// Large-argument path.
constexpr float kRowShift = 49152.0f;               // 1.5 * 2^15: rounds to a multiple of 1/256
constexpr float kP2a = 6.283203125f;                // 12 significant bits
constexpr float kP2b = -1.781781975296326e-5f;      // the float nearest 2 pi - P2a
constexpr float kP2f = 6.2831854820251465f;         // the float nearest 2 pi
constexpr float kP2d = -1.7484555314695172e-7f;     // the float nearest 2 pi - P2f (level 5)
constexpr float kC3f = -0.1666666716337204f;
constexpr float kC5f = 0.008333291858434677f;
constexpr float kC4f = 0.04166649281978607f;
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kExponentBits = 0x7f800000u;
constexpr uint32_t kOneBits = 0x3f800000u;         // 1.0f
constexpr uint32_t kTwoToMinus23Bits = 0x34000000u;  // 2^-23
constexpr uint32_t kTwoToMinus46Bits = 0x28800000u;  // 2^-46

constexpr unsigned kAllExceptionMasks = 0x1F80;
constexpr unsigned kFlagsButInexact = 0x1F;

template <typename To, typename From>
inline To bitCast(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &v, sizeof to);
  return to;
}

inline bool anyLane(Masks m) {
  uint64_t words[sizeof m / sizeof(uint64_t)];
  std::memcpy(words, &m, sizeof m);
  uint64_t any = 0;
  for (uint64_t w : words) any |= w;
  return any != 0;
}

// a * b + c with one rounding, on the level-5 registers (8 floats, 4 doubles).
#if defined(__FMA__)
inline Floats fused(Floats a, Floats b, Floats c) {
  constexpr int kLanes = 8;
  static_assert(kBlock % kLanes == 0);
  Floats out;
  for (int i = 0; i < kBlock; i += kLanes) {
    __m256 part = _mm256_fmadd_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(&a) + i),
                                  _mm256_loadu_ps(reinterpret_cast<const float*>(&b) + i),
                                  _mm256_loadu_ps(reinterpret_cast<const float*>(&c) + i));
    _mm256_storeu_ps(reinterpret_cast<float*>(&out) + i, part);
  }
  return out;
}
inline Doubles fused(Doubles a, Doubles b, Doubles c) {
  constexpr int kLanes = 4;
  static_assert(kBlock % kLanes == 0);
  Doubles out;
  for (int i = 0; i < kBlock; i += kLanes) {
    __m256d part = _mm256_fmadd_pd(_mm256_loadu_pd(reinterpret_cast<const double*>(&a) + i),
                                   _mm256_loadu_pd(reinterpret_cast<const double*>(&b) + i),
                                   _mm256_loadu_pd(reinterpret_cast<const double*>(&c) + i));
    _mm256_storeu_pd(reinterpret_cast<double*>(&out) + i, part);
  }
  return out;
}
#else
template <typename V>
inline V fused(V a, V b, V c) {
  static_assert(!kFused, "the fused level needs FMA instructions");
  return a * b + c;  // never called
}
#endif

inline Doubles widen(Floats v) { return __builtin_convertvector(v, Doubles); }
inline Floats narrow(Doubles v) { return __builtin_convertvector(v, Floats); }
template <typename V, typename S>
inline V splat(S s) {
  return V{} + s;
}

// sin r, |r| <= pi/2, in double: the odd polynomial of degree 9.
inline Doubles sinePolynomial(Doubles r) {
  const Doubles s = r * r;
  if constexpr (kFused) {
    Doubles q = fused(splat<Doubles>(kC9), s, splat<Doubles>(kC7));
    q = fused(q, s, splat<Doubles>(kC5));
    q = fused(q, s, splat<Doubles>(kC3));
    return fused(q * s, r, r);
  } else {
    return ((((kC9 * s + kC7) * s + kC5) * s + kC3) * s) * r + r;
  }
}

// Main path, every lane (meaningful for |x| <= 10000).
template <bool Cosine>
inline Floats mainPath(Floats x) {
  const Words xBits = bitCast<Words>(x);
  Floats t;
  Doubles r;
  Words sign;
  if constexpr (!Cosine) {
    const Floats a = bitCast<Floats>(xBits & ~kSignBit);
    t = kFused ? fused(a, splat<Floats>(kK1), splat<Floats>(kSH)) : a * kK1 + kSH;
    const Doubles k = widen(t - kSH);
    if constexpr (kFused) {
      r = fused(-k, splat<Doubles>(kPIH), widen(a));
      r = fused(-k, splat<Doubles>(kPIL), r);
    } else {
      r = (widen(a) - k * kPIH) - k * kPIL;
    }
    // Odd multiples of pi flip the sign, and so does a negative argument.
    sign = (bitCast<Words>(t) << 31) ^ (xBits & kSignBit);
  } else {
    const Floats shifted = x + kH;
    t = kFused ? fused(shifted, splat<Floats>(kK1), splat<Floats>(kSH)) : shifted * kK1 + kSH;
    const Doubles h = widen((t - kSH) - 0.5f);
    if constexpr (kFused) {
      r = fused(-h, splat<Doubles>(kPIH), widen(x));
      r = fused(-h, splat<Doubles>(kPIL), r);
    } else {
      r = (widen(x) - h * kPIH) - h * kPIL;
    }
    sign = bitCast<Words>(t) << 31;
  }
  return bitCast<Floats>(bitCast<Words>(narrow(sinePolynomial(r))) ^ sign);
}

inline Words low16(Words v) { return v & 0xffffu; }
inline Words high16(Words v) { return v >> 16; }

// Large-argument path, every lane, in single precision.
template <bool Cosine>
inline Floats largePath(Floats x) {
  const Words xBits = bitCast<Words>(x);
  const Words exponent = (xBits >> 23) & 0xffu;
  const Words m = (xBits & 0x7fffffu) | 0x800000u;
  Words w0, w1, w2;
  for (int i = 0; i < kBlock; ++i) {
    const uint32_t* window = invTwoPiWindows[exponent[i]];
    w0[i] = window[0];
    w1[i] = window[1];
    w2[i] = window[2];
  }
  // The first 64 bits of frac(x / (2 pi)) from ten 16-bit limb products; the
  // products below the weight 2^-64 are left out.
  const Words mh = m >> 16, ml = m & 0xffffu;
  const Words d5 = w0 >> 16, d4 = w0 & 0xffffu, d3 = w1 >> 16, d2 = w1 & 0xffffu, d1 = w2 >> 16, d0 = w2 & 0xffffu;
  const Words l1 = ml * d1, l2 = ml * d2, l3 = ml * d3, l4 = ml * d4, l5 = ml * d5;
  const Words s1 = low16(l2) + mh * d1 + high16(l1) + high16(mh * d0);
  const Words s2 = (s1 >> 16) + low16(l3) + mh * d2 + high16(l2);
  const Words s3 = (s2 >> 16) + low16(l4) + mh * d3 + high16(l3);
  const Words s4 = (s3 >> 16) + low16(l5) + mh * d4 + high16(l4);
  const Words first = (s4 << 16) + low16(s3);
  const Words second = (s2 << 16) + low16(s1);

  // Three floats carrying x's sign: 1 + bits 1-23, bits 24-46, bits 47-64.
  const Words sign = xBits & kSignBit;
  const Floats g1 = bitCast<Floats>(sign | kOneBits | (first >> 9));
  const Words base2 = sign | kTwoToMinus23Bits, base3 = sign | kTwoToMinus46Bits;
  const Floats g2 = bitCast<Floats>(base2 | ((first & 0x1ffu) << 14) | (second >> 18)) - bitCast<Floats>(base2);
  const Floats g3 = bitCast<Floats>(base3 | ((second & 0x3ffffu) << 5)) - bitCast<Floats>(base3);

  // Nearest 1/256 of a turn: the row; u1 the rest of the turn.
  const Floats b = g1 + kRowShift;
  const Words row = bitCast<Words>(b) & 0xffu;
  const Floats u1 = g1 - (b - kRowShift);
  const Floats u = u1 + g2;
  const Floats tail = (g2 + (u1 - u)) + g3;

  // Turns to radians, r + rlo.
  Floats r, rlo;
  if constexpr (kFused) {
    r = u * kP2f;
    const Floats d = fused(u, splat<Floats>(kP2f), -r);
    rlo = fused(tail, splat<Floats>(kP2f), fused(u, splat<Floats>(kP2d), d));
  } else {
    const Floats uh = bitCast<Floats>(bitCast<Words>(u) & 0xfffff000u);
    const Floats ul = u - uh;
    const Floats L = (kP2a * ul + kP2b * uh) + (kP2f * tail + kP2b * ul);
    r = kP2a * uh + L;
    rlo = (kP2a * uh - r) + L;
  }

  const float(*table)[4] = Cosine ? cosSinTable256 : sinCosTable256;
  Floats C0, S1, S2, C3;
  for (int i = 0; i < kBlock; ++i) {
    const float* entry = table[row[i]];
    C0[i] = entry[0];
    S1[i] = entry[1];
    S2[i] = entry[2];
    C3[i] = entry[3];
  }
  const Floats s = r * r;
  if constexpr (kFused) {
    const Floats M = fused(r, C3, S1);
    const Floats e1 = fused(r, C3, S1 - M);
    const Floats N = fused(C0, r, M);
    const Floats e2 = fused(C0, r, M - N);
    const Floats ps = (fused(splat<Floats>(kC5f), s, splat<Floats>(kC3f)) * s) * r;
    const Floats pc = fused(splat<Floats>(kC4f), s, splat<Floats>(-0.5f)) * s;
    const Floats G = fused(-r, S1, C0 + C3);
    return N + (fused(pc, S1, fused(rlo, G, S2)) + fused(ps, G, e2 + e1));
  } else {
    const Floats M = S1 + r * C3;
    const Floats e1 = (S1 - M) + r * C3;
    const Floats N = C0 * r + M;
    const Floats e2 = (M - N) + C0 * r;
    const Floats ps = ((kC5f * s + kC3f) * s) * r;
    const Floats pc = (kC4f * s - 0.5f) * s;
    const Floats G = (C0 + C3) - r * S1;
    return N + ((pc * S1 + (rlo * G + S2)) + (ps * G + (e2 + e1)));
  }
}

// An infinity gives the default NaN and 19, a NaN itself made quiet and 0; a
// finite value leaves out alone.
inline int32_t specialValue(const float* x, float* out) {
  if (std::isinf(*x)) {
    *out = *x * 0.0f;
    return 19;
  }
  if (std::isnan(*x)) *out = *x * *x;
  return 0;
}

// One block of `lanes` elements (kBlock, or 1 for the elements after the last
// whole block) starting at `first`; the unused lanes hold zeros.
template <bool Cosine, int32_t (*Special)(const float*, float*), int lanes>
inline void computeBlock(const float* source, float* destination, int32_t first, int32_t& status) {
  Floats x{};
  std::memcpy(&x, source + first, static_cast<size_t>(lanes) * sizeof(float));
  Floats result = mainPath<Cosine>(x);
  // On the bit patterns: above 10,000 in magnitude, or a NaN (or an infinity,
  // which the special values replace anyway), is a larger pattern. Lane masks
  // come from the sign of a difference: comparisons of vectors wider than the
  // level's registers would be taken apart lane by lane.
  const Masks magnitude = bitCast<Masks>(bitCast<Words>(x) & ~kSignBit);
  const Masks large = (kLargeArgumentBits - magnitude) >> 31;
  if (anyLane(large)) {
    const Words keep = bitCast<Words>(large);
    result = bitCast<Floats>((bitCast<Words>(largePath<Cosine>(x)) & keep) | (bitCast<Words>(result) & ~keep));
  }
  const Masks special = (kLargestFiniteBits - magnitude) >> 31;
  if (anyLane(special)) {
    for (int i = 0; i < lanes; ++i) {
      if (!special[i]) continue;
      const float xi = x[i];
      float value = result[i];
      if (Special(&xi, &value) == 19) {
        destination[first + i] = value;
        vectorMathErrorHook(19, first + i, source, source, destination, destination, "");
        value = destination[first + i];
        status = 19;
      }
      result[i] = value;
    }
  }
  std::memcpy(destination + first, &result, static_cast<size_t>(lanes) * sizeof(float));
}

// The SIMD unit's control word for the call: every exception masked, the
// caller's rounding and flush modes kept. At the end a caller that had left
// some exception unmasked gets its word back; one that had masked them all
// keeps only the inexact flag of what was raised. The x87 flags are cleared.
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
    asm volatile("fnclex");
  }

 private:
  unsigned saved_;
};

template <bool Cosine, int32_t (*Special)(const float*, float*)>
int32_t sinCosLevel(const float* source, float* destination, int32_t count) {
  if (count < 1) return -6;
  if (!source || !destination) return -8;
  MaskedExceptionsScope scope;
  int32_t status = 0;
  const int32_t whole = count - count % kBlock;
  for (int32_t first = 0; first < whole; first += kBlock)
    computeBlock<Cosine, Special, kBlock>(source, destination, first, status);
  for (int32_t i = whole; i < count; ++i) computeBlock<Cosine, Special, 1>(source, destination, i, status);
  return status;
}

}  // namespace
}  // namespace dsp
