// Zero, copy, square-root and cache-probe kernels of the vector levels: exact
// byte counts at every alignment, the operations' statuses, the descriptor table.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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
