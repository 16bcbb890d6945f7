// The XOR kernel of the erasure encoder, written once with GCC vector types and
// compiled per instruction-set level (cauchy256.cpp portable, cauchy256_avx2.cpp).
// Everything here has internal linkage: each including file keeps its own copies,
// so the linker can never hand the portable caller a copy built with AVX2.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codec::detail {
namespace {

template <std::size_t Bytes>
struct XorVector {
  typedef std::uint64_t Type __attribute__((vector_size(Bytes)));
  static Type load(const std::uint8_t* p) {
    Type v;
    std::memcpy(&v, p, Bytes);
    return v;
  }
  static void store(std::uint8_t* p, Type v) { std::memcpy(p, &v, Bytes); }
};

// dst[from..from+4*Bytes) from every source, four vectors in registers.
template <std::size_t Bytes>
inline void xorChunk4(std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count,
                      std::size_t from) {
  using V = XorVector<Bytes>;
  const std::uint8_t* s = src[0] + from;
  typename V::Type a0 = V::load(s), a1 = V::load(s + Bytes), a2 = V::load(s + 2 * Bytes),
                   a3 = V::load(s + 3 * Bytes);
  for (std::size_t q = 1; q < count; ++q) {
    s = src[q] + from;
    a0 ^= V::load(s);
    a1 ^= V::load(s + Bytes);
    a2 ^= V::load(s + 2 * Bytes);
    a3 ^= V::load(s + 3 * Bytes);
  }
  V::store(dst + from, a0);
  V::store(dst + from + Bytes, a1);
  V::store(dst + from + 2 * Bytes, a2);
  V::store(dst + from + 3 * Bytes, a3);
}

template <std::size_t Bytes>
inline void xorChunk1(std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count,
                      std::size_t from) {
  using V = XorVector<Bytes>;
  typename V::Type a = V::load(src[0] + from);
  for (std::size_t q = 1; q < count; ++q) a ^= V::load(src[q] + from);
  V::store(dst + from, a);
}

// The destination is assigned, never accumulated, so a last chunk may overlap
// the previous one instead of falling back to narrow tails.
template <std::size_t Bytes>
inline void xorSources(std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count,
                       std::size_t len) {
  if (count == 0) {
    std::memset(dst, 0, len);
    return;
  }
  if (len < Bytes) {
    if constexpr (Bytes > 8) {
      xorSources<Bytes / 2>(dst, src, count, len);
    } else {
      for (std::size_t p = 0; p < len; ++p) {
        std::uint8_t b = src[0][p];
        for (std::size_t q = 1; q < count; ++q) b ^= src[q][p];
        dst[p] = b;
      }
    }
    return;
  }
  std::size_t p = 0;
  for (; p + 4 * Bytes <= len; p += 4 * Bytes) xorChunk4<Bytes>(dst, src, count, p);
  for (; p + Bytes <= len; p += Bytes) xorChunk1<Bytes>(dst, src, count, p);
  if (p < len) xorChunk1<Bytes>(dst, src, count, len - Bytes);
}

}  // namespace
}  // namespace codec::detail
