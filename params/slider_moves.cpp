// Slider moves from the browser: a drag or click to a position, or a number of
// steps, taken on the slider's integer grid and snapped to the step of the
// chosen mode. Arithmetic is single precision, as the browser's numbers are.
#include <cmath>
#include <cstdlib>

#include "params/param_interfaces.h"

namespace {

// Further than any grid reaches; the result is clamped to the track anyway,
// so a far distance only needs to stay far, and fit an integer.
constexpr float kFarGridUnits = 1.0e9f;

// Grid index t snapped to the nearest multiple of s (s >= 1); a tie goes away
// from zero.
long long snapToStep(long long t, long long s) {
  if (s <= 1) return t;
  const long long magnitude = std::llabs(t);
  const long long r = magnitude % s;
  if (r == 0) return t;
  const long long snapped = (s - r > r) ? magnitude - r : magnitude + (s - r);
  return t < 0 ? -snapped : snapped;
}

// Halves round away from zero, so a move back by one unit is as long as a
// move forward by one.
long long roundedGridUnits(float d) {
  if (d > kFarGridUnits) d = kFarGridUnits;
  if (d < -kFarGridUnits) d = -kFarGridUnits;
  return static_cast<long long>(std::round(d));
}

}  // namespace

void ParamSlider::updateStepGrid() {
  const float g = span();
  if (g == cachedSpan) return;  // NaN never equals: read again
  cachedSpan = g;
  stepSizes(&step, &dragStep, &coarseStep);
  if (step < 1) step = 1;
  if (dragStep < 1) dragStep = 1;
  if (coarseStep < 1) coarseStep = 1;
}

namespace {

// The common end of both moves: from the current grid index, by distance d,
// snapped to s; sets the position only when the index changes.
void moveOnGrid(ParamSlider& slider, float grid, float d, int s) {
  // A position or distance that is not a number leaves the slider alone.
  if (!std::isfinite(d) || !std::isfinite(grid) || grid <= 0.0f) return;
  const float here = slider.position() * grid + 0.5f;
  if (!std::isfinite(here)) return;
  const long long i = static_cast<long long>(here);
  const long long t = snapToStep(i + roundedGridUnits(d), s);
  if (t == i) return;
  float q = static_cast<float>(t) / grid;
  if (q < 0.0f) q = 0.0f;
  if (q > 1.0f) q = 1.0f;
  slider.setPosition(q);
}

}  // namespace

void ParamSlider::moveToPosition(float p, int mode) {
  updateStepGrid();
  const float g = cachedSpan;
  if (g == 0.0f) return;
  const float x = p - position();
  switch (mode) {
    case 0:
      moveOnGrid(*this, g, g * x, dragStep);
      break;
    case 1: {
      // The whole track spans dragStep grid units.
      const float fine = x * (static_cast<float>(dragStep) / g);
      moveOnGrid(*this, g, g * fine, 1);
      break;
    }
    case 2:
      moveOnGrid(*this, g, g * x, coarseStep);
      break;
    default:
      moveOnGrid(*this, g, g * x, 1);
      break;
  }
}

void ParamSlider::moveBySteps(float n, int mode) {
  updateStepGrid();
  const float g = cachedSpan;
  if (g == 0.0f) return;
  switch (mode) {
    case 1:
      moveOnGrid(*this, g, n, 1);
      break;
    case 2:
      moveOnGrid(*this, g, n * static_cast<float>(coarseStep), coarseStep);
      break;
    default:
      moveOnGrid(*this, g, n * static_cast<float>(step), step);
      break;
  }
}
