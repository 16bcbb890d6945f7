// Latency of a log call with 8 producer threads: with the logger thread
// running (records go through a sink that only counts; each producer logs
// every 50 us so the queue keeps room and calls take the normal path), and
// with the logger thread stalled inside a sink (the queue is full; calls must
// stay non-blocking and drop). Only the call itself is timed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "foundation/logger.h"
#include "platform/event.h"

namespace {

class CountingSink : public AsyncLog::LogSink {
 public:
  void write(const char*, std::uint32_t) override {}
  void writeRecord(const AsyncLog::LogRecord&) override { count.fetch_add(1, std::memory_order_relaxed); }
  bool wantsText() const override { return false; }
  void flush() override {}
  std::atomic<std::uint64_t> count{0};
};

// Blocks the logger thread in its first record until released.
class StallingSink : public AsyncLog::LogSink {
 public:
  void write(const char*, std::uint32_t) override {}
  void writeRecord(const AsyncLog::LogRecord&) override { release.wait(); }
  bool wantsText() const override { return false; }
  void flush() override {}
  platform::Event release{true};
};

std::unique_ptr<AsyncLog::Logger> gLogger;
std::shared_ptr<StallingSink> gStall;

void logCalls(benchmark::State& state, bool stalled) {
  if (state.thread_index() == 0) {
    gLogger = std::make_unique<AsyncLog::Logger>();
    if (stalled) {
      gStall = std::make_shared<StallingSink>();
      gLogger->addSink(gStall, 0);
    } else {
      gLogger->addSink(std::make_shared<CountingSink>(), 0);
    }
    gLogger->enable();
    if (stalled) {
      gLogger->log(2, "stall");
      // Fill the queue so every measured call meets a full queue.
      for (int i = 0; i < 300; ++i) gLogger->log(2, "fill {}", i);
    }
  }
  constexpr auto kPace = std::chrono::microseconds(50);
  std::uint32_t i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    gLogger->log(2, "Sent packet {} of {} bytes at {}", i, 4096u, 0.125 * i);
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    ++i;
    if (!stalled) {
      while (std::chrono::steady_clock::now() - start < kPace) {
      }
    }
  }
  if (state.thread_index() == 0) {
    state.counters["dropped"] = static_cast<double>(gLogger->droppedTotal());
    if (gStall) gStall->release.set();
    gLogger.reset();
    gStall.reset();
  }
}

void BM_LogCall8Producers(benchmark::State& state) { logCalls(state, false); }
void BM_LogCall8ProducersStalledLogger(benchmark::State& state) { logCalls(state, true); }

}  // namespace

BENCHMARK(BM_LogCall8Producers)->Threads(8)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_LogCall8ProducersStalledLogger)->Threads(8)->UseManualTime()->Iterations(200000);
