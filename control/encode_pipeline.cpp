#include "control/encode_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/board_report.h"
#include "foundation/instance_config.h"

// ---- EncoderFactory ----

std::shared_ptr<codec::VororedDouble> EncoderFactory::makeDouble(KovalinkInstanceConfig* config) {
  return codec::VororedDouble::create(config);
}

std::shared_ptr<codec::VororedFloat> EncoderFactory::makeFloat(KovalinkInstanceConfig* config) {
  return codec::VororedFloat::create(config);
}

std::shared_ptr<LegacyModeEncoder> EncoderFactory::makeLegacy(KovalinkInstanceConfig* config) {
  return codec::LegacyEncoder::create(config);
}

EncoderFactory& EncoderFactory::standard() {
  static EncoderFactory factory;
  return factory;
}

// ---- InputRateAverages ----

InputRateAverages::InputRateAverages(double nominalRate) { restart(nominalRate); }

void InputRateAverages::addMeasurement(double framesPerSecond) {
  std::lock_guard<std::mutex> lock(mutex_);
  fast_.update(framesPerSecond);
  slow_.update(fast_.value());
}

void InputRateAverages::restart(double nominalRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  fast_.reset(nominalRate, kFastWarmUp);
  slow_.clear(0);
}

double InputRateAverages::measuredRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slow_.value();
}

double InputRateAverages::fastValue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fast_.value();
}

// ---- EncodePipeline ----

EncodePipeline::EncodePipeline(KovalinkInstanceConfig* config, codec::PacketWriter& writer, EncoderFactory& factory,
                               const platform::Clock& clock)
    : config_(config),
      writer_(writer),
      factory_(factory),
      clock_(clock),
      codecSampleRate_(static_cast<std::uint32_t>(config->instanceTuning.channelRate)),
      symbols_(config),
      rds_(&config->logger()),
      rates_(static_cast<double>(config->instanceTuning.inputSampleRate.load())),
      gps_(config, clock) {
  std::memset(channels_, 0, sizeof(channels_));
  std::memset(codes_, 0, sizeof(codes_));
  std::memset(payload_, 0, sizeof(payload_));
}

EncodePipeline::~EncodePipeline() {
  const std::uint64_t replaced = nonFiniteValues_.load();
  if (replaced != 0) config_->logger().log(AsyncLog::kLevelInfo, kNonFiniteTotalText, replaced);
  gps_.stop();
  gps_.deleteReader();
  releaseEncoders();
}

void EncodePipeline::releaseEncoders() { encoder_.reset(); }

template <class... A>
void EncodePipeline::reportRefusal(const char* format, const A&... args) {
  if (!refusalGate_.open(clock_.steadyNanos())) return;
  reportBoardAndLog(*config_, BoardLevel::kFailure, 0, AsyncLog::kLevelCritical, format, args...);
}

std::uint16_t EncodePipeline::pilotPhaseField(float phi) {
  if (phi < 0.0f) phi += 1.0f;
  const float scaled = phi * kPilotScale;
  // Only a phase outside [-1, 1] or not a number gets here unguarded.
  if (!(scaled >= 0.0f && scaled < 4294967296.0f)) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(scaled) & 0xFFFFu);
}

float EncodePipeline::streamOffset(float offsetInputSamples, std::uint32_t rate) {
  const float offset = static_cast<float>(stream::kInputRateHz) * offsetInputSamples / static_cast<float>(rate);
  return offset >= 0.0f ? offset : 0.0f;
}

std::uint32_t EncodePipeline::resetThreshold(std::uint32_t rate, float intervalSeconds) {
  const float product = static_cast<float>(rate) * intervalSeconds;
  if (!(product > 0.0f)) return 0;  // an interval of 0 (or nonsense): every block
  if (product >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(product);
}

bool EncodePipeline::ensureEncoder(int mode) {
  if (mode == 0) {
    // Beyond its bit rates the legacy format has no code for the blocks.
    const std::int32_t rate = config_->instanceSettings.bitRate.load();
    if (!codec::legacyBitRateServed(rate)) {
      reportRefusal(
          "Legacy bit rate {} kbit/s cannot be coded (the legacy stream format carries {} to {} kbit/s): "
          "nothing is sent",
          rate, codec::kLegacyMinBitRateKbps, codec::kLegacyMaxBitRateKbps);
      resetRequested.exchange(true);  // decoders restart at the first packet sent again
      return false;
    }
  }
  const codec::Generation generation = codec::generationOf(mode);
  if (encoder_ && encoder_->generation() == generation) return true;
  const std::int64_t now = clock_.steadyNanos();
  if (now < retryEncoderAfterNanos_) return false;
  std::unique_ptr<codec::ModeEncoder> made;
  switch (generation) {
    case codec::Generation::Legacy:
      made = codec::ModeEncoder::of(factory_.makeLegacy(config_));
      if (!made) reportRefusal("Encoder mode 0 (legacy stream format) is not available: nothing is sent");
      break;
    case codec::Generation::SinglePrecision:
      // The single-precision encoder is made only after the double-precision one is gone.
      if (encoder_ && encoder_->generation() == codec::Generation::DoublePrecision) encoder_.reset();
      made = codec::ModeEncoder::of(factory_.makeFloat(config_));
      break;
    case codec::Generation::DoublePrecision:
      made = codec::ModeEncoder::of(factory_.makeDouble(config_));
      break;
  }
  if (!made) {
    retryEncoderAfterNanos_ = now + kEncoderRetryMs * 1'000'000;
    return false;
  }
  encoder_ = std::move(made);
  resetRequested.exchange(true);
  return true;
}

std::uint32_t EncodePipeline::prepareResetPacket(int mode) {
  const InstanceSettings& s = config_->instanceSettings;
  codec::ResetStateInput in;
  in.bitRate = s.bitRate.load();
  // A change since the check of this block must not reach the legacy encoder.
  if (mode == 0) in.bitRate = std::clamp(in.bitRate, codec::kLegacyMinBitRateKbps, codec::kLegacyMaxBitRateKbps);
  in.encoderMode = mode;
  in.plus = s.plusMode.load();
  in.variableBitRate = s.variableBitRate.load();
  in.noiseLevel = s.vbrNoiseLevel.load();
  in.vbrMaximum = s.vbrMaximum.load();
  in.pilotMeter = pilotMeter.load();
  in.pilotPresent = pilotFlag.load();
  in.rdsLevelMeter = inputMeter.load();
  const codec::ResetStateResult result =
      codec::writeResetState(encoder_->resetTargets(), in, payload_, config_->logger());
  resetCounter_ = 0;
  latchedBitRate_ = result.bitRate;
  latchedSingleBlock_ = s.singleBlock.load();
  symbols_.setEscapeWidth(result.entropy.escapeWidth);
  encoder_->setEntropyParameters(result.entropy);
  return static_cast<std::uint32_t>(result.length);
}

void EncodePipeline::replaceNonFinite(std::uint32_t count) {
  std::uint64_t replaced = 0;
  auto screen = [&replaced](float& v) {
    if (!std::isfinite(v)) {
      v = 0.0f;
      ++replaced;
    }
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    DemodulatedFrame& f = blockBuffer_[i];
    screen(f.left);
    screen(f.right);
    screen(f.quad);
    screen(f.pilot);
    screen(f.rds);
    screen(f.mpx);
  }
  if (replaced == 0) return;
  const std::uint64_t total = nonFiniteValues_.fetch_add(replaced) + replaced;
  nonFiniteUnreported_ += replaced;
  if (!nonFiniteGate_.open(clock_.steadyNanos())) return;
  config_->logger().log(AsyncLog::kLevelWarning, kNonFiniteText, nonFiniteUnreported_, total);
  nonFiniteUnreported_ = 0;
}

void EncodePipeline::restartAfterInputReset() {
  // The RDS recovery keeps its state: only a new audio source starts it from zero.
  resetRequested.exchange(true);
}

void EncodePipeline::encodeBlock(FrameSource& source, std::uint32_t count, std::uint32_t rate) {
  InstanceSettings& s = config_->instanceSettings;
  AsyncLog::Logger& log = config_->logger();

  // The block geometry the buffers hold; other values are refused, never written past.
  if (count == 0 || count > kMaxBlockFrames || codecSampleRate_ == 0 || rate < codecSampleRate_) {
    reportRefusal("Block of {} frames at {} Hz cannot be encoded", count, rate);
    return;
  }

  // 1. Read.
  const std::uint32_t got = source.readFrames(blockBuffer_, count, count);
  if (got < count) {
    const std::uint64_t queued = source.framesQueued();
    log.log(AsyncLog::kLevelWarning, "Not enough audio data to send: {} {}", queued, count);
    // The frames read are gone: the decoders must not splice the next block on
    // as if nothing were missing, so it carries a reset state.
    resetRequested.exchange(true);
    return;
  }

  // Every field of a frame may come from outside (a file, a card, a demodulator
  // that went wrong): a value that is not a finite number would reach an integer
  // conversion or stay in the RDS recovery for good. It becomes 0 and is counted.
  replaceNonFinite(count);

  // 2. Peak of the composite.
  float peak = 0.0f;
  for (std::uint32_t i = 0; i < count; ++i) {
    const float a = std::fabs(blockBuffer_[i].mpx);
    if (a > peak) peak = a;
  }

  // 3. GPS stamp.
  float offset = -1.0f;
  std::uint32_t code = 0;
  bool stamped = false;
  if (s.gpsEnabled.load()) {
    if (!gps_.started()) gps_.start();
    if (s.gpsResetRequest.exchange(false)) {
      gps_.resynchronize();
      rates_.restart(static_cast<double>(rate));
    }
    stamped = gps_.stamp(count, rates_.measuredRate(), offset, code);
  } else if (gps_.started()) {
    gps_.stop();
  }

  // 4. Decimate to the codec rate (the demodulator has band-limited the frames).
  const std::uint32_t step = rate / codecSampleRate_;
  const std::uint32_t n = count / step;
  float* left = channels_;
  float* right = channels_ + kMaxChannelSamples;
  float* quad = channels_ + 2 * kMaxChannelSamples;
  for (std::uint32_t i = 0; i < n; ++i) {
    const DemodulatedFrame& f = blockBuffer_[i * step];
    left[i] = f.left;
    right[i] = f.right;
    quad[i] = f.quad;
  }

  // 5. The encoder of the mode, read once for this block.
  const int mode = s.encoderMode.load();
  if (mode < 0 || mode > 3) {
    reportRefusal("Encoder mode {} is not supported: nothing is sent", mode);
    return;
  }
  if (!ensureEncoder(mode)) return;

  // 6. Reset state when due or asked for.
  const std::uint32_t threshold = resetThreshold(rate, s.keyframeInterval.load());
  resetCounter_ += count;
  const bool requested = resetRequested.exchange(false);
  std::uint32_t r = 0;
  if (resetCounter_ > threshold || requested) r = prepareResetPacket(mode);

  // 7. RDS bits, 8. RDS level (the reset state above carries the previous block's).
  rds_.setSampleRate(static_cast<float>(rate));
  const auto c = static_cast<std::uint32_t>(rds_.extractRdsBits(blockBuffer_, count, payload_ + r + kPilotBytes));
  const float rdsLevel = rds_.level();
  inputMeter.exchange(codec::rdsLevelMeter(rdsLevel));
  config_->rdsLevel.store(rdsLevel, std::memory_order_relaxed);

  // 9. Pilot phase of the block's last frame.
  const std::uint16_t pilot = pilotPhaseField(blockBuffer_[count - 1].pilot);
  payload_[r] = static_cast<std::uint8_t>(pilot >> 8);
  payload_[r + 1] = static_cast<std::uint8_t>(pilot & 0xFF);

  // 10. Channel coding (channel 1 on the encoder's worker).
  float energy = 0.0f;
  std::int32_t energyCount = 0;
  const bool thirdZero = encoder_->encodeBlock(channels_, codes_, n, &energy, &energyCount);

  // 11. Entropy coding behind the reset state, pilot phase and RDS field.
  codec::EntropyBlock block;
  block.codes0 = codes_;
  block.codes1 = codes_ + kMaxChannelSamples;
  block.codes2 = codes_ + 2 * kMaxChannelSamples;
  block.n = n;
  block.resetLength = r;
  block.rdsLength = c;
  block.thirdBlockZero = thirdZero;
  block.singleBlock = latchedSingleBlock_;
  block.bitRate = latchedSingleBlock_ ? 2 * latchedBitRate_ : latchedBitRate_;
  block.encoderMode = mode;
  const codec::EntropyResult coded = entropy_.encodeEntropy(block, payload_, symbols_, encoder_->legacyCoder());

  // 12. The data packet; counts and offsets travel in 192 kHz samples.
  codec::DataPacketHeader header;
  header.encoderMode = mode;
  header.sampleCount = static_cast<std::uint32_t>(static_cast<float>(count) * static_cast<float>(stream::kInputRateHz) /
                                                  static_cast<float>(rate));
  header.resetState = r != 0;
  header.deltaPair = coded.deltaPair;
  header.thirdBlockZero = thirdZero;
  header.sourceFlag = fromSoundcard.load();
  header.timeStamped = stamped;
  header.timeOffset = streamOffset(offset, rate);
  header.timeCode = static_cast<int>(code);
  header.peak = peak;
  const std::uint32_t length = writer_.writePacket(payload_, coded.payloadLength(), header);
  // A packet too large to send was not sent: the next one restarts the decoders.
  if (length == 0) resetRequested.exchange(true);

  // 13. Rate control on what was sent, without the reset state.
  const std::uint64_t durationUs = std::uint64_t{n * 1'000'000u / codecSampleRate_};
  const std::int32_t bytes = length == 0 ? 0 : static_cast<std::int32_t>(length - r);
  encoder_->updateRateControl(static_cast<std::int64_t>(durationUs), bytes, n, energy, energyCount);
}
