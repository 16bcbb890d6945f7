// Cost per audio block of the two sample hooks the audio callback calls: the
// processed-input hook (its history signals 31 view events after every block)
// and the raw-input hook (no events), for blocks of 1,024 samples. The budget
// of one callback of 1,024 frames at 192 kHz is 5.3 ms; the hooks should take
// well under 1 % of it. A variant keeps a thread asleep on one view event, so
// its block pays the wake-up as well.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "audio/interface_sample_hook.h"

namespace {

std::vector<float> composite(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.9f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  return v;
}

void hookBlocks(benchmark::State& state, bool events) {
  InterfaceSampleHook hook(std::shared_ptr<OldSamples>(new OldSamples(1, events)));
  const std::uint32_t frames = static_cast<std::uint32_t>(state.range(0));
  const std::vector<float> block = composite(frames);
  for (auto _ : state) {
    hook.process(block.data(), frames);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
  // Per cent of the callback's time for this many frames: seconds per block x 100 / budget.
  const double budgetSeconds = 5.333e-3 * frames / 1024.0;
  state.counters["budget_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) * budgetSeconds / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HistoryProcessedHook(benchmark::State& state) { hookBlocks(state, true); }
void BM_HistoryRawHook(benchmark::State& state) { hookBlocks(state, false); }

// One web worker waits on view 0 all the time: each block wakes it.
void BM_HistoryProcessedHookWithWaiter(benchmark::State& state) {
  auto history = std::shared_ptr<OldSamples>(new OldSamples(1, true));
  InterfaceSampleHook hook(history);
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop.load()) history->waitForView(0);
  });
  const std::vector<float> block = composite(1024);
  for (auto _ : state) {
    hook.process(block.data(), 1024);
    benchmark::ClobberMemory();
  }
  stop = true;
  waiter.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}

}  // namespace

BENCHMARK(BM_HistoryProcessedHook)->Arg(1024)->Arg(256);
BENCHMARK(BM_HistoryRawHook)->Arg(1024)->Arg(256);
BENCHMARK(BM_HistoryProcessedHookWithWaiter);
