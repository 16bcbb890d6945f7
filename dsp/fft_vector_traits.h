// Vector traits for the FFT levels: 128-bit (SSE) and 256-bit (AVX) registers,
// with or without fused multiply-add. Internal linkage: each level's file gets
// its own copy compiled for its own instruction set.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace dsp {
namespace {

template <bool Fma>
struct SseTraits {
  using Reg = __m128;
  static constexpr int kWidth = 4;
  static Reg load(const float* p) { return _mm_loadu_ps(p); }
  static Reg set1(float v) { return _mm_set1_ps(v); }
  static void store(float* p, Reg v) { _mm_storeu_ps(p, v); }
  static Reg add(Reg a, Reg b) { return _mm_add_ps(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm_sub_ps(a, b); }
  static Reg mul(Reg a, Reg b) { return _mm_mul_ps(a, b); }
  static Reg neg(Reg a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
  // a b + c and a b - c.
  static Reg mulAdd(Reg a, Reg b, Reg c) {
#if defined(__FMA__)
    if constexpr (Fma) return _mm_fmadd_ps(a, b, c);
#endif
    return _mm_add_ps(_mm_mul_ps(a, b), c);
  }
  static Reg mulSub(Reg a, Reg b, Reg c) {
#if defined(__FMA__)
    if constexpr (Fma) return _mm_fmsub_ps(a, b, c);
#endif
    return _mm_sub_ps(_mm_mul_ps(a, b), c);
  }
  // Four interleaved complex values to their real and imaginary parts, and back.
  static void deinterleave(const float* p, Reg& re, Reg& im) {
    const Reg a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void interleave(float* p, Reg re, Reg im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
  }
};

#if defined(__AVX__)
template <bool Fma>
struct AvxTraits {
  using Reg = __m256;
  static constexpr int kWidth = 8;
  static Reg load(const float* p) { return _mm256_loadu_ps(p); }
  static Reg set1(float v) { return _mm256_set1_ps(v); }
  static void store(float* p, Reg v) { _mm256_storeu_ps(p, v); }
  static Reg add(Reg a, Reg b) { return _mm256_add_ps(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm256_sub_ps(a, b); }
  static Reg mul(Reg a, Reg b) { return _mm256_mul_ps(a, b); }
  static Reg neg(Reg a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  static Reg mulAdd(Reg a, Reg b, Reg c) {
#if defined(__FMA__)
    if constexpr (Fma) return _mm256_fmadd_ps(a, b, c);
#endif
    return _mm256_add_ps(_mm256_mul_ps(a, b), c);
  }
  static Reg mulSub(Reg a, Reg b, Reg c) {
#if defined(__FMA__)
    if constexpr (Fma) return _mm256_fmsub_ps(a, b, c);
#endif
    return _mm256_sub_ps(_mm256_mul_ps(a, b), c);
  }
  // Eight interleaved complex values to their parts in natural order, and back.
  static void deinterleave(const float* p, Reg& re, Reg& im) {
    const Reg a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    const Reg lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
    re = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void interleave(float* p, Reg re, Reg im) {
    const Reg lo = _mm256_unpacklo_ps(re, im), hi = _mm256_unpackhi_ps(re, im);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
};
#endif

}  // namespace
}  // namespace dsp
