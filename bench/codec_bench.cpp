// Wall time of one block of the current codec generations (2,040 frames, 408
// samples per signal), the channels coded as the encoder codes them: mean,
// p50 and p99 per encoder mode. The block period is 10.625 ms.
// BM_EncodeChannels codes each way whatever the cores (coding 1: one channel
// after the other, 2: channel 1 on the worker meanwhile), one block per
// period with the threads asleep between blocks, as live: the process's and
// the calling thread's CPU time per block (cpu_us, thread_us) besides the
// block times (p50, p99, max). Run it under taskset, and beside a load, to
// compare the two.
#include <benchmark/benchmark.h>
#include <time.h>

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
constexpr std::int64_t kBlockPeriodNanos = 10'625'000;

std::int64_t cpuNanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// Paced: each block waits for its period's start.
template <class Encoder>
void encodeBlocks(benchmark::State& state, int mode, codec::ChannelCoding coding = codec::ChannelCoding::kSerial,
                  bool paced = false) {
  KovalinkInstanceConfig config;
  auto encoder = Encoder::create(&config, coding);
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
  timespec tick{};
  clock_gettime(CLOCK_MONOTONIC, &tick);
  const std::int64_t process0 = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
  const std::int64_t thread0 = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
  std::int64_t signalNanos = 0;  // the test signal's making, left out of the CPU times
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t made0 = cpuNanos(CLOCK_THREAD_CPUTIME_ID);
    programme(samples, t, rng);
    signalNanos += cpuNanos(CLOCK_THREAD_CPUTIME_ID) - made0;
    if (paced) {
      tick.tv_nsec += kBlockPeriodNanos;
      if (tick.tv_nsec >= 1'000'000'000L) {
        tick.tv_nsec -= 1'000'000'000L;
        ++tick.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    float energy = 0.0f;
    std::int32_t count = 0;
    benchmark::DoNotOptimize(encoder->encodeBlock(samples.data(), codes.data(), kSamples, &energy, &count));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // Keeps the step where a 320 kbit/s stream would hold it.
    for (auto& b : encoder->rateControlState().blocks) b.qS = std::max(b.qS, decltype(b.qS)(0.25));
  }
  if (paced && !micros.empty()) {
    const double blocks = static_cast<double>(micros.size());
    const auto perBlock = [&](std::int64_t nanos) { return static_cast<double>(nanos - signalNanos) / 1e3 / blocks; };
    state.counters["cpu_us"] = perBlock(cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - process0);
    state.counters["thread_us"] = perBlock(cpuNanos(CLOCK_THREAD_CPUTIME_ID) - thread0);
    state.counters["max_us"] = *std::max_element(micros.begin(), micros.end());
  }
  codecbench::reportPercentiles(state, micros);
}

void BM_EncodeMode1(benchmark::State& state) { encodeBlocks<codec::VororedDouble>(state, 1); }
void BM_EncodeMode2(benchmark::State& state) { encodeBlocks<codec::VororedDouble>(state, 2); }
void BM_EncodeMode3(benchmark::State& state) { encodeBlocks<codec::VororedFloat>(state, 3); }

void BM_EncodeChannels(benchmark::State& state) {
  const auto coding = state.range(1) == 1 ? codec::ChannelCoding::kSerial : codec::ChannelCoding::kParallel;
  if (state.range(0) == 3) {
    encodeBlocks<codec::VororedFloat>(state, 3, coding, true);
  } else {
    encodeBlocks<codec::VororedDouble>(state, static_cast<int>(state.range(0)), coding, true);
  }
}

BENCHMARK(BM_EncodeMode1)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EncodeMode2)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EncodeMode3)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_EncodeChannels)
    ->ArgsProduct({{1, 3}, {1, 2}})
    ->ArgNames({"mode", "coding"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);

}  // namespace
