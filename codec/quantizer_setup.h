// Everything the current codec generations derive from the bit rate and the
// coding options at every reset state: the rate-control settings, the channel
// quantiser levels, the step bounds, the code width and the entropy coders'
// parameters. Decoders derive the same from the reset state's bytes.
#pragma once
#include <cstdint>

#include "codec/quantizer.h"
#include "codec/rate_control.h"

namespace codec {

constexpr std::uint32_t kDoubleRateLowKbps = 320;
constexpr std::uint32_t kDoubleRateHighKbps = 576;
constexpr std::int32_t kDoubleAlternativeRateKbps = 320;
constexpr std::uint32_t kSingleRateHighKbps = 1000;
constexpr std::uint32_t kSingleRateLowKbps = 320;
constexpr std::uint32_t kSingleRateLowPlusKbps = 160;
constexpr float kNoiseStepUnit = 0x1p-15f;  // minimum step per noise-level unit

// Double-precision generation: rate limited to 320..576, levels and minimum
// steps of both channel quantisers. Returns the code width.
int setupDoubleQuantizers(RateControlState<double>& state, QuantizerDouble& channel0, QuantizerDouble& channel1,
                          std::uint32_t bitRate);

// Lower bound of qS of the single-precision generation for a rate already
// limited to its range.
float qsLowerBound(std::uint32_t rate, bool variableBitRate);

// Single-precision generation: settings, levels, qS bounds (qS raised to the
// bound) and minimum steps. maximum is the variable-bit-rate maximum, or the
// bit rate when that is "Follow main". Returns the code width.
int setupSingleQuantizers(RateControlState<float>& state, QuantizerFloat& channel0, QuantizerFloat& channel1,
                          std::uint32_t bitRate, bool plus, bool variableBitRate, std::int32_t noiseLevel,
                          std::uint32_t maximum);

// Parameters of both entropy coders, set after every quantiser set-up.
struct EntropyParameters {
  std::int32_t escapeWidth;  // raw magnitude bits after an escape code (the code width)
  std::int32_t legacyRange;  // M: the largest magnitude with a legacy code of its own
};

EntropyParameters entropyParameters(std::int32_t bitRate, std::int32_t codeWidth);

}  // namespace codec
