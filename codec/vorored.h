// The encoders of the current codec generations: Vorored<double, 0> (encoder
// modes 1 and 2) and Vorored<float, 4> (mode 3). Per block, the encode thread
// codes channel 0 and channel 1 (the two share no state), either one after the
// other or with channel 1 on the encoder's own worker thread meanwhile; then
// it codes the third block, whose step follows the two channels' steps. Codes
// go to the entropy stage; what a decoder rebuilds (predictions, steps, rR) is
// computed here in the same precision and order, whichever thread codes it.
#pragma once
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "codec/codec_state.h"
#include "codec/rate_control.h"
#include "foundation/counting_semaphore.h"
#include "foundation/stream_constants.h"
#include "platform/aligned.h"

namespace codec {

using stream::kMaxBlockSamples;                  // per signal and block
constexpr std::size_t kChannelRecordBytes = 18;  // one channel's part of a reset state
constexpr std::size_t kResetHistoryBytes = 16;
constexpr std::size_t kSingleHistoryBytes = 12;         // mode 3 sends 12; bytes 12-15 are zero filler
constexpr float kNonFiniteReportSeconds = 10.0f;        // at most one report of bad input per period
constexpr std::int32_t kCodecRateHz = 38400;            // the coded signals' sample rate
constexpr std::int32_t kMinInputRateHz = kCodecRateHz;  // below it a block has no codec samples

// The scaled residual rounded half away from zero. A quotient without a
// 32-bit value saturates (NaN gives 0); the quantiser then yields its largest code.
template <class T>
std::int32_t roundScaledResidual(T quotient) {
  const T r = std::round(quotient);
  if (std::isnan(r)) return 0;
  if (r >= static_cast<T>(2147483647.0)) return INT32_MAX;
  if (r <= static_cast<T>(-2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

// Per sample, for tests and decoders that compare: the reconstructed value of
// each coded signal (channel 0, channel 1, third block).
template <class T>
struct ReconstructionTap {
  T samples[kCodedSignals][kMaxBlockSamples];
};

// How the two channels of a block are coded. kSerial, one after the other on
// the encode thread, is what the encoder uses. Channel 1 on a worker meanwhile
// (kParallel) wakes a second thread every block and, measured on one, two and
// fifteen cores, buys nothing: a block takes 0.25 ms (mode 3) to 0.45 ms
// (modes 1 and 2) of the 10.6 ms period either way at the median, the hand-off
// costs up to a fifth more CPU time, and with other load on the cores a block
// waits milliseconds for the worker's turn. Kept for the benchmark that
// compares the two on a machine (BM_EncodeChannels), and for tests.
enum class ChannelCoding { kSerial, kParallel };

template <class T, int N>
class Vorored : public Codec<T, N>, public platform::AlignedNew<Vorored<T, N>> {
 public:
  using Sample = T;

  // Builds the encoder, with its worker thread when the channels are coded in
  // parallel (priority and affinity from the instance settings). An encoder
  // that cannot be built (memory, thread, or an input sample rate below
  // 38,400 Hz) is reported at level 5 and on the message board; the result is
  // then empty.
  static std::shared_ptr<Vorored> create(KovalinkInstanceConfig* config,
                                         ChannelCoding coding = ChannelCoding::kSerial);

  explicit Vorored(KovalinkInstanceConfig* config, ChannelCoding coding = ChannelCoding::kSerial);
  ~Vorored() override;

  // True when the quantisers exist and, when the channels are coded in
  // parallel, the worker runs.
  bool valid() const { return this->quantizersValid() && (coding_ == ChannelCoding::kSerial || worker_.joinable()); }
  // kSerial or kParallel: the coding this encoder uses.
  ChannelCoding channelCoding() const { return coding_; }

  // Codes one block: samples holds left, right and quad at offsets 0, 4096
  // and 8192 (left is filtered in place), codes receives the three code
  // blocks at the same offsets. Returns 1 when every third-block code is 0.
  // energy = S0 + S1 and count = 2n, except when the encoder stops meanwhile.
  std::int32_t encodeBlock(float* samples, std::int32_t* codes, std::uint32_t n, float* energy, std::int32_t* count);

  // Writes the two channel records of a reset state (18 bytes each) and
  // continues from the values they carry; clears the rest of the prediction
  // state and the bit reservoir.
  void resetState(std::uint8_t* records);

  // Quantiser set-up at a reset state; returns the code width.
  int setupQuantizers(std::uint32_t bitRate, bool plus, bool variableBitRate, std::int32_t noiseLevel,
                      std::uint32_t maximum, RateControlState<T>& state);

  // Rate control after the block's packet (bytes without the reset state).
  void updateRateControl(std::int64_t durationUs, std::int32_t bytes, std::uint32_t samples, float energy,
                         std::int32_t count, RateControlState<T>& state);

  RateControlState<T>& rateControlState() { return state_; }
  const RateControlState<T>& rateControlState() const { return state_; }

  // Non-finite input samples replaced by 0 since construction.
  std::uint64_t nonFiniteSamples() const {
    return nonFinite_[0].load(std::memory_order_relaxed) + nonFinite_[1].load(std::memory_order_relaxed);
  }

  // Optional per-sample copy of the reconstructed values; null to stop.
  void setReconstructionTap(ReconstructionTap<T>* tap) { tap_ = tap; }

 private:
  void runWorker();
  // Channel 1 of the block whose samples are in channelOneSamples_ (already
  // sanitised): filtered, then coded; its energy into channelOneEnergy_.
  void codeChannelOne();
  // One channel: filtered input x[0..n-1] into codes and step widths.
  void codeChannel(int channel, const float* x, std::uint32_t n, std::int32_t* codes, T* widths, float& energy);
  void codeThirdBlock(const float* quad, std::int32_t* codes, std::uint32_t n, std::int32_t& allZero);
  void reportNonFinite();

  RateControlState<T> state_;
  ChannelCoding coding_;
  CountingSemaphore request_;
  CountingSemaphore done_;
  std::atomic<bool> running_{true};
  alignas(64) float channelOneSamples_[kMaxBlockSamples];
  alignas(64) std::int32_t channelCodes_[2][kMaxBlockSamples];
  std::uint32_t channelOneCount_ = 0;
  float channelOneEnergy_ = 0.0f;
  alignas(64) T stepWidths_[2][kMaxBlockSamples];
  std::atomic<std::uint64_t> nonFinite_[2] = {0, 0};
  std::uint64_t nonFiniteReported_ = 0;
  std::int64_t nonFiniteReportNanos_ = 0;
  ReconstructionTap<T>* tap_ = nullptr;
  std::thread worker_;
};

using VororedDouble = Vorored<double, 0>;
using VororedFloat = Vorored<float, 4>;

extern template class Vorored<double, 0>;
extern template class Vorored<float, 4>;

}  // namespace codec
