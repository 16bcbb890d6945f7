// Time per sample of the channel predictors of both precisions on a full
// history (the encoder's steady state): the recomputation (taper, lag sums,
// Levinson-Durbin) and the prediction, then the next reconstructed sample in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/channel_predictor.h"

namespace {

template <class T>
void predictSamples(benchmark::State& state) {
  using Shape = codec::PredictorShape<T>;
  auto record = std::make_unique<codec::ChannelPredictor<T>>();
  record->initialise();
  auto history = std::make_unique<codec::PredictorHistory<T>>();
  std::memset(static_cast<void*>(history.get()), 0, sizeof(*history));
  history->count = Shape::kChannelSeed;
  history->position = Shape::kChannelSeed;
  history->recompute = 1;
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::vector<T> signal(1 << 14);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double s = static_cast<double>(i) / 38400.0;
    signal[i] = static_cast<T>(0.3 * std::sin(2 * M_PI * 440 * s) + 0.1 * std::sin(2 * M_PI * 3100 * s) + noise(rng));
  }
  std::size_t next = 0;
  const auto step = [&] {
    codec::updatePredictor(*record, *history);
    const T p = codec::predict(*record, *history);
    history->append(static_cast<T>(0.999) * signal[next] + static_cast<T>(0.001) * p, Shape::kChannelHistory);
    next = (next + 1) & (signal.size() - 1);
  };
  for (std::uint32_t i = 0; i < 2 * Shape::kChannelHistory; ++i) step();  // a full history first
  for (auto _ : state) step();
  state.SetItemsProcessed(state.iterations());
}

void BM_ChannelPredictorSingle(benchmark::State& state) { predictSamples<float>(state); }
void BM_ChannelPredictorDouble(benchmark::State& state) { predictSamples<double>(state); }

BENCHMARK(BM_ChannelPredictorSingle)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ChannelPredictorDouble)->Unit(benchmark::kNanosecond);

}  // namespace
