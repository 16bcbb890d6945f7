#include "audio/demodulator_windows.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kHalfStepAngle = 0.0015339808f;  // pi / 2,048 in single precision
constexpr float kCrossfadeExponent = 1.71f;
constexpr float kCrossfadeFloor = 1e-13f;
constexpr float kCrossfadeDivisor = 0.61132103f;  // p(511) + p(512): the two halves meet without a step

// Power-law flank value at half-integer step j.
float flank(std::uint32_t j) {
  const float x = static_cast<float>(2 * j + 1) * kHalfStepAngle;
  const float y = 0.5f - 0.5f * static_cast<float>(std::cos(static_cast<double>(x)));
  const float p = std::pow(y, kCrossfadeExponent);
  return (p > kCrossfadeFloor ? p : kCrossfadeFloor) / kCrossfadeDivisor;
}

}  // namespace

void DemodulatorWindows::buildCrossfade(float* s) {
  for (std::uint32_t i = 0; i < kBlockSamples; ++i) s[i] = 1.0f;
  for (std::uint32_t k = 0; k < 512; ++k) {
    s[k] = flank(k);
    s[3584 + k] = flank(1536 + k);
  }
  for (std::uint32_t k = 0; k < 512; ++k) {
    s[512 + k] = 1.0f - s[3584 + k];
    s[3072 + k] = 1.0f - s[k];
  }
}

DemodulatorWindows::DemodulatorWindows() {
  for (std::uint32_t i = 0; i < kBlockSamples; ++i) analysis[i] = 1.0f;
  for (std::uint32_t i = 0; i < kOverlapSamples; ++i) {
    const double t = 0.5 * (1.0 - std::cos((i + 0.5) * (kPi / kOverlapSamples)));
    analysis[i] = static_cast<float>(t);
    analysis[kBlockSamples - 1 - i] = static_cast<float>(t);
  }
  float crossfade[kBlockSamples];
  buildCrossfade(crossfade);
  for (std::uint32_t i = 0; i < kBlockSamples; ++i) synthesis[i] = crossfade[i] / analysis[i];
}

void DemodulatorWindows::applyEdges(float* block, const float* window) {
  for (std::uint32_t i = 0; i < kOverlapSamples; ++i) block[i] = block[i] * window[i];
  for (std::uint32_t i = kHopSamples; i < kBlockSamples; ++i) block[i] = block[i] * window[i];
}
