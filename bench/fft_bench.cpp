// Real FFT of order 12 (the demodulator's size) forward and inverse in place,
// with FFTW's single-precision real transform of the same size as yardstick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/signal_core.h"

#if defined(KOVALINK_HAVE_FFTW)
#include <fftw3.h>
#endif

namespace {

constexpr int32_t kBenchOrder = 12;
constexpr int kBenchPoints = 1 << kBenchOrder;

using Block = std::unique_ptr<void, dsp::SignalBufferDeleter>;

struct FftFixture {
  Block memory, work, data;
  dsp::FftSpec* spec = nullptr;

  FftFixture() {
    int32_t specBytes = 0, initBytes = 0, workBytes = 0;
    dsp::fftSpecSize(kBenchOrder, dsp::kFftDivInverseByN, 1, &specBytes, &initBytes, &workBytes);
    memory.reset(dsp::allocateSignalBuffer(specBytes));
    Block init(dsp::allocateSignalBuffer(initBytes));
    work.reset(dsp::allocateSignalBuffer(workBytes));
    data.reset(dsp::allocateSignalBuffer((kBenchPoints + 2) * sizeof(float)));
    dsp::fftInitSpec(&spec, kBenchOrder, dsp::kFftDivInverseByN, 1, static_cast<uint8_t*>(memory.get()),
                     static_cast<uint8_t*>(init.get()));
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < kBenchPoints + 2; ++i) samples()[i] = dist(gen);
  }
  float* samples() { return static_cast<float*>(data.get()); }
  uint8_t* workBuffer() { return static_cast<uint8_t*>(work.get()); }
};

void BM_FftForwardOrder12(benchmark::State& state) {
  FftFixture f;
  if (!f.spec) {
    state.SkipWithError("FFT set-up failed");
    return;
  }
  state.SetLabel(dsp::codeLevelReport());
  for (auto _ : state) {
    dsp::fftForwardInPlace(f.samples(), f.spec, f.workBuffer());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBenchPoints);
}
BENCHMARK(BM_FftForwardOrder12);

void BM_FftInverseOrder12(benchmark::State& state) {
  FftFixture f;
  if (!f.spec) {
    state.SkipWithError("FFT set-up failed");
    return;
  }
  for (auto _ : state) {
    dsp::fftInverseInPlace(f.samples(), f.spec, f.workBuffer());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBenchPoints);
}
BENCHMARK(BM_FftInverseOrder12);

#if defined(KOVALINK_HAVE_FFTW)
// FFTW's in-place real-to-complex and complex-to-real plans, FFTW_MEASURE.
struct FftwFixture {
  float* data;
  fftwf_plan forward, inverse;
  FftwFixture() {
    data = fftwf_alloc_real(kBenchPoints + 2);
    auto* spectrum = reinterpret_cast<fftwf_complex*>(data);
    forward = fftwf_plan_dft_r2c_1d(kBenchPoints, data, spectrum, FFTW_MEASURE);
    inverse = fftwf_plan_dft_c2r_1d(kBenchPoints, spectrum, data, FFTW_MEASURE);
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < kBenchPoints + 2; ++i) data[i] = dist(gen);
  }
  ~FftwFixture() {
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(data);
  }
};

void BM_FftwForwardOrder12(benchmark::State& state) {
  FftwFixture f;
  for (auto _ : state) {
    fftwf_execute(f.forward);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBenchPoints);
}
BENCHMARK(BM_FftwForwardOrder12);

void BM_FftwInverseOrder12(benchmark::State& state) {
  FftwFixture f;
  for (auto _ : state) {
    fftwf_execute(f.inverse);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBenchPoints);
}
BENCHMARK(BM_FftwInverseOrder12);
#endif

}  // namespace
