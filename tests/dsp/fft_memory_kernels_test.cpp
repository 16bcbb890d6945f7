// Zero, copy, square-root and cache-probe kernels of the vector levels: exact
// byte counts at every alignment, the operations' statuses, the descriptor table.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "dsp/fft_levels.h"
#include "dsp/signal_core.h"
#include "platform/processor_level.h"

namespace dsp {
namespace {

constexpr size_t kOffsets[] = {0, 1, 3, 4, 8, 12, 15, 16, 17};

// A buffer of guard bytes around a 64-byte aligned stretch.
struct Guarded {
  std::vector<uint8_t> storage;
  size_t start;
  explicit Guarded(size_t bytes) : storage(bytes + 256, 0xA5) {
    start = (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64 + 64;
  }
  uint8_t* at(size_t offset) { return storage.data() + start + offset; }
};

std::vector<int64_t> copyCounts() {
  std::vector<int64_t> counts;
  for (int64_t n = 1; n <= 300; ++n) counts.push_back(n);
  for (int64_t n : {511, 512, 4096, 4099, 16383, 16384, 20000}) counts.push_back(n);
  return counts;
}

using CopyKernel = void* (*)(const void*, void*, int32_t);
struct NamedCopy {
  const char* name;
  int32_t level;
  CopyKernel kernel;
};

// Each design copies exactly n bytes, touches nothing around them and returns
// the destination, with source and destination at offsets 0 to 17 from a
// 64-byte boundary.
TEST(FftMemoryKernels, CopiesExactlyNBytesAtEveryAlignment) {
  const NamedCopy kernels[] = {{"design 1", 1, copyBytesKernelSse2},
                               {"design 2", 2, copyBytesKernelSsse3},
                               {"design 3", 3, copyBytesKernelSse42},
                               {"design 4", 4, copyBytesKernelAvx}};
  const int32_t top = platform::processorLevel().processorLevel;
  std::vector<uint8_t> pattern(20000 + 64);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const NamedCopy& k : kernels) {
    if (k.level > top) continue;
    for (int64_t n : copyCounts()) {
      for (size_t so : kOffsets) {
        for (size_t dO : kOffsets) {
          Guarded src(static_cast<size_t>(n) + 32), dst(static_cast<size_t>(n) + 32);
          std::memcpy(src.at(so), pattern.data(), static_cast<size_t>(n));
          void* result = k.kernel(src.at(so), dst.at(dO), static_cast<int32_t>(n));
          ASSERT_EQ(result, dst.at(dO)) << k.name;
          ASSERT_EQ(std::memcmp(dst.at(dO), pattern.data(), static_cast<size_t>(n)), 0)
              << k.name << " n " << n << " offsets " << so << ", " << dO;
          for (size_t i = 0; i < dst.storage.size(); ++i) {
            const bool inside = i >= dst.start + dO && i < dst.start + dO + static_cast<size_t>(n);
            if (!inside) {
              ASSERT_EQ(dst.storage[i], 0xA5) << k.name << " n " << n << " wrote byte " << i;
            }
          }
        }
      }
    }
  }
}

// Level 4 and 5 copies from 32 KiB (string moves, level 5's backward and
// streaming paths) and the operations' statuses.
TEST(FftMemoryKernels, LargeCopiesAndCopyStatuses) {
  const int32_t top = platform::processorLevel().processorLevel;
  std::vector<uint8_t> pattern(300000);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 13 + 1);
  for (int32_t level = 1; level <= top; ++level) {
    for (int64_t n : {int64_t{3}, int64_t{32767}, int64_t{32768}, int64_t{100003}, int64_t{262144}}) {
      // Destinations 0 to 159 bytes above the source in its page (level 5's
      // backward copy) and further away, in one buffer with guard bytes.
      const auto pages = static_cast<size_t>((n + 4096) / 4096 + 1) * 4096;
      for (size_t so : {size_t{0}, size_t{1}, size_t{2}, size_t{5}}) {
        for (size_t delta : {size_t{0}, size_t{3}, size_t{64}, size_t{159}, size_t{160}, size_t{2001}}) {
          std::vector<uint8_t> storage(2 * pages + 3 * 4096, 0xA5);
          uint8_t* base = storage.data() + (4096 - reinterpret_cast<uintptr_t>(storage.data()) % 4096) % 4096;
          uint8_t* src = base + so;
          uint8_t* dst = base + pages + so + delta;
          std::memcpy(src, pattern.data(), static_cast<size_t>(n));
          ASSERT_EQ(copyBytesLevel(level, src, dst, n), kDspOk);
          ASSERT_EQ(std::memcmp(dst, pattern.data(), static_cast<size_t>(n)), 0)
              << "level " << level << " n " << n << " offsets " << so << ", " << delta;
          ASSERT_EQ(dst[n], 0xA5);
          ASSERT_EQ(dst[-1], 0xA5);
        }
      }
    }
    uint8_t a[4] = {}, b[4] = {};
    EXPECT_EQ(copyBytesLevel(level, nullptr, b, 4), kDspNullPointer);
    EXPECT_EQ(copyBytesLevel(level, a, nullptr, 4), kDspNullPointer);
    EXPECT_EQ(copyBytesLevel(level, a, b, 0), kDspBadLength);
    EXPECT_EQ(copyBytesLevel(level, a, b, -1), kDspBadLength);
  }
  if (top >= 5) {
    // The streaming and backward kernels move whole 64-byte units.
    alignas(64) uint8_t from[128], to[128];
    for (int i = 0; i < 128; ++i) from[i] = static_cast<uint8_t>(i);
    std::memset(to, 0, sizeof to);
    copyBytesStreamingAvx2(from, to, 64);
    EXPECT_EQ(std::memcmp(to, from, 64), 0);
    EXPECT_EQ(to[64], 0);
    std::memset(to, 0, sizeof to);
    copyBytesBackwardAvx2(from, to, 128);
    EXPECT_EQ(std::memcmp(to, from, 128), 0);
  }
}

// Zero fills write exactly n bytes at any alignment; the operations refuse a
// null destination and counts of 0 and below.
TEST(FftMemoryKernels, ZeroFillsExactlyNBytes) {
  const int32_t top = platform::processorLevel().processorLevel;
  std::vector<int64_t> counts = {1, 2, 3, 4, 8, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1000, 32768, 32769, 600000};
  for (int32_t level = 1; level <= top; ++level) {
    for (int64_t n : counts) {
      for (size_t offset : kOffsets) {
        Guarded buffer(static_cast<size_t>(n) + 32);
        ASSERT_EQ(zeroBytesLevel(level, buffer.at(offset), static_cast<int32_t>(n)), kDspOk);
        for (size_t i = 0; i < buffer.storage.size(); ++i) {
          const bool inside = i >= buffer.start + offset && i < buffer.start + offset + static_cast<size_t>(n);
          ASSERT_EQ(buffer.storage[i], inside ? 0 : 0xA5) << "level " << level << " n " << n << " offset " << offset;
        }
      }
    }
    uint8_t a[4];
    EXPECT_EQ(zeroBytesLevel(level, nullptr, 4), kDspNullPointer);
    EXPECT_EQ(zeroBytesLevel(level, a, 0), kDspBadLength);
  }
}

// Zero floats: levels 4 and 5 keep the block stores up to 2 MiB (524,288
// floats) and take the string store above; every route clears exactly 4 n bytes.
// Null pointers come first, then counts below 1, and a failure writes nothing.
TEST(FftMemoryKernels, ZeroFloatsRoutesBySizeAndClearsExactly) {
  const int32_t top = platform::processorLevel().processorLevel;
  struct Case {
    int32_t level, floats;
    MemoryRoute route;
  };
  const Case cases[] = {{1, 1, MemoryRoute::kKernel},           {1, 524289, MemoryRoute::kKernel},
                        {2, 524289, MemoryRoute::kKernel},      {3, 524289, MemoryRoute::kKernel},
                        {4, 3, MemoryRoute::kKernel},           {4, 524288, MemoryRoute::kKernel},
                        {4, 524289, MemoryRoute::kStringStore}, {5, 17, MemoryRoute::kKernel},
                        {5, 524288, MemoryRoute::kKernel},      {5, 524289, MemoryRoute::kStringStore}};
  for (const Case& c : cases) {
    EXPECT_EQ(zeroFloatsRoute(c.level, c.floats), c.route) << "level " << c.level << " floats " << c.floats;
    if (c.level > top) continue;
    for (size_t offset : {size_t{0}, size_t{1}, size_t{4}, size_t{12}}) {
      const auto bytes = static_cast<size_t>(4 * int64_t{c.floats});
      Guarded buffer(bytes + 32);
      ASSERT_EQ(zeroFloatsLevel(c.level, reinterpret_cast<float*>(buffer.at(offset)), c.floats), kDspOk);
      const size_t first = buffer.start + offset;
      for (size_t i = 0; i < buffer.storage.size(); ++i) {
        ASSERT_EQ(buffer.storage[i], i >= first && i < first + bytes ? 0 : 0xA5)
            << "level " << c.level << " floats " << c.floats << " offset " << offset << " byte " << i;
      }
    }
  }
  for (int32_t level = 1; level <= top; ++level) {
    float data[4] = {1, 2, 3, 4};
    for (int32_t n : {4, 0, -1}) EXPECT_EQ(zeroFloatsLevel(level, nullptr, n), kDspNullPointer);
    EXPECT_EQ(zeroFloatsLevel(level, data, 0), kDspBadLength);
    EXPECT_EQ(zeroFloatsLevel(level, data, -3), kDspBadLength);
    for (int32_t n : {0, -1}) EXPECT_EQ(copyBytesLevel(level, nullptr, data, n), kDspNullPointer);
    EXPECT_EQ(data[0], 1.0f);
    EXPECT_EQ(data[3], 4.0f);
  }
}

// Copies: levels 4 and 5 leave their block kernel at 32 KiB, level 4 for string
// moves and level 5 for its large copy, which streams only above 4 MiB when the
// cache size is known and the copy is at least half of it, copies backward when
// the destination's page offset lies 0 to 159 bytes above the source's, and
// otherwise moves strings. Every route copies exactly.
TEST(FftMemoryKernels, CopyRoutesBySizeCacheAndPageOffset) {
  struct SizeCase {
    int32_t level;
    int64_t bytes;
    MemoryRoute route;
  };
  const SizeCase sizes[] = {{1, 1 << 24, MemoryRoute::kKernel}, {3, 1 << 24, MemoryRoute::kKernel},
                            {4, 32767, MemoryRoute::kKernel},   {4, 32768, MemoryRoute::kStringMove},
                            {5, 32767, MemoryRoute::kKernel},   {5, 32768, MemoryRoute::kLargeCopy}};
  for (const SizeCase& c : sizes) EXPECT_EQ(copyBytesRoute(c.level, c.bytes), c.route) << c.level << " " << c.bytes;

  constexpr int64_t kMiB = 1 << 20;
  struct LargeCase {
    int64_t bytes;
    int32_t cacheStatus, cacheBytes;
    uint32_t sourceOffset, destinationOffset;  // within their pages
    MemoryRoute route;
  };
  const LargeCase large[] = {
      {8 * kMiB, kDspOk, 8 * kMiB, 0, 2000, MemoryRoute::kStreaming},
      {8 * kMiB, kDspOk, 16 * kMiB, 0, 2000, MemoryRoute::kStreaming},  // exactly half
      {8 * kMiB, kDspOk, 32 * kMiB, 0, 2000, MemoryRoute::kStringMove},
      {8 * kMiB, kDspOk, 32 * kMiB, 100, 164, MemoryRoute::kBackward},
      {8 * kMiB, kDspNoCacheSize, 0, 0, 2000, MemoryRoute::kStringMove},
      {8 * kMiB, kDspNoSse, -1, 0, 0, MemoryRoute::kBackward},
      {4 * kMiB, kDspOk, 1 * kMiB, 0, 2000, MemoryRoute::kStringMove},  // not above 4 MiB
      {4 * kMiB + 1, kDspOk, 1 * kMiB, 0, 2000, MemoryRoute::kStreaming},
      {32768, kDspOk, 8 * kMiB, 64, 64, MemoryRoute::kBackward},
      {32768, kDspOk, 8 * kMiB, 64, 223, MemoryRoute::kBackward},
      {32768, kDspOk, 8 * kMiB, 64, 224, MemoryRoute::kStringMove},
      {32768, kDspOk, 8 * kMiB, 64, 48, MemoryRoute::kStringMove},  // below the source's offset
      {32768, kDspOk, 8 * kMiB, 4000, 60, MemoryRoute::kStringMove},
  };
  for (const LargeCase& c : large) {
    EXPECT_EQ(
        largeCopyRoute(0x10000 + c.sourceOffset, 0x7F000 + c.destinationOffset, c.bytes, c.cacheStatus, c.cacheBytes),
        c.route)
        << c.bytes << " cache " << c.cacheBytes << " offsets " << c.sourceOffset << ", " << c.destinationOffset;
  }
  if (platform::processorLevel().processorLevel < 5) return;
  // The bytes of each route, through the copy with a given cache size.
  std::vector<uint8_t> storage(20 * kMiB);
  uint8_t* base = storage.data() + (4096 - reinterpret_cast<uintptr_t>(storage.data()) % 4096) % 4096;
  for (const LargeCase& c : large) {
    if (c.bytes > 8 * kMiB) continue;
    uint8_t* src = base + c.sourceOffset;
    uint8_t* dst = base + 9 * kMiB + 4096 + c.destinationOffset;
    for (int64_t i = 0; i < c.bytes; ++i) src[i] = static_cast<uint8_t>(i * 29 + i / 4093);
    std::memset(dst - 64, 0xA5, static_cast<size_t>(c.bytes + 128));
    copyBytesLargeAvx2(src, dst, c.bytes, c.cacheStatus, c.cacheBytes);
    ASSERT_EQ(std::memcmp(dst, src, static_cast<size_t>(c.bytes)), 0)
        << c.bytes << " to offset " << c.destinationOffset;
    for (int i = 1; i <= 64; ++i) {
      ASSERT_EQ(dst[-i], 0xA5);
      ASSERT_EQ(dst[c.bytes + i - 1], 0xA5);
    }
  }
}

// Bytes of one float at any address.
float floatAt(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// The multiply of levels 1 to 3 splits its floats by size and address: one by
// one below 11 floats; up to the next 16-byte boundary, then rounds of eight
// with aligned accesses and the rest one by one; rounds of eight with unaligned
// accesses when the address is not a multiple of 4. Long loops prefetch (above
// 131,072 floats at level 1, 262,144 at levels 2 and 3). Every split gives the
// one-by-one products.
TEST(FftMemoryKernels, MultiplyFloatsSplitsAndProducts) {
  struct PlanCase {
    int32_t level;
    uintptr_t address;
    int32_t n;
    MultiplyPlan plan;
  };
  const PlanCase plans[] = {
      {1, 0x1000, 10, {10, 0, 0, false, false}},        {1, 0x1004, 11, {3, 8, 0, true, false}},
      {1, 0x1000, 11, {0, 8, 3, true, false}},          {1, 0x1002, 11, {0, 8, 3, false, false}},
      {2, 0x100C, 30, {1, 24, 5, true, false}},         {3, 0x1003, 17, {0, 16, 1, false, false}},
      {1, 0x1000, 131072, {0, 131072, 0, true, false}}, {1, 0x1000, 131080, {0, 131080, 0, true, true}},
      {2, 0x1000, 131080, {0, 131080, 0, true, false}}, {2, 0x1000, 262152, {0, 262152, 0, true, true}},
      {3, 0x1001, 262159, {0, 262152, 7, false, true}},
  };
  for (const PlanCase& c : plans) {
    const MultiplyPlan p = multiplyFloatsPlan(c.level, c.address, c.n);
    EXPECT_EQ(p.head, c.plan.head) << c.level << " " << c.address << " " << c.n;
    EXPECT_EQ(p.vectorFloats, c.plan.vectorFloats) << c.level << " " << c.address << " " << c.n;
    EXPECT_EQ(p.tail, c.plan.tail) << c.level << " " << c.address << " " << c.n;
    EXPECT_EQ(p.alignedLoop, c.plan.alignedLoop) << c.level << " " << c.address << " " << c.n;
    EXPECT_EQ(p.prefetch, c.plan.prefetch) << c.level << " " << c.address << " " << c.n;
  }
  std::vector<float> values(300000);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
  for (float& v : values) v = uniform(random);
  values[3] = std::numeric_limits<float>::infinity();
  values[5] = -0.0f;
  values[8] = std::numeric_limits<float>::denorm_min();
  values[13] = std::numeric_limits<float>::quiet_NaN();
  for (int32_t level = 1; level <= std::min(3, platform::processorLevel().processorLevel); ++level) {
    for (int32_t n : {1, 10, 11, 12, 19, 27, 100, 262159}) {
      for (size_t offset : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{8}, size_t{12}, size_t{15}}) {
        Guarded buffer(4 * static_cast<size_t>(n) + 32);
        uint8_t* p = buffer.at(offset);
        std::memcpy(p, values.data(), 4 * static_cast<size_t>(n));
        multiplyFloatsLevel(level, 0.3f, reinterpret_cast<float*>(p), n);
        for (int32_t i = 0; i < n; ++i) {
          const float expected = values[static_cast<size_t>(i)] * 0.3f;
          if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(floatAt(p + 4 * i)));
            continue;
          }
          ASSERT_EQ(std::memcmp(p + 4 * i, &expected, 4), 0)
              << "level " << level << " n " << n << " offset " << offset << " float " << i;
        }
        ASSERT_EQ(p[-1], 0xA5);
        ASSERT_EQ(p[4 * n], 0xA5);
      }
    }
  }
}

// The scale step of every vector level: the one-by-one products at every
// address and length, a factor of 1 leaves the bits alone (a signalling NaN
// too), a factor of 0 of either sign clears the bytes through the zero route
// (negative zeros, infinities and NaNs included), a NaN factor multiplies.
TEST(FftMemoryKernels, ScaleFloatsAtEveryLevel) {
  const int32_t top = platform::processorLevel().processorLevel;
  std::vector<float> values(1200);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 1.37f - 400.0f;
  values[2] = -0.0f;
  values[7] = -std::numeric_limits<float>::infinity();
  values[11] = std::numeric_limits<float>::quiet_NaN();
  values[17] = std::numeric_limits<float>::signaling_NaN();
  for (int32_t level = 1; level <= top; ++level) {
    for (float factor : {0.125f, -3.1f, 1.0f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()}) {
      for (int32_t n : {1, 7, 11, 15, 16, 17, 23, 31, 32, 33, 47, 48, 1200}) {
        for (size_t offset = 0; offset < 36; offset += (offset < 4 ? 1 : 4)) {
          Guarded buffer(4 * static_cast<size_t>(n) + 32);
          uint8_t* p = buffer.at(offset);
          std::memcpy(p, values.data(), 4 * static_cast<size_t>(n));
          ASSERT_EQ(scaleFloatsLevel(level, factor, reinterpret_cast<float*>(p), n), kDspOk);
          for (int32_t i = 0; i < n; ++i) {
            const float v = values[static_cast<size_t>(i)];
            float expected = v * factor;
            if (factor == 1.0f) expected = v;
            if (factor == 0.0f) expected = 0.0f;
            if (std::isnan(expected)) {
              ASSERT_TRUE(std::isnan(floatAt(p + 4 * i))) << "level " << level << " n " << n << " float " << i;
              continue;
            }
            ASSERT_EQ(std::memcmp(p + 4 * i, &expected, 4), 0)
                << "level " << level << " factor " << factor << " n " << n << " offset " << offset << " float " << i
                << " got " << floatAt(p + 4 * i);
          }
          ASSERT_EQ(p[-1], 0xA5);
          ASSERT_EQ(p[4 * n], 0xA5);
        }
      }
    }
    float data[2] = {5, 6};
    EXPECT_EQ(scaleFloatsLevel(level, 2.0f, nullptr, 0), kDspNullPointer);
    EXPECT_EQ(scaleFloatsLevel(level, 2.0f, data, 0), kDspBadLength);
    EXPECT_EQ(scaleFloatsLevel(level, 0.0f, data, -1), kDspBadLength);
    EXPECT_EQ(data[0], 5.0f);
  }
}

// The descriptor table: the largest listed cache wins; another vendor, a count
// byte other than 1 and registers with bit 31 set give nothing.
TEST(FftMemoryKernels, LargestCacheFromTheDescriptors) {
  struct Case {
    bool intel;
    uint32_t eax, ebx, ecx, edx;
    int64_t bytes;
  };
  const Case cases[] = {
      {true, 0x00004301, 0, 0, 0, 512 * 1024},
      {true, 0x00007D01, 0, 0, 0, 2 * 1024 * 1024},
      {true, 0x00437D01, 0, 0, 0, 2 * 1024 * 1024},
      {true, 0x0000EC01, 0, 0, 0x00000043, 24 * 1024 * 1024},
      {true, 0x00004801, 0, 0, 0, 3 * 1024 * 1024},
      {true, 0x80000001, 0x00000049, 0, 0, 4 * 1024 * 1024},  // byte 0 of EBX counts
      {true, 0x00000001, 0, 0x000000EB, 0, 18 * 1024 * 1024},
      {true, 0x00004302, 0, 0, 0, 0},           // two queries needed
      {false, 0x00004301, 0, 0, 0, 0},          // another vendor
      {true, 0x00000001, 0x80000043, 0, 0, 0},  // bit 31: no descriptors
      {true, 0x00002C01, 0x30B0B3F0, 0, 0, 0},  // only small caches
  };
  for (const Case& c : cases) {
    const uint32_t registers[4] = {c.eax, c.ebx, c.ecx, c.edx};
    EXPECT_EQ(largestCacheOfDescriptors(c.intel, registers), c.bytes) << std::hex << c.eax << " " << c.ebx;
  }
  EXPECT_GE(probeLargestCache(), 0);
}

TEST(FftMemoryKernels, SquareRootFollowsIeee) {
  EXPECT_EQ(squareRootKernel(4.0), 2.0);
  EXPECT_EQ(squareRootKernel(65536.0), 256.0);
  EXPECT_FALSE(std::signbit(squareRootKernel(0.0)));
  EXPECT_EQ(squareRootKernel(-0.0), 0.0);
  EXPECT_TRUE(std::signbit(squareRootKernel(-0.0)));
  EXPECT_EQ(squareRootKernel(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  std::feclearexcept(FE_INVALID);
  EXPECT_TRUE(std::isnan(squareRootKernel(-1.0)));
  EXPECT_TRUE(std::fetestexcept(FE_INVALID));
  EXPECT_TRUE(std::isnan(squareRootKernel(-std::numeric_limits<double>::infinity())));
  const double quiet = std::numeric_limits<double>::quiet_NaN();
  uint64_t in, out;
  const double result = squareRootKernel(quiet);
  std::memcpy(&in, &quiet, 8);
  std::memcpy(&out, &result, 8);
  EXPECT_EQ(in, out);
}

}  // namespace
}  // namespace dsp
