#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/prefix_code.h"

namespace {

using codec::PrefixCodeBuilder;
using codec::PrefixCodeEntry;
using codec::SymbolGroups;

std::string bitsOf(const PrefixCodeEntry& e) {
  std::string s;
  for (int i = static_cast<int>(e.length) - 1; i >= 0; --i) s += ((e.code >> i) & 1) ? '1' : '0';
  return s;
}

struct Built {
  PrefixCodeBuilder builder;
  PrefixCodeEntry table[codec::kCodeTableEntries];
  bool ok = false;
  const PrefixCodeEntry& at(int symbol) const { return table[symbol + codec::kCodeTableOffset]; }
};

void build(Built& b, std::vector<std::uint32_t> counts, std::uint32_t escapes, int bitRate) {
  b.ok = b.builder.build(counts.data(), static_cast<std::uint32_t>(counts.size()), escapes, bitRate, true, b.table);
}

TEST(SymbolGroups, ThresholdFollowsTheBitRate) {
  const std::pair<int, std::uint32_t> cases[] = {{-100, 2}, {0, 2},   {319, 2}, {320, 3}, {383, 3},
                                                 {384, 4},  {447, 4}, {576, 7}, {639, 7}, {640, 8}};
  for (auto [rate, t] : cases) EXPECT_EQ(SymbolGroups::threshold(rate), t) << rate;
}

TEST(SymbolGroups, WidthsGrowLikeFibonacciAndTheLastGroupEndsAt254) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (SymbolGroups g(320); g.valid(); g.next()) {
    ranges.emplace_back(g.firstMagnitude(), g.firstMagnitude() + g.width() - 1);
    SymbolGroups peek = g;
    peek.next();
    EXPECT_EQ(g.nextWidth(), peek.valid() ? peek.width() : 0u);
  }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 5},    {6, 8},     {9, 13},
      {14, 21}, {22, 34}, {35, 55}, {56, 89}, {90, 144}, {145, 233}, {234, 254}};
  EXPECT_EQ(ranges, expected);

  // At very high rates every magnitude is its own group: 255 groups.
  std::uint32_t groups = 0;
  for (SymbolGroups g(1 << 20); g.valid(); g.next()) {
    EXPECT_EQ(g.width(), 1u);
    ++groups;
  }
  EXPECT_EQ(groups, 255u);
}

TEST(PrefixCode, WorkedExampleGivesTheListedCodes) {
  Built b;
  build(b, {7, 3, 2, 1}, 1, 320);
  ASSERT_TRUE(b.ok);
  const std::pair<int, const char*> expected[] = {{0, "1"},        {1, "001"},      {-1, "010"},  {2, "0110"},
                                                  {-2, "0111"},    {-255, "00000"}, {3, "00001"}, {-3, "00010"},
                                                  {256, "000110"}, {255, "000111"}};
  for (auto [symbol, code] : expected) EXPECT_EQ(bitsOf(b.at(symbol)), code) << symbol;
  const std::pair<int, std::uint32_t> weights[] = {{255, 512}, {-255, 512}, {256, 1},   {0, 13312}, {1, 2560},
                                                   {-1, 2560}, {2, 1536},   {-2, 1536}, {3, 512},   {-3, 512}};
  for (auto [symbol, w] : weights) EXPECT_EQ(b.builder.leafWeight(symbol), w) << symbol;
  EXPECT_EQ(b.at(4).length, 0u);
}

TEST(PrefixCode, WideGroupsSpreadTheirWeightPiecewiseLinearly) {
  Built b;
  build(b, {15, 9, 6, 4, 3, 3, 2, 1}, 0, 320);
  ASSERT_TRUE(b.ok);
  const std::pair<int, std::uint32_t> weights[] = {{4, 1493}, {5, 1067}, {6, 1066}, {7, 747}, {8, 641}};
  for (auto [magnitude, w] : weights) {
    EXPECT_EQ(b.builder.leafWeight(magnitude), w) << magnitude;
    EXPECT_EQ(b.builder.leafWeight(-magnitude), w) << -magnitude;
  }
  // No escapes: the escape symbols have no code.
  EXPECT_EQ(b.at(255).length, 0u);
  EXPECT_EQ(b.at(-255).length, 0u);
}

TEST(PrefixCode, AllZeroBlockHasOneBitCodesForRunAndZero) {
  Built b;
  build(b, {7}, 0, 320);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(bitsOf(b.at(256)), "0");
  EXPECT_EQ(bitsOf(b.at(0)), "1");
}

TEST(PrefixCode, ALoneLeafGetsCodeZeroOfOneBit) {
  Built b;
  build(b, {0}, 0, 320);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(bitsOf(b.at(256)), "0");
  EXPECT_EQ(b.at(0).length, 0u);
}

TEST(PrefixCode, AZeroGroupBetweenOthersHasNoLeavesAndResetsTheSlope) {
  Built b;
  build(b, {7, 3, 2, 1, 0, 3}, 0, 320);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.at(4).length, 0u);
  EXPECT_EQ(b.at(-5).length, 0u);
  EXPECT_EQ(b.builder.leafWeight(5), 0u);
  // Group 5 (magnitudes 6..8) starts from prevEnd 0, not from group 3's 512.
  const std::pair<int, std::uint32_t> weights[] = {{6, 427}, {7, 640}, {8, 427}};
  for (auto [magnitude, w] : weights) EXPECT_EQ(b.builder.leafWeight(magnitude), w) << magnitude;
}

TEST(PrefixCode, EqualWeightsLeaveTheQueueInPushOrder) {
  // Two escapes of equal weight: 255 is pushed first and becomes the left child.
  Built b;
  build(b, {0}, 1, 320);
  ASSERT_TRUE(b.ok);
  // Leaves: 255 (512), -255 (512), run (1). run merges with 255 first.
  EXPECT_EQ(bitsOf(b.at(256)), "10");
  EXPECT_EQ(bitsOf(b.at(255)), "11");
  EXPECT_EQ(bitsOf(b.at(-255)), "0");
}

TEST(PrefixCodeQueue, PopsByWeightThenSequence) {
  codec::PrefixCodeQueue q;
  const std::uint32_t weights[] = {5, 3, 5, 1, 3, 9, 1};
  for (std::uint32_t i = 0; i < 7; ++i) q.push({weights[i], static_cast<std::uint16_t>(i), i});
  std::vector<std::uint32_t> order;
  while (q.size()) order.push_back(q.pop().sequence);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 6, 1, 4, 0, 2, 5}));
}

}  // namespace
