// The update exchange under the load of a full house while the encoder
// encodes: 13 browser sessions poll "/update" over WebSocket with the
// records of a settings page, the encode thread runs the whole block path in
// real time (one 2,040-frame block every 10.625 ms) and feeds the processed
// history that paces the replies. Reports replies per second, the latency
// percentiles and the encoder blocks that finished after their deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_source.h"
#include "audio/old_samples.h"
#include "control/encode_pipeline.h"
#include "foundation/instance_config.h"
#include "net/network_interface_list.h"
#include "net/trp_sender.h"
#include "params/param_registry.h"
#include "params/settings_model.h"
#include "tests/support/loopback_port.h"
#include "tests/support/still_settings_model.h"
#include "web/exchange/update_exchange.h"
#include "web/http_server.h"
#include "web/pages/web_route_bodies.h"

#include "bench/web_bench_support.h"

namespace {

using bench_web::BenchHost;
using bench_web::openWebSocket;
using bench_web::readExactly;

constexpr int kSessions = 13;            // every session slot of the server
constexpr int kConnections = kSessions;  // one WebSocket per session
constexpr auto kRunTime = std::chrono::seconds(3);
constexpr std::uint32_t kRate = 192000;
constexpr std::uint32_t kBlock = 2040;
constexpr auto kBlockPeriod = std::chrono::nanoseconds(10625000);
// The records a settings page sends: switches, sliders, texts, ports, the board.
constexpr const char* kPageRecords = "525,0,0,0,0/524,0,0,0,0/5350,0,0,0,0/11086,0,0,0,0/10178,0,0,0,0/";

// Histories with a sample rate, as the update records of a running encoder read them.
class BenchModel : public testsupport::StillSettingsModel {
 public:
  SampleHistoryState* processedHistory() override { return &processedSamples; }
  SampleHistoryState* rawHistory() override { return &rawSamples; }

  OldSamples processedSamples{1, true};
  OldSamples rawSamples{1, false};
};

class UpdateBodies : public WebRouteBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind kind) override {
    if (kind == SessionRouteKind::kUpdate) return web::serveUpdate(ctx);
    WebRouteBodies::sessionRoute(ctx, kind);
  }
};

std::string maskedTextFrame(const std::string& payload) {
  std::string f;
  f += static_cast<char>(0x81);
  if (payload.size() <= 125) {
    f += static_cast<char>(0x80 | payload.size());
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  const char key[4] = {1, 2, 3, 4};
  f.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ key[i & 3]);
  return f;
}

// Reads one whole reply message (frames up to the one with FIN).
bool readReply(int fd) {
  for (;;) {
    unsigned char h[2];
    if (!readExactly(fd, reinterpret_cast<char*>(h), 2)) return false;
    std::uint64_t len = h[1] & 0x7F;
    if (len >= 126) {
      unsigned char ext[8];
      const std::size_t n = len == 126 ? 2 : 8;
      if (!readExactly(fd, reinterpret_cast<char*>(ext), n)) return false;
      len = 0;
      for (std::size_t i = 0; i < n; ++i) len = (len << 8) | ext[i];
    }
    std::vector<char> payload(len);
    if (len > 0 && !readExactly(fd, payload.data(), len)) return false;
    if (h[0] & 0x80) return true;
  }
}

// One connection polling its sessions in turn until the end time.
void pollLoop(int fd, std::vector<int> sessions, std::chrono::steady_clock::time_point end,
              std::vector<double>& latenciesUs, std::atomic<int>& failures) {
  std::vector<std::string> frames;
  for (int gui : sessions) frames.push_back(maskedTextFrame("/update" + std::to_string(gui) + "/" + kPageRecords));
  for (std::size_t r = 0; std::chrono::steady_clock::now() < end; ++r) {
    const std::string& frame = frames[r % frames.size()];
    auto t0 = std::chrono::steady_clock::now();
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) || !readReply(fd)) {
      failures.fetch_add(1);
      return;
    }
    latenciesUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_WebUpdateThirteenSessionsWhileEncoding(benchmark::State& state) {
  ParamOwner owner;
  BenchModel model;
  model.processedSamples.sampleRate.store(static_cast<float>(kRate));
  ParamRegistry registry(&model, &owner);
  owner.registry = &registry;
  owner.registryReady = true;
  BenchHost host(&registry);
  WebContext context;
  UpdateBodies bodies;
  HttpServerOptions options;
  options.bindAddress = INADDR_LOOPBACK;
  options.routeBodies = &bodies;
  auto server = platform::makeAligned<HttpServer>();
  const int port = testsupport::freeLoopbackPort();
  server->start(&host, port, &context, options);
  if (!server->waitUntilListening(5000)) {
    state.SkipWithError("web server did not listen");
    return;
  }
  std::vector<int> sessions;
  {
    std::lock_guard<platform::RecursiveTimedMutex> lock(server->requestMutex());
    for (int i = 0; i < kSessions; ++i) sessions.push_back(server->sessions().newSession());
  }
  std::vector<int> sockets;
  for (int i = 0; i < kConnections; ++i) sockets.push_back(openWebSocket(port));
  if (std::count(sockets.begin(), sockets.end(), -1) > 0) {
    state.SkipWithError("WebSocket upgrade failed");
    server->stop();
    return;
  }

  // The encoder: the whole block path for a stereo programme, one block per
  // period, each block also written to the history that paces the replies.
  auto config = std::make_unique<KovalinkInstanceConfig>();
  InstanceSettings& s = config->instanceSettings;
  s.encoderMode.store(2);
  s.bitRate.store(320);
  s.correctionSize.store(64);
  s.correctionOverhead.store(4);
  auto sender = std::make_unique<TRPSender>(*config);
  auto pipeline = std::make_unique<EncodePipeline>(config.get(), sender->packetWriter());
  pipeline->fromSoundcard.store(true);
  auto ring = std::make_unique<FrameRing>("AudioSource.inputBuffer", config.get());
  FrameRingReader reader(*ring);
  std::vector<DemodulatedFrame> frames(kBlock);
  std::vector<float> mpx(kBlock);
  for (std::uint32_t i = 0; i < kBlock; ++i) {
    const double t = static_cast<double>(i) / kRate;
    frames[i].left = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t));
    frames[i].right = static_cast<float>(0.25 * std::sin(2 * M_PI * 660 * t));
    frames[i].pilot = static_cast<float>(std::fmod(19000.0 * t, 1.0));
    frames[i].mpx = mpx[i] = 0.45f * (frames[i].left + frames[i].right);
  }

  std::vector<double> all;
  double seconds = 0;
  std::atomic<int> failures{0};
  std::int64_t blocks = 0;
  std::int64_t missed = 0;
  for (auto _ : state) {
    std::atomic<bool> encoding{true};
    std::thread encoder([&] {
      auto due = std::chrono::steady_clock::now();
      while (encoding.load()) {
        ring->push(frames.data(), kBlock);
        pipeline->encodeBlock(reader, kBlock, kRate);
        model.processedSamples.write(mpx.data(), static_cast<std::int32_t>(kBlock));
        ++blocks;
        due += kBlockPeriod;
        if (std::chrono::steady_clock::now() > due) {
          ++missed;  // finished after the next block was due
          due = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_until(due);
      }
    });
    std::vector<std::vector<double>> latencies(kConnections);
    std::vector<std::thread> threads;
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + kRunTime;
    for (int c = 0; c < kConnections; ++c) {
      std::vector<int> own;
      for (int i = c; i < kSessions; i += kConnections) own.push_back(sessions[static_cast<std::size_t>(i)]);
      threads.emplace_back(pollLoop, sockets[static_cast<std::size_t>(c)], own, end,
                           std::ref(latencies[static_cast<std::size_t>(c)]), std::ref(failures));
    }
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    encoding.store(false);
    encoder.join();
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  }
  for (int fd : sockets) ::close(fd);
  server->stop();
  pipeline.reset();
  sender.reset();
  if (failures.load() > 0 || all.empty()) {
    state.SkipWithError("requests failed");
    return;
  }
  std::sort(all.begin(), all.end());
  auto percentile = [&](double p) { return all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))]; };
  state.counters["replies_per_s"] = static_cast<double>(all.size()) / seconds;
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["blocks_missed"] = static_cast<double>(missed);
}
BENCHMARK(BM_WebUpdateThirteenSessionsWhileEncoding)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
