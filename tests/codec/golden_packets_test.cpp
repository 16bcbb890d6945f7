// A fixed input gives the recorded packets of each current encoder mode, byte
// for byte, whether a block's two channels are coded one after the other or
// channel 1 on the encoder's worker meanwhile: what a decoder rebuilds depends
// on neither the thread nor the processor's vector level (the code-level
// script runs these at each level).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/codec/stream_encoder.h"

namespace codec::testing {
namespace {

constexpr int kBlocks = 100;  // about a second: two reset states after the first

// Tones and noise on both channels, a silent stretch, full-scale noise, then a
// held step: each a few blocks, so predictors and rate control meet them all.
void composite(std::uint64_t block, std::uint32_t& noise, TestFrame* frames) {
  const auto next = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
  };
  const std::uint64_t section = (block / 12) % 4;
  for (std::uint32_t i = 0; i < kBlockFrames; ++i) {
    const double t = static_cast<double>(block * kBlockFrames + i) / 192000.0;
    double l = 0, r = 0, q = 0;
    if (section == 0) {
      l = 0.3 * std::sin(2 * M_PI * 1000.0 * t) + 0.1 * std::sin(2 * M_PI * 7300.0 * t) + 0.05 * next();
      r = 0.25 * std::sin(2 * M_PI * 660.0 * t + 0.4) + 0.05 * next();
      q = 0.02 * std::sin(2 * M_PI * 150.0 * t) + 0.004 * next();
    } else if (section == 2) {
      l = 1.6 * next();
      r = 1.6 * next();
      q = 0.1 * next();
    } else if (section == 3) {
      l = block % 12 < 6 ? 0.5 : -0.25;
      r = -0.6;
    }
    frames[i].left = static_cast<float>(l);
    frames[i].right = static_cast<float>(r);
    frames[i].quad = static_cast<float>(q);
    frames[i].pilot = static_cast<float>(std::fmod(19000.0 * t, 1.0));
    frames[i].rds = static_cast<float>(0.03 * std::sin(2 * M_PI * 1187.5 * t));
    frames[i].mpx = static_cast<float>(0.45 * (l + r));
  }
}

// The sums are those of the packets of bc800d4's encoders.
struct Recorded {
  int mode;
  std::uint64_t sum;  // FNV-1a over each packet's length (4 bytes, low first) and bytes
};

std::uint64_t packetSum(int mode, ChannelCoding coding) {
  KovalinkInstanceConfig config;
  config.instanceSettings.encoderMode.store(mode);
  auto encoder = std::make_unique<StreamEncoder>(config, coding);
  std::vector<TestFrame> frames(kBlockFrames);
  auto block = std::make_unique<EncodedBlock>();
  std::uint32_t noise = 4711;
  std::uint64_t sum = 14695981039346656037ull;
  const auto add = [&sum](std::uint8_t byte) { sum = (sum ^ byte) * 1099511628211ull; };
  for (int b = 0; b < kBlocks; ++b) {
    composite(static_cast<std::uint64_t>(b), noise, frames.data());
    if (!encoder->encode(frames.data(), *block)) return 0;
    for (int shift = 0; shift < 32; shift += 8) add(static_cast<std::uint8_t>(block->packet.size() >> shift));
    for (const std::uint8_t byte : block->packet) add(byte);
  }
  return sum;
}

TEST(GoldenPackets, EachModeGivesTheRecordedPacketsWhicheverThreadCodesChannelOne) {
  const Recorded recorded[] = {
      {1, 0xaccde199879ad016ull},
      {2, 0x788a29b4e1faa84eull},
      {3, 0x68a7b5c7a0883586ull},
  };
  for (const Recorded& r : recorded) {
    for (const ChannelCoding coding : {ChannelCoding::kSerial, ChannelCoding::kParallel}) {
      const std::uint64_t sum = packetSum(r.mode, coding);
      EXPECT_EQ(sum, r.sum) << "mode " << r.mode << (coding == ChannelCoding::kSerial ? " serial" : " parallel")
                            << ": 0x" << std::hex << sum;
    }
  }
}

}  // namespace
}  // namespace codec::testing
