#include "audio/carrier_tables.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307179586476925;
constexpr double kHalfPi = 1.570796326794896619231;
}  // namespace

CarrierTables::CarrierTables() {
  for (std::uint32_t k = 0; k < kCarrierEntries; ++k) {
    const double p = k * 0x1p-12;
    CarrierEntry& e = carrierTable[k];
    e.sin1 = static_cast<float>(std::sin(kTwoPi * p));
    e.sin2 = static_cast<float>(std::sin(2.0 * kTwoPi * p));
    e.sin3 = static_cast<float>(std::sin(3.0 * kTwoPi * p));
    e.cos2 = static_cast<float>(std::sin(2.0 * kTwoPi * (p + 0.125)));
    carrierCos3Table[k] = static_cast<float>(std::sin(3.0 * kTwoPi * p + kHalfPi));
  }
}
