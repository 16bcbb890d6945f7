// An exponentially weighted mean that carries its own normalising weight, so
// a cleared averager reports its first sample exactly; it can drop a number
// of first samples (warm-up) and can average reciprocals (a harmonic mean,
// for rates). No lock: each instance belongs to one thread, or its owner
// guards it.
#pragma once
#include <cstdint>

class ExponentialAverager {
 public:
  ExponentialAverager(double decay, double gain, bool reciprocal) noexcept
      : reciprocal_(reciprocal), decay_(decay), gain_(gain) {}

  // Offers one sample: dropped while warming up (counting down), and in
  // reciprocal mode a zero is dropped without touching the warm-up.
  void update(double x) noexcept;
  // The average; 0.0 while there is none.
  double value() const noexcept;
  // Restarts from v as history of weight 1.0.
  void reset(double v, std::int32_t warmUp) noexcept;
  // Restarts without history.
  void clear(std::int32_t warmUp) noexcept;

  bool reciprocal() const noexcept { return reciprocal_; }
  double decay() const noexcept { return decay_; }
  double gain() const noexcept { return gain_; }
  double weight() const noexcept { return weight_; }
  double weightedSum() const noexcept { return weightedSum_; }
  std::int32_t warmUp() const noexcept { return warmUp_; }

 private:
  bool reciprocal_;
  double decay_;
  double gain_;
  double weight_ = 0.0;
  double weightedSum_ = 0.0;
  std::int32_t warmUp_ = 0;
};
