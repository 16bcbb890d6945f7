// Rate control of the current codec generations: after every data packet the
// quality scale factors qS of channels 0 and 1 follow the bit budget. Decoders
// repeat this from the packet lengths, so every step is exact.
#pragma once
#include <cstdint>
#include <cstring>

#include "codec/channel_predictor.h"

namespace codec {

constexpr int kCodedSignals = 3;  // channel 0, channel 1, third block
constexpr int kThirdBlock = 2;
constexpr std::int32_t kReservoirFloorBits = -(1 << 30);  // keeps every sum within 32 bits
constexpr float kSilenceLevel = 0.0001f;
constexpr int kGradedPolicyMode = 2;  // encoder mode from which debt is weighed in slices

// Per coded signal: running mean square of the dequantised residual, quality
// scale factor and quantiser level.
template <class T>
struct BlockRecord {
  T rR;
  T qS;
  std::int32_t level;
};

// What the block coding, the reset state and the rate control share.
template <class T>
struct RateControlState {
  BlockRecord<T> blocks[kCodedSignals];
  PredictorHistory<T> histories[kCodedSignals];
  std::uint8_t plus;
  std::uint8_t variableBitRate;
  std::int32_t noiseLevel;
  std::int32_t alternativeRate;  // kbit/s
  std::int32_t encoderMode;      // latched at every reset state
  std::int32_t rate;             // kbit/s
  std::int32_t reservoir;        // bits

  // Construction values; the first reset state sets the real ones.
  void initialise() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    noiseLevel = 1;
    alternativeRate = -1;
    encoderMode = -1;
  }
  std::int32_t rateInForce() const { return variableBitRate ? alternativeRate : rate; }
};

// Bounds of qS per channel: the minimum step (which also decides whether a
// silent block may move qS) and the floor of qS (the minimum step in the
// double-precision codec, the bit-rate bound in the single-precision one).
template <class T>
struct RateControlBounds {
  T minStep[2];
  T qsFloor[2];
};

// x86 semantics of the power of two 2^ip that a large overshoot can ask for:
// the shift count is taken modulo 32, the result converted as unsigned.
template <class T>
T shiftedPowerOfTwo(std::int32_t ip) {
  const std::int64_t wide = ip;
  if (wide >= 0) return static_cast<T>(std::uint32_t{1} << (static_cast<std::uint32_t>(wide) & 31u));
  const std::uint32_t count = static_cast<std::uint32_t>(-wide) & 31u;
  return T(1) / static_cast<T>(std::uint32_t{1} << count);
}

// 2^m from the integer part by shifting and the fraction by interpolating the
// power table; the precision rules of each codec are in the definition.
float powerOfTwo(float m);
double powerOfTwo(double m);

// The rate-control step once per packet: durationUs of the block, the packet's
// bytes without its reset state, 2n samples, the block energy and its count.
template <class T>
void updateRateControl(RateControlState<T>& state, const RateControlBounds<T>& bounds, std::int64_t durationUs,
                       std::int32_t bytes, std::uint32_t samples, float energy, std::int32_t count);

extern template void updateRateControl<double>(RateControlState<double>&, const RateControlBounds<double>&,
                                               std::int64_t, std::int32_t, std::uint32_t, float, std::int32_t);
extern template void updateRateControl<float>(RateControlState<float>&, const RateControlBounds<float>&, std::int64_t,
                                              std::int32_t, std::uint32_t, float, std::int32_t);

}  // namespace codec
