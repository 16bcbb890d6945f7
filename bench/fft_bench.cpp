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
  std::vector<float> original;

  FftFixture(int32_t level, int32_t order)
      : bodies(dsp::fftLevelBodies(level)), points(int64_t{1} << order), original(randomSamples(points + 2)) {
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
    restore();
  }
  void restore() { std::copy(original.begin(), original.end(), samples()); }
  float* samples() { return static_cast<float*>(data.get()); }
  uint8_t* workBuffer() { return static_cast<uint8_t*>(work.get()); }
};

double threadCpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Repeated in-place transforms would grow the values by about sqrt(N) per
// forward call (to infinities, then NaNs) and shrink them as much per scaled
// inverse (to denormals, then zeros). Every few calls the samples are put back,
// for ours and for FFTW alike, so that both always transform ordinary numbers.
constexpr int64_t kCallsPerRestore = 8;

#if defined(KOVALINK_HAVE_FFTW)
// FFTW's in-place real-to-complex and complex-to-real plans, FFTW_MEASURE. One
// per order for the whole run, so that the ratios and FFTW's own rows time the
// same plans (FFTW_MEASURE may pick another plan each time it plans).
struct FftwFixture {
  float* data;
  fftwf_plan forward, inverse;
  std::vector<float> original;
  explicit FftwFixture(int64_t points) : original(randomSamples(points + 2)) {
    data = fftwf_alloc_real(static_cast<size_t>(points + 2));
    auto* spectrum = reinterpret_cast<fftwf_complex*>(data);
    forward = fftwf_plan_dft_r2c_1d(static_cast<int>(points), data, spectrum, FFTW_MEASURE);
    inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(points), spectrum, data, FFTW_MEASURE);
    restore();
  }
  ~FftwFixture() {
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(data);
  }
  void restore() { std::copy(original.begin(), original.end(), data); }
};

FftwFixture& fftwFixture(int32_t order) {
  static std::map<int32_t, std::unique_ptr<FftwFixture>> fixtures;
  std::unique_ptr<FftwFixture>& f = fixtures[order];
  if (!f) f = std::make_unique<FftwFixture>(int64_t{1} << order);
  return *f;
}

// Thread CPU time per call of `call` over at least 5 ms.
template <class Call>
double nanosecondsPerCall(Call call) {
  int64_t calls = 0;
  const double start = threadCpuNanoseconds();
  double elapsed = 0.0;
  do {
    for (int64_t i = 0; i < 4 * kCallsPerRestore; ++i) call(i);
    calls += 4 * kCallsPerRestore;
    elapsed = threadCpuNanoseconds() - start;
  } while (elapsed < 5e6);
  return elapsed / static_cast<double>(calls);
}

// Our time over FFTW's, each round timing ours and then FFTW's right after, so
// that both see the same load and clock speed; the median of 21 rounds.
template <class Ours, class Theirs>
double interleavedRatio(Ours ours, Theirs theirs) {
  std::vector<double> ratios;
  for (int round = 0; round < 21; ++round) {
    const double a = nanosecondsPerCall(ours);
    ratios.push_back(a / nanosecondsPerCall(theirs));
  }
  std::nth_element(ratios.begin(), ratios.begin() + 10, ratios.end());
  return ratios[10];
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
  const auto ours = [&](int64_t call) {
    if (call % kCallsPerRestore == 0) f.restore();
    body(f.samples(), f.spec, f.workBuffer());
    benchmark::ClobberMemory();
  };
  int64_t calls = 0;
  for (auto _ : state) ours(calls++);
  state.SetItemsProcessed(state.iterations() * f.points);
#if defined(KOVALINK_HAVE_FFTW)
  FftwFixture& fftw = fftwFixture(order);
  const fftwf_plan plan = Inverse ? fftw.inverse : fftw.forward;
  const auto theirs = [&](int64_t call) {
    if (call % kCallsPerRestore == 0) fftw.restore();
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  };
  state.counters["per_fftw"] = interleavedRatio(ours, theirs);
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
  FftwFixture& f = fftwFixture(order);
  const fftwf_plan plan = Inverse ? f.inverse : f.forward;
  int64_t calls = 0;
  for (auto _ : state) {
    if (calls++ % kCallsPerRestore == 0) f.restore();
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
