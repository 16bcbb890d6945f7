#include "codec/rate_control.h"

#include <algorithm>
#include <cmath>

#include "codec/power_table.h"

namespace codec {
namespace {

constexpr int kPowerSteps = 64;                    // table entries per octave
constexpr int kSlices = 5;                         // graded policy: debt slices of one budget each
constexpr double kLargestExponent = 2147483520.0;  // largest float below 2^31

// trunc(m) as int, with m held inside the 32-bit range so the conversion is defined.
template <class T>
std::int32_t integerPart(T& m) {
  if (std::isnan(m)) m = T(0);
  m = std::clamp(m, static_cast<T>(-kLargestExponent), static_cast<T>(kLargestExponent));
  return static_cast<std::int32_t>(m);
}

// Index and weight into the power table for a fraction f in [0, 1]; f can
// reach 1 when f + 1 rounded up, and then the last entry is taken whole.
template <class T>
int tableIndex(T g) {
  int k = static_cast<int>(g);
  return k < kPowerSteps ? k : kPowerSteps - 1;
}

}  // namespace

double powerOfTwo(double m) {
  const std::int32_t ip = integerPart(m);
  double f = m - ip;
  double p = shiftedPowerOfTwo<double>(ip);
  if (f < 0) {
    p = p * 0.5;
    f = f + 1;
  }
  const double g = f * kPowerSteps;
  const int k = tableIndex(g);
  const double w = static_cast<float>(g - k);
  const auto& t = PowerTable<double>::values;
  return p * ((1 - w) * t[k] + w * t[k + 1]);
}

float powerOfTwo(float m) {
  const std::int32_t ip = integerPart(m);
  float f = m - static_cast<float>(ip);
  float p = shiftedPowerOfTwo<float>(ip);
  if (f < 0) {
    p = p * 0.5f;
    f = f + 1;
  }
  const float g = f * kPowerSteps;
  const int k = tableIndex(g);
  const float w = g - static_cast<float>(k);
  const auto& t = PowerTable<float>::values;
  const double sum = (1.0 - static_cast<double>(w)) * static_cast<double>(t[k]) + static_cast<double>(w * t[k + 1]);
  return p * static_cast<float>(sum);
}

template <class T>
void updateRateControl(RateControlState<T>& state, const RateControlBounds<T>& bounds, std::int64_t durationUs,
                       std::int32_t bytes, std::uint32_t samples, float energy, std::int32_t count) {
  // 64-bit intermediates; with the reservoir floor every value fits 32 bits,
  // so the results are those of the 32-bit arithmetic.
  const std::int64_t rate = state.rateInForce();
  const std::int64_t budget = static_cast<std::int32_t>((durationUs * rate) / 1000);
  const std::int64_t cap = 10 * rate;
  const std::int64_t used = 8 * static_cast<std::int64_t>(bytes);
  std::int64_t res = std::min<std::int64_t>(state.reservoir + (budget - used), cap);
  res = std::max<std::int64_t>(res, kReservoirFloorBits);

  std::int64_t target;
  if (state.encoderMode < kGradedPolicyMode) {
    state.reservoir = static_cast<std::int32_t>(res);
    target = std::max((3 * used) / 4, used - res);
  } else {
    if (state.variableBitRate && res > 0) res = 0;
    state.reservoir = static_cast<std::int32_t>(res);
    // Debt is weighed 1/32 for its first budget, then 1/16, 1/8, 1/4, 1/2.
    std::int64_t rest = res;
    std::int64_t penalty = 0;
    for (int i = 0; i < kSlices; ++i) {
      const std::int64_t slice = std::max(rest, -budget);
      rest -= slice;
      penalty += slice / (std::int64_t{32} >> i);
    }
    if (res < 0) {
      target = used - penalty;
    } else if (res == 0) {
      target = used;
    } else {
      target = used <= budget ? used : std::max(used - penalty, budget);
    }
  }

  const T excess =
      static_cast<T>(static_cast<std::int32_t>(target - budget)) / static_cast<T>(std::max<std::uint32_t>(samples, 1));
  const std::uint32_t valueCount = static_cast<std::uint32_t>(std::max(count, 1));
  const float level = std::sqrt(energy / static_cast<float>(valueCount));

  T factor = powerOfTwo(excess);
  factor = std::max(factor, static_cast<T>(0.75));
  factor = factor + std::max(T(0), factor - T(6));

  for (int ch = 0; ch < 2; ++ch) {
    BlockRecord<T>& b = state.blocks[ch];
    const bool moves = factor > T(1) || level >= kSilenceLevel || std::sqrt(b.rR) * b.qS > bounds.minStep[ch];
    if (moves) b.qS = std::max(b.qS * factor, bounds.qsFloor[ch]);
  }
}

template void updateRateControl<double>(RateControlState<double>&, const RateControlBounds<double>&, std::int64_t,
                                        std::int32_t, std::uint32_t, float, std::int32_t);
template void updateRateControl<float>(RateControlState<float>&, const RateControlBounds<float>&, std::int64_t,
                                       std::int32_t, std::uint32_t, float, std::int32_t);

}  // namespace codec
