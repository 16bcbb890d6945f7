// Test-side driver of the per-block encoding of modes 0 to 3, in the order the
// encode loop runs it: encoder of the current mode, reset state when due, RDS
// field, pilot phase, block encoding, entropy stage, data packet, rate control.
// The bit rate and the single-block switch the entropy stage is given change
// only at a reset state.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/entropy_stage.h"
#include "codec/legacy_encoder.h"
#include "codec/packet_writer.h"
#include "codec/rds_recovery.h"
#include "codec/reset_state.h"
#include "codec/symbol_coder.h"
#include "codec/vorored.h"
#include "foundation/instance_config.h"
#include "tests/codec/packet_sink_double.h"

namespace codec::testing {

constexpr std::uint32_t kBlockFrames = 2040;
constexpr std::uint32_t kDecimation = 5;
constexpr std::uint32_t kBlockSamples = kBlockFrames / kDecimation;
constexpr std::size_t kPayloadBytes = 32768;
constexpr std::size_t kPacketBytes = 4096;
constexpr std::uint64_t kStartPosition = 0x12345678;

struct TestFrame {
  float left = 0.0f;
  float right = 0.0f;
  float quad = 0.0f;
  float pilot = 0.0f;
  float rds = 0.0f;
  float mpx = 0.0f;
};

// What the encoder did with one block, for comparison with a decoder.
struct EncodedBlock {
  std::vector<std::uint8_t> packet;
  std::int32_t resetLength = 0;
  std::int32_t codes[3][kBlockSamples] = {};
  double reconstructed[3][kBlockSamples] = {};
  float conditioned[2][kBlockSamples] = {};  // the coded input of channels 0 and 1 (filtered in modes 1-3)
  double qS[2] = {0, 0};                     // after the packet's rate control
  std::int32_t reservoir = 0;
};

class StreamEncoder {
 public:
  // `coding`: how the current generations' encoders code a block's channels.
  explicit StreamEncoder(KovalinkInstanceConfig& config, ChannelCoding coding = ChannelCoding::kSerial)
      : config_(config),
        coding_(coding),
        coder_(&config),
        rds_(&config.logger()),
        writer_(config, sink_, kStartPosition),
        payload_(kPayloadBytes),
        samples_(3 * kMaxBlockSamples),
        codes_(3 * kMaxBlockSamples) {}

  // Encodes one block of 2,040 frames; false when no encoder could be made.
  bool encode(const TestFrame* frames, EncodedBlock& out) {
    InstanceSettings& s = config_.instanceSettings;
    const int mode = s.encoderMode.load();
    if (!makeEncoder(mode)) return false;

    for (std::uint32_t j = 0; j < kBlockSamples; ++j) {
      samples_[j] = frames[j * kDecimation].left;
      samples_[kMaxBlockSamples + j] = frames[j * kDecimation].right;
      samples_[2 * kMaxBlockSamples + j] = frames[j * kDecimation].quad;
    }
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < kBlockFrames; ++i) peak = std::max(peak, std::fabs(frames[i].mpx));

    framesSinceReset_ += kBlockFrames;
    const auto threshold = static_cast<std::uint32_t>(192000.0f * s.keyframeInterval.load());
    std::int32_t r = 0;
    if (framesSinceReset_ > threshold || resetRequest_) {
      ResetStateInput in;
      in.bitRate = s.bitRate.load();
      in.encoderMode = mode;
      in.plus = s.plusMode.load();
      in.variableBitRate = s.variableBitRate.load();
      in.noiseLevel = s.vbrNoiseLevel.load();
      in.vbrMaximum = s.vbrMaximum.load();
      in.pilotMeter = 0.5f;
      in.pilotPresent = true;
      in.rdsLevelMeter = rdsMeter_;
      const ResetStateResult res = writeResetState(ResetTargets{double_.get(), single_.get(), legacy_.get()}, in,
                                                   payload_.data(), config_.logger());
      framesSinceReset_ = 0;
      resetRequest_ = false;
      bitRate_ = res.bitRate;
      singleBlock_ = s.singleBlock.load();
      coder_.setEscapeWidth(res.entropy.escapeWidth);
      if (legacy_) legacy_->setEntropyParameters(res.entropy);
      r = res.length;
    }

    rds_.setIncrement(1187.5f / 192000.0f);
    const int rdsLength = rds_.extractRdsBits(frames, kBlockFrames, payload_.data() + r + 2);
    rdsMeter_ = rdsLevelMeter(rds_.level());
    const float pilot = frames[kBlockFrames - 1].pilot;
    const auto phase = static_cast<std::uint32_t>((pilot < 0 ? pilot + 1.0f : pilot) * 65536.0f);
    payload_[r] = static_cast<std::uint8_t>((phase >> 8) & 0xFF);
    payload_[r + 1] = static_cast<std::uint8_t>(phase & 0xFF);

    float energy = 0.0f;
    std::int32_t count = 0;
    std::int32_t thirdZero;
    if (legacy_) {
      legacy_->setReconstructionTap(&tapDouble_);
      thirdZero = legacy_->encodeBlock(samples_.data(), codes_.data(), kBlockSamples, &energy, &count) ? 1 : 0;
    } else if (double_) {
      double_->setReconstructionTap(&tapDouble_);
      thirdZero = double_->encodeBlock(samples_.data(), codes_.data(), kBlockSamples, &energy, &count);
    } else {
      single_->setReconstructionTap(&tapSingle_);
      thirdZero = single_->encodeBlock(samples_.data(), codes_.data(), kBlockSamples, &energy, &count);
    }
    for (std::uint32_t j = 0; j < kBlockSamples; ++j) {
      for (int c = 0; c < 3; ++c) {
        out.codes[c][j] = codes_[c * kMaxBlockSamples + j];
        out.reconstructed[c][j] = single_ ? tapSingle_.samples[c][j] : tapDouble_.samples[c][j];
      }
      out.conditioned[0][j] = samples_[j];
    }
    for (std::uint32_t j = 0; j < kBlockSamples; ++j) rightCopy_[j] = samples_[kMaxBlockSamples + j];
    if (!legacy_) filterInput(rightFilter_, rightCopy_, kBlockSamples);
    std::copy(rightCopy_, rightCopy_ + kBlockSamples, out.conditioned[1]);

    const std::int32_t* codes = codes_.data();
    EntropyBlock block;
    block.codes0 = codes;
    block.codes1 = codes + kMaxBlockSamples;
    block.codes2 = codes + 2 * kMaxBlockSamples;
    block.n = kBlockSamples;
    block.resetLength = static_cast<std::uint32_t>(r);
    block.rdsLength = static_cast<std::uint32_t>(rdsLength);
    block.thirdBlockZero = thirdZero != 0;
    block.singleBlock = singleBlock_;
    block.bitRate = singleBlock_ ? 2 * bitRate_ : bitRate_;
    block.encoderMode = mode;
    const EntropyResult entropy = entropy_->encodeEntropy(block, payload_.data(), coder_, legacy_.get());
    sink_.packets.clear();
    DataPacketHeader header;
    header.encoderMode = mode;
    header.sampleCount = kBlockFrames;
    header.resetState = r != 0;
    header.deltaPair = entropy.deltaPair;
    header.thirdBlockZero = thirdZero != 0;
    header.sourceFlag = true;
    header.timeOffset = -1.0f;
    header.peak = peak;
    const std::uint32_t length = writer_.writePacket(payload_.data(), entropy.payloadLength(), header);
    if (length == 0) resetRequest_ = true;  // the block was too large and is lost
    out.packet = sink_.packets.empty() ? std::vector<std::uint8_t>() : sink_.packets.front().bytes;

    const std::int64_t durationUs = static_cast<std::int64_t>(kBlockSamples) * 1000000 / 38400;
    const std::int32_t charged = length ? static_cast<std::int32_t>(length) - r : 0;
    if (legacy_) {
      legacy_->updateRateControl(durationUs, charged, energy, count);
      out.qS[0] = legacy_->channel(0).qS;
      out.qS[1] = legacy_->channel(1).qS;
      out.reservoir = legacy_->reservoir();
    } else if (double_) {
      double_->updateRateControl(durationUs, charged, 2 * kBlockSamples, energy, count, double_->rateControlState());
      out.qS[0] = double_->rateControlState().blocks[0].qS;
      out.qS[1] = double_->rateControlState().blocks[1].qS;
      out.reservoir = double_->rateControlState().reservoir;
    } else {
      single_->updateRateControl(durationUs, charged, 2 * kBlockSamples, energy, count, single_->rateControlState());
      out.qS[0] = single_->rateControlState().blocks[0].qS;
      out.qS[1] = single_->rateControlState().blocks[1].qS;
      out.reservoir = single_->rateControlState().reservoir;
    }
    out.resetLength = r;
    return true;
  }

  void requestReset() { resetRequest_ = true; }
  VororedDouble* doubleEncoder() { return double_.get(); }
  VororedFloat* singleEncoder() { return single_.get(); }
  LegacyEncoder* legacyEncoder() { return legacy_.get(); }

 private:
  // The encoder of the mode; a newly made one asks for a reset state.
  bool makeEncoder(int mode) {
    if (mode == 0) {
      if (!legacy_) {
        double_.reset();
        single_.reset();
        legacy_ = LegacyEncoder::create(&config_);
        resetRequest_ = true;
      }
      return legacy_ != nullptr;
    }
    if (mode == 3) {
      if (!single_) {
        legacy_.reset();
        double_.reset();
        single_ = VororedFloat::create(&config_, coding_);
        resetRequest_ = true;
        rightFilter_ = InputFilter{};
      }
      return single_ != nullptr;
    }
    if (!double_) {
      legacy_.reset();
      double_ = VororedDouble::create(&config_, coding_);
      single_.reset();
      resetRequest_ = true;
      rightFilter_ = InputFilter{};
    }
    return double_ != nullptr;
  }

  KovalinkInstanceConfig& config_;
  ChannelCoding coding_;
  std::shared_ptr<VororedDouble> double_;
  std::shared_ptr<VororedFloat> single_;
  std::shared_ptr<LegacyEncoder> legacy_;
  SymbolCoder coder_;
  RdsExtractor rds_;
  RecordingSink sink_;
  PacketWriter writer_;
  std::unique_ptr<EntropyStage> entropy_ = std::make_unique<EntropyStage>();
  float rdsMeter_ = 0.0f;
  bool resetRequest_ = true;
  std::uint32_t framesSinceReset_ = 0;
  std::int32_t bitRate_ = 320;
  bool singleBlock_ = false;  // latched at each reset state
  std::vector<std::uint8_t> payload_;
  std::vector<float> samples_;
  std::vector<std::int32_t> codes_;
  ReconstructionTap<double> tapDouble_;
  ReconstructionTap<float> tapSingle_;
  InputFilter rightFilter_;
  float rightCopy_[kBlockSamples] = {};
};

}  // namespace codec::testing
