// Recovery-block throughput of the erasure encoder: data_MB is MB of data
// blocks encoded per second (bytes_per_second the same in bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/cauchy256.h"

namespace {

void encodeGroup(benchmark::State& state, codec::ErasureKernelLevel level) {
  const int k = static_cast<int>(state.range(0));
  const int m = static_cast<int>(state.range(1));
  const int bytes = static_cast<int>(state.range(2));
  std::mt19937 rng(1);
  std::vector<std::vector<std::uint8_t>> data(k, std::vector<std::uint8_t>(bytes));
  std::vector<const std::uint8_t*> pointers;
  for (auto& block : data) {
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    pointers.push_back(block.data());
  }
  std::vector<std::uint8_t> recovery(static_cast<std::size_t>(m) * bytes);
  codec::ErasureWorkspace workspace(codec::kErasureBlockCapacityBytes, level);
  for (auto _ : state) {
    const int r = codec::erasureEncode(workspace, k, m, pointers.data(), recovery.data(), bytes);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  const double dataBytes = static_cast<double>(k) * bytes * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(dataBytes));
  state.counters["data_MB"] = benchmark::Counter(dataBytes / 1e6, benchmark::Counter::kIsRate);
}

void ErasureEncode(benchmark::State& state) { encodeGroup(state, codec::ErasureKernelLevel::Best); }
void ErasureEncodeAvx2(benchmark::State& state) { encodeGroup(state, codec::ErasureKernelLevel::Avx2); }
void ErasureEncodePortable(benchmark::State& state) { encodeGroup(state, codec::ErasureKernelLevel::Portable); }

// k, m, block bytes: the two reference shapes at 1,400 bytes, the default
// group (k = 64, m = 4) and the largest block.
#define KOVALINK_ERASURE_SHAPES \
  ArgNames({"k", "m", "bytes"})->Args({8, 2, 1400})->Args({32, 8, 1400})->Args({64, 4, 1400})->Args({64, 4, 4096})

BENCHMARK(ErasureEncode)->KOVALINK_ERASURE_SHAPES;
BENCHMARK(ErasureEncodeAvx2)->KOVALINK_ERASURE_SHAPES;
BENCHMARK(ErasureEncodePortable)->KOVALINK_ERASURE_SHAPES;

}  // namespace
