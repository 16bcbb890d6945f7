#include "control/exponential_averager.h"

void ExponentialAverager::update(double x) noexcept {
  if (warmUp_ > 0) {
    --warmUp_;
    return;
  }
  if (reciprocal_) {
    if (x == 0.0) return;
    x = 1.0 / x;
  }
  weight_ = weight_ * decay_ + gain_;
  weightedSum_ = weightedSum_ * decay_ + x * gain_;
}

double ExponentialAverager::value() const noexcept {
  if (!(weight_ > 0.0)) return 0.0;
  if (!reciprocal_) return weightedSum_ / weight_;
  return weightedSum_ != 0.0 ? weight_ / weightedSum_ : 0.0;
}

void ExponentialAverager::reset(double v, std::int32_t warmUp) noexcept {
  weight_ = 1.0;
  weightedSum_ = reciprocal_ ? 1.0 / v : v;
  warmUp_ = warmUp;
}

void ExponentialAverager::clear(std::int32_t warmUp) noexcept {
  weight_ = 0.0;
  weightedSum_ = 0.0;
  warmUp_ = warmUp;
}
