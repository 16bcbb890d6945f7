// Zero and copy kernels of code levels 4 and 5 (one code, 32-byte moves), their
// string moves, and level 5's streaming and backward copies and large copy.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "dsp/fft_levels.h"
#include "dsp/signal_core.h"

namespace dsp {
namespace {

using Byte = uint8_t;

template <int Bytes>
[[gnu::always_inline]] inline void move(Byte* d, const Byte* s) {
  Byte t[Bytes];
  std::memcpy(t, s, Bytes);
  std::memcpy(d, t, Bytes);
}
[[gnu::always_inline]] inline __m256i load32(const Byte* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}
[[gnu::always_inline]] inline void store32u(Byte* d, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}
[[gnu::always_inline]] inline void store32(Byte* d, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(d), v); }

// Under 256 bytes, by the bits of n from 128 down.
void zeroCascade(Byte* d, int64_t n) {
  const __m256i z = _mm256_setzero_si256();
  for (int64_t bit = 128; bit >= 32; bit /= 2) {
    if (n & bit) {
      for (int64_t i = 0; i < bit; i += 32) store32u(d + i, z);
      d += bit;
    }
  }
  if (n & 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_setzero_si128()), d += 16;
  if (n & 8) std::memset(d, 0, 8), d += 8;
  if (n & 4) std::memset(d, 0, 4), d += 4;
  if (n & 2) std::memset(d, 0, 2), d += 2;
  if (n & 1) *d = 0;
}

void copyCascade(const Byte* s, Byte* d, int64_t n, int64_t fromBit) {
  for (int64_t bit = fromBit; bit >= 32; bit /= 2) {
    if (n & bit) {
      for (int64_t i = 0; i < bit; i += 32) store32u(d + i, load32(s + i));
      s += bit, d += bit;
    }
  }
  if (n & 16) move<16>(d, s), s += 16, d += 16;
  if (n & 8) move<8>(d, s), s += 8, d += 8;
  if (n & 4) move<4>(d, s), s += 4, d += 4;
  if (n & 2) move<2>(d, s), s += 2, d += 2;
  if (n & 1) *d = *s;
}

// From 16 KiB: the last 64 bytes first when the count is not a multiple of 64,
// then 64-byte blocks from the end toward the start as four 16-byte moves.
template <bool SourceAligned>
void backwardCopy(const Byte* s, Byte* d, int64_t n) {
  if (n % 64) {
    store32u(d + n - 64, load32(s + n - 64));
    store32u(d + n - 32, load32(s + n - 32));
    n -= n % 64;
  }
  for (int64_t e = n - 64; e >= 0; e -= 64) {
    for (int i = 48; i >= 0; i -= 16) {
      const auto* from = reinterpret_cast<const __m128i*>(s + e + i);
      _mm_store_si128(reinterpret_cast<__m128i*>(d + e + i),
                      SourceAligned ? _mm_load_si128(from) : _mm_loadu_si128(from));
    }
  }
}

}  // namespace

void* zeroBytesKernelAvx(void* destination, int32_t count) {
  auto* d = static_cast<Byte*>(destination);
  int64_t n = count;
  if (n >= 256) {
    const __m256i z = _mm256_setzero_si256();
    if (const auto off = reinterpret_cast<uintptr_t>(d) % 32; off != 0) {
      store32u(d, z);
      d += 32 - off, n -= static_cast<int64_t>(32 - off);
    }
    for (; n >= 256; n -= 256, d += 256) {
      for (int i = 224; i >= 0; i -= 32) store32(d + i, z);
    }
  }
  zeroCascade(d, n);
  _mm256_zeroupper();
  return destination;
}

void zeroBytesRep(void* destination, int64_t n) {
  // The direction flag is saved, cleared for the store and restored with the flags.
  __asm__ volatile("pushfq\n\tcld\n\trep stosb\n\tpopfq" : "+D"(destination), "+c"(n) : "a"(0) : "memory", "cc");
}

void* copyBytesKernelAvx(const void* source, void* destination, int32_t count) {
  const auto* s = static_cast<const Byte*>(source);
  auto* d = static_cast<Byte*>(destination);
  int64_t n = count;
  if (n < 256) {
    copyCascade(s, d, n, 128);
    _mm256_zeroupper();
    return destination;
  }
  if (const auto off = reinterpret_cast<uintptr_t>(d) % 32; off != 0) {
    store32u(d, load32(s));
    const auto a = static_cast<int64_t>(32 - off);
    s += a, d += a, n -= a;
  }
  const auto sourceOffset = reinterpret_cast<uintptr_t>(s) % 32;
  if (sourceOffset == 0) {
    if (n >= 16384) {
      backwardCopy<true>(s, d, n);
    } else {
      for (; n >= 256; n -= 256, s += 256, d += 256) {
        for (int i = 224; i >= 0; i -= 32) {
          store32(d + i, _mm256_load_si256(reinterpret_cast<const __m256i*>(s + i)));
        }
      }
      copyCascade(s, d, n, 128);
    }
  } else if (n >= 16384) {
    backwardCopy<false>(s, d, n);
  } else if (sourceOffset % 16 == 0) {
    for (; n >= 256; n -= 256, s += 256, d += 256) {
      for (int i = 0; i < 256; i += 32) store32(d + i, load32(s + i));
    }
    copyCascade(s, d, n, 128);
  } else {
    for (; n >= 64; n -= 64, s += 64, d += 64) {
      for (int i = 0; i < 64; i += 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
      }
    }
    copyCascade(s, d, n, 32);
  }
  _mm256_zeroupper();
  return destination;
}

void copyBytesRep(const void* source, void* destination, int64_t n) {
  const auto sa = reinterpret_cast<uintptr_t>(source), da = reinterpret_cast<uintptr_t>(destination);
  const void* s = source;
  void* d = destination;
  if (sa % 4 == da % 4) {
    int64_t words = 0, head = (4 - static_cast<int64_t>(da % 4)) % 4, rest = 0;
    // A 1-byte move when d is odd, then a 2-byte move when it is 2 modulo 4.
    int64_t lead = head;
    __asm__ volatile("pushfq\n\tcld\n\trep movsb\n\tpopfq" : "+S"(s), "+D"(d), "+c"(lead) : : "memory", "cc");
    words = (n - head) / 4;
    rest = (n - head) % 4;
    __asm__ volatile("pushfq\n\tcld\n\trep movsl\n\tpopfq" : "+S"(s), "+D"(d), "+c"(words) : : "memory", "cc");
    __asm__ volatile("pushfq\n\tcld\n\trep movsb\n\tpopfq" : "+S"(s), "+D"(d), "+c"(rest) : : "memory", "cc");
  } else if (sa % 2 == da % 2) {
    int64_t lead = static_cast<int64_t>(da % 2);
    int64_t halves = (n - lead) / 2, last = (n - lead) % 2;
    __asm__ volatile("pushfq\n\tcld\n\trep movsb\n\tpopfq" : "+S"(s), "+D"(d), "+c"(lead) : : "memory", "cc");
    __asm__ volatile("pushfq\n\tcld\n\trep movsw\n\tpopfq" : "+S"(s), "+D"(d), "+c"(halves) : : "memory", "cc");
    __asm__ volatile("pushfq\n\tcld\n\trep movsb\n\tpopfq" : "+S"(s), "+D"(d), "+c"(last) : : "memory", "cc");
  } else {
    __asm__ volatile("pushfq\n\tcld\n\trep movsb\n\tpopfq" : "+S"(s), "+D"(d), "+c"(n) : : "memory", "cc");
  }
}

void copyBytesStreamingAvx2(const void* source, void* destination, int64_t n) {
  const auto* s = static_cast<const Byte*>(source);
  auto* d = static_cast<Byte*>(destination);
  int64_t o = 0;
  do {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + o), load32(s + o));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + o + 32), load32(s + o + 32));
    o += 64;
  } while (o < n);
  _mm256_zeroupper();
}

void copyBytesBackwardAvx2(const void* source, void* destination, int64_t n) {
  const auto* s = static_cast<const Byte*>(source);
  auto* d = static_cast<Byte*>(destination);
  for (int64_t o = n; o > 0; o -= 64) {
    const __m256i high = load32(s + o - 32), low = load32(s + o - 64);
    store32(d + o - 32, high);
    store32(d + o - 64, low);
  }
  _mm256_zeroupper();
}

void copyBytesLargeAvx2(const void* source, void* destination, int64_t n) {
  int32_t cacheBytes = 0;
  const int32_t cacheStatus = largestCacheSize(&cacheBytes);
  copyBytesLargeAvx2(source, destination, n, cacheStatus, cacheBytes);
}

void copyBytesLargeAvx2(const void* source, void* destination, int64_t n, int32_t cacheStatus, int32_t cacheBytes) {
  const auto* s = static_cast<const Byte*>(source);
  auto* d = static_cast<Byte*>(destination);
  const auto da = reinterpret_cast<uintptr_t>(d);
  if (n < 32768) {
    copyBytesKernelAvx(s, d, static_cast<int32_t>(n));
    return;
  }
  switch (largeCopyRoute(reinterpret_cast<uintptr_t>(s), da, n, cacheStatus, cacheBytes)) {
    case MemoryRoute::kStreaming: {
      // Up to the destination's next 64-byte boundary, whole 64-byte units, the rest, a fence.
      const auto head = static_cast<int64_t>((64 - da % 64) % 64);
      const int64_t units = (n - head) & ~int64_t{63};
      if (head) copyBytesKernelAvx(s, d, static_cast<int32_t>(head));
      copyBytesStreamingAvx2(s + head, d + head, units);
      if (n - head - units)
        copyBytesKernelAvx(s + head + units, d + head + units, static_cast<int32_t>(n - head - units));
      _mm_sfence();
      return;
    }
    case MemoryRoute::kBackward: {
      // The tail past the last 64-byte boundary of d + n, the whole units below it, the head.
      const auto tail = static_cast<int64_t>((da + static_cast<uintptr_t>(n)) % 64);
      const int64_t units = (n - tail) & ~int64_t{63};
      const int64_t head = n - tail - units;
      if (tail) copyBytesKernelAvx(s + n - tail, d + n - tail, static_cast<int32_t>(tail));
      copyBytesBackwardAvx2(s + head, d + head, units);
      if (head) copyBytesKernelAvx(s, d, static_cast<int32_t>(head));
      return;
    }
    default:
      copyBytesRep(s, d, n);
  }
}

// Levels 4 and 5: one at a time below 16 floats or at an address that is not a
// multiple of 4; otherwise one at a time up to the next 32-byte boundary, then
// 16 floats per step, groups of four, and the rest one at a time.
void scaleFloatsAvx(float factor, float* data, int32_t n) {
  auto* p = reinterpret_cast<Byte*>(data);
  const auto one = [factor](Byte* at) {
    float v;
    std::memcpy(&v, at, 4);
    v *= factor;
    std::memcpy(at, &v, 4);
  };
  int64_t count = n;
  const auto address = reinterpret_cast<uintptr_t>(p);
  const auto head = static_cast<int64_t>((32 - address % 32) % 32 / 4);
  if (count < 16 || address % 4 != 0 || count - head < 16) {
    for (int64_t i = 0; i < count; ++i) one(p + 4 * i);
    return;
  }
  for (int64_t i = 0; i < head; ++i) one(p + 4 * i);
  float* f = reinterpret_cast<float*>(p) + head;
  count -= head;
  const __m256 x = _mm256_set1_ps(factor);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm256_store_ps(f + i, _mm256_mul_ps(_mm256_load_ps(f + i), x));
    _mm256_store_ps(f + i + 8, _mm256_mul_ps(_mm256_load_ps(f + i + 8), x));
  }
  for (; i + 4 <= count; i += 4) _mm_store_ps(f + i, _mm_mul_ps(_mm_load_ps(f + i), _mm256_castps256_ps128(x)));
  for (; i < count; ++i) f[i] *= factor;
  _mm256_zeroupper();
}

}  // namespace dsp
