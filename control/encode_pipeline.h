// One block of demodulated frames into one data packet, on the encode thread:
// read, peak, GPS stamp, decimation to the codec rate, the encoder of the
// configured mode, the reset state when due, the RDS field and level, the
// pilot phase, block and entropy coding, the packet and the rate control.
//
// Payload of the data packet as built here (the header is the packet writer's):
//   [reset state, r bytes when present][pilot phase, 2 bytes][RDS field, c bytes]
//   [coded channel pair][coded third block]
// The pipeline holds every piece of per-source encode state: the encoder of
// the current mode, the buffers, the reset bookkeeping, the meters the reset state carries, the
// measured input rate and the GPS stamp synchroniser.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "codec/entropy_stage.h"
#include "codec/legacy_encoder.h"
#include "codec/mode_encoder.h"
#include "codec/packet_writer.h"
#include "codec/quantizer_setup.h"
#include "codec/rds_recovery.h"
#include "codec/reset_state.h"
#include "codec/symbol_coder.h"
#include "codec/vorored.h"
#include "control/demodulated_frame.h"
#include "control/exponential_averager.h"
#include "control/gps_stamp_synchronizer.h"
#include "foundation/stream_constants.h"
#include "foundation/report_gate.h"
#include "platform/clock.h"

class KovalinkInstanceConfig;

// The encoder of mode 0 as the pipeline drives it (reset state, its own coder
// of the entropy stage, block coding and rate control).
using LegacyModeEncoder = codec::LegacyModeEncoder;

// Makes the encoders; tests substitute their own to watch the order of
// making and releasing. An encoder that cannot be made is an empty pointer.
class EncoderFactory {
 public:
  virtual ~EncoderFactory() = default;
  virtual std::shared_ptr<codec::VororedDouble> makeDouble(KovalinkInstanceConfig* config);
  virtual std::shared_ptr<codec::VororedFloat> makeFloat(KovalinkInstanceConfig* config);
  virtual std::shared_ptr<LegacyModeEncoder> makeLegacy(KovalinkInstanceConfig* config);

  static EncoderFactory& standard();
};

// Where the pipeline reads each block from: the audio FIFO.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Copies up to requested frames, consumes at most slide of them, returns the
  // number copied; missing frames have all fields but mpx zeroed.
  virtual std::uint32_t readFrames(DemodulatedFrame* destination, std::uint32_t requested, std::uint32_t slide) = 0;
  // Frames in the FIFO now.
  virtual std::uint64_t framesQueued() const = 0;
};

// The measured input sample rate: two chained reciprocal averages, fed once per
// second of input by the audio callback, read and restarted by the encode thread.
class InputRateAverages {
 public:
  static constexpr std::int32_t kFastWarmUp = 10;

  explicit InputRateAverages(double nominalRate);
  // Audio callback thread: one measurement in frames per second.
  void addMeasurement(double framesPerSecond);
  // The fast average back at the nominal rate, the slow one empty.
  void restart(double nominalRate);
  // The slow average's value: 0 until it has a first measurement.
  double measuredRate() const;
  double fastValue() const;

 private:
  mutable std::mutex mutex_;  // held for a few arithmetic steps by either thread
  ExponentialAverager fast_{0.999, 0.001, true};
  ExponentialAverager slow_{0.9999, 0.0001, true};
};

class EncodePipeline {
 public:
  static constexpr std::uint32_t kMaxBlockFrames = 4096;
  static constexpr std::uint32_t kMaxChannelSamples = stream::kMaxBlockSamples;
  static constexpr std::uint32_t kChannels = 3;
  static constexpr std::uint32_t kPayloadBytes = codec::EntropyStage::kPayloadBytes;
  static constexpr std::uint32_t kPilotBytes = codec::EntropyStage::kPilotBytes;
  static constexpr float kPilotScale = 65536.0f;
  static constexpr long long kEncoderRetryMs = 1000;  // after a failed encoder creation
  static constexpr const char* kNonFiniteText =
      "Input frames carry values that are not finite numbers: {} replaced by 0 ({} in all)";
  static constexpr const char* kNonFiniteTotalText = "Input values that were not finite numbers, replaced by 0: {}";

  EncodePipeline(KovalinkInstanceConfig* config, codec::PacketWriter& writer,
                 EncoderFactory& factory = EncoderFactory::standard(),
                 const platform::Clock& clock = platform::SystemClock::instance());
  ~EncodePipeline();
  EncodePipeline(const EncodePipeline&) = delete;
  EncodePipeline& operator=(const EncodePipeline&) = delete;

  // One block of count frames at the input sample rate `rate`.
  void encodeBlock(FrameSource& source, std::uint32_t count, std::uint32_t rate);

  // The input path was reset (FIFO emptied): the next block carries a reset
  // state; the RDS recovery carries on. Encode thread.
  void restartAfterInputReset();

  // State the other threads of the source write.
  std::atomic<bool> resetRequested{true};  // the next packet carries a reset state
  std::atomic<bool> fromSoundcard{false};  // flag 0x02 of every data packet
  std::atomic<float> pilotMeter{0.0f};     // demodulator thread
  std::atomic<bool> pilotFlag{false};      // demodulator thread: the reset state's 0x80 flag
  std::atomic<float> inputMeter{0.0f};     // the RDS level meter, written here
  InputRateAverages& rateAverages() { return rates_; }
  GpsStampSynchronizer& gpsSynchronizer() { return gps_; }

  // For tests and the teardown.
  std::uint32_t resetCounter() const { return resetCounter_; }
  // The single-block switch in force since the last reset state.
  bool latchedSingleBlock() const { return latchedSingleBlock_; }
  codec::ModeEncoder* encoder() const { return encoder_.get(); }
  const codec::RdsExtractor& rdsExtractor() const { return rds_; }
  // Frame fields that were not finite numbers and became 0, since construction
  // (the total is logged when the pipeline goes). Any thread.
  std::uint64_t nonFiniteValues() const { return nonFiniteValues_.load(); }
  const std::uint8_t* payload() const { return payload_; }
  void releaseEncoders();

  // The pilot phase field of a block whose last frame has phase phi (cycles).
  static std::uint16_t pilotPhaseField(float phi);
  // A stamp offset in input samples as 192 kHz samples for the packet; a
  // boundary before the block start (or no number) counts as its start.
  static float streamOffset(float offsetInputSamples, std::uint32_t rate);
  // Reset-state threshold in input frames: trunc(rate x interval), single precision.
  static std::uint32_t resetThreshold(std::uint32_t rate, float intervalSeconds);

 private:
  bool ensureEncoder(int mode);
  // The first count frames of the block buffer: every field that is not a
  // finite number becomes 0, counted and reported (rate-limited).
  void replaceNonFinite(std::uint32_t count);
  std::uint32_t prepareResetPacket(int mode);
  template <class... A>
  void reportRefusal(const char* format, const A&... args);

  KovalinkInstanceConfig* config_;
  codec::PacketWriter& writer_;
  EncoderFactory& factory_;
  const platform::Clock& clock_;
  const std::uint32_t codecSampleRate_;

  // At most one encoder lives at a time: making one releases the one before.
  std::unique_ptr<codec::ModeEncoder> encoder_;
  std::int64_t retryEncoderAfterNanos_ = 0;

  std::uint32_t resetCounter_ = 0;
  std::int32_t latchedBitRate_ = 0;
  // Channel 0 coded alone at twice the bit rate; taken from the settings at
  // each reset state, which nothing in the program switches on.
  bool latchedSingleBlock_ = false;
  codec::SymbolCoder symbols_;
  codec::EntropyStage entropy_;
  codec::RdsExtractor rds_;
  InputRateAverages rates_;
  GpsStampSynchronizer gps_;
  ReportGate refusalGate_;
  std::atomic<std::uint64_t> nonFiniteValues_{0};
  std::uint64_t nonFiniteUnreported_ = 0;  // encode thread
  ReportGate nonFiniteGate_;

  alignas(64) DemodulatedFrame blockBuffer_[kMaxBlockFrames];
  alignas(64) float channels_[kChannels * kMaxChannelSamples];
  alignas(64) std::int32_t codes_[kChannels * kMaxChannelSamples];
  alignas(64) std::uint8_t payload_[kPayloadBytes];
};
