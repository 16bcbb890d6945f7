#include "audio/tilt.h"

#include <algorithm>

void Tilt::resetFilter() {
  timeConstant = kOffTimeConstant;
  secondTimeConstant = kOffTimeConstant;
  combinedTimeConstant = kOffTimeConstant;
  orderFactor = 1.0f;
  stateCoefficient1 = 1.0;
  inputCoefficient1 = 0.0;
  std::fill(std::begin(sectionState), std::end(sectionState), 0.0);
  singleConstant = true;
}

void Tilt::reset() {
  Audio::reset();
  resetFilter();
}

void Tilt::updateCoefficients() {
  const float a = timeConstant;
  const float b = singleConstant ? timeConstant : secondTimeConstant;
  const float c = std::fabs(a) < kNoFilterLimit ? 1.0f / a : 0.0f;
  const float d = std::fabs(b) < kNoFilterLimit ? 1.0f / b : 0.0f;
  const float e = c > d ? 1.0f / std::max(kMinConstantGap, c - d) : -1.0f / std::max(kMinConstantGap, d - c);
  combinedTimeConstant = std::min(kOffTimeConstant, e);
}

void Tilt::sectionCoefficients(float t, double& k, double& j) const {
  if (std::fabs(t) > kNoFilterLimit) {
    k = 0.0;
    j = 0.0;
    return;
  }
  float v = std::fabs(t);
  if (static_cast<double>(orderFactor) > 0.99) v = 2.0f * v;
  const double a = 1.0 - static_cast<double>(v) / (1.0 / static_cast<double>(sampleRate) + static_cast<double>(v));
  k = 1.0 - static_cast<double>(orderFactor) * a;
  j = t < 0.0f ? -a : a;
}

void Tilt::sanitizeAndUpdate() {
  for (double& v : sectionState) {
    if (!(v > -kStateLimit && v < kStateLimit)) {
      v = 0.0;
    } else if (v < kStateFloor) {
      v = kStateFloor;
    }
  }
  updateCoefficients();
  sectionCoefficients(combinedTimeConstant, stateCoefficient1, inputCoefficient1);
  sectionCoefficients(singleConstant ? timeConstant : secondTimeConstant, stateCoefficient2, inputCoefficient2);
}
