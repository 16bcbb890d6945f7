// The listener's accepts per second while it holds 100, 1,000, 10,000 and
// 15,000 connections that sent half a head (a flood's): clients on loopback
// open connections and end their side at once, 64 at a time, each counted once
// the server has closed it (the held ones come from another address). What the listener does per accept must cost no
// more with 15,000 held than with 100. The process's handle limit is raised
// as far as it may go; the held connections' client ends are in a child.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "params/param_registry.h"
#include "tests/support/loopback_port.h"
#include "web/http_server.h"
#include "web/pages/web_route_bodies.h"

#include "bench/web_bench_support.h"

namespace {

using bench_web::BenchHost;

constexpr int kInFlight = 64;
constexpr int kAcceptsPerRound = 4000;
constexpr long long kHeldForMs = 600000;  // the held heads outlast the run
constexpr std::uint32_t kHeldFrom = INADDR_LOOPBACK + 1;  // 127.0.0.2

// From source (host order): the held connections come from an address of
// their own, so that the churn's connect() finds a free local port at once;
// from the churn's, every port a held connection took would be searched past,
// a cost of the client's that grows with the connections held.
int connectTo(int port, std::uint32_t source = INADDR_LOOPBACK) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source != INADDR_LOOPBACK) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The handles of the connections held or in flight, and the rest.
bool raiseHandleLimit(int held) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t wanted = static_cast<rlim_t>(held + 4 * kInFlight + 1024);
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max < wanted) limit.rlim_max = wanted;  // as root may
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The held connections' client ends, in a process of their own so that each
// process holds one end of each. Its pipe's write end; -1 when it did not
// connect them all.
int holdInChild(int port, int held) {
  int ready[2], stop[2];
  if (::pipe(ready) != 0 || ::pipe(stop) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    const char half[] = "GET / HTTP/1.0\r\n";
    int connected = 0;
    for (; connected < held; ++connected) {
      const int fd = connectTo(port, kHeldFrom);
      if (fd < 0) break;
      (void)::send(fd, half, sizeof half - 1, MSG_NOSIGNAL);
    }
    char ok = connected == held ? 1 : 0;
    (void)::write(ready[1], &ok, 1);
    (void)::read(stop[0], &ok, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  char ok = 0;
  const bool all = child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
  if (!all) {
    ::close(stop[1]);
    return -1;
  }
  return stop[1];
}

// Connections opened and ended at once, kInFlight at a time, until count were
// accepted and closed by the server; false when one was not.
bool churn(int port, int count) {
  std::vector<pollfd> open;
  int started = 0;
  int done = 0;
  while (done < count) {
    while (started < count && static_cast<int>(open.size()) < kInFlight) {
      const int fd = connectTo(port);
      if (fd < 0) return false;
      ::shutdown(fd, SHUT_WR);
      open.push_back(pollfd{fd, POLLIN, 0});
      ++started;
    }
    if (::poll(open.data(), open.size(), 10000) <= 0) return false;
    for (std::size_t i = open.size(); i-- > 0;) {
      if (open[i].revents == 0) continue;
      char sink[256];
      if (::recv(open[i].fd, sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
      ::close(open[i].fd);
      open[i] = open.back();
      open.pop_back();
      ++done;
    }
  }
  return true;
}

void BM_WebListenerAcceptsWhileHolding(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  if (!raiseHandleLimit(held)) {
    state.SkipWithError("the handle limit cannot be raised far enough");
    return;
  }
  ParamRegistry registry;
  BenchHost host(&registry);
  WebContext context;
  WebRouteBodies bodies;
  HttpServerOptions options;
  options.bindAddress = INADDR_LOOPBACK;
  options.routeBodies = &bodies;
  options.headTimeoutMs = kHeldForMs;
  options.waitingHeadBytes = std::size_t{256} << 20;  // the budget is not what this measures
  HttpServer server;
  const int port = testsupport::freeLoopbackPort();
  server.start(&host, port, &context, options);
  if (!server.waitUntilListening(5000)) {
    state.SkipWithError("web server did not listen");
    return;
  }
  const int holder = holdInChild(port, held);
  bool failed = holder < 0 || !churn(port, kInFlight);
  double seconds = 0;
  long long accepts = 0;
  for (auto _ : state) {
    if (failed) break;
    const auto t0 = std::chrono::steady_clock::now();
    failed = !churn(port, kAcceptsPerRound);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    accepts += kAcceptsPerRound;
  }
  if (holder >= 0) ::close(holder);
  ::wait(nullptr);
  server.stop();
  if (failed || seconds <= 0) {
    state.SkipWithError("a connection was not accepted");
    return;
  }
  state.counters["held"] = held;
  state.counters["accepts_per_s"] = static_cast<double>(accepts) / seconds;
}
BENCHMARK(BM_WebListenerAcceptsWhileHolding)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(15000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
