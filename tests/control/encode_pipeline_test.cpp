// The per-block pipeline: the payload fields it writes itself, the reset
// cadence, the flags, the encoder of each mode and the order in which they
// are made and released, refusals and short reads; and, block for block, the
// same packets as the codec's reference driver.
#include "control/encode_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "codec/packet_writer.h"
#include "foundation/instance_config.h"
#include "tests/codec/packet_sink_double.h"
#include "tests/codec/stream_encoder.h"
#include "tests/codec/test_decoder.h"
#include "tests/control/control_test_support.h"
#include "tests/net/net_test_support.h"

namespace {

constexpr std::uint32_t kBlock = 2040;
constexpr std::uint32_t kRate = 192000;
constexpr std::uint64_t kStart = 0x12345678;
constexpr std::uint32_t kMaxFramesPlusOne = EncodePipeline::kMaxBlockFrames + 1;

// Frames from a vector, as the audio FIFO hands them out.
class VectorFrames : public FrameSource {
 public:
  std::vector<DemodulatedFrame> frames;
  std::size_t next = 0;

  std::uint32_t readFrames(DemodulatedFrame* destination, std::uint32_t requested, std::uint32_t slide) override {
    const auto available = static_cast<std::uint32_t>(frames.size() - next);
    const std::uint32_t got = std::min(available, requested);
    std::copy(frames.begin() + static_cast<std::ptrdiff_t>(next),
              frames.begin() + static_cast<std::ptrdiff_t>(next + got), destination);
    next += std::min(got, slide);
    for (std::uint32_t i = got; i < requested; ++i) {
      destination[i].left = destination[i].right = destination[i].quad = 0.0f;
      destination[i].pilot = destination[i].rds = 0.0f;
    }
    return got;
  }
  std::uint64_t framesQueued() const override { return frames.size() - next; }
};

// Stereo programme with a pilot phase and an RDS-like signal.
class Programme {
 public:
  void next(DemodulatedFrame* out, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i, ++t_) {
      const double t = static_cast<double>(t_) / kRate;
      const double l = 0.4 * std::sin(2 * M_PI * 1000 * t) + 0.05 * std::sin(2 * M_PI * 7100 * t);
      const double r = 0.3 * std::sin(2 * M_PI * 1500 * t + 0.3);
      out[i].left = static_cast<float>(l);
      out[i].right = static_cast<float>(r);
      out[i].quad = static_cast<float>(0.01 * std::sin(2 * M_PI * 300 * t));
      out[i].pilot = static_cast<float>(std::fmod(19000.0 * t, 1.0));
      out[i].rds = static_cast<float>(0.03 * std::sin(2 * M_PI * 1187.5 * t) * ((t_ / 81) % 3 == 0 ? 1 : -1));
      out[i].mpx = static_cast<float>(0.45 * (l + r));
    }
  }

 private:
  std::uint64_t t_ = 0;
};

// The legacy encoder's part as far as the pipeline sees it.
class FakeLegacyEncoder : public LegacyModeEncoder {
 public:
  int resetState(std::uint8_t* records, std::int32_t /*bitRate*/) override {
    std::fill(records, records + 36, std::uint8_t{0x5A});
    return 9;
  }
  int escapeWidth() const override { return 9; }
  std::uint32_t writeLegacyBlock(const std::int32_t*, std::uint32_t, std::uint8_t* out, std::uint32_t) override {
    std::fill(out, out + 4, std::uint8_t{0x11});
    return 4;
  }
  std::uint32_t writeLegacyThirdBlock(const std::int32_t*, std::uint32_t, std::uint8_t* out, std::uint32_t) override {
    out[0] = 0x22;
    return 1;
  }
  bool encodeBlock(float*, std::int32_t* codes, std::uint32_t n, float* energy, std::int32_t* count) override {
    std::fill(codes, codes + n, 0);
    *energy = 0.0f;
    *count = static_cast<std::int32_t>(2 * n);
    return true;
  }
  void updateRateControl(std::int64_t durationUs, std::int32_t bytes, float, std::int32_t) override {
    lastDurationUs = durationUs;
    lastBytes = bytes;
  }
  void setEntropyParameters(const codec::EntropyParameters& p) override { parameters = p; }

  std::int64_t lastDurationUs = 0;
  std::int32_t lastBytes = 0;
  codec::EntropyParameters parameters{0, 0};
};

// Makes the real encoders (and the fake legacy one) and writes down when each
// is made and released.
class RecordingFactory : public EncoderFactory {
 public:
  std::vector<std::string> events;
  FakeLegacyEncoder* legacy = nullptr;  // the last one made

  std::shared_ptr<codec::VororedDouble> makeDouble(KovalinkInstanceConfig* config) override {
    return watched<codec::VororedDouble>("double", EncoderFactory::makeDouble(config));
  }
  std::shared_ptr<codec::VororedFloat> makeFloat(KovalinkInstanceConfig* config) override {
    return watched<codec::VororedFloat>("float", EncoderFactory::makeFloat(config));
  }
  std::shared_ptr<LegacyModeEncoder> makeLegacy(KovalinkInstanceConfig*) override {
    auto made = std::make_shared<FakeLegacyEncoder>();
    legacy = made.get();
    return watched<LegacyModeEncoder>("legacy", std::move(made));
  }

 private:
  template <class T>
  std::shared_ptr<T> watched(const std::string& name, std::shared_ptr<T> made) {
    events.push_back("make " + name);
    T* raw = made.get();
    return std::shared_ptr<T>(raw, [this, name, made](T*) mutable {
      events.push_back("release " + name);
      made.reset();
    });
  }
};

struct PipelineFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  KovalinkInstanceConfig& config = watched.config;
  codec::testing::RecordingSink sink;
  std::unique_ptr<codec::PacketWriter> writer = std::make_unique<codec::PacketWriter>(config, sink, kStart);
  RecordingFactory factory;
  controltest::ManualClock clock;
  std::unique_ptr<EncodePipeline> pipeline;
  VectorFrames source;
  Programme programme;

  void SetUp() override {
    config.instanceSettings.correctionSize.store(0);
    config.instanceSettings.correctionOverhead.store(0);
    pipeline = std::make_unique<EncodePipeline>(&config, *writer, factory, clock);
  }

  // Encodes one block of the programme (or of silence); returns the packets it made.
  std::size_t block(bool silence = false) {
    source.frames.assign(kBlock, DemodulatedFrame{});
    if (!silence) programme.next(source.frames.data(), kBlock);
    source.next = 0;
    const std::size_t before = sink.packets.size();
    pipeline->encodeBlock(source, kBlock, kRate);
    return sink.packets.size() - before;
  }
  const std::vector<std::uint8_t>& lastPacket() const { return sink.packets.back().bytes; }
  bool lastHasReset() const { return (lastPacket()[1] & codec::kFlagResetState) != 0; }
};

TEST(EncodePipelineFields, PilotPhaseField) {
  struct Case {
    float phase;
    std::uint16_t field;
  };
  const Case cases[] = {
      {-0.25f, 0xC000},      {0.5f, 0x8000},  {0.0f, 0x0000}, {0.25f, 0x4000},
      {0.99999994f, 0xFFFF}, {-1.0f, 0x0000}, {1.0f, 0x0000}, {std::nanf(""), 0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodePipeline::pilotPhaseField(c.phase), c.field) << c.phase;
}

TEST(EncodePipelineFields, ResetThresholdAndStreamOffset) {
  EXPECT_EQ(EncodePipeline::resetThreshold(192000, 5.0f), 960000u);
  EXPECT_EQ(EncodePipeline::resetThreshold(192000, 0.5f), 96000u);
  EXPECT_EQ(EncodePipeline::resetThreshold(192000, 0.0f), 0u);
  EXPECT_EQ(EncodePipeline::resetThreshold(192000, -1.0f), 0u);
  EXPECT_EQ(EncodePipeline::streamOffset(100.5f, 192000), 100.5f);
  EXPECT_EQ(EncodePipeline::streamOffset(100.0f, 96000), 200.0f);
  EXPECT_EQ(EncodePipeline::streamOffset(-68.7f, 192000), 0.0f);  // never a negative field
  EXPECT_EQ(EncodePipeline::streamOffset(std::nanf(""), 192000), 0.0f);
}

TEST_F(PipelineFixture, PayloadCarriesThePilotPhaseOfTheLastFrameBehindTheResetState) {
  codec::testing::TestDecoder decoder;
  for (float phase : {-0.25f, 0.5f, 0.0f}) {
    SCOPED_TRACE(phase);
    source.frames.assign(kBlock, DemodulatedFrame{});
    programme.next(source.frames.data(), kBlock);
    source.frames.back().pilot = phase;
    source.next = 0;
    pipeline->encodeBlock(source, kBlock, kRate);
    codec::testing::DecodedPacket decoded;
    ASSERT_TRUE(decoder.decode(lastPacket().data(), lastPacket().size(), decoded));
    const std::uint16_t field = EncodePipeline::pilotPhaseField(phase);
    const std::size_t r = static_cast<std::size_t>(decoded.resetLength);
    EXPECT_EQ(pipeline->payload()[r], field >> 8);
    EXPECT_EQ(pipeline->payload()[r + 1], field & 0xFF);
    EXPECT_EQ(decoded.sampleCount, kBlock);
    EXPECT_EQ(decoded.n, 408u);
  }
}

TEST_F(PipelineFixture, ResetStateEvery471stBlockAtFiveSecondsAndEvery48thAtHalfASecond) {
  struct Case {
    float interval;
    int period;
  };
  for (const Case c : {Case{5.0f, 471}, Case{0.5f, 48}}) {
    SCOPED_TRACE(c.interval);
    config.instanceSettings.keyframeInterval.store(c.interval);
    pipeline = std::make_unique<EncodePipeline>(&config, *writer, factory, clock);
    std::vector<int> resets;
    for (int b = 0; b < 2 * c.period + 2; ++b) {
      ASSERT_EQ(block(true), 1u);
      if (lastHasReset()) resets.push_back(b);
    }
    EXPECT_EQ(resets, (std::vector<int>{0, c.period, 2 * c.period}));
  }
  config.instanceSettings.keyframeInterval.store(0.0f);
  for (int b = 0; b < 3; ++b) {
    block(true);
    EXPECT_TRUE(lastHasReset());
  }
}

TEST_F(PipelineFixture, FlagsAndPositions) {
  block(true);
  EXPECT_EQ(lastPacket()[1] & codec::kFlagSource, 0);  // not marked as sound-card input
  pipeline->fromSoundcard.store(true);
  block(true);
  const std::uint8_t flags = lastPacket()[1];
  EXPECT_NE(flags & codec::kFlagSource, 0);
  EXPECT_NE(flags & codec::kFlagThirdBlockZero, 0);  // silence: third block absent
  EXPECT_EQ(flags & (codec::kFlagTimeFields | codec::kFlagResetState), 0);
  EXPECT_EQ(writer->streamPosition(), (kStart + 2 * kBlock) % (std::uint64_t{1} << 32));
}

TEST_F(PipelineFixture, EncodersOfEachModeAndTheOrderOfMakingAndReleasing) {
  struct Step {
    int mode;
    std::vector<std::string> events;
    bool reset;
  };
  const Step steps[] = {
      {3, {"make float"}, true},
      {1, {"make double", "release float"}, true},
      {2, {}, false},
      {3, {"release double", "make float"}, true},
      {0, {"make legacy", "release float"}, true},
      {1, {"make double", "release legacy"}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.mode);
    config.instanceSettings.encoderMode.store(s.mode);
    block();  // the block after the change
    EXPECT_EQ(factory.events, s.events);
    factory.events.clear();
    EXPECT_EQ(lastPacket()[0], s.mode);
    EXPECT_EQ(lastHasReset(), s.reset);
    ASSERT_NE(pipeline->encoder(), nullptr);
    EXPECT_EQ(pipeline->encoder()->generation(), codec::generationOf(s.mode));
    block();
    EXPECT_TRUE(factory.events.empty());
    EXPECT_FALSE(lastHasReset());
  }
}

TEST_F(PipelineFixture, LegacyModeGoesThroughItsOwnCoderAndRateControl) {
  config.instanceSettings.encoderMode.store(0);
  block();
  FakeLegacyEncoder* legacy = factory.legacy;
  ASSERT_NE(legacy, nullptr);
  ASSERT_NE(pipeline->encoder(), nullptr);
  EXPECT_EQ(pipeline->encoder()->legacyCoder(), legacy);
  EXPECT_EQ(legacy->parameters.escapeWidth, 9);
  EXPECT_EQ(legacy->lastDurationUs, 10625);
  const std::vector<std::uint8_t>& p = lastPacket();
  // 8-byte header, 41-byte reset state, pilot, RDS, 4 + 4 bytes of pair, 1 byte of third block.
  const std::size_t r = 41;
  EXPECT_EQ(p[8 + 5], 0x5A);  // first channel record byte
  EXPECT_EQ(static_cast<std::size_t>(legacy->lastBytes), p.size() - r);
}

TEST_F(PipelineFixture, ShortReadSendsNothingAndTheNextBlockCarriesAResetState) {
  block();
  block();
  const std::uint32_t counter = pipeline->resetCounter();
  const std::uint64_t position = writer->streamPosition();
  source.frames.assign(1000, DemodulatedFrame{});
  source.next = 0;
  pipeline->encodeBlock(source, kBlock, kRate);
  EXPECT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(pipeline->resetCounter(), counter);
  EXPECT_EQ(writer->streamPosition(), position);
  EXPECT_TRUE(watched.logHas("Not enough audio data to send: 0 2040"));
  block();
  EXPECT_TRUE(lastHasReset());
}

TEST_F(PipelineFixture, RefusedBlocksAreReportedNotEncoded) {
  config.instanceSettings.encoderMode.store(7);
  EXPECT_EQ(block(), 0u);
  EXPECT_EQ(block(), 0u);
  EXPECT_EQ(watched.logCount("Encoder mode 7 is not supported: nothing is sent"), 1);  // once per interval
  EXPECT_EQ(watched.boardCount("Encoder mode 7 is not supported"), 1);

  config.instanceSettings.encoderMode.store(3);
  source.frames.assign(kMaxFramesPlusOne, DemodulatedFrame{});
  source.next = 0;
  pipeline->encodeBlock(source, kMaxFramesPlusOne, kRate);
  pipeline->encodeBlock(source, kBlock, 19200);  // below the codec rate
  EXPECT_TRUE(sink.packets.empty());
  EXPECT_EQ(source.next, 0u);  // nothing was read
}

TEST(EncodePipelineStandard, ModeZeroRefusesBitRatesTheLegacyFormatCannotCarry) {
  nettest::WatchedConfig watched;
  codec::testing::RecordingSink sink;
  codec::PacketWriter writer(watched.config, sink, kStart);
  EncodePipeline pipeline(&watched.config, writer);
  InstanceSettings& s = watched.config.instanceSettings;
  s.encoderMode.store(0);
  s.bitRate.store(544);  // M would be 256: no block could be coded
  VectorFrames source;
  Programme programme;
  auto block = [&] {
    source.frames.assign(kBlock, DemodulatedFrame{});
    programme.next(source.frames.data(), kBlock);
    source.next = 0;
    pipeline.encodeBlock(source, kBlock, kRate);
  };
  block();
  block();
  EXPECT_TRUE(sink.packets.empty());
  EXPECT_EQ(watched.logCount("Legacy bit rate 544 kbit/s cannot be coded (the legacy stream format carries 1 to "
                             "543 kbit/s): nothing is sent"),
            1);
  EXPECT_EQ(watched.boardCount("Legacy bit rate 544 kbit/s cannot be coded"), 1);

  // Back within the legacy rates: the real legacy encoder, and its packets decode.
  s.bitRate.store(400);
  codec::testing::TestDecoder decoder;
  for (std::size_t b = 0; b < 3; ++b) {
    block();
    ASSERT_EQ(sink.packets.size(), b + 1);
    const std::vector<std::uint8_t>& p = sink.packets.back().bytes;
    codec::testing::DecodedPacket d;
    ASSERT_TRUE(decoder.decode(p.data(), p.size(), d)) << b;
    EXPECT_EQ(d.encoderMode, 0);
    EXPECT_EQ(d.reset, b == 0);
  }
  EXPECT_EQ(decoder.bitRate(), 400);
}

TEST_F(PipelineFixture, GpsSwitchStartsAndStopsTheSynchroniserAndTakesTheResynchronisation) {
  InstanceSettings& s = config.instanceSettings;
  s.gpsDevice.store(-1);
  s.setText(InstanceSettings::kTextGpsDeviceName, "/dev/kovalink-no-such-gps");
  s.gpsEnabled.store(true);
  s.gpsResetRequest.store(true);
  pipeline->rateAverages().addMeasurement(192000.0);
  EXPECT_GT(pipeline->rateAverages().measuredRate(), 0.0);
  block();
  EXPECT_TRUE(pipeline->gpsSynchronizer().started());
  EXPECT_FALSE(s.gpsResetRequest.load());
  EXPECT_EQ(pipeline->rateAverages().measuredRate(), 0.0);           // slow average emptied
  EXPECT_DOUBLE_EQ(pipeline->rateAverages().fastValue(), 192000.0);  // fast one at the nominal rate
  EXPECT_EQ(lastPacket()[1] & codec::kFlagTimeFields, 0);            // no data: no stamp
  s.gpsEnabled.store(false);
  block();
  EXPECT_FALSE(pipeline->gpsSynchronizer().started());
}

TEST_F(PipelineFixture, LockedStampsTravelInThePacketHeader) {
  // No device: the test feeds the reader itself at the simulated times.
  InstanceSettings& s = config.instanceSettings;
  s.setText(InstanceSettings::kTextGpsDeviceName, "/dev/kovalink-no-such-gps");
  s.gpsEnabled.store(true);
  const std::int64_t start = 5'000'000'000;
  const std::int64_t firstSecond = start + 2'500'000;
  std::int64_t burst = 0;
  int stamped = 0;
  for (std::int64_t b = 0; b < 50 * 94; ++b) {
    const std::int64_t t = start + (b + 1) * 10'625'000;
    while (firstSecond + burst * 1'000'000'000 <= t) {
      const std::int64_t at = firstSecond + burst * 1'000'000'000;
      clock.set(at);
      const int code = 40000 + static_cast<int>(burst);
      pipeline->gpsSynchronizer().reader()->feed((controltest::gga(code) + controltest::rmc(code)).c_str(), at);
      pipeline->rateAverages().addMeasurement(192000.0);
      ++burst;
    }
    clock.set(t);
    block(true);
    const std::vector<std::uint8_t>& p = lastPacket();
    if (!(p[1] & codec::kFlagTimeFields)) continue;
    ++stamped;
    std::size_t bit = 16;
    const auto code = static_cast<std::int64_t>(controltest::readBits(p, bit, 17));
    const auto offsetField = static_cast<std::uint32_t>(controltest::readBits(p, bit, 20));
    const double offset = offsetField / 16.0;
    EXPECT_GE(code, 40033);
    EXPECT_LE(offset, 2040.5);
    // Within two blocks of the true start of that second.
    const double truth = static_cast<double>(firstSecond + (code - 40000) * 1'000'000'000 - start) * 192000.0 / 1e9;
    EXPECT_NEAR(static_cast<double>(b * kBlock) + offset, truth, 2.0 * kBlock);
  }
  EXPECT_GE(stamped, 5);
}

TEST_F(PipelineFixture, SamePacketsAsTheReferenceDriver) {
  // The codec's own test driver builds the packets of modes 1 to 3 from the
  // same frames; the pipeline must send exactly those bytes.
  config.instanceSettings.keyframeInterval.store(0.5f);
  config.instanceSettings.encoderMode.store(3);
  pipeline->fromSoundcard.store(true);
  pipeline->pilotMeter.store(0.5f);
  pipeline->pilotFlag.store(true);
  auto reference = std::make_unique<codec::testing::StreamEncoder>(config);
  auto encoded = std::make_unique<codec::testing::EncodedBlock>();
  codec::testing::TestDecoder decoder;
  codec::testing::DecodedPacket decoded;
  std::vector<codec::testing::TestFrame> frames(kBlock);
  for (int b = 0; b < 400; ++b) {
    if (b == 100) config.instanceSettings.encoderMode.store(1);
    if (b == 200) config.instanceSettings.encoderMode.store(2);
    if (b == 250) config.instanceSettings.bitRate.store(448);
    if (b == 300) config.instanceSettings.encoderMode.store(3);
    ASSERT_EQ(block(), 1u);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      const DemodulatedFrame& f = source.frames[i];
      frames[i] = {f.left, f.right, f.quad, f.pilot, f.rds, f.mpx};
    }
    ASSERT_TRUE(reference->encode(frames.data(), *encoded));
    ASSERT_EQ(lastPacket(), encoded->packet) << "block " << b;
    ASSERT_TRUE(decoder.decode(lastPacket().data(), lastPacket().size(), decoded)) << "block " << b;
  }
}

// Every field of a frame that is not a finite number becomes 0 and is
// counted: the packets are byte for byte those of the same frames with 0 in
// those places, the count is exact, and the RDS recovery, which sees a long
// stretch of such values, carries on as it does after silence.
TEST_F(PipelineFixture, NonFiniteFieldsOfEveryKindBecomeZeroAndAreCountedExactly) {
  using Field = float DemodulatedFrame::*;
  struct Case {
    const char* name;
    Field field;
    float bad;
    std::uint32_t from;
    std::uint32_t count;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"left NaN", &DemodulatedFrame::left, nan, 0, 1},
      {"right +Inf", &DemodulatedFrame::right, inf, 17, 300},
      {"quad -Inf", &DemodulatedFrame::quad, -inf, 1000, 1040},
      {"pilot NaN", &DemodulatedFrame::pilot, nan, 2039, 1},
      {"pilot whole block", &DemodulatedFrame::pilot, -nan, 0, kBlock},
      {"rds NaN", &DemodulatedFrame::rds, nan, 5, 2000},
      {"composite NaN", &DemodulatedFrame::mpx, nan, 40, 77},
  };
  config.instanceSettings.encoderMode.store(3);
  config.instanceSettings.keyframeInterval.store(0.5f);
  codec::testing::RecordingSink cleanSink;
  codec::PacketWriter cleanWriter(config, cleanSink, kStart);
  RecordingFactory cleanFactory;
  EncodePipeline clean(&config, cleanWriter, cleanFactory, clock);
  VectorFrames cleanSource;
  Programme cleanProgramme;

  std::uint64_t expectedTotal = 0;
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      source.frames.assign(kBlock, DemodulatedFrame{});
      programme.next(source.frames.data(), kBlock);
      cleanSource.frames.assign(kBlock, DemodulatedFrame{});
      cleanProgramme.next(cleanSource.frames.data(), kBlock);
      for (std::uint32_t i = c.from; i < c.from + c.count; ++i) {
        source.frames[i].*c.field = c.bad;
        cleanSource.frames[i].*c.field = 0.0f;
      }
      source.next = 0;
      cleanSource.next = 0;
      pipeline->encodeBlock(source, kBlock, kRate);
      clean.encodeBlock(cleanSource, kBlock, kRate);
      expectedTotal += c.count;
      ASSERT_EQ(pipeline->nonFiniteValues(), expectedTotal);
      ASSERT_EQ(sink.packets.size(), cleanSink.packets.size());
      ASSERT_EQ(lastPacket(), cleanSink.packets.back().bytes);
    }
  }
  EXPECT_EQ(clean.nonFiniteValues(), 0u);
  // Reported at once, then held back (the clock stands still)...
  EXPECT_EQ(watched.logCount("Input frames carry values that are not finite numbers: 1 replaced by 0 (1 in all)"), 1);
  EXPECT_EQ(watched.logCount("Input frames carry values that are not finite numbers"), 1);
  // ...and what was held back is in the next report.
  clock.advance(10 * platform::kNanosPerSecond);
  source.frames.assign(kBlock, DemodulatedFrame{});
  source.frames[3].left = nan;
  source.next = 0;
  pipeline->encodeBlock(source, kBlock, kRate);
  EXPECT_TRUE(watched.logHas("Input frames carry values that are not finite numbers: " + std::to_string(expectedTotal) +
                             " replaced by 0 (" + std::to_string(expectedTotal + 1) + " in all)"));
  // The final total when the pipeline goes.
  pipeline.reset();
  EXPECT_TRUE(
      watched.logHas("Input values that were not finite numbers, replaced by 0: " + std::to_string(expectedTotal + 1)));
}

TEST_F(PipelineFixture, RdsRecoveryComesBackAfterAStretchOfNonFiniteRdsValues) {
  for (int b = 0; b < 200; ++b) block();
  const float before = pipeline->rdsExtractor().level();
  ASSERT_GT(before, 0.01f);
  EXPECT_EQ(config.rdsLevel.load(), before);  // the raw level, stored every block
  // Two seconds without a usable RDS value.
  for (int b = 0; b < 190; ++b) {
    source.frames.assign(kBlock, DemodulatedFrame{});
    programme.next(source.frames.data(), kBlock);
    for (DemodulatedFrame& f : source.frames) f.rds = std::numeric_limits<float>::quiet_NaN();
    source.next = 0;
    pipeline->encodeBlock(source, kBlock, kRate);
  }
  EXPECT_TRUE(std::isfinite(pipeline->rdsExtractor().level()));
  EXPECT_EQ(pipeline->nonFiniteValues(), 190u * kBlock);
  for (int b = 0; b < 400; ++b) block();
  const float after = pipeline->rdsExtractor().level();
  EXPECT_NEAR(after, before, 0.05f * before);
  EXPECT_EQ(config.rdsLevel.load(), after);
  EXPECT_FLOAT_EQ(pipeline->inputMeter.load(), std::min(after / 0.09f, 1.0f));
}

// Emptying the FIFO sends a reset state next, but the RDS recovery carries its
// state over: only a new audio source starts it from zero.
TEST_F(PipelineFixture, InputResetKeepsTheRdsRecoveryGoing) {
  for (int b = 0; b < 50; ++b) block();
  const float power = pipeline->rdsExtractor().power();
  const int offset = pipeline->rdsExtractor().pairOffset();
  ASSERT_GT(power, 0.0f);
  pipeline->restartAfterInputReset();
  EXPECT_EQ(pipeline->rdsExtractor().power(), power);
  EXPECT_EQ(pipeline->rdsExtractor().pairOffset(), offset);
  block();
  EXPECT_TRUE(lastHasReset());
  // The RDS field of that packet continues the same extractor: the same bytes
  // as a pipeline that had no reset in between.
  codec::testing::RecordingSink otherSink;
  codec::PacketWriter otherWriter(config, otherSink, kStart);
  RecordingFactory otherFactory;
  EncodePipeline other(&config, otherWriter, otherFactory, clock);
  VectorFrames otherSource;
  Programme otherProgramme;
  for (int b = 0; b < 51; ++b) {
    otherSource.frames.assign(kBlock, DemodulatedFrame{});
    otherProgramme.next(otherSource.frames.data(), kBlock);
    otherSource.next = 0;
    other.encodeBlock(otherSource, kBlock, kRate);
  }
  EXPECT_EQ(other.rdsExtractor().power(), pipeline->rdsExtractor().power());
  EXPECT_EQ(other.rdsExtractor().pairOffset(), pipeline->rdsExtractor().pairOffset());
}

// The single-block switch, which nothing in the program sets: the test sets it.
// Taken at a reset state, it has channel 0 coded alone at twice the bit rate;
// the test decoder, told of the switch, decodes every block to the encoder's
// own codes, and a block that carries a reset state to the encoder's values.
struct SingleBlockFixture : PipelineFixture {
  std::unique_ptr<codec::testing::StreamEncoder> reference;
  std::unique_ptr<codec::testing::EncodedBlock> encoded = std::make_unique<codec::testing::EncodedBlock>();
  codec::testing::TestDecoder decoder;
  std::vector<codec::testing::TestFrame> frames = std::vector<codec::testing::TestFrame>(kBlock);

  void SetUp() override {
    PipelineFixture::SetUp();
    pipeline->fromSoundcard.store(true);
    pipeline->pilotMeter.store(0.5f);
    pipeline->pilotFlag.store(true);
    reference = std::make_unique<codec::testing::StreamEncoder>(config);
  }

  // One block through the pipeline and the reference driver, decoded.
  void blockDecoded(codec::testing::DecodedPacket& decoded) {
    ASSERT_EQ(block(), 1u);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      const DemodulatedFrame& f = source.frames[i];
      frames[i] = {f.left, f.right, f.quad, f.pilot, f.rds, f.mpx};
    }
    ASSERT_TRUE(reference->encode(frames.data(), *encoded));
    ASSERT_EQ(lastPacket(), encoded->packet);
    ASSERT_TRUE(decoder.decode(lastPacket().data(), lastPacket().size(), decoded)) << decoded.error;
    for (int c : {0, 2})
      for (std::uint32_t j = 0; j < decoded.n; ++j) ASSERT_EQ(decoded.codes[c][j], encoded->codes[c][j]) << c << " " << j;
  }
};

TEST_F(SingleBlockFixture, ChannelZeroAloneAtTwiceTheBitRateDecodes) {
  InstanceSettings& s = config.instanceSettings;
  s.keyframeInterval.store(0.0f);  // every block carries a reset state
  s.singleBlock.store(true);
  decoder.setSingleBlock(true);
  for (int mode : {3, 1}) {
    SCOPED_TRACE(mode);
    s.encoderMode.store(mode);
    for (int b = 0; b < 12; ++b) {
      codec::testing::DecodedPacket decoded;
      ASSERT_NO_FATAL_FAILURE(blockDecoded(decoded)) << "block " << b;
      EXPECT_TRUE(pipeline->latchedSingleBlock());
      EXPECT_TRUE(decoded.reset);
      EXPECT_FALSE(decoded.deltaPair);
      EXPECT_EQ(decoded.n, 408u);
      for (std::uint32_t j = 0; j < decoded.n; ++j)
        ASSERT_EQ(std::memcmp(&decoded.signals[0][j], &encoded->reconstructed[0][j], sizeof(double)), 0)
            << "block " << b << " sample " << j << ": " << decoded.signals[0][j] << " against "
            << encoded->reconstructed[0][j];
    }
  }
  // The same block coded as a pair is longer: channel 1 is really left out.
  s.singleBlock.store(false);
  codec::testing::RecordingSink pairSink;
  codec::PacketWriter pairWriter(config, pairSink, kStart);
  EncodePipeline pair(&config, pairWriter, factory, clock);
  source.next = 0;
  pair.encodeBlock(source, kBlock, kRate);
  ASSERT_EQ(pairSink.packets.size(), 1u);
  EXPECT_GT(pairSink.packets.back().bytes.size(), lastPacket().size());
}

TEST_F(SingleBlockFixture, TheSwitchTakesEffectAtTheNextResetState) {
  InstanceSettings& s = config.instanceSettings;
  s.keyframeInterval.store(0.5f);  // a reset state every 48th block
  s.encoderMode.store(3);
  for (int b = 0; b < 60; ++b) {
    if (b == 10) {
      s.singleBlock.store(true);
      decoder.setSingleBlock(true);  // a decoder takes it at the reset state too
    }
    codec::testing::DecodedPacket decoded;
    ASSERT_NO_FATAL_FAILURE(blockDecoded(decoded)) << "block " << b;
    EXPECT_EQ(decoded.reset, b == 0 || b == 48) << b;
    EXPECT_EQ(pipeline->latchedSingleBlock(), b >= 48) << b;
  }
}

}  // namespace
