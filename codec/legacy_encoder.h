// The encoder of encoder mode 0, the oldest stream format, for decoders in the
// field that speak nothing else. Channel 0, channel 1 and the third block are
// coded sample by sample on the encode thread as quantised prediction
// residuals: the predictor is rebuilt before every sample from the last 16
// (third block: 6) reconstructed values, the channel step follows the running
// residual energy rR, the quality scale qS and a divisor from the bit rate,
// and the third block's step follows the two channel steps. The encoder also
// serialises its state into reset states, keeps the legacy rate control and
// carries the legacy entropy coder for the entropy stage.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/channel_predictor.h"
#include "codec/entropy_stage.h"
#include "codec/legacy_entropy_coder.h"
#include "codec/legacy_predictor.h"
#include "codec/legacy_quantizer.h"
#include "codec/quantizer_setup.h"
#include "codec/reset_state.h"
#include "codec/vorored.h"
#include "platform/aligned.h"

class KovalinkInstanceConfig;

namespace codec {

constexpr std::uint32_t kLegacyChannelRing = 16;
constexpr std::uint32_t kLegacyThirdRing = 6;
constexpr std::uint32_t kLegacyStepHistory = 4128;
constexpr double kLegacyThirdDivisor = 1.414199948310852;  // 1.4142 as a float
constexpr double kLegacyThirdFloor = 0.02;
// Every bit rate up to this one gets non-empty blocks: from 544 kbit/s the
// value range M reaches 256 and the code no longer fits the coder's list
// (and from 672 kbit/s the level tables would pass 4,096 entries).
constexpr std::int32_t kLegacyMaxBitRateKbps = 543;
constexpr std::int32_t kLegacyMinBitRateKbps = 1;

// True for the bit rates the legacy stream format can carry.
inline bool legacyBitRateServed(std::int32_t kbps) {
  return kbps >= kLegacyMinBitRateKbps && kbps <= kLegacyMaxBitRateKbps;
}

// Reset-state byte forms of the legacy generation and the values both sides
// continue with (double precision, multiplications in the order shown).
constexpr double kLegacyByteUnit = 0.00392156862745098;  // the double nearest 1/255
constexpr double kLegacyRrScale = 0.05;                  // the rR byte covers 0..0.05
constexpr double kLegacyQsRootScale = 0.125;             // the qS byte covers 0..64

inline std::uint8_t legacyHistoryByte(double v) {
  const double limited = v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v);
  return truncatedByte(128.0 * limited + 128.0);
}
inline double legacyHistoryValue(std::uint8_t b) { return static_cast<double>(static_cast<int>(b) - 128) * 0x1p-7; }
inline std::uint8_t legacyRrByte(double rR) { return truncatedByte(255.0 * std::min(20.0 * rR, 1.0)); }
inline double legacyRrValue(std::uint8_t b) { return (static_cast<double>(b) * kLegacyByteUnit) * kLegacyRrScale; }
inline std::uint8_t legacyQsByte(double qS) {
  return truncatedByte(255.0 * std::min(kLegacyQsRootScale * std::sqrt(qS), 1.0));
}
inline double legacyQsValue(std::uint8_t b) {
  const double x = (static_cast<double>(b) * 8.0) * kLegacyByteUnit;
  return x * x;
}

// Per coded signal; the third block uses only its level count.
struct LegacyChannelState {
  double rR = 0.0;
  double qS = 0.0;
  std::int32_t levelCount = 0;
};

// The channel step: max(minimum step, qS sqrt(rR) / divisor).
inline double legacyChannelStep(double minStep, double qS, double rR, double divisor) {
  const double step = (qS * std::sqrt(rR)) / divisor;
  return step > minStep ? step : minStep;
}
// The third block's step from the two channel steps of the same sample.
inline double legacyThirdStep(double step0, double step1) {
  const double step = (step0 > step1 ? step0 : step1) / kLegacyThirdDivisor;
  return step > kLegacyThirdFloor ? step : kLegacyThirdFloor;
}

// Legacy rate control after a packet: rate in kbit/s, bytes without the reset
// state, the block energy and its count. Moves the reservoir (a debt is
// positive, the credit limited to 10 rate bits) and qS of channels 0 and 1.
void updateLegacyRateControl(std::uint32_t rateKbps, std::int32_t& reservoir, LegacyChannelState* channels,
                             std::int64_t durationUs, std::int32_t bytes, float energy, std::int32_t count);

// The encoder of mode 0 as the encode pipeline drives it: the reset state,
// the coder of the entropy stage, block coding and rate control.
class LegacyModeEncoder : public LegacyResetTarget, public LegacyBlockCoder {
 public:
  // Codes one block (samples and codes as for the current generations);
  // returns true when every third-block code is 0.
  virtual bool encodeBlock(float* samples, std::int32_t* codes, std::uint32_t n, float* energy,
                           std::int32_t* count) = 0;
  virtual void updateRateControl(std::int64_t durationUs, std::int32_t bytes, float energy, std::int32_t count) = 0;
  // The escape width and legacy range the last reset state set up.
  virtual void setEntropyParameters(const EntropyParameters& parameters) = 0;
};

class LegacyEncoder final : public LegacyModeEncoder, public platform::AlignedNew<LegacyEncoder> {
 public:
  // Builds an encoder in 64-byte aligned memory. One that cannot be built is
  // reported at level 5 and on the message board; the result is then empty.
  static std::shared_ptr<LegacyEncoder> create(KovalinkInstanceConfig* config);

  explicit LegacyEncoder(KovalinkInstanceConfig* config);

  // Writes the two 18-byte channel records of a reset state, continues from
  // the values they carry, clears the third block's history and the
  // reservoir, and builds the level tables of bitRate. Returns the code width.
  int resetState(std::uint8_t* records, std::int32_t bitRate) override;

  // samples: channel 0, channel 1 and the third block at 0, 4096 and 8192
  // (read only); codes receives the three code blocks at the same offsets.
  // energy: the single-precision sum of the squared reconstructed samples of
  // both channels; count: 2n.
  bool encodeBlock(float* samples, std::int32_t* codes, std::uint32_t n, float* energy, std::int32_t* count) override;
  void updateRateControl(std::int64_t durationUs, std::int32_t bytes, float energy, std::int32_t count) override;

  void setEntropyParameters(const EntropyParameters& parameters) override { coder_.setParameters(parameters); }
  int escapeWidth() const override { return coder_.escapeWidth(); }
  std::uint32_t writeLegacyBlock(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                 std::uint32_t capacity) override {
    return coder_.writeLegacyBlock(values, count, out, capacity);
  }
  std::uint32_t writeLegacyThirdBlock(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                      std::uint32_t capacity) override {
    return coder_.writeLegacyThirdBlock(values, count, out, capacity);
  }

  // State, for the tests and the benchmark.
  LegacyChannelState& channel(int c) { return channels_[c]; }
  const LegacyChannelState& channel(int c) const { return channels_[c]; }
  const PredictorHistory<double>& history(int c) const { return histories_[c]; }
  const LegacyQuantizer<1>& quantizer(int c) const { return quantizers_[c]; }
  std::uint32_t bitRate() const { return bitRate_; }
  std::int32_t reservoir() const { return reservoir_; }
  const LegacyEntropyCoder& coder() const { return coder_; }

  // Non-finite input samples replaced by 0 since construction.
  std::uint64_t nonFiniteSamples() const { return nonFinite_; }

  // Optional per-sample copy of the reconstructed values; null to stop.
  void setReconstructionTap(ReconstructionTap<double>* tap) { tap_ = tap; }

 private:
  double input(float x);
  void codeChannel(int c, const float* x, std::uint32_t n, std::int32_t* codes, double divisor, float& energy);
  bool codeThirdBlock(const float* x, std::uint32_t n, std::int32_t* codes);
  void reportNonFinite();

  KovalinkInstanceConfig* config_;
  LegacyChannelState channels_[kCodedSignals];
  PredictorHistory<double> histories_[kCodedSignals];
  std::uint32_t bitRate_ = 0;
  std::int32_t reservoir_ = 0;
  alignas(64) double steps_[2][kLegacyStepHistory];
  LegacyPredictor<16> predictors_[2];
  LegacyPredictor<6> thirdPredictor_;
  LegacyQuantizer<1> quantizers_[kCodedSignals];
  LegacyEntropyCoder coder_;
  std::uint64_t nonFinite_ = 0;
  std::uint64_t nonFiniteReported_ = 0;
  std::int64_t nonFiniteReportNanos_ = 0;
  ReconstructionTap<double>* tap_ = nullptr;
};

}  // namespace codec
