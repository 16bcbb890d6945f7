// One demodulator cycle: 3,072 new composite samples (16 ms of signal at
// 192 kHz) pushed and turned into frames. The demodulator thread must finish
// each well inside those 16 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/demodulator.h"
#include "dsp/fft.h"
#include "foundation/instance_config.h"
#include "platform/aligned.h"

namespace {

std::vector<float> stereoComposite(std::size_t count) {
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<float> v(count);
  for (std::size_t n = 0; n < count; ++n) {
    double t = static_cast<double>(n) / 192000.0;
    double theta = kTwoPi * 19000.0 * t;
    double left = 0.8 * std::sin(kTwoPi * 1000.0 * t);
    double right = 0.3 * std::sin(kTwoPi * 2500.0 * t);
    double rds = 0.04 * std::cos(kTwoPi * 593.75 * t);
    v[n] = static_cast<float>((left + right) / 2 + (left - right) / 2 * std::sin(2 * theta) + 0.09 * std::sin(theta) +
                              rds * std::sin(3 * theta));
  }
  return v;
}

void BM_DemodCycle(benchmark::State& state) {
  dsp::acquireFftSpecs([](std::int32_t, std::int32_t) {});
  {
    KovalinkInstanceConfig config;
    auto demod = platform::makeAligned<Demodulator>(&config);
    demod->configure(192000);
    demod->reset();
    constexpr std::size_t kCycles = 64;
    const std::vector<float> input = stereoComposite(kCycles * kHopSamples);
    std::vector<DemodulatedFrame> frames(kDemodulatorFrames);
    demod->inputBuffer().push(input.data(), kOverlapSamples);
    std::size_t at = kOverlapSamples;
    for (auto _ : state) {
      if (at + kHopSamples > input.size()) at = 0;
      demod->inputBuffer().push(input.data() + at, kHopSamples);
      at += kHopSamples;
      benchmark::DoNotOptimize(demod->read(frames.data()));
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kHopSamples);
  }
  dsp::releaseFftSpecs();
}
BENCHMARK(BM_DemodCycle)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
