// Random numbers: stream start positions and session numbers come from the
// system's cryptographic generator; everything else from a per-thread generator.
#pragma once
#include <cstdint>
#include <random>

namespace platform {

// Uniform below upperBound (upperBound > 0).
std::uint32_t secureRandomBelow(std::uint32_t upperBound);
// Uniform over all 2^32 values (stream start position).
std::uint32_t secureRandom32();
// Web session numbers 1..32767.
int randomSessionNumber();

std::minstd_rand& threadRandom();

}  // namespace platform
