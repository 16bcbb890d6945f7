// Quantiser of the legacy encoder (mode 0): a level table of reconstruction
// magnitudes built from the bit rate at every reset state (the integers 0 to
// g + 1, then each entry the previous one plus its g-th part, up to 65,536),
// the weights of the running residual energy and the lower bound of the step.
#pragma once
#include <cstdint>

namespace codec {

constexpr std::int32_t kLegacyLevelCapacity = 4096;
constexpr double kLegacyTableEnd = 65536.0;      // the first entry beyond it is not stored
constexpr double kLegacyNewWeight = 0.1;         // weight of v^2 in rR
constexpr double kLegacyKeepWeight = 0.9;        // weight of the previous rR
constexpr double kLegacyMinStep = 0x1p-15;       // lower bound of the quantiser step
constexpr std::int32_t kLegacyMaxExponent = 30;  // keeps 2^k within 32 bits for any rate

// The exponent k of the step divisor and value range 2^k of a bit rate:
// trunc((bit rate - 64) as a float, times 1/64, plus 0.5), held to 0..30.
std::int32_t legacyRangeExponent(std::int32_t bitRateKbps);
inline std::uint32_t legacyStepDivisor(std::int32_t bitRateKbps) {
  return std::uint32_t{1} << legacyRangeExponent(bitRateKbps);
}

template <int kVariant>
struct LegacyQuantizer {
  double newWeight = kLegacyNewWeight;
  double keepWeight = kLegacyKeepWeight;
  double minStep = kLegacyMinStep;
  alignas(64) double levels[kLegacyLevelCapacity] = {};
};

// Fills table with the levels of the bit rate and returns their number. A
// rate whose table would pass 4,096 entries (672 kbit/s and above) is cut
// there; such rates are refused before they reach the encoder.
std::int32_t buildLegacyLevelTable(std::int32_t bitRateKbps, double* table);

// Bits that hold every level index below count: smallest j with 2^j >= count.
std::int32_t legacyCodeBits(std::int32_t count);

// The level nearest to magnitude a among the count valid entries of the
// increasing table (t[0] = 0); equal distance goes to the larger level, and
// anything beyond the last entry gets count - 1.
inline std::int32_t nearestLegacyLevel(const double* t, std::int32_t count, double a) {
  if (count <= 1) return 0;
  // Smallest j in 1..count-1 with a <= t[j].
  std::int32_t lo = 1;
  std::int32_t hi = count;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (a <= t[mid]) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == count) return count - 1;
  const std::int32_t u = lo - 1;
  return (a - t[u]) < (t[lo] - a) ? u : lo;
}

}  // namespace codec
