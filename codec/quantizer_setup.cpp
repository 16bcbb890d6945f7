#include "codec/quantizer_setup.h"

#include <algorithm>

namespace codec {
namespace {

constexpr double kMinStep = 0x1p-15;

template <class T>
int applyLevels(RateControlState<T>& state, Quantizer<T, 1>* quantizers[2], std::uint32_t rate) {
  const int level = quantizerLevelForRate(rate);
  for (int ch = 0; ch < 2; ++ch) state.blocks[ch].level = level;
  return quantizers[0]->levels[level].codeBits;
}

}  // namespace

int setupDoubleQuantizers(RateControlState<double>& state, QuantizerDouble& channel0, QuantizerDouble& channel1,
                          std::uint32_t bitRate) {
  const std::uint32_t rate = std::clamp(bitRate, kDoubleRateLowKbps, kDoubleRateHighKbps);
  state.rate = static_cast<std::int32_t>(rate);
  state.alternativeRate = kDoubleAlternativeRateKbps;
  state.noiseLevel = 1;
  state.plus = 0;
  state.variableBitRate = 0;
  QuantizerDouble* q[2] = {&channel0, &channel1};
  for (QuantizerDouble* each : q) each->minStep = kMinStep;
  return applyLevels(state, q, rate);
}

float qsLowerBound(std::uint32_t rate, bool variableBitRate) {
  const float r = static_cast<float>(rate);
  const float x = ((1000.0f * r) / 38400.0f) * 0.5f - 0.35f;
  float m = 4.0f / powerOfTwo(x);

  const std::int32_t ri = static_cast<std::int32_t>(rate);
  const float a1 = (static_cast<float>(ri - 320) * 0.2f) / 480.0f;
  const float a2 = (static_cast<float>(ri - 576) * 0.25f) / 224.0f;
  const float a3 = (static_cast<float>(ri - 688) * 0.3f) / 112.0f;
  const float s = ((std::max(0.0f, a1) + 1.0f) + std::max(0.0f, a2)) + std::max(0.0f, a3);
  m = m * s;

  if (rate < 320) {
    const float a = static_cast<float>(rate * rate * rate) * -3.25849e-06f;
    const double b = static_cast<double>(static_cast<float>(rate * rate)) * 0.00291719;
    const float c3 = r * 0.872836f;
    const double sum = (((static_cast<double>(a) + b) - static_cast<double>(c3)) + static_cast<double>(90.353f)) -
                       static_cast<double>(1.0162706f);
    float c = static_cast<float>(1.0 + sum / 100.0);
    if (variableBitRate) c = c + (static_cast<float>(std::max(ri - 77, 0)) * 0.065f) / 211.0f;
    m = m * c;
  }
  return m;
}

int setupSingleQuantizers(RateControlState<float>& state, QuantizerFloat& channel0, QuantizerFloat& channel1,
                          std::uint32_t bitRate, bool plus, bool variableBitRate, std::int32_t noiseLevel,
                          std::uint32_t maximum) {
  state.plus = plus ? 1 : 0;
  state.variableBitRate = variableBitRate ? 1 : 0;
  const std::uint32_t lower = plus ? kSingleRateLowPlusKbps : kSingleRateLowKbps;
  std::uint32_t rate = std::min(bitRate, kSingleRateHighKbps);
  if (rate <= lower) rate = lower;
  std::uint32_t alternative = std::min(maximum, kSingleRateHighKbps);
  if (alternative < lower) alternative = lower;
  state.noiseLevel = noiseLevel;
  state.rate = static_cast<std::int32_t>(rate);
  state.alternativeRate = static_cast<std::int32_t>(alternative);

  const float scaledNoise = static_cast<float>(noiseLevel) * kNoiseStepUnit;
  const float bound = qsLowerBound(rate, variableBitRate);
  QuantizerFloat* q[2] = {&channel0, &channel1};
  for (int ch = 0; ch < 2; ++ch) {
    q[ch]->minScale = bound;
    state.blocks[ch].qS = std::max(state.blocks[ch].qS, bound);
    q[ch]->minStep = variableBitRate ? scaledNoise : static_cast<float>(kMinStep);
  }
  return applyLevels(state, q, rate);
}

EntropyParameters entropyParameters(std::int32_t bitRate, std::int32_t codeWidth) {
  const float exponent = static_cast<float>(bitRate - 64) * 0.015625f + 0.5f;
  const int k = std::clamp(static_cast<int>(std::clamp(exponent, 0.0f, 30.0f)), 0, 30);
  return EntropyParameters{codeWidth, std::int32_t{1} << k};
}

}  // namespace codec
