// One frequency-domain band of the demodulator: a real gain for every float of
// the packed half spectrum of a 4,096-sample block, and three float indices that
// let the filter touch only the two skirts and clear the stop band.
#pragma once
#include <cstdint>

constexpr std::uint32_t kBandSpectrumFloats = 4096;  // float index of the Nyquist bin's real part
constexpr std::uint32_t kBandResponseFloats = 4128;  // room for the packed half spectrum (4,098) and slack
constexpr float kSkirtFloor = 0x1p-19f;              // skirt gains below this end the skirt

struct FilterBand {
  FilterBand(std::int32_t lowHz, std::int32_t highHz, std::int32_t transitionHz);

  // The lowest bin of the band must lie at or below the Nyquist bin; a rate that
  // puts it higher (or a rate of 0) cannot be built.
  bool accepts(std::uint32_t rate) const;

  // Rebuilds response and indices for `rate` unless they were built for it already.
  // The caller checks accepts(rate) first.
  void build(std::uint32_t rate);

  // Multiplies the skirts of a packed half spectrum by the response and clears
  // floats zeroFrom..4,096; the pass band and float 4,097 are left as they are.
  void apply(float* spectrum) const;

  const std::int32_t lowHz;
  const std::int32_t highHz;
  const std::int32_t transitionHz;
  std::uint32_t builtRate = 0;  // 0: never built
  alignas(64) float response[kBandResponseFloats];
  std::uint32_t lowEdgeEnd = 0;     // last float of the lower multiplied range (from 0)
  std::uint32_t highEdgeStart = 0;  // first float of the upper multiplied range
  std::uint32_t zeroFrom = 0;       // last float of the upper range, first of the cleared range
  float skirtFactor = 0.0f;         // gain step per bin on either skirt, for inspection
};
