// Zero, copy and square-root kernels of code levels 1 to 3 (16-byte moves), the
// cache probe that decides their non-temporal stores, and the zero and copy
// operations of every vector level.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/fft.h"
#include "dsp/fft_levels.h"
#include "dsp/signal_core.h"

namespace dsp {
namespace {

using Byte = uint8_t;

// (descriptor, size code) of the leaf-2 descriptors that name a cache of 512 KiB
// or more, largest first; size = (code >> 4) 2^((code & 15) + 18) bytes.
constexpr Byte kCacheDescriptors[] = {
    0xEC, 0xC3, 0xEB, 0x93, 0x4D, 0x16, 0xEA, 0x34, 0x4C, 0x34, 0xE4, 0x15, 0xDE, 0x15, 0x4B, 0x15, 0x47, 0x15,
    0x4E, 0x33, 0x4A, 0x33, 0xE3, 0x14, 0xDD, 0x14, 0xD8, 0x14, 0x49, 0x14, 0x29, 0x14, 0x46, 0x14, 0x48, 0x32,
    0xE2, 0x13, 0xDC, 0x13, 0xD7, 0x13, 0xD2, 0x13, 0x25, 0x13, 0x7D, 0x13, 0x85, 0x13, 0x45, 0x13, 0xD6, 0x12,
    0xD1, 0x12, 0x23, 0x12, 0x87, 0x12, 0x7C, 0x12, 0x78, 0x12, 0x84, 0x12, 0x44, 0x12, 0xD0, 0x11, 0x22, 0x11,
    0x7B, 0x11, 0x80, 0x11, 0x86, 0x11, 0x3E, 0x11, 0x7F, 0x11, 0x83, 0x11, 0x43, 0x11, 0x00};

template <int Bytes>
[[gnu::always_inline]] inline void move(Byte* d, const Byte* s) {
  Byte t[Bytes];
  std::memcpy(t, s, Bytes);
  std::memcpy(d, t, Bytes);
}
template <int Bytes>
[[gnu::always_inline]] inline void zero(Byte* d) {
  constexpr Byte kZero[Bytes] = {};
  std::memcpy(d, kZero, Bytes);
}
[[gnu::always_inline]] inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// ---------------------------------------------------------------------------
// Zero, levels 1 to 3.

// Under 16 bytes: at most two overlapping stores.
void smallZero(Byte* d, int64_t n) {
  if (n >= 8) {
    zero<8>(d + n - 8);
    if (n > 8) zero<8>(d);
  } else if (n >= 4) {
    zero<4>(d + n - 4);
    if (n > 4) zero<4>(d);
  } else {
    for (int64_t i = 0; i < n; ++i) d[i] = 0;
  }
}

// ---------------------------------------------------------------------------
// Copies, levels 1 to 3.

// Design 1's small copy (n < 64): words on the destination's 4-byte boundaries.
void smallCopy1(const Byte* s, Byte* d, int64_t n) {
  if (n < 4) {
    for (int64_t i = n - 1; i >= 0; --i) d[i] = s[i];
    return;
  }
  move<4>(d + n - 4, s + n - 4);
  int64_t lowest = -1;
  for (int64_t o = n - 4 - static_cast<int64_t>((reinterpret_cast<uintptr_t>(d) + n) % 4); o >= 0; o -= 4) {
    move<4>(d + o, s + o);
    lowest = o;
  }
  if (lowest != 0) move<4>(d, s);
}

// Reads one byte of every stride bytes of [s, s + n), forward or backward, so
// that the source is in the cache before the non-temporal stores.
void touch(const Byte* s, int64_t n, int64_t stride, bool backward) {
  volatile Byte sink = 0;
  if (backward) {
    for (int64_t o = n - stride; o >= 0; o -= stride) sink = s[o];
  } else {
    for (int64_t o = 0; o < n; o += stride) sink = s[o];
  }
  (void)sink;
}

// Non-temporal copy of designs 1 and 3 (d 16-byte aligned): 256 KiB steps, each
// read ahead one byte per stride, then the rest read backward; returns the bytes left (< 16).
int64_t streamingCopy(const Byte*& s, Byte*& d, int64_t n, int64_t stride) {
  constexpr int64_t kStep = 262144;
  const auto copyUnits = [&](int64_t bytes) {
    for (int64_t o = 0; o + 16 <= bytes; o += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o)));
    }
  };
  while (n >= kStep) {
    touch(s, kStep, stride, false);
    copyUnits(kStep);
    s += kStep, d += kStep, n -= kStep;
  }
  touch(s, n, stride, true);
  const int64_t units = n & ~int64_t{15};
  copyUnits(units);
  s += units, d += units, n -= units;
  _mm_sfence();
  return n;
}

// 16 bytes from two 8-byte loads at any alignment (the double-pointer loads
// assume an aligned double).
[[gnu::always_inline]] inline __m128i loadTwoHalves(const Byte* s) {
  const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8));
  return _mm_unpacklo_epi64(low, high);
}

// 16 bytes assembled from two 8-byte loads (or four 4-byte loads), stored aligned.
[[gnu::always_inline]] inline void splitLoadStore(Byte* d, const Byte* s, bool words) {
  __m128i v;
  if (words) {
    uint32_t w[4];
    std::memcpy(w, s, 16);
    v = _mm_setr_epi32(static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[2]), static_cast<int>(w[3]));
  } else {
    v = loadTwoHalves(s);
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
}

void ordinaryCopy1(const Byte* s, Byte* d, int64_t n, bool sourceAligned) {
  if (sourceAligned) {
    for (; n >= 64; n -= 64, s += 64, d += 64) {
      for (int i = 0; i < 64; i += 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i), _mm_load_si128(reinterpret_cast<const __m128i*>(s + i)));
      }
    }
    for (; n >= 16; n -= 16, s += 16, d += 16) {
      _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_load_si128(reinterpret_cast<const __m128i*>(s)));
    }
    return smallCopy1(s, d, n);
  }
  const bool words = reinterpret_cast<uintptr_t>(s) % 8 == 4;
  for (; n >= 64; n -= 64, s += 64, d += 64) {
    for (int i = 0; i < 64; i += 16) splitLoadStore(d + i, s + i, words);
  }
  smallCopy1(s, d, n);
}

// Design 2's tail (n < 16): 8, then 4, then the last bytes one at a time from the end.
void tailCopy2(const Byte* s, Byte* d, int64_t n) {
  int64_t p = 0;
  if (n & 8) move<8>(d, s), p = 8;
  if (n & 4) move<4>(d + p, s + p), p += 4;
  for (int64_t i = n - 1; i >= p; --i) d[i] = s[i];
}

// Design 2, rest under 128 bytes: 64, 32, 16 by the bits, then the tail.
void restCopy2(const Byte* s, Byte* d, int64_t n) {
  for (int64_t bit = 64; bit >= 16; bit /= 2) {
    if (n & bit) {
      for (int64_t i = 0; i < bit; i += 16) splitLoadStore(d + i, s + i, false);
      s += bit, d += bit;
    }
  }
  tailCopy2(s, d, n & 15);
}

// Design 3's cascade (n < 64): 32 as four 8-byte moves, 16, 8, 4, then the last
// bytes one at a time from the end.
void cascade3(const Byte* s, Byte* d, int64_t n) {
  int64_t p = 0;
  if (n & 32) {
    for (int i = 0; i < 32; i += 8) move<8>(d + i, s + i);
    p = 32;
  }
  if (n & 16) move<8>(d + p, s + p), move<8>(d + p + 8, s + p + 8), p += 16;
  if (n & 8) move<8>(d + p, s + p), p += 8;
  if (n & 4) move<4>(d + p, s + p), p += 4;
  for (int64_t i = n - 1; i >= p; --i) d[i] = s[i];
}

[[gnu::always_inline]] inline void move16Aligned(Byte* d, const Byte* s) {
  _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_load_si128(reinterpret_cast<const __m128i*>(s)));
}

// Design 3, both pointers 16-byte aligned: forward or backward by the page offsets.
void alignedCopy3(const Byte* s, Byte* d, int64_t n) {
  const int64_t delta = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s) % 4096) -
                        static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) % 4096);
  if ((delta > 0 && delta <= 160) || delta < -3936) {
    for (; n >= 64; n -= 64, s += 64, d += 64) {
      for (int i = 0; i < 64; i += 16) move16Aligned(d + i, s + i);
    }
    if (n & 32) move16Aligned(d, s), move16Aligned(d + 16, s + 16), s += 32, d += 32;
    if (n & 16) move16Aligned(d, s), s += 16, d += 16;
    if (n & 8) move<8>(d, s), s += 8, d += 8;
    if (n & 4) move<4>(d, s), s += 4, d += 4;
    if (n & 2) move<2>(d, s), s += 2, d += 2;
    if (n & 1) *d = *s;
    return;
  }
  int64_t e = n;
  if (n & 1) e -= 1, d[e] = s[e];
  if (n & 2) e -= 2, move<2>(d + e, s + e);
  if (n & 4) e -= 4, move<4>(d + e, s + e);
  if (n & 8) e -= 8, move<8>(d + e, s + e);
  if (n & 16) e -= 16, move16Aligned(d + e, s + e);
  if (n & 32) e -= 32, move16Aligned(d + e + 16, s + e + 16), move16Aligned(d + e, s + e);
  for (e -= 64; e >= 0; e -= 64) {
    for (int i = 48; i >= 0; i -= 16) move16Aligned(d + e + i, s + e + i);
  }
}

// 16 bytes of the stream that starts shift bytes into lo, continuing into hi.
template <int Shift>
[[gnu::always_inline]] inline __m128i joined(__m128i lo, __m128i hi) {
  return _mm_or_si128(_mm_srli_si128(lo, Shift), _mm_slli_si128(hi, 16 - Shift));
}

template <int Shift>
int64_t joinedBlocks(const Byte*& s, Byte*& d, int64_t n) {
  const Byte* base = s - Shift;
  __m128i previous = _mm_load_si128(reinterpret_cast<const __m128i*>(base));
  // Each block reads 16 bytes past its end: stop while 16 are still held back.
  for (; n >= 64 + 16; n -= 64, base += 64, s += 64, d += 64) {
    for (int i = 0; i < 4; ++i) {
      const __m128i next = _mm_load_si128(reinterpret_cast<const __m128i*>(base + 16 * (i + 1)));
      _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * i), joined<Shift>(previous, next));
      previous = next;
    }
  }
  return n;
}

// Design 3, source off the 16-byte boundary, destination on it.
void unalignedCopy3(const Byte* s, Byte* d, int64_t n) {
  const auto offset = reinterpret_cast<uintptr_t>(s) % 16;
  if (offset % 4 == 0) {
    _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    s += 16, d += 16, n -= 16;
    if (offset == 4) n = joinedBlocks<4>(s, d, n);
    if (offset == 8) n = joinedBlocks<8>(s, d, n);
    if (offset == 12) n = joinedBlocks<12>(s, d, n);
  }
  for (; n >= 64; n -= 64, s += 64, d += 64) {
    for (int i = 0; i < 64; i += 16) {
      _mm_store_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    }
  }
  cascade3(s, d, n);
}

void largeCopy3(const Byte* s, Byte* d, int64_t n) {
  const int64_t cache = probeLargestCache();
  if (cache > 0 && n >= cache / 2) {
    n = streamingCopy(s, d, n, 64);
    return cascade3(s, d, n);
  }
  if (aligned16(s)) return alignedCopy3(s, d, n);
  unalignedCopy3(s, d, n);
}

}  // namespace

int64_t largestCacheOfDescriptors(bool genuineIntel, const uint32_t registers[4]) {
  if (!genuineIntel || (registers[0] & 0xFF) != 1) return 0;
  Byte descriptors[15];
  int count = 0;
  for (int r = 0; r < 4; ++r) {
    const uint32_t value = registers[r] & 0x80000000u ? 0 : registers[r];
    for (int b = r == 0 ? 1 : 0; b < 4; ++b) descriptors[count++] = static_cast<Byte>(value >> (8 * b));
  }
  for (const Byte* entry = kCacheDescriptors; entry[0] != 0; entry += 2) {
    for (int i = 0; i < count; ++i) {
      if (descriptors[i] == entry[0]) return int64_t{entry[1] >> 4} << ((entry[1] & 15) + 18);
    }
  }
  return 0;
}

int64_t probeLargestCache() {
  uint32_t a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
  const bool intel = b == 0x756E6547u && d == 0x49656E69u && c == 0x6C65746Eu;  // "GenuineIntel"
  if (!intel) return 0;
  uint32_t registers[4];
  __asm__ volatile("cpuid"
                   : "=a"(registers[0]), "=b"(registers[1]), "=c"(registers[2]), "=d"(registers[3])
                   : "a"(2), "c"(0));
  return largestCacheOfDescriptors(true, registers);
}

void* zeroBytesKernelSse2(void* destination, int32_t count) {
  auto* d = static_cast<Byte*>(destination);
  int64_t n = count;
  if (n < 16) {
    smallZero(d, n);
    return destination;
  }
  if (!aligned16(d)) {
    const auto a = static_cast<int64_t>(16 - reinterpret_cast<uintptr_t>(d) % 16);
    if (a & 1) zero<1>(d), d += 1;
    if (a & 2) zero<2>(d), d += 2;
    if (a & 4) zero<4>(d), d += 4;
    if (a & 8) zero<8>(d), d += 8;
    n -= a;
    if (n == 0) return destination;
  }
  const __m128i z = _mm_setzero_si128();
  if (n > 524288) {
    const int64_t cache = probeLargestCache();
    if (cache > 0 && n >= cache) {
      for (; n >= 16; n -= 16, d += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(d), z);
      _mm_sfence();
      smallZero(d, n);
      return destination;
    }
  }
  for (; n >= 64; n -= 64, d += 64) {
    for (int i = 0; i < 64; i += 16) _mm_store_si128(reinterpret_cast<__m128i*>(d + i), z);
  }
  for (; n >= 16; n -= 16, d += 16) _mm_store_si128(reinterpret_cast<__m128i*>(d), z);
  smallZero(d, n);
  return destination;
}

// IEEE 754 square root: +0, -0 and +Inf give themselves, a NaN comes back
// quiet, other negatives give the default NaN with the invalid flag.
double squareRootKernel(double x) { return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(x))); }

void* copyBytesKernelSse2(const void* source, void* destination, int32_t count) {
  const auto* s = static_cast<const Byte*>(source);
  auto* d = static_cast<Byte*>(destination);
  int64_t n = count;
  if (n < 64) {
    smallCopy1(s, d, n);
    return destination;
  }
  bool afterAlignment = false;
  if (!aligned16(d)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    const auto a = static_cast<int64_t>(16 - reinterpret_cast<uintptr_t>(d) % 16);
    s += a, d += a, n -= a;
    if (n < 64) {
      smallCopy1(s, d, n);
      return destination;
    }
    afterAlignment = true;
  }
  if (n > 131072) {
    const int64_t cache = probeLargestCache();
    if (cache > 0 && n >= cache / 2) {
      n = streamingCopy(s, d, n, 32);
      smallCopy1(s, d, n);
      return destination;
    }
  }
  // Below 128 KiB a destination that had to be aligned takes the split loads whatever the source.
  ordinaryCopy1(s, d, n, aligned16(s) && (!afterAlignment || n > 131072));
  return destination;
}

void* copyBytesKernelSsse3(const void* source, void* destination, int32_t count) {
  const auto* s = static_cast<const Byte*>(source);
  auto* d = static_cast<Byte*>(destination);
  int64_t n = count;
  if (n < 16) {
    tailCopy2(s, d, n);
    return destination;
  }
  if (reinterpret_cast<uintptr_t>(d) & 1) move<1>(d, s), s += 1, d += 1, n -= 1;
  if (reinterpret_cast<uintptr_t>(d) & 2) move<2>(d, s), s += 2, d += 2, n -= 2;
  if (reinterpret_cast<uintptr_t>(d) & 4) move<4>(d, s), s += 4, d += 4, n -= 4;
  if (reinterpret_cast<uintptr_t>(d) & 8) move<8>(d, s), s += 8, d += 8, n -= 8;
  if (n < 128) {
    restCopy2(s, d, n);
    return destination;
  }
  if (n > 131072) {
    const int64_t cache = probeLargestCache();
    if (cache > 0 && n > cache / 2) {
      for (; n >= 16; n -= 16, s += 16, d += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), loadTwoHalves(s));
      }
      _mm_sfence();
      tailCopy2(s, d, n);
      return destination;
    }
  }
  const bool sourceAligned = aligned16(s);
  for (; n >= 128; n -= 128, s += 128, d += 128) {
    for (int i = 0; i < 128; i += 16) {
      if (sourceAligned) {
        move16Aligned(d + i, s + i);
      } else {
        splitLoadStore(d + i, s + i, false);
      }
    }
  }
  restCopy2(s, d, n);
  return destination;
}

void* copyBytesKernelSse42(const void* source, void* destination, int32_t count) {
  const auto* s = static_cast<const Byte*>(source);
  auto* d = static_cast<Byte*>(destination);
  int64_t n = count;
  if (n < 64) {
    cascade3(s, d, n);
    return destination;
  }
  if (!aligned16(d)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    const auto a = static_cast<int64_t>(16 - reinterpret_cast<uintptr_t>(d) % 16);
    s += a, d += a, n -= a;
    if (n < 64) {
      cascade3(s, d, n);
    } else if (aligned16(s)) {
      alignedCopy3(s, d, n);
    } else if (n >= 1048576) {
      largeCopy3(s, d, n);
    } else {
      unalignedCopy3(s, d, n);
    }
    return destination;
  }
  if (n >= 1048576) {
    largeCopy3(s, d, n);
  } else if (aligned16(s)) {
    alignedCopy3(s, d, n);
  } else {
    unalignedCopy3(s, d, n);
  }
  return destination;
}

int32_t zeroBytesLevel(int32_t level, void* destination, int32_t n) {
  if (!destination) return kDspNullPointer;
  if (n <= 0) return kDspBadLength;
  if (level <= 3) {
    zeroBytesKernelSse2(destination, n);
  } else if (n <= 32768) {
    zeroBytesKernelAvx(destination, n);
  } else {
    zeroBytesRep(destination, n);
  }
  return kDspOk;
}

MemoryRoute zeroFloatsRoute(int32_t level, int32_t n) {
  // Levels 4 and 5 leave the block stores above 2 MiB for the string store.
  return level >= 4 && int64_t{4} * n > 2097152 ? MemoryRoute::kStringStore : MemoryRoute::kKernel;
}

int32_t zeroFloatsLevel(int32_t level, float* data, int32_t n) {
  if (!data) return kDspNullPointer;
  if (n <= 0) return kDspBadLength;
  const int32_t bytes = 4 * n;
  if (level <= 3) {
    zeroBytesKernelSse2(data, bytes);
  } else if (zeroFloatsRoute(level, n) == MemoryRoute::kKernel) {
    zeroBytesKernelAvx(data, bytes);
  } else {
    zeroBytesRep(data, bytes);
  }
  return kDspOk;
}

MemoryRoute copyBytesRoute(int32_t level, int64_t n) {
  if (level <= 3 || n < 32768) return MemoryRoute::kKernel;
  return level == 4 ? MemoryRoute::kStringMove : MemoryRoute::kLargeCopy;
}

MemoryRoute largeCopyRoute(uintptr_t source, uintptr_t destination, int64_t n, int32_t cacheStatus,
                           int32_t cacheBytes) {
  if (n > 4194304 && cacheStatus == kDspOk && n >= int64_t{cacheBytes >> 1}) return MemoryRoute::kStreaming;
  const auto offset = static_cast<uint32_t>(destination % 4096) - static_cast<uint32_t>(source % 4096);
  return offset < 160 ? MemoryRoute::kBackward : MemoryRoute::kStringMove;
}

int32_t copyBytesLevel(int32_t level, const void* source, void* destination, int64_t n) {
  if (!source || !destination) return kDspNullPointer;
  if (n <= 0) return kDspBadLength;
  const auto count = static_cast<int32_t>(n);
  switch (level) {
    case 1:
      copyBytesKernelSse2(source, destination, count);
      break;
    case 2:
      copyBytesKernelSsse3(source, destination, count);
      break;
    case 3:
      copyBytesKernelSse42(source, destination, count);
      break;
    default:
      switch (copyBytesRoute(level, n)) {
        case MemoryRoute::kKernel:
          copyBytesKernelAvx(source, destination, count);
          break;
        case MemoryRoute::kStringMove:
          copyBytesRep(source, destination, n);
          break;
        default:
          copyBytesLargeAvx2(source, destination, n);
      }
  }
  return kDspOk;
}

MultiplyPlan multiplyFloatsPlan(int32_t level, uintptr_t p, int32_t n) {
  MultiplyPlan plan{n, 0, 0, false, false};
  if (n < 11) return plan;
  int32_t rest = n;
  plan.head = 0;
  plan.alignedLoop = p % 4 == 0;
  if (plan.alignedLoop && p % 16 != 0) {
    plan.head = static_cast<int32_t>((16 - p % 16) / 4);
    rest -= plan.head;
  }
  plan.vectorFloats = rest & ~7;
  plan.tail = rest & 7;
  plan.prefetch = plan.vectorFloats > (level == 1 ? 131072 : 262144);
  return plan;
}

void multiplyFloatsLevel(int32_t level, float x, float* data, int32_t n) {
  // Byte addressing throughout: the floats need not lie on 4-byte boundaries.
  auto* p = reinterpret_cast<Byte*>(data);
  const auto one = [x](Byte* at) {
    float v;
    std::memcpy(&v, at, 4);
    v *= x;
    std::memcpy(at, &v, 4);
  };
  const MultiplyPlan plan = multiplyFloatsPlan(level, reinterpret_cast<uintptr_t>(p), n);
  for (int32_t i = 0; i < plan.head; ++i, p += 4) one(p);
  const __m128 factor = _mm_set1_ps(x);
  for (int32_t i = 0; i < plan.vectorFloats; i += 8, p += 32) {
    if (plan.prefetch) _mm_prefetch(reinterpret_cast<const char*>(p + 64), _MM_HINT_NTA);
    if (plan.alignedLoop) {
      auto* f = reinterpret_cast<float*>(p);
      _mm_store_ps(f, _mm_mul_ps(_mm_load_ps(f), factor));
      _mm_store_ps(f + 4, _mm_mul_ps(_mm_load_ps(f + 4), factor));
    } else {
      __m128 a, b;
      std::memcpy(&a, p, 16);
      std::memcpy(&b, p + 16, 16);
      a = _mm_mul_ps(a, factor);
      b = _mm_mul_ps(b, factor);
      std::memcpy(p, &a, 16);
      std::memcpy(p + 16, &b, 16);
    }
  }
  for (int32_t i = 0; i < plan.tail; ++i, p += 4) one(p);
}

int32_t scaleFloatsLevel(int32_t level, float factor, float* data, int32_t n) {
  if (!data) return kDspNullPointer;
  if (n <= 0) return kDspBadLength;
  if (factor == 1.0f) return kDspOk;
  if (factor == 0.0f) return zeroFloatsLevel(level, data, n);
  if (level <= 3) {
    multiplyFloatsLevel(level, factor, data, n);
  } else {
    scaleFloatsAvx(factor, data, n);
  }
  return kDspOk;
}

}  // namespace dsp
