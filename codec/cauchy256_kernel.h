// The XOR kernel of the erasure encoder, written once with GCC vector types and
// compiled per instruction-set level (cauchy256.cpp portable, cauchy256_avx2.cpp).
// Everything here has internal linkage: each including file keeps its own copies,
// so the linker can never hand the portable caller a copy built with AVX2.
//
// combine(dst, blocks, count, select, stripe):
//   dst[0..stripe) = XOR over i < count and over the set bits c of select[i]
//                    of blocks[i][c * stripe .. c * stripe + stripe).
// The output stripe is kept in registers while the sources stream past, so each
// source byte is loaded once and each output byte stored once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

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

// One pass over the sources for the N vectors at base + v * Bytes (v < N - 1)
// and base + last; the last may overlap its neighbour (the output is assigned,
// so recomputing bytes is harmless). The index pack unrolls the vectors so the
// accumulators stay in registers.
template <std::size_t Bytes, std::size_t... V>
inline void combinePass(std::uint8_t* dst, const std::uint8_t* const* blocks, std::size_t count,
                        const std::uint8_t* select, std::size_t stripe, std::size_t base, std::size_t last,
                        std::index_sequence<V...>) {
  using X = XorVector<Bytes>;
  constexpr std::size_t n = sizeof...(V);
  auto offset = [last](std::size_t v) { return v + 1 == n ? last : v * Bytes; };
  typename X::Type acc[n] = {};
  for (std::size_t i = 0; i < count; ++i) {
    unsigned bits = select[i];
    const std::uint8_t* block = blocks[i] + base;
    while (bits) {
      const std::uint8_t* s = block + static_cast<std::size_t>(__builtin_ctz(bits)) * stripe;
      bits &= bits - 1;
      ((acc[V] ^= X::load(s + offset(V))), ...);
    }
  }
  (X::store(dst + base + offset(V), acc[V]), ...);
}

// len bytes from base (Bytes <= len <= N * Bytes) in one pass of N vectors.
template <std::size_t Bytes, std::size_t N>
inline void combineRegion(std::uint8_t* dst, const std::uint8_t* const* blocks, std::size_t count,
                          const std::uint8_t* select, std::size_t stripe, std::size_t base, std::size_t len) {
  combinePass<Bytes>(dst, blocks, count, select, stripe, base, len - Bytes, std::make_index_sequence<N>());
}

template <std::size_t Bytes, std::size_t MaxVectors>
inline void combineTail(std::uint8_t* dst, const std::uint8_t* const* blocks, std::size_t count,
                        const std::uint8_t* select, std::size_t stripe, std::size_t base, std::size_t len) {
  const std::size_t vectors = (len + Bytes - 1) / Bytes;
  if constexpr (MaxVectors > 1) {
    if (vectors < MaxVectors) {
      combineTail<Bytes, MaxVectors - 1>(dst, blocks, count, select, stripe, base, len);
      return;
    }
  }
  combineRegion<Bytes, MaxVectors>(dst, blocks, count, select, stripe, base, len);
}

template <std::size_t Bytes, std::size_t MaxVectors>
inline void combine(std::uint8_t* dst, const std::uint8_t* const* blocks, std::size_t count, const std::uint8_t* select,
                    std::size_t stripe) {
  if (stripe < Bytes) {
    if constexpr (Bytes > 8) {
      combine<Bytes / 2, MaxVectors>(dst, blocks, count, select, stripe);
    } else {
      for (std::size_t p = 0; p < stripe; ++p) {
        std::uint8_t acc = 0;
        for (std::size_t i = 0; i < count; ++i)
          for (unsigned bits = select[i]; bits; bits &= bits - 1)
            acc ^= blocks[i][static_cast<std::size_t>(__builtin_ctz(bits)) * stripe + p];
        dst[p] = acc;
      }
    }
    return;
  }
  constexpr std::size_t pass = Bytes * MaxVectors;
  std::size_t base = 0;
  for (; base + pass <= stripe; base += pass)
    combineRegion<Bytes, MaxVectors>(dst, blocks, count, select, stripe, base, pass);
  if (base < stripe) {
    // At least one whole vector: step back into the previous pass if needed.
    const std::size_t start = stripe - base >= Bytes ? base : stripe - Bytes;
    combineTail<Bytes, MaxVectors>(dst, blocks, count, select, stripe, start, stripe - start);
  }
}

}  // namespace
}  // namespace codec::detail
