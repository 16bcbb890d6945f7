// Wall time of one block of encoder mode 0 (2,040 frames, 408 samples per
// signal): the legacy block encoding and its entropy coding, with the rate
// control holding the stream at the bit rate. Mean, p50 and p99; the block
// period is 10.625 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/codec_block_timing.h"
#include "codec/entropy_stage.h"
#include "codec/legacy_encoder.h"
#include "codec/reset_state.h"
#include "codec/symbol_coder.h"
#include "foundation/instance_config.h"

namespace {

using codecbench::kSamples;
constexpr std::int64_t kBlockMicros = 10625;

void BM_LegacyEncodeBlock(benchmark::State& state) {
  const auto bitRate = static_cast<std::int32_t>(state.range(0));
  KovalinkInstanceConfig config;
  auto encoder = codec::LegacyEncoder::create(&config);
  auto entropy = std::make_unique<codec::EntropyStage>();
  codec::SymbolCoder symbols(&config);
  if (!encoder) {
    state.SkipWithError("encoder could not be built");
    return;
  }
  codec::ResetStateInput in;
  in.bitRate = bitRate;
  in.encoderMode = 0;
  std::vector<std::uint8_t> payload(codec::EntropyStage::kPayloadBytes);
  codec::ResetTargets targets;
  targets.legacy = encoder.get();
  const codec::ResetStateResult reset = codec::writeResetState(targets, in, payload.data(), config.logger());
  encoder->setEntropyParameters(reset.entropy);

  std::vector<float> samples(3 * codec::kMaxBlockSamples);
  std::vector<std::int32_t> codes(3 * codec::kMaxBlockSamples);
  std::mt19937 rng(5);
  std::uint64_t t = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    codecbench::programme(samples, t, rng);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    float energy = 0.0f;
    std::int32_t count = 0;
    const std::int32_t* c = codes.data();
    const bool thirdZero = encoder->encodeBlock(samples.data(), codes.data(), kSamples, &energy, &count);
    codec::EntropyBlock block;
    block.codes0 = c;
    block.codes1 = c + codec::kMaxBlockSamples;
    block.codes2 = c + 2 * codec::kMaxBlockSamples;
    block.n = kSamples;
    block.rdsLength = 3;
    block.thirdBlockZero = thirdZero;
    block.bitRate = bitRate;
    block.encoderMode = 0;
    const codec::EntropyResult coded = entropy->encodeEntropy(block, payload.data(), symbols, encoder.get());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // An 8-byte header in front of the payload; the rate control keeps the step where the stream holds it.
    encoder->updateRateControl(kBlockMicros, static_cast<std::int32_t>(coded.payloadLength() + 8), energy, count);
  }
  codecbench::reportPercentiles(state, micros);
}

BENCHMARK(BM_LegacyEncodeBlock)->Arg(320)->Arg(400)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
