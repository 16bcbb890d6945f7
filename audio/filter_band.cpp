#include "audio/filter_band.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t kNyquistBin = 2048;
constexpr float kBinWidthPerHz = 0x1p-12f;  // one bin of a 4,096-point transform, per hertz of rate
constexpr float kMinSkirtFactor = 0.25f;

// Float quotient to a bin number; anything outside the unsigned 32-bit range,
// not-a-number included, counts as bin 0.
std::uint32_t toBin(float q) {
  if (!(q >= 0.0f) || q >= 4294967296.0f) return 0;
  return static_cast<std::uint32_t>(q);
}

float binWidthOf(std::uint32_t rate) { return static_cast<float>(rate) * kBinWidthPerHz; }

std::uint32_t lowBin(std::int32_t lowHz, float binWidth) {
  return toBin(std::floor(static_cast<float>(lowHz) / binWidth));
}

}  // namespace

FilterBand::FilterBand(std::int32_t low, std::int32_t high, std::int32_t transition)
    : lowHz(low), highHz(high), transitionHz(transition) {
  std::fill_n(response, kBandResponseFloats, 0.0f);
}

bool FilterBand::accepts(std::uint32_t rate) const {
  return rate > 0 && lowBin(lowHz, binWidthOf(rate)) <= kNyquistBin;
}

void FilterBand::build(std::uint32_t rate) {
  if (builtRate == rate) return;
  builtRate = rate;
  std::fill_n(response, kBandSpectrumFloats + 1, 1.0f);

  const float binWidth = binWidthOf(rate);
  const std::uint32_t lo = lowBin(lowHz, binWidth);
  const std::uint32_t hi = toBin(std::ceil(static_cast<float>(highHz) / binWidth));
  lowEdgeEnd = (2 * lo + 7) & ~7u;
  highEdgeStart = (2 * hi + 2) & ~7u;

  // Gain step per bin: (1 - binWidth / transition)^2.5, at least 0.25.
  const float widest = static_cast<float>(transitionHz) > binWidth ? static_cast<float>(transitionHz) : binWidth;
  const float span = widest / binWidth;
  const float e = 1.0f - 1.0f / span;
  const double ed = e;
  const float power = static_cast<float>(std::sqrt(ed) * ed * ed);
  skirtFactor = kMinSkirtFactor > power ? kMinSkirtFactor : power;

  std::uint32_t firstBelowFloor = kBandSpectrumFloats;
  if (2 * hi <= kBandSpectrumFloats) {
    float v = 1.0f;
    for (std::uint32_t k = hi; k <= kNyquistBin; ++k) {
      response[2 * k] = v;
      response[2 * k + 1] = v;
      if (v < kSkirtFloor) {
        v = 0.0f;
        firstBelowFloor = std::min(firstBelowFloor, 2 * k);
      }
      v = v * skirtFactor;
    }
  }
  zeroFrom = (firstBelowFloor + 7) & ~7u;

  if (lo >= 2) {
    float v = 1.0f;
    for (std::uint32_t k = lo + 1; k-- > 0;) {
      response[2 * k] = v;
      response[2 * k + 1] = v;
      if (v < kSkirtFloor) v = 0.0f;
      v = v * skirtFactor;
    }
    response[0] = v;  // the DC float takes the step beyond bin 0
  }
}

void FilterBand::apply(float* s) const {
  for (std::uint32_t i = 0; i <= lowEdgeEnd; ++i) s[i] = s[i] * response[i];
  if (highEdgeStart <= zeroFrom) {
    for (std::uint32_t i = highEdgeStart; i <= zeroFrom; ++i) s[i] = s[i] * response[i];
  }
  if (zeroFrom <= kBandSpectrumFloats) std::fill(s + zeroFrom, s + kBandSpectrumFloats + 1, 0.0f);
}
