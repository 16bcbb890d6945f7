#include "codec/legacy_quantizer.h"

#include <cmath>

namespace codec {
namespace {

constexpr double kRangeScale = 0.015625;  // 1/64: one octave per 64 kbit/s
constexpr double kRangeOffsetKbps = 64.0;
constexpr double kFloorShare = 0.9;   // share of g^2 under the square root
constexpr double kGrowthShare = 0.1;  // share of x^2 under the square root

}  // namespace

std::int32_t legacyRangeExponent(std::int32_t bitRateKbps) {
  const float shifted = static_cast<float>(static_cast<double>(bitRateKbps) - kRangeOffsetKbps);
  const double k = static_cast<double>(shifted) * kRangeScale + 0.5;
  if (!(k > 0.0)) return 0;
  if (k >= kLegacyMaxExponent) return kLegacyMaxExponent;
  return static_cast<std::int32_t>(k);
}

std::int32_t buildLegacyLevelTable(std::int32_t bitRateKbps, double* table) {
  const std::uint32_t g = legacyStepDivisor(bitRateKbps);
  const double gd = static_cast<double>(g);
  const double a = static_cast<double>(g * g) * kFloorShare;  // unsigned product, as the decoders form it
  double x = 0.0;
  std::int32_t count = 0;
  while (count < kLegacyLevelCapacity) {
    table[count++] = x;
    double t = std::sqrt((x * x) * kGrowthShare + a);
    if (t < x) t = x;
    if (gd > x) t = gd;
    x = x + t / gd;
    if (x > kLegacyTableEnd) break;
  }
  return count;
}

std::int32_t legacyCodeBits(std::int32_t count) {
  std::int32_t bits = 0;
  while (bits < 31 && (std::int64_t{1} << bits) < count) ++bits;
  return bits;
}

}  // namespace codec
