#include <gtest/gtest.h>

#include <vector>

#include "codec/bit_writer.h"

namespace {

TEST(BitWriter, WritesMostSignificantBitFirstAndZeroesEachNewByte) {
  std::vector<std::uint8_t> out(12, 0xFF);
  codec::BitWriter bits;
  bits.start(out.data());
  bits.write(0b101, 3);
  EXPECT_EQ(bits.bitsWritten(), 3u);
  EXPECT_EQ(bits.byteLength(), 1u);
  bits.write(0x1234, 13);  // 1 0010 0011 0100
  bits.write(0xABCDEF0123456789ull, 64);
  EXPECT_EQ(bits.bitsWritten(), 80u);
  EXPECT_EQ(bits.byteLength(), 10u);
  const std::vector<std::uint8_t> expected = {0xB2, 0x34, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 10), expected);
  EXPECT_EQ(out[10], 0xFF);
}

TEST(BitWriter, AFullByteAdvancesOnlyAtTheNextWrite) {
  std::vector<std::uint8_t> out(3, 0xFF);
  codec::BitWriter bits;
  bits.start(out.data());
  bits.write(0xA5, 8);
  EXPECT_EQ(bits.bytePosition(), 0u);
  EXPECT_EQ(bits.bitPosition(), 8u);
  EXPECT_EQ(bits.byteLength(), 1u);
  EXPECT_EQ(out[1], 0xFF);  // not touched yet
  bits.write(0, 1);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(bits.byteLength(), 2u);
  bits.write(0, 0);
  EXPECT_EQ(bits.bitsWritten(), 9u);
}

TEST(BitWriter, ContinuesInsideAByteKeepingItsBits) {
  std::uint8_t out[3] = {0x00, 0x42, 0xFF};
  codec::BitWriter bits;
  bits.startAt(out, 1, 7);
  bits.write(0b11, 2);
  EXPECT_EQ(out[1], 0x43);
  EXPECT_EQ(out[2], 0x80);
  EXPECT_EQ(bits.byteLength(), 3u);
}

TEST(BitWriter, UnaryIsOnesThenAZero) {
  for (std::uint32_t n : {0u, 1u, 3u, 9u, 31u, 40u}) {
    std::vector<std::uint8_t> out(8, 0xFF);
    codec::BitWriter bits;
    bits.start(out.data());
    bits.writeUnary(n);
    ASSERT_EQ(bits.bitsWritten(), n + 1);
    for (std::uint32_t i = 0; i <= n; ++i) {
      const int bit = out[i / 8] >> (7 - i % 8) & 1;
      EXPECT_EQ(bit, i < n ? 1 : 0) << "n " << n << " bit " << i;
    }
  }
}

}  // namespace
