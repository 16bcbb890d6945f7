#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/symbol_coder.h"
#include "tests/codec/codec_reports.h"
#include "tests/codec/symbol_decoder.h"

namespace {

using codec::SymbolCoder;
using codec::testing::decodeSymbols;

std::vector<std::uint8_t> encode(SymbolCoder& coder, const std::vector<std::int32_t>& values, int mode,
                                 int bitRate = 320, std::uint32_t capacity = 4096) {
  std::vector<std::uint8_t> out(capacity + 16, 0xCC);
  const std::uint32_t n = coder.encodeSymbols(values.data(), static_cast<std::uint32_t>(values.size()), out.data(),
                                              capacity, bitRate, mode);
  out.resize(n);
  return out;
}

const std::vector<std::int32_t> kMixed = {0, 0, 0, 1, -1, 2, 0, 0, 0, 0, 0, 0, 3, -2, 300, 0, 1};

struct ByteVector {
  const char* what;
  std::vector<std::int32_t> values;
  int mode;
  std::vector<std::uint8_t> bytes;
};

TEST(SymbolCoder, BlocksGiveTheKnownBytes) {
  std::vector<std::int32_t> zeros30(30, 0);
  zeros30.push_back(1);
  const ByteVector cases[] = {
      {"408 zeros, mode 1", std::vector<std::int32_t>(408, 0), 1, {0x00, 0xE1, 0xFF, 0x39, 0x60}},
      {"408 zeros, mode 2", std::vector<std::int32_t>(408, 0), 2, {0x00, 0xE1, 0xFF, 0x39, 0x60}},
      {"mixed values, mode 1", kMixed, 1, {0x03, 0xED, 0x13, 0xCA, 0x6F, 0xC2, 0xE3, 0xA5, 0x92}},
      {"mixed values, mode 3", kMixed, 3, {0x03, 0xF5, 0x32, 0x2E, 0x0A, 0x7E, 0xD5, 0x7D, 0x2C, 0x80}},
      {"30 zeros and a 1, mode 1", zeros30, 1, {0x01, 0xE4, 0x2E, 0x55, 0x80}},
  };
  for (const auto& c : cases) {
    SymbolCoder coder(nullptr);
    coder.setEscapeWidth(10);
    EXPECT_EQ(encode(coder, c.values, c.mode), c.bytes) << c.what;
  }
}

TEST(SymbolCoder, MixedBlockHasTheDescribedCounts) {
  SymbolCoder coder(nullptr);
  coder.setEscapeWidth(10);
  encode(coder, kMixed, 1);
  EXPECT_EQ(coder.lastGroup(), 3u);
  const std::uint32_t mode1[] = {7, 3, 2, 1};
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(coder.scaledGroupCount(i), mode1[i]);
  EXPECT_EQ(coder.scaledEscapeCount(), 1u);
  const std::pair<int, std::uint32_t> lengths[] = {{0, 1}, {1, 3},  {-1, 3},   {2, 4},   {-2, 4},
                                                   {3, 5}, {-3, 5}, {-255, 5}, {255, 6}, {256, 6}};
  for (auto [symbol, length] : lengths) EXPECT_EQ(coder.code(symbol).length, length) << symbol;

  encode(coder, kMixed, 3);
  const std::uint32_t mode3[] = {15, 5, 3, 2};
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(coder.scaledGroupCount(i), mode3[i]);
  EXPECT_EQ(coder.scaledEscapeCount(), 2u);
}

TEST(SymbolCoder, OnlyEscapesCostTheirCodeAndRawBits) {
  SymbolCoder coder(nullptr);
  coder.setEscapeWidth(10);
  const auto bytes = encode(coder, std::vector<std::int32_t>(408, 300), 1);
  EXPECT_EQ(bytes.size(), 614u);
  EXPECT_EQ(coder.lastGroup(), 0u);
  EXPECT_EQ(coder.scaledGroupCount(0), 0u);
  EXPECT_EQ(coder.scaledEscapeCount(), 7u);
  EXPECT_EQ(coder.code(-255).length, 1u);
  EXPECT_EQ(coder.code(256).length, 2u);
  EXPECT_EQ(coder.code(255).length, 2u);
}

TEST(SymbolCoder, RunsAndEscapesAreChosenAsDescribed) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> values;
    std::vector<std::uint32_t> runs;
  };
  std::vector<std::int32_t> four = {5, 0, 0, 0, 0, 5, 7, 7, 7, 7, 7, 7};
  std::vector<std::int32_t> many(1000, 0);
  many[999] = 3;
  const Case cases[] = {
      {"a run of exactly 4 zeros is literal", four, {}},
      {"408 zeros", std::vector<std::int32_t>(408, 0), {377, 21, 8}},
      {"999 zeros", many, {987, 8}},
  };
  for (const auto& c : cases) {
    SymbolCoder coder(nullptr);
    coder.setEscapeWidth(12);
    const auto bytes = encode(coder, c.values, 1);
    const auto decoded =
        decodeSymbols(bytes.data(), bytes.size(), static_cast<std::uint32_t>(c.values.size()), 320, 1, 12);
    ASSERT_TRUE(decoded.ok) << c.what << ": " << decoded.error;
    EXPECT_EQ(decoded.values, c.values) << c.what;
    EXPECT_EQ(decoded.runs, c.runs) << c.what;
    EXPECT_EQ(decoded.bytes, bytes.size()) << c.what;
  }
}

TEST(SymbolCoder, EscapesCarryTheLowBitsOfTheMagnitude) {
  SymbolCoder coder(nullptr);
  coder.setEscapeWidth(10);
  const std::vector<std::int32_t> values = {-255, 255, 1, -1000, 1023, 0};
  const auto bytes = encode(coder, values, 3);
  const auto decoded = decodeSymbols(bytes.data(), bytes.size(), 6, 320, 3, 10);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.values, values);
  EXPECT_GT(coder.code(-255).length, 0u);
  EXPECT_GT(coder.code(255).length, 0u);
}

// Random blocks of every shape the stage produces come back unchanged.
TEST(SymbolCoder, RandomBlocksRoundTrip) {
  std::mt19937 rng(2024);
  SymbolCoder coder(nullptr);
  for (int trial = 0; trial < 300; ++trial) {
    const int mode = 1 + trial % 3;
    const int bitRate = std::vector<int>{-1, 0, 192, 320, 384, 640, 1000, 20000}[trial % 8];
    const int escapeWidth = 5 + trial % 8;
    coder.setEscapeWidth(escapeWidth);
    const std::uint32_t n = std::vector<std::uint32_t>{1, 2, 5, 17, 408, 816}[trial % 6];
    const double spread = std::vector<double>{0.3, 2.0, 20.0, 300.0}[trial % 4];
    std::geometric_distribution<int> magnitude(1.0 / (1.0 + spread));
    std::bernoulli_distribution silence(trial % 5 == 0 ? 0.8 : 0.1);
    std::vector<std::int32_t> values(n);
    const int limit = (1 << escapeWidth) - 1;
    for (auto& v : values) {
      if (silence(rng)) continue;
      v = std::min(magnitude(rng), limit);
      if (rng() & 1) v = -v;
    }
    const auto bytes = encode(coder, values, mode, bitRate, 32768);
    ASSERT_FALSE(bytes.empty());
    const auto decoded = decodeSymbols(bytes.data(), bytes.size(), n, bitRate, mode, escapeWidth);
    ASSERT_TRUE(decoded.ok) << "trial " << trial << ": " << decoded.error;
    ASSERT_EQ(decoded.values, values) << "trial " << trial;
    ASSERT_EQ(decoded.bytes, bytes.size()) << "trial " << trial;
  }
}

TEST(SymbolCoder, EmptyBlockIsDescribedWithoutDividingByZero) {
  SymbolCoder coder(nullptr);
  coder.setEscapeWidth(10);
  const auto bytes = encode(coder, {}, 1);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x00}));
  const auto decoded = decodeSymbols(bytes.data(), bytes.size(), 0, 320, 1, 10);
  EXPECT_TRUE(decoded.ok);
}

TEST(SymbolCoder, ABlockThatDoesNotFitFailsAndIsReported) {
  codec::testing::CodecReports reports;
  SymbolCoder coder(&reports.config);
  coder.setEscapeWidth(10);
  std::vector<std::int32_t> values(400);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i % 40) - 20;
  // Fits with room to spare, then one byte less than it needs, then not even the description.
  const auto full = encode(coder, values, 1, 320, 4096);
  ASSERT_GT(full.size(), 10u);
  const auto capacity = static_cast<std::uint32_t>(full.size());
  EXPECT_EQ(encode(coder, values, 1, 320, capacity + 1), full);
  EXPECT_TRUE(encode(coder, values, 1, 320, capacity - 1).empty());
  EXPECT_TRUE(encode(coder, values, 1, 320, 3).empty());
  EXPECT_EQ(reports.count("Failed to encode symbol"), 2u);
  for (const auto& [level, text] : reports.logs()) {
    if (text == "Failed to encode symbol") {
      EXPECT_EQ(level, 4);
    }
  }
  const auto board = reports.board();
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[0], "Bitstream error - decoding failed. Check the log for details");
}

TEST(SymbolCoder, NothingIsWrittenPastTheCapacity) {
  SymbolCoder coder(nullptr);
  coder.setEscapeWidth(12);
  std::vector<std::int32_t> values(300);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i * 37 % 3000) - 1500;
  for (std::uint32_t capacity : {1u, 20u, 129u, 200u, 400u}) {
    std::vector<std::uint8_t> out(capacity + 64, 0xCC);
    coder.encodeSymbols(values.data(), 300, out.data(), capacity, 320, 3);
    for (std::size_t p = capacity; p < out.size(); ++p) ASSERT_EQ(out[p], 0xCC) << "capacity " << capacity;
  }
}

}  // namespace
