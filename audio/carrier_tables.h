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

struct CarrierTables {
  CarrierTables();

  alignas(64) CarrierEntry carrierTable[kCarrierEntries];
  alignas(64) float carrierCos3Table[kCarrierEntries];  // cos(6 pi p), 57 kHz in quadrature
};
