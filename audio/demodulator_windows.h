// The analysis window that tapers each 4,096-sample block before its forward
// transform and the synthesis correction applied after filtering. Their product
// is a crossfade whose halves add to one over the 1,024 samples in which two
// consecutive blocks (3,072 apart) overlap, so overlap-add joins the blocks
// without a seam. Both tables are 1.0 at indices 1,024..3,071.
#pragma once
#include <cstdint>

constexpr std::uint32_t kBlockSamples = 4096;
constexpr std::uint32_t kHopSamples = 3072;
constexpr std::uint32_t kOverlapSamples = kBlockSamples - kHopSamples;

struct DemodulatorWindows {
  DemodulatorWindows();

  // The crossfade the two tables multiply to, 4,096 values.
  static void buildCrossfade(float* crossfade);

  // Multiplies the 2 x 1,024 edge samples of a block in place.
  static void applyEdges(float* block, const float* window);

  alignas(64) float analysis[kBlockSamples];
  alignas(64) float synthesis[kBlockSamples];
};
