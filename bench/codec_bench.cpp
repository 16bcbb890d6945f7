// Wall time of one block of the current codec generations (2,040 frames, 408
// samples per signal) with the encoder worker running: mean, p50 and p99 per
// encoder mode. The block period is 10.625 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "codec/reset_state.h"
#include "codec/vorored.h"
#include "foundation/instance_config.h"

namespace {

constexpr std::uint32_t kSamples = 408;
constexpr double kRate = 38400.0;

// Stereo tones with moderate noise, as the codec sees them at 38.4 kHz.
void programme(std::vector<float>& samples, std::uint64_t& t, std::mt19937& rng) {
  std::normal_distribution<double> noise(0.0, 0.02);
  for (std::uint32_t j = 0; j < kSamples; ++j, ++t) {
    const double s = static_cast<double>(t) / kRate;
    samples[j] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * s) + 0.1 * std::sin(2 * M_PI * 3100 * s) +
                                    noise(rng));
    samples[codec::kMaxBlockSamples + j] =
        static_cast<float>(0.25 * std::sin(2 * M_PI * 660 * s) + 0.1 * std::sin(2 * M_PI * 1200 * s) + noise(rng));
    samples[2 * codec::kMaxBlockSamples + j] = static_cast<float>(0.01 * std::sin(2 * M_PI * 150 * s) + noise(rng) * 0.1);
  }
}

template <class Encoder>
void encodeBlocks(benchmark::State& state, int mode) {
  KovalinkInstanceConfig config;
  auto encoder = Encoder::create(&config);
  if (!encoder) {
    state.SkipWithError("encoder could not be built");
    return;
  }
  codec::ResetStateInput in;
  in.bitRate = 320;
  in.encoderMode = mode;
  std::uint8_t payload[64];
  codec::ResetTargets targets;
  if constexpr (std::is_same_v<Encoder, codec::VororedDouble>) {
    targets.doublePrecision = encoder.get();
  } else {
    targets.singlePrecision = encoder.get();
  }
  codec::writeResetState(targets, in, payload, config.logger());

  std::vector<float> samples(3 * codec::kMaxBlockSamples);
  std::vector<std::int32_t> codes(3 * codec::kMaxBlockSamples);
  std::mt19937 rng(5);
  std::uint64_t t = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    programme(samples, t, rng);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    float energy = 0.0f;
    std::int32_t count = 0;
    benchmark::DoNotOptimize(encoder->encodeBlock(samples.data(), codes.data(), kSamples, &energy, &count));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // Keeps the step where a 320 kbit/s stream would hold it.
    for (auto& b : encoder->rateControlState().blocks) b.qS = std::max(b.qS, decltype(b.qS)(0.25));
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}

void BM_EncodeMode1(benchmark::State& state) { encodeBlocks<codec::VororedDouble>(state, 1); }
void BM_EncodeMode2(benchmark::State& state) { encodeBlocks<codec::VororedDouble>(state, 2); }
void BM_EncodeMode3(benchmark::State& state) { encodeBlocks<codec::VororedFloat>(state, 3); }

BENCHMARK(BM_EncodeMode1)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EncodeMode2)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EncodeMode3)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
