// Stream protection throughput (MB/s of packet bytes) and the enqueue-to-receive
// latency of the sender on loopback with 1 and 100 destinations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "foundation/instance_config.h"
#include "net/sender.h"
#include "net/stream_protector.h"
#include "tests/net/net_test_support.h"

namespace {

void ProtectPacket(benchmark::State& state) {
  KovalinkInstanceConfig config;
  config.instanceSettings.setText(InstanceSettings::kTextActiveStreamKey, "000102030405060708090a0b0c0d0e0f");
  config.instanceSettings.protectStream = true;
  StreamEncryptor encryptor(&config);
  const int length = static_cast<int>(state.range(0));
  std::vector<unsigned char> packet(static_cast<std::size_t>(length) + 1);
  std::mt19937 rng(3);
  for (auto& b : packet) b = static_cast<unsigned char>(rng());
  std::vector<unsigned char> work(packet.size());
  for (auto _ : state) {
    std::copy(packet.begin(), packet.end(), work.begin());
    benchmark::DoNotOptimize(encryptor.protect(work.data(), length));
    benchmark::ClobberMemory();
  }
  const double bytes = static_cast<double>(length) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(ProtectPacket)->Arg(1400)->Arg(4096);

// Time from enqueuePacket until the destination served last receives the packet.
void SendLatency(benchmark::State& state) {
  const int destinations = static_cast<int>(state.range(0));
  KovalinkInstanceConfig config;
  std::vector<std::unique_ptr<nettest::LoopbackReceiver>> receivers;
  for (int i = 0; i < destinations; ++i) receivers.push_back(std::make_unique<nettest::LoopbackReceiver>());
  auto sender = std::make_unique<Networking::Sender>(config);
  sender->setPauseAfterAddMs(0);
  for (auto& r : receivers) sender->addDestination("127.0.0.1", r->port(), "");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sender->destinationCount() < destinations && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // New destinations go to the front of the list: the first one added is served last.
  nettest::LoopbackReceiver& last = *receivers.front();
  std::vector<unsigned char> packet(1400, 0x55);
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    sender->enqueuePacket(packet.data(), static_cast<unsigned>(packet.size()), TRP::Priority::Data);
    if (!last.discardOne(1000)) {
      state.SkipWithError("packet not received");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    for (auto& r : receivers) r->discardAll();
    state.ResumeTiming();
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(SendLatency)->Arg(1)->Arg(100)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
