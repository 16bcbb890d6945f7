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

#include "bench/codec_block_timing.h"
#include "codec/reset_state.h"
#include "codec/vorored.h"
#include "foundation/instance_config.h"

namespace {

using codecbench::kSamples;
using codecbench::programme;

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
  codecbench::reportPercentiles(state, micros);
}

void BM_EncodeMode1(benchmark::State& state) { encodeBlocks<codec::VororedDouble>(state, 1); }
void BM_EncodeMode2(benchmark::State& state) { encodeBlocks<codec::VororedDouble>(state, 2); }
void BM_EncodeMode3(benchmark::State& state) { encodeBlocks<codec::VororedFloat>(state, 3); }

BENCHMARK(BM_EncodeMode1)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EncodeMode2)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EncodeMode3)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
