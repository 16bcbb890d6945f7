#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "codec/entropy_stage.h"
#include "tests/codec/symbol_decoder.h"

namespace {

using codec::EntropyResult;
using codec::EntropyStage;
using codec::testing::decodeSymbols;
using Codes = std::vector<std::int32_t>;

constexpr std::uint32_t kN = 408;

class EntropyStageTest : public ::testing::Test {
 protected:
  EntropyStageTest() : stage(std::make_unique<EntropyStage>()), payload(EntropyStage::kPayloadBytes, 0xEE) {
    symbols.setEscapeWidth(12);
  }
  static codec::EntropyBlock block(const Codes& c0, const Codes& c1, const Codes& c2, std::uint32_t reset,
                                   std::uint32_t rds, bool thirdZero, int mode) {
    codec::EntropyBlock b;
    b.codes0 = c0.data();
    b.codes1 = c1.data();
    b.codes2 = c2.data();
    b.n = static_cast<std::uint32_t>(c0.size());
    b.resetLength = reset;
    b.rdsLength = rds;
    b.thirdBlockZero = thirdZero;
    b.bitRate = 320;
    b.encoderMode = mode;
    return b;
  }
  EntropyResult run(const Codes& c0, const Codes& c1, const Codes& c2, int mode, bool thirdZero = false,
                    std::uint32_t reset = 0, std::uint32_t rds = 0) {
    return stage->encodeEntropy(block(c0, c1, c2, reset, rds, thirdZero, mode), payload.data(), symbols, nullptr);
  }
  // Reads the pair and the third block back from the payload.
  void expectDecodes(const EntropyResult& r, std::uint32_t b, const Codes& c0, const Codes& c1, const Codes& c2,
                     int mode, bool thirdZero) {
    const std::uint32_t n = static_cast<std::uint32_t>(c0.size());
    const std::uint8_t* p = payload.data() + b;
    if (r.deltaPair) {
      const auto first = decodeSymbols(p, r.pairEnd - b, n, 320, mode, symbols.escapeWidth());
      ASSERT_TRUE(first.ok) << first.error;
      const auto diff =
          decodeSymbols(p + first.bytes, r.pairEnd - b - first.bytes, n, 320, mode, symbols.escapeWidth());
      ASSERT_TRUE(diff.ok) << diff.error;
      EXPECT_EQ(first.bytes + diff.bytes, r.pairEnd - b);
      Codes back1(n);
      for (std::uint32_t i = 0; i < n; ++i) back1[i] = first.values[i] + diff.values[i];
      EXPECT_EQ(first.values, c0);
      EXPECT_EQ(back1, c1);
    } else {
      const auto joint = decodeSymbols(p, r.pairEnd - b, 2 * n, 320, mode, symbols.escapeWidth());
      ASSERT_TRUE(joint.ok) << joint.error;
      EXPECT_EQ(joint.bytes, r.pairEnd - b);
      EXPECT_EQ(Codes(joint.values.begin(), joint.values.begin() + n), c0);
      EXPECT_EQ(Codes(joint.values.begin() + n, joint.values.end()), c1);
    }
    if (thirdZero) {
      EXPECT_EQ(r.thirdBlockLength, 0u);
    } else {
      const auto third =
          decodeSymbols(payload.data() + r.pairEnd, r.thirdBlockLength, n, 320, mode, symbols.escapeWidth());
      ASSERT_TRUE(third.ok) << third.error;
      EXPECT_EQ(third.values, c2);
      EXPECT_EQ(third.bytes, r.thirdBlockLength);
    }
  }

  codec::SymbolCoder symbols{nullptr};
  std::unique_ptr<EntropyStage> stage;
  std::vector<std::uint8_t> payload;
};

Codes noise(std::mt19937& rng, double spread, std::uint32_t n = kN) {
  std::normal_distribution<double> d(0.0, spread);
  Codes c(n);
  for (auto& v : c) v = static_cast<std::int32_t>(std::lround(d(rng)));
  return c;
}

TEST_F(EntropyStageTest, SilentIdenticalChannelsStayJoint) {
  const Codes zero(kN, 0);
  const EntropyResult r = run(zero, zero, zero, 1);
  EXPECT_FALSE(r.deltaPair);
  EXPECT_EQ(r.pairEnd, 2u + 6u);  // one block of 816 zeros: 6 bytes (two blocks would take 5 each)
  EXPECT_EQ(r.thirdBlockLength, 5u);
  EXPECT_EQ(r.payloadLength(), 13u);
  expectDecodes(r, 2, zero, zero, zero, 1, false);
}

TEST_F(EntropyStageTest, IdenticalChannelsWithContentAreDeltaCoded) {
  std::mt19937 rng(3);
  const Codes c0 = noise(rng, 30.0), c2 = noise(rng, 5.0);
  Codes joint = c0;
  joint.insert(joint.end(), c0.begin(), c0.end());
  std::vector<std::uint8_t> alone(8192);
  const std::uint32_t jointBytes = symbols.encodeSymbols(joint.data(), 2 * kN, alone.data(), 8192, 320, 3);
  const EntropyResult r = run(c0, c0, c2, 3);
  EXPECT_TRUE(r.deltaPair);
  EXPECT_LT(r.pairEnd - 2, jointBytes * 6 / 10);
  expectDecodes(r, 2, c0, c0, c2, 3, false);
}

TEST_F(EntropyStageTest, ADifferenceBeyondTheEscapeWidthPreventsTheTrial) {
  std::mt19937 rng(4);
  Codes c0 = noise(rng, 20.0);
  for (auto& v : c0) v = std::clamp(v, -31, 31);
  symbols.setEscapeWidth(5);
  Codes c1 = c0;
  c1[100] = c0[100] + (c0[100] > 0 ? -32 : 32);  // one difference of 2^5
  EXPECT_FALSE(run(c0, c1, c0, 2, true).deltaPair);
  c1[100] = c0[100] + (c0[100] > 0 ? -31 : 31);
  EXPECT_TRUE(run(c0, c1, c0, 2, true).deltaPair);
}

TEST_F(EntropyStageTest, RandomBlocksRoundTripAfterResetStateAndRds) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    const int mode = 1 + trial % 3;
    const double spread = std::vector<double>{0.4, 3.0, 40.0, 900.0}[trial % 4];
    const Codes c0 = noise(rng, spread);
    Codes c1 = trial % 2 ? noise(rng, spread) : c0;
    if (trial % 2 == 0)
      for (auto& v : c1) v += static_cast<std::int32_t>(rng() % 3) - 1;
    const Codes c2 = noise(rng, spread / 4);
    const bool thirdZero = trial % 7 == 0;
    const std::uint32_t reset = trial % 3 == 0 ? 41 : 0, rds = trial % 5;
    std::fill(payload.begin(), payload.end(), 0xEE);
    const EntropyResult r = run(c0, c1, c2, mode, thirdZero, reset, rds);
    const std::uint32_t b = reset + rds + 2;
    for (std::uint32_t i = 0; i < b; ++i) ASSERT_EQ(payload[i], 0xEE) << "trial " << trial;
    expectDecodes(r, b, c0, c1, c2, mode, thirdZero);
  }
}

TEST_F(EntropyStageTest, EmptyBlockCodesOnlyDescriptions) {
  const Codes none;
  const EntropyResult r = run(none, none, none, 1);
  EXPECT_EQ(r.pairEnd, 2u + 2u);
  EXPECT_EQ(r.thirdBlockLength, 2u);
}

// Mode 0 goes through the legacy coder with the same choice between joint and delta.
class FakeLegacy : public codec::LegacyBlockCoder {
 public:
  int escapeWidth() const override { return width; }
  std::uint32_t writeLegacyBlock(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                 std::uint32_t capacity) override {
    calls.push_back({values[0], count, capacity});
    // Joint blocks cost 3 bytes per value pair; delta blocks 1 byte per value.
    const std::uint32_t n = calls.size() == 1 ? count * 3 / 2 : count + extra;
    for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(calls.size());
    return n;
  }
  std::uint32_t writeLegacyThirdBlock(const std::int32_t*, std::uint32_t count, std::uint8_t* out,
                                      std::uint32_t) override {
    out[0] = 0x77;
    thirdCount = count;
    return 1;
  }
  struct Call {
    std::int32_t first;
    std::uint32_t count, capacity;
  };
  int width = 12;
  std::uint32_t extra = 0;
  std::vector<Call> calls;
  std::uint32_t thirdCount = 0;
};

TEST_F(EntropyStageTest, LegacyModeUsesTheLegacyCoder) {
  Codes c0(10, 4), c1(10, 6), c2(10, 1);
  FakeLegacy legacy;
  EntropyResult r = stage->encodeEntropy(block(c0, c1, c2, 3, 1, false, 0), payload.data(), symbols, &legacy);
  ASSERT_EQ(legacy.calls.size(), 3u);
  EXPECT_EQ(legacy.calls[0].count, 20u);
  EXPECT_EQ(legacy.calls[0].capacity, EntropyStage::kPayloadBytes - 6);
  EXPECT_EQ(legacy.calls[1].first, 4);  // channel 0
  EXPECT_EQ(legacy.calls[2].first, 2);  // differences
  EXPECT_EQ(legacy.calls[2].capacity, EntropyStage::kPayloadBytes - 6 - 10);
  EXPECT_TRUE(r.deltaPair);  // 20 bytes against 30
  EXPECT_EQ(r.pairEnd, 6u + 20u);
  EXPECT_EQ(payload[6], 2);
  EXPECT_EQ(payload[16], 3);
  EXPECT_EQ(payload[26], 0x77);
  EXPECT_EQ(legacy.thirdCount, 10u);

  // Equal sizes: the joint coding stays.
  FakeLegacy equal;
  equal.extra = 5;
  r = stage->encodeEntropy(block(c0, c1, c2, 3, 1, true, 0), payload.data(), symbols, &equal);
  EXPECT_FALSE(r.deltaPair);
  EXPECT_EQ(r.pairEnd, 6u + 30u);
  EXPECT_EQ(r.thirdBlockLength, 0u);

  // Differences beyond the legacy escape width: no trial.
  FakeLegacy narrow;
  narrow.width = 1;
  r = stage->encodeEntropy(block(c0, c1, c2, 3, 1, true, 0), payload.data(), symbols, &narrow);
  EXPECT_EQ(narrow.calls.size(), 1u);
  EXPECT_FALSE(r.deltaPair);
}

}  // namespace
