#include "codec/rds_recovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace codec {
namespace {

constexpr std::uint32_t kBlockFrames = 2040;
constexpr double kRate = 192000.0;

struct Field {
  int bits;
  bool carry;
  bool boundary;
  std::uint32_t code;
  std::vector<int> values;
};

Field parse(const std::uint8_t* out, int length) {
  Field f;
  f.bits = out[0] & 0x3F;
  f.carry = (out[0] & 0x80) != 0;
  f.boundary = (out[0] & 0x40) != 0;
  f.code = (static_cast<std::uint32_t>(out[1]) << 8) | out[2];
  EXPECT_EQ(length, 3 + (f.bits + 7) / 8);
  for (int i = 0; i < f.bits; ++i) f.values.push_back((out[3 + i / 8] >> (7 - i % 8)) & 1);
  return f;
}

// Biphase RDS at baseband: each bit is a positive then a negative half (or
// the reverse), shaped by a half sine.
std::vector<float> biphase(const std::vector<int>& bits, double amplitude) {
  const double samplesPerBit = kRate / 1187.5;
  std::vector<float> x(static_cast<std::size_t>(bits.size() * samplesPerBit));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = i / samplesPerBit;
    const std::size_t k = static_cast<std::size_t>(t);
    const double frac = t - k;
    const double sign = (bits[k] ? 1.0 : -1.0) * (frac < 0.5 ? 1.0 : -1.0);
    x[i] = static_cast<float>(amplitude * sign * std::fabs(std::sin(2 * M_PI * frac)));
  }
  return x;
}

TEST(RdsRecovery, ShiftWarningsAreRateLimited) {
  struct Case {
    int countBefore;
    bool reported;
  };
  const Case cases[] = {{0, false},   {5, false},  {6, true},    {7, false},
                        {946, false}, {947, true}, {948, false}, {6 + 2 * 941, true}};
  for (const Case& c : cases) EXPECT_EQ(rdsShiftReported(c.countBefore), c.reported) << c.countBefore;
}

TEST(RdsRecovery, EmptyBlockAndSilenceSendNoBits) {
  RdsExtractor rds(nullptr);
  rds.setSampleRate(192000.0f);
  std::uint8_t out[64];
  EXPECT_EQ(rds.extractRdsBits(static_cast<const float*>(nullptr), 1, 0, out), 3);
  EXPECT_EQ(out[0] & 0x3F, 0);
  std::vector<float> silence(kBlockFrames, 0.0f);
  for (int b = 0; b < 5; ++b) {
    const int len = rds.extractRdsBits(silence.data(), 1, kBlockFrames, out);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(out[0] & 0xBF, 0);  // no bits, nothing carried
  }
  EXPECT_EQ(rds.power(), 0.0f);
  EXPECT_EQ(rds.level(), 0.0f);
}

TEST(RdsRecovery, RecoversTheBitStreamOfABiphaseSignal) {
  std::mt19937 rng(3);
  std::vector<int> bits(3000);
  for (int& b : bits) b = static_cast<int>(rng() & 1);
  const std::vector<float> x = biphase(bits, 0.05);

  RdsExtractor rds(nullptr);
  std::vector<int> received;
  std::uint8_t out[64];
  for (std::size_t start = 0; start + kBlockFrames <= x.size(); start += kBlockFrames) {
    rds.setIncrement(1187.5f / 192000.0f);
    const Field f = parse(out, rds.extractRdsBits(x.data() + start, 1, kBlockFrames, out));
    EXPECT_LE(f.bits, 14);
    received.insert(received.end(), f.values.begin(), f.values.end());
  }
  EXPECT_GT(rds.level(), 0.0f);
  EXPECT_NEAR(rdsLevelMeter(rds.level()), std::min(rds.level() / 0.09f, 1.0f), 0.0f);

  // After lock-in the received bits are the sent ones (or all inverted), at some offset.
  ASSERT_GT(received.size(), 2500u);
  const std::size_t tail = 1000;
  const std::vector<int> last(received.end() - tail, received.end());
  bool found = false;
  for (std::size_t off = 0; off + tail <= bits.size() && !found; ++off) {
    int same = 0;
    for (std::size_t i = 0; i < tail; ++i) same += bits[off + i] == last[i];
    found = same == static_cast<int>(tail) || same == 0;
  }
  EXPECT_TRUE(found);
}

TEST(RdsRecovery, PhaseCodeOfTheNextFrame) {
  RdsExtractor rds(nullptr);
  rds.setIncrement(1187.5f / 192000.0f);
  std::uint8_t out[8];
  // Fresh trackers: H = 0.375, k = 3, y = 1.125, J = 0.125; one frame later J + increment.
  rds.extractRdsBits(static_cast<const float*>(nullptr), 1, 0, out);
  const std::uint32_t code = (static_cast<std::uint32_t>(out[1]) << 8) | out[2];
  EXPECT_EQ(code, static_cast<std::uint32_t>((0.125f + 1187.5f / 192000.0f) * 65536.0f + 0.5f));
  EXPECT_EQ(out[0] & 0x40, 0);
}

}  // namespace
}  // namespace codec
