// Encoder and test decoder: every block the decoder rebuilds from the packet
// bytes must equal the encoder's own reconstruction bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/codec/stream_encoder.h"
#include "tests/codec/test_decoder.h"

namespace codec::testing {
namespace {

// Test signals at 192 kHz, one block of frames at a time.
class SignalGenerator {
 public:
  enum class Kind { Mixed, Programme, FullScaleNoise };

  SignalGenerator(Kind kind, unsigned seed) : kind_(kind), rng_(seed) {}

  void next(TestFrame* frames) {
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> full(-1.0, 1.0);
    const int section = static_cast<int>((block_ / 100) % 4);
    for (std::uint32_t i = 0; i < kBlockFrames; ++i, ++t_) {
      const double t = static_cast<double>(t_) / 192000.0;
      double l = 0, r = 0, q = 0;
      switch (kind_) {
        case Kind::FullScaleNoise:
          l = full(rng_);
          r = full(rng_);
          q = 0.1 * full(rng_);
          break;
        case Kind::Programme:
          l = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t) + 0.02 * noise(rng_);
          r = 0.25 * std::sin(2 * M_PI * 660 * t) + 0.1 * std::sin(2 * M_PI * 1200 * t) + 0.02 * noise(rng_);
          q = 0.01 * std::sin(2 * M_PI * 150 * t) + 0.002 * noise(rng_);
          break;
        case Kind::Mixed:
          if (section == 0) {  // stereo tones
            l = 0.4 * std::sin(2 * M_PI * 1000 * t);
            r = 0.35 * std::sin(2 * M_PI * 1500 * t + 0.3);
            q = 0.02 * std::sin(2 * M_PI * 300 * t);
          } else if (section == 1) {  // noise
            l = 0.2 * noise(rng_);
            r = 0.2 * noise(rng_);
            q = 0.02 * noise(rng_);
          } else if (section == 2) {  // silence
          } else {                    // a step, then a held level
            l = (block_ % 100) < 50 ? 0.5 : -0.25;
            r = (block_ % 100) < 30 ? -0.6 : 0.6;
          }
          break;
      }
      frames[i].left = static_cast<float>(l);
      frames[i].right = static_cast<float>(r);
      frames[i].quad = static_cast<float>(q);
      frames[i].pilot = static_cast<float>(std::fmod(19000.0 * t, 1.0));
      frames[i].rds = static_cast<float>(0.03 * std::sin(2 * M_PI * 1187.5 * t) * ((t_ / 81) % 3 == 0 ? 1 : -1));
      frames[i].mpx = static_cast<float>(0.45 * (l + r));
    }
    ++block_;
  }

 private:
  Kind kind_;
  std::mt19937 rng_;
  std::uint64_t t_ = 0;
  std::uint64_t block_ = 0;
};

struct RunResult {
  double snrDb = 0;
  double kbitPerSecond = 0;
  int resets = 0;
  int blocks = 0;
};

class RoundTrip : public ::testing::Test {
 protected:
  void configure(int mode, int bitRate, float interval) {
    auto& s = config.instanceSettings;
    s.encoderMode = mode;
    s.bitRate = bitRate;
    s.keyframeInterval = interval;
  }

  // Encodes and decodes `blocks` blocks; switchAt(block) may change settings.
  // Blocks before `settle` do not count for the SNR: a new double-precision
  // encoder starts from qS = 0 and needs a few dozen blocks to find its rate.
  static constexpr int kSettleBlocks = 50;

  template <class Switch>
  RunResult run(SignalGenerator::Kind kind, int blocks, Switch switchAt, bool compare = true) {
    auto encoder = std::make_unique<StreamEncoder>(config);
    auto decoder = std::make_unique<TestDecoder>();
    auto encoded = std::make_unique<EncodedBlock>();
    SignalGenerator gen(kind, 11);
    std::vector<TestFrame> frames(kBlockFrames);
    DecodedPacket decoded;
    double signal = 0, error = 0, bytes = 0;
    RunResult result;
    for (int b = 0; b < blocks; ++b) {
      switchAt(b);
      gen.next(frames.data());
      EXPECT_TRUE(encoder->encode(frames.data(), *encoded));
      EXPECT_LE(encoded->packet.size(), kPacketBytes - 1) << "block " << b;
      bytes += static_cast<double>(encoded->packet.size());
      if (encoded->resetLength) ++result.resets;
      if (!compare) continue;
      if (!decoder->decode(encoded->packet.data(), encoded->packet.size(), decoded)) {
        ADD_FAILURE() << "block " << b << " did not decode";
        return result;
      }
      EXPECT_EQ(decoded.resetLength, encoded->resetLength) << "block " << b;
      for (int c = 0; c < 3; ++c) {
        for (std::uint32_t j = 0; j < kBlockSamples; ++j) {
          if (decoded.codes[c][j] != encoded->codes[c][j] ||
              std::memcmp(&decoded.signals[c][j], &encoded->reconstructed[c][j], sizeof(double)) != 0) {
            ADD_FAILURE() << "block " << b << " signal " << c << " sample " << j << ": decoded "
                          << decoded.signals[c][j] << " code " << decoded.codes[c][j] << ", encoder "
                          << encoded->reconstructed[c][j] << " code " << encoded->codes[c][j];
            return result;
          }
        }
      }
      for (int ch = 0; ch < 2; ++ch) {
        if (decoded.qS[ch] != encoded->qS[ch]) {
          ADD_FAILURE() << "block " << b << " channel " << ch << ": qS " << decoded.qS[ch] << " against "
                        << encoded->qS[ch];
          return result;
        }
        for (std::uint32_t j = 0; j < kBlockSamples && b >= kSettleBlocks; ++j) {
          const double x = encoded->conditioned[ch][j];
          signal += x * x;
          error += (x - decoded.signals[ch][j]) * (x - decoded.signals[ch][j]);
        }
      }
      if (decoded.reservoir != encoded->reservoir) {
        ADD_FAILURE() << "block " << b << ": reservoir " << decoded.reservoir << " against " << encoded->reservoir;
        return result;
      }
    }
    result.blocks = blocks;
    result.snrDb = 10 * std::log10(signal / std::max(error, 1e-30));
    result.kbitPerSecond = bytes * 8 / (blocks * 0.010625) / 1000;
    return result;
  }

  KovalinkInstanceConfig config;
};

TEST_F(RoundTrip, DoublePrecisionAcrossResetsAndModeSwitches) {
  configure(1, 320, 0.5f);
  const RunResult r = run(SignalGenerator::Kind::Mixed, 2000, [this](int b) {
    if (b == 700) config.instanceSettings.encoderMode = 2;  // byte 0 at once, policy at the next reset
    if (b == 1400) config.instanceSettings.encoderMode = 1;
    if (b == 1000) config.instanceSettings.bitRate = 448;
  });
  EXPECT_GE(r.resets, 2000 / 48);
  std::printf("modes 1/2 mixed signal: SNR %.1f dB, %.1f kbit/s, %d resets\n", r.snrDb, r.kbitPerSecond, r.resets);
  // 30.7 dB and 266 kbit/s when written; the floor leaves room for a deliberate retune only.
  EXPECT_GE(r.snrDb, 29.0);
  EXPECT_LE(r.kbitPerSecond, 448.0);
}

TEST_F(RoundTrip, SinglePrecisionAcrossResetsAndPlusMode) {
  configure(3, 320, 0.5f);
  const RunResult r = run(SignalGenerator::Kind::Mixed, 2000, [this](int b) {
    auto& s = config.instanceSettings;
    if (b == 1200) {
      s.plusMode = true;
      s.bitRate = 256;
    }
    if (b == 1600) {
      s.variableBitRate = true;
      s.vbrNoiseLevel = 192;  // sent compressed (72), expanded again by the decoder
      s.vbrMaximum = 400;
    }
  });
  std::printf("mode 3 mixed signal: SNR %.1f dB, %.1f kbit/s, %d resets\n", r.snrDb, r.kbitPerSecond, r.resets);
  EXPECT_GE(r.resets, 2000 / 48);
  EXPECT_GE(r.snrDb, 26.5);  // 28.1 dB when written
  EXPECT_LE(r.kbitPerSecond, 400.0);
}

TEST_F(RoundTrip, GenerationSwitchesStartWithAResetState) {
  configure(3, 384, 5.0f);
  const RunResult r = run(SignalGenerator::Kind::Programme, 300, [this](int b) {
    if (b == 100) config.instanceSettings.encoderMode = 1;
    if (b == 200) config.instanceSettings.encoderMode = 3;
  });
  EXPECT_EQ(r.resets, 3);
}

TEST_F(RoundTrip, SnrGrowsWithTheBitRate) {
  struct Case {
    int mode;
    int rate;
    double floorDb;  // about 2 dB under what the programme reached when written
  };
  const Case cases[] = {
      {1, 320, 35.0}, {1, 448, 45.0}, {1, 576, 54.5}, {3, 320, 35.0}, {3, 512, 49.5}, {3, 800, 69.0},
  };
  double previous = -1e9;
  int previousMode = -1;
  for (const Case& c : cases) {
    if (c.mode != previousMode) previous = -1e9;
    previousMode = c.mode;
    configure(c.mode, c.rate, 5.0f);
    const RunResult r = run(SignalGenerator::Kind::Programme, 200, [](int) {});
    std::printf("mode %d at %d kbit/s: SNR %.1f dB against the conditioned input, %.1f kbit/s sent\n", c.mode, c.rate,
                r.snrDb, r.kbitPerSecond);
    EXPECT_GT(r.snrDb, previous) << "mode " << c.mode << " rate " << c.rate;
    EXPECT_GE(r.snrDb, c.floorDb) << "mode " << c.mode << " rate " << c.rate;
    EXPECT_LE(r.kbitPerSecond, 1.02 * c.rate) << "mode " << c.mode << " rate " << c.rate;
    previous = r.snrDb;
  }
}

TEST_F(RoundTrip, ProgrammeStaysNearTheConfiguredRate) {
  for (int mode : {1, 2, 3}) {
    configure(mode, 320, 5.0f);
    const RunResult r = run(
        SignalGenerator::Kind::Programme, 1000, [](int) {}, false);
    std::printf("mode %d programme at 320 kbit/s: %.1f kbit/s\n", mode, r.kbitPerSecond);
    EXPECT_NEAR(r.kbitPerSecond, 320.0, 16.0) << "mode " << mode;
  }
  for (int mode : {1, 3}) {
    configure(mode, 320, 5.0f);
    const RunResult r = run(
        SignalGenerator::Kind::FullScaleNoise, 200, [](int) {}, false);
    std::printf("mode %d full-scale noise at 320 kbit/s: %.1f kbit/s reached\n", mode, r.kbitPerSecond);
    // Noise asks for more than the rate: the control holds it near the rate (301 and 320 when written).
    EXPECT_GE(r.kbitPerSecond, 290.0) << "mode " << mode;
    EXPECT_LE(r.kbitPerSecond, 336.0) << "mode " << mode;
  }
}

// Mode 0, the legacy stream format: the same proof through the legacy encoder.
TEST_F(RoundTrip, LegacyAcrossResetsAndABitRateChange) {
  configure(0, 320, 0.5f);
  const RunResult r = run(SignalGenerator::Kind::Mixed, 2000, [this](int b) {
    if (b == 1000) config.instanceSettings.bitRate = 384;  // taken at the next reset state
  });
  EXPECT_GE(r.resets, 2000 / 48);
  std::printf("mode 0 mixed signal: SNR %.1f dB, %.1f kbit/s, %d resets\n", r.snrDb, r.kbitPerSecond, r.resets);
  EXPECT_GE(r.snrDb, 26.0);  // 27.6 dB when written
  EXPECT_LE(r.kbitPerSecond, 384.0);
}

TEST_F(RoundTrip, LegacySnrPerBitRate) {
  struct Case {
    int rate;
    double floorDb;  // about 2 dB under what the programme reached when written
  };
  double previous = -1e9;
  for (const Case c : {Case{320, 28.8}, Case{340, 30.4}, Case{360, 31.1}, Case{384, 33.2}, Case{400, 34.5}}) {
    const int rate = c.rate;
    configure(0, rate, 5.0f);
    const RunResult r = run(SignalGenerator::Kind::Programme, 400, [](int) {});
    std::printf("mode 0 at %d kbit/s: SNR %.1f dB, %.1f kbit/s sent\n", rate, r.snrDb, r.kbitPerSecond);
    EXPECT_GT(r.snrDb, previous) << "rate " << rate;
    EXPECT_GE(r.snrDb, c.floorDb) << "rate " << rate;
    EXPECT_NEAR(r.kbitPerSecond, rate, 0.05 * rate) << "rate " << rate;
    previous = r.snrDb;
  }
}

TEST_F(RoundTrip, LegacyGenerationSwitchesStartFromZero) {
  configure(0, 360, 5.0f);
  const RunResult r = run(SignalGenerator::Kind::Programme, 300, [this](int b) {
    if (b == 100) config.instanceSettings.encoderMode = 1;
    if (b == 200) config.instanceSettings.encoderMode = 0;
  });
  EXPECT_EQ(r.resets, 3);
}

}  // namespace
}  // namespace codec::testing
