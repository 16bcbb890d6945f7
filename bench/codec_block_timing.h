// What the codec block benchmarks share: a programme signal as the codec sees
// it at 38.4 kHz (left, right and quad at 0, 4096 and 8192) and the
// percentiles of the block times.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/vorored.h"

namespace codecbench {

constexpr std::uint32_t kSamples = 408;
constexpr double kRate = 38400.0;

// Stereo tones with moderate noise.
inline void programme(std::vector<float>& samples, std::uint64_t& t, std::mt19937& rng) {
  std::normal_distribution<double> noise(0.0, 0.02);
  for (std::uint32_t j = 0; j < kSamples; ++j, ++t) {
    const double s = static_cast<double>(t) / kRate;
    samples[j] =
        static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * s) + 0.1 * std::sin(2 * M_PI * 3100 * s) + noise(rng));
    samples[codec::kMaxBlockSamples + j] =
        static_cast<float>(0.25 * std::sin(2 * M_PI * 660 * s) + 0.1 * std::sin(2 * M_PI * 1200 * s) + noise(rng));
    samples[2 * codec::kMaxBlockSamples + j] =
        static_cast<float>(0.01 * std::sin(2 * M_PI * 150 * s) + noise(rng) * 0.1);
  }
}

// p50 and p99 of the block times as counters.
inline void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

}  // namespace codecbench
