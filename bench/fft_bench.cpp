// Real FFT forward and inverse in place at every code level this processor runs,
// orders 8, 12 (the demodulator's), 13 (the web spectrum's) and 16, each with
// the ratio of its time to FFTW's single-precision real transform of the same
// size (FFTW_MEASURE plans), which runs in the same binary as yardstick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_levels.h"
#include "dsp/signal_core.h"
#include "platform/processor_level.h"

#if defined(KOVALINK_HAVE_FFTW)
#include <fftw3.h>
#endif

namespace {

using Block = std::unique_ptr<void, dsp::SignalBufferDeleter>;

std::vector<float> randomSamples(int64_t count) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(static_cast<size_t>(count));
  for (float& x : v) x = dist(gen);
  return v;
}

// A spec built by one level's own bodies, with its work and data buffers.
struct FftFixture {
  Block memory, work, data;
  dsp::FftSpec* spec = nullptr;
  const dsp::FftLevelBodies& bodies;
  int64_t points;

  FftFixture(int32_t level, int32_t order) : bodies(dsp::fftLevelBodies(level)), points(int64_t{1} << order) {
    int32_t specBytes = 0, initBytes = 0, workBytes = 0;
    bodies.specSize(order, dsp::kFftDivInverseByN, 1, &specBytes, &initBytes, &workBytes);
    memory.reset(dsp::allocateSignalBuffer(specBytes));
    Block init(dsp::allocateSignalBuffer(initBytes));
    work.reset(dsp::allocateSignalBuffer(workBytes));
    data.reset(dsp::allocateSignalBuffer(static_cast<int32_t>((points + 2) * sizeof(float))));
    if (bodies.initSpec(&spec, order, dsp::kFftDivInverseByN, 1, static_cast<uint8_t*>(memory.get()),
                        static_cast<uint8_t*>(init.get())) != dsp::kDspOk) {
      spec = nullptr;
    }
    const std::vector<float> x = randomSamples(points + 2);
    std::copy(x.begin(), x.end(), samples());
  }
  float* samples() { return static_cast<float*>(data.get()); }
  uint8_t* workBuffer() { return static_cast<uint8_t*>(work.get()); }
};

#if defined(KOVALINK_HAVE_FFTW)
double threadCpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// FFTW's in-place real-to-complex and complex-to-real plans, FFTW_MEASURE.
struct FftwFixture {
  float* data;
  fftwf_plan forward, inverse;
  explicit FftwFixture(int64_t points) {
    data = fftwf_alloc_real(static_cast<size_t>(points + 2));
    auto* spectrum = reinterpret_cast<fftwf_complex*>(data);
    forward = fftwf_plan_dft_r2c_1d(static_cast<int>(points), data, spectrum, FFTW_MEASURE);
    inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(points), spectrum, data, FFTW_MEASURE);
    const std::vector<float> x = randomSamples(points + 2);
    std::copy(x.begin(), x.end(), data);
  }
  ~FftwFixture() {
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(data);
  }
};

// FFTW's thread CPU time per call in nanoseconds (best of five runs of about
// 50 ms), once per order and direction: the same clock the benchmarks report.
double fftwNanoseconds(int32_t order, bool inverse) {
  static std::map<std::pair<int32_t, bool>, double> measured;
  const auto key = std::make_pair(order, inverse);
  if (auto it = measured.find(key); it != measured.end()) return it->second;
  FftwFixture f(int64_t{1} << order);
  const fftwf_plan plan = inverse ? f.inverse : f.forward;
  double best = 1e300;
  for (int run = 0; run < 5; ++run) {
    int64_t calls = 0;
    const double start = threadCpuNanoseconds();
    double elapsed = 0.0;
    do {
      for (int i = 0; i < 16; ++i) fftwf_execute(plan);
      calls += 16;
      elapsed = threadCpuNanoseconds() - start;
    } while (elapsed < 5e7);
    best = std::min(best, elapsed / static_cast<double>(calls));
  }
  measured[key] = best;
  return best;
}
#endif

template <bool Inverse>
void runLevel(benchmark::State& state) {
  const auto level = static_cast<int32_t>(state.range(0));
  const auto order = static_cast<int32_t>(state.range(1));
  if (level > platform::processorLevel().processorLevel) {
    state.SkipWithError("level above this processor's");
    return;
  }
  FftFixture f(level, order);
  if (!f.spec) {
    state.SkipWithError("FFT set-up failed");
    return;
  }
  const dsp::FftInPlaceBody body = Inverse ? f.bodies.inverseInPlace : f.bodies.forwardInPlace;
  for (auto _ : state) {
    body(f.samples(), f.spec, f.workBuffer());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * f.points);
#if defined(KOVALINK_HAVE_FFTW)
  // Our time over FFTW's: this run's CPU seconds / (iterations x FFTW's seconds per call).
  state.counters["per_fftw"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * fftwNanoseconds(order, Inverse) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
#endif
}

void BM_FftForward(benchmark::State& state) { runLevel<false>(state); }
void BM_FftInverse(benchmark::State& state) { runLevel<true>(state); }

const std::vector<int64_t> kLevels = {0, 1, 2, 3, 4, 5};
const std::vector<int64_t> kOrders = {8, 12, 13, 16};
BENCHMARK(BM_FftForward)->ArgsProduct({kLevels, kOrders})->ArgNames({"level", "order"});
BENCHMARK(BM_FftInverse)->ArgsProduct({kLevels, kOrders})->ArgNames({"level", "order"});

#if defined(KOVALINK_HAVE_FFTW)
template <bool Inverse>
void runFftw(benchmark::State& state) {
  const auto order = static_cast<int32_t>(state.range(0));
  FftwFixture f(int64_t{1} << order);
  const fftwf_plan plan = Inverse ? f.inverse : f.forward;
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() << order);
}
void BM_FftwForward(benchmark::State& state) { runFftw<false>(state); }
void BM_FftwInverse(benchmark::State& state) { runFftw<true>(state); }
BENCHMARK(BM_FftwForward)->ArgsProduct({kOrders})->ArgNames({"order"});
BENCHMARK(BM_FftwInverse)->ArgsProduct({kOrders})->ArgNames({"order"});
#endif

}  // namespace
