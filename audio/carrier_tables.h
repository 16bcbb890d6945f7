// Carriers locked to the pilot, tabulated over one pilot cycle in 4,096 steps for
// linear interpolation: the second and third harmonic of the pilot in phase and
// in quadrature. The RDS recovery of the encoder reads the same tables.
#pragma once
#include <cstdint>

constexpr std::uint32_t kCarrierSteps = 4096;                 // table steps per pilot cycle
constexpr std::uint32_t kCarrierEntries = kCarrierSteps + 2;  // entry k + 1 exists for every phase in [0, 1]

// Values at pilot phase p (cycles). cos2 is taken as the sine a quarter of the
// 38 kHz period later, sin(4 pi (p + 1/8)).
struct CarrierEntry {
  float sin1;  // sin(2 pi p), the pilot itself
  float sin2;  // sin(4 pi p), 38 kHz in phase
  float sin3;  // sin(6 pi p), 57 kHz in phase
  float cos2;  // cos(4 pi p), 38 kHz in quadrature
};

// The four carriers the demodulator multiplies with, at one phase.
struct CarrierValues {
  float sin2;
  float sin3;
  float cos2;
  float cos3;
};

struct CarrierTables {
  CarrierTables();

  // Linear interpolation between entries floor(4,096 p) and the next one, for a
  // phase p in cycles [0, 1]; a phase outside that range, not-a-number
  // included, reads entry 0 (its values are then not numbers or meaningless,
  // but nothing outside the tables is read).
  CarrierValues at(float p) const {
    const float t = static_cast<float>(kCarrierSteps) * p;
    const std::uint32_t m = (t >= 0.0f && t <= static_cast<float>(kCarrierSteps)) ? static_cast<std::uint32_t>(t) : 0;
    const float f = t - static_cast<float>(m);
    const float g = 1.0f - f;
    const CarrierEntry& a = carrierTable[m];
    const CarrierEntry& b = carrierTable[m + 1];
    return CarrierValues{g * a.sin2 + f * b.sin2, g * a.sin3 + f * b.sin3, g * a.cos2 + f * b.cos2,
                         g * carrierCos3Table[m] + f * carrierCos3Table[m + 1]};
  }

  alignas(64) CarrierEntry carrierTable[kCarrierEntries];
  alignas(64) float carrierCos3Table[kCarrierEntries];  // cos(6 pi p), 57 kHz in quadrature
};
