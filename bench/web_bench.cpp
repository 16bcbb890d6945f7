// Load on the web server: ten WebSocket clients on loopback, each polling as
// fast as its replies come back (the browser's update loop without the wait
// for new audio). Reports requests per second and the latency percentiles.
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
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "params/param_registry.h"
#include "tests/support/loopback_port.h"
#include "web/http_server.h"
#include "web/pages/web_route_bodies.h"

#include "bench/web_bench_support.h"

namespace {

using bench_web::BenchHost;
using bench_web::openWebSocket;
using bench_web::readExactly;

constexpr int kClients = 10;
constexpr int kRequestsPerClient = 300;
constexpr int kReplyBytes = 64;

// A small binary update reply, as the update exchange sends one per poll.
class PollBodies : public WebRouteBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind) override {
    web::WorkerOutput& out = ctx.services->output->output(ctx.worker);
    std::uint8_t* data = out.buffer() + 36;
    std::memset(data, 0x5A, kReplyBytes);
    out.sendBinaryFrame(ctx.upgraded, ctx.socket, data, kReplyBytes, true, 0);
  }
};

// One client: masked text frames "/update-1/", each answered before the next.
void pollLoop(int fd, int requests, std::vector<double>& latenciesUs, std::atomic<int>& failures) {
  const char path[] = "/update-1/";
  const std::size_t n = sizeof path - 1;
  char frame[2 + 4 + sizeof path];
  frame[0] = static_cast<char>(0x81);
  frame[1] = static_cast<char>(0x80 | n);
  const char key[4] = {1, 2, 3, 4};
  std::memcpy(frame + 2, key, 4);
  for (std::size_t i = 0; i < n; ++i) frame[6 + i] = static_cast<char>(path[i] ^ key[i & 3]);
  char reply[4 + kReplyBytes];
  for (int r = 0; r < requests; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (::send(fd, frame, 6 + n, MSG_NOSIGNAL) != static_cast<ssize_t>(6 + n) ||
        !readExactly(fd, reply, sizeof reply)) {
      failures.fetch_add(1);
      return;
    }
    latenciesUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_WebTenPollingWebSockets(benchmark::State& state) {
  ParamRegistry registry;
  BenchHost host(&registry);
  WebContext context;
  PollBodies bodies;
  HttpServerOptions options;
  options.bindAddress = INADDR_LOOPBACK;
  options.routeBodies = &bodies;
  HttpServer server;
  int port = testsupport::freeLoopbackPort();
  server.start(&host, port, &context, options);
  if (!server.waitUntilListening(5000)) {
    state.SkipWithError("web server did not listen");
    return;
  }
  std::vector<int> sockets;
  for (int i = 0; i < kClients; ++i) sockets.push_back(openWebSocket(port));
  if (std::count(sockets.begin(), sockets.end(), -1) > 0) {
    state.SkipWithError("WebSocket upgrade failed");
  }
  std::vector<double> all;
  double seconds = 0;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::vector<double>> latencies(kClients);
    std::vector<std::thread> threads;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kClients; ++i) {
      threads.emplace_back(pollLoop, sockets[i], kRequestsPerClient, std::ref(latencies[i]), std::ref(failures));
    }
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  }
  for (int fd : sockets) {
    if (fd >= 0) ::close(fd);
  }
  server.stop();
  if (failures.load() > 0 || all.empty()) {
    state.SkipWithError("requests failed");
    return;
  }
  std::sort(all.begin(), all.end());
  auto percentile = [&](double p) { return all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))]; };
  state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["max_us"] = all.back();
}
BENCHMARK(BM_WebTenPollingWebSockets)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
