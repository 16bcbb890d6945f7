#include "codec/vorored.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "codec/reset_state.h"
#include "tests/codec/codec_reports.h"
#include "foundation/instance_config.h"
#include "platform/sanitizer.h"

namespace codec {
namespace {

constexpr std::uint32_t kN = 408;

struct Buffers {
  std::vector<float> samples = std::vector<float>(3 * kMaxBlockSamples, 0.0f);
  std::vector<std::int32_t> codes = std::vector<std::int32_t>(3 * kMaxBlockSamples, 0);
  float* left() { return samples.data(); }
  float* right() { return samples.data() + kMaxBlockSamples; }
  float* quad() { return samples.data() + 2 * kMaxBlockSamples; }
};

template <class E>
class VororedTest : public ::testing::Test {
 protected:
  // An encoder after its first reset state at the given bit rate.
  std::shared_ptr<E> configured(std::uint32_t bitRate) {
    auto e = E::create(&config);
    if (!e) return e;
    std::uint8_t records[2 * kChannelRecordBytes];
    e->resetState(records);
    e->setupQuantizers(bitRate, false, false, 1, bitRate, e->rateControlState());
    return e;
  }
  KovalinkInstanceConfig config;
};

using Encoders = ::testing::Types<VororedDouble, VororedFloat>;
TYPED_TEST_SUITE(VororedTest, Encoders);

TYPED_TEST(VororedTest, NewEncoderHoldsItsConstructionState) {
  auto e = TypeParam::create(&this->config);
  ASSERT_TRUE(e);
  const auto& s = e->rateControlState();
  for (const auto& b : s.blocks) {
    EXPECT_EQ(b.rR, 0);
    EXPECT_EQ(b.qS, 0);
    EXPECT_EQ(b.level, 0);
  }
  EXPECT_EQ(s.encoderMode, -1);
  EXPECT_EQ(s.alternativeRate, -1);
  EXPECT_EQ(s.noiseLevel, 1);
  EXPECT_EQ(s.rate, 0);
  EXPECT_EQ(s.reservoir, 0);
  EXPECT_NE(e->quantizers[0], e->quantizers[1]);
  EXPECT_EQ(e->thirdQuantizer.minScale, 100000.0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e.get()) % 64, 0u);
  EXPECT_EQ(e->predictors[1].limit, 1.5);
  EXPECT_EQ(e->inputFilters[0].smoother, 0.0f);
}

TYPED_TEST(VororedTest, EmptyBlockAndSilentBlock) {
  auto e = this->configured(320);
  ASSERT_TRUE(e);
  Buffers b;
  float energy = -1.0f;
  std::int32_t count = -1;
  EXPECT_EQ(e->encodeBlock(b.samples.data(), b.codes.data(), 0, &energy, &count), 1);
  EXPECT_EQ(energy, 0.0f);
  EXPECT_EQ(count, 0);

  using T = typename TypeParam::Sample;
  auto& rec = e->rateControlState().blocks[0];
  rec.rR = T(0.5);
  const T weight = std::is_same_v<T, double> ? T(0.9) : T(0.97f);
  T expected = rec.rR;
  for (std::uint32_t i = 0; i < kN; ++i) expected = expected * weight;
  EXPECT_EQ(e->encodeBlock(b.samples.data(), b.codes.data(), kN, &energy, &count), 1);
  for (std::uint32_t i = 0; i < kN; ++i) {
    ASSERT_EQ(b.codes[i], 0);
    ASSERT_EQ(b.codes[kMaxBlockSamples + i], 0);
    ASSERT_EQ(b.codes[2 * kMaxBlockSamples + i], 0);
  }
  EXPECT_EQ(rec.rR, expected);  // (0.1 * 0) * 0 + rR * w, sample after sample
  EXPECT_EQ(energy, 0.0f);
  EXPECT_EQ(count, static_cast<std::int32_t>(2 * kN));
}

TYPED_TEST(VororedTest, ThirdBlockFollowsTheChannelStepsAndReportsNonZeroCodes) {
  auto e = this->configured(320);
  ASSERT_TRUE(e);
  Buffers b;
  b.quad()[7] = 0.5f;  // both channels at the minimum step: the third block's step is 0.02
  float energy = 0.0f;
  std::int32_t count = 0;
  EXPECT_EQ(e->encodeBlock(b.samples.data(), b.codes.data(), kN, &energy, &count), 0);
  for (std::uint32_t i = 0; i < kN; ++i) {
    ASSERT_EQ(b.codes[i], 0);
    ASSERT_LE(std::abs(b.codes[2 * kMaxBlockSamples + i]), 31);
  }
  EXPECT_NE(b.codes[2 * kMaxBlockSamples + 7], 0);
  // D = 0.5 / 0.02 = 25; level 0 entries ... 17.32, 24.595, 34.93: code 9.
  EXPECT_EQ(b.codes[2 * kMaxBlockSamples + 7], 9);
}

TYPED_TEST(VororedTest, NonFiniteInputBecomesZeroAndTheStateStaysFinite) {
  auto e = this->configured(400);
  ASSERT_TRUE(e);
  Buffers b;
  for (std::uint32_t i = 0; i < kN; ++i) {
    b.left()[i] = 0.3f * std::sin(0.1f * i);
    b.right()[i] = 0.3f * std::cos(0.1f * i);
  }
  b.left()[5] = std::numeric_limits<float>::quiet_NaN();
  b.right()[9] = std::numeric_limits<float>::infinity();
  b.quad()[3] = -std::numeric_limits<float>::infinity();
  b.left()[6] = 1e30f;  // huge but finite: held within the input limit
  b.quad()[8] = -1e30f;
  float energy = 0.0f;
  std::int32_t count = 0;
  e->encodeBlock(b.samples.data(), b.codes.data(), kN, &energy, &count);
  EXPECT_EQ(e->nonFiniteSamples(), 2u);
  EXPECT_TRUE(std::isfinite(energy));
  for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(std::isfinite(e->rateControlState().blocks[ch].rR)) << ch;
}

TEST(RoundScaledResidual, HalfAwayFromZeroAndSaturation) {
  EXPECT_EQ(roundScaledResidual(2.5), 3);
  EXPECT_EQ(roundScaledResidual(-2.5), -3);
  EXPECT_EQ(roundScaledResidual(2.4999f), 2);
  EXPECT_EQ(roundScaledResidual(-0.5f), -1);
  EXPECT_EQ(roundScaledResidual(1e20), INT32_MAX);
  EXPECT_EQ(roundScaledResidual(-1e20f), INT32_MIN);
  EXPECT_EQ(roundScaledResidual(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(VororedLifecycle, WorkerLogsItsStartAndEndsSilentlyWhenIdle) {
  testing::CodecReports reports;
  {
    auto e = VororedFloat::create(&reports.config, ChannelCoding::kParallel);
    ASSERT_TRUE(e);
    Buffers b;
    float energy = 0.0f;
    std::int32_t count = 0;
    e->encodeBlock(b.samples.data(), b.codes.data(), kN, &energy, &count);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is back in its wait
  }
  EXPECT_EQ(reports.count("Starting encoder worker thread"), 1u);
  EXPECT_EQ(reports.count("Vorored worker thread stopped"), 0u);
}

// Coded one after the other (as the encoder codes them), the channels need no
// thread besides the caller's.
TEST(VororedLifecycle, EncodersCodingTheChannelsSeriallyStartNoWorker) {
  testing::CodecReports reports;
  auto single = VororedFloat::create(&reports.config);
  auto twice = VororedDouble::create(&reports.config, ChannelCoding::kSerial);
  ASSERT_TRUE(single && twice);
  EXPECT_EQ(single->channelCoding(), ChannelCoding::kSerial);
  EXPECT_TRUE(single->valid());
  Buffers b;
  float energy = 0.0f;
  std::int32_t count = 0;
  b.right()[3] = 0.5f;
  single->encodeBlock(b.samples.data(), b.codes.data(), kN, &energy, &count);
  EXPECT_GT(energy, 0.0f);  // channel 1 was coded
  EXPECT_EQ(count, static_cast<std::int32_t>(2 * kN));
  EXPECT_EQ(reports.count("Starting encoder worker thread"), 0u);
}

TEST(VororedLifecycle, UnequalQualityScalesAreReportedAsCritical) {
  testing::CodecReports reports;
  auto e = VororedDouble::create(&reports.config);
  ASSERT_TRUE(e);
  e->rateControlState().blocks[0].qS = 0.25;
  e->rateControlState().blocks[1].qS = 0.75;
  std::uint8_t records[36];
  e->resetState(records);
  bool found = false;
  for (const auto& [level, text] : reports.logs()) {
    if (text == "Incorrect quality scale factors: 0.25 0.75, setting to 0.5") {
      found = true;
      EXPECT_EQ(level, 5);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(reports.count("Vorored state reset"), 1u);
}

TEST(VororedLifecycle, InputRatesBelowTheCodecRateAreRefused) {
  testing::CodecReports reports;
  reports.config.instanceTuning.inputSampleRate = 32000;
  EXPECT_FALSE(VororedDouble::create(&reports.config));
  EXPECT_FALSE(VororedFloat::create(&reports.config));
  EXPECT_EQ(reports.count("Could not create the Vorored encoder: input sample rate 32000 Hz is below 38400 Hz"), 2u);
  ASSERT_EQ(reports.board().size(), 2u);
  reports.config.instanceTuning.inputSampleRate = 38400;
  EXPECT_TRUE(VororedFloat::create(&reports.config));
}

// A lost wake-up would leave a destructor waiting for its worker forever.
// Sanitizer builds run a tenth of the cycles (thread start-up is slow there).
#if KOVALINK_THREAD_SANITIZER || KOVALINK_ADDRESS_SANITIZER
constexpr int kLifecycleCycles = 1000;
#else
constexpr int kLifecycleCycles = 10000;
#endif

TEST(VororedLifecycle, TenThousandCreateDestroyCyclesNeverHang) {
  KovalinkInstanceConfig config;
  Buffers b;
  for (int i = 0; i < kLifecycleCycles; ++i) {
    if (i % 2) {
      auto e = VororedFloat::create(&config, ChannelCoding::kParallel);
      ASSERT_TRUE(e);
      if (i % 7 == 1) {
        float energy = 0.0f;
        std::int32_t count = 0;
        e->encodeBlock(b.samples.data(), b.codes.data(), 16, &energy, &count);
      }
    } else {
      auto e = VororedDouble::create(&config, ChannelCoding::kParallel);
      ASSERT_TRUE(e);
      if (i % 3 == 0) std::this_thread::yield();  // let the worker reach its wait, or not
    }
  }
}

}  // namespace
}  // namespace codec
