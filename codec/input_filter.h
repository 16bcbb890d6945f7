// Adaptive one-pole smoother applied to channels 0 and 1 before they are
// coded: transparent while the high band (above 7 kHz at 38.4 kHz) is small
// against the mid band (0.4-3 kHz), smoothing harder the more it dominates.
#pragma once
#include <cstdint>

namespace codec {

// Ratio gain: one unit in the last place below the float nearest 20/11.
inline constexpr float kFilterRatioGain = 1.8181817531585693f;
// Envelope gain: 1 - 0.99 formed in single precision.
inline constexpr float kFilterEnvelopeGain = 0.009999990463256836f;
inline constexpr float kFilterEnvelopeDecay = 0.99f;

// Per channel; zero when built and never reset while the encoder lives.
struct InputFilter {
  float smoother = 0.0f;                            // s: the last output sample
  float highEnvelope = 0.0f;                        // e_h
  float midEnvelope = 0.0f;                         // e_m
  double highPassInput = 0.0;                       // x'[n-1]
  double highPassOutput = 0.0;                      // v[n-1]
  double bandPassInput[4] = {0.0, 0.0, 0.0, 0.0};   // x''[n-1] .. x''[n-4]
  double bandPassOutput[4] = {0.0, 0.0, 0.0, 0.0};  // y[n-1] .. y[n-4]
};

// Replaces samples[0..count-1] by the filter output. The stored state is
// sanitised first, so a state that blew up does not persist.
void filterInput(InputFilter& filter, float* samples, std::uint32_t count);

}  // namespace codec
