// What one large update reply costs under the request mutex: the message
// board full (64 entries of 60 characters) and named 2,300 times in one
// request, about 10 MB of reply, as bench/unread_replies' crowd asks for it,
// served on a socket pair whose far end reads nothing, as a worker serves it
// (the whole request step: its head, the request mutex, the records and the
// reply's bytes, of which the kernel takes a little). A writer beside N such
// clients on N addresses waits about N times this: the workers take the
// addresses in turn and each reply holds the request mutex while it is
// written. Reports the time per reply and the reply's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "params/p_orbeck_koek_error.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "tests/support/still_settings_model.h"
#include "web/http_server.h"
#include "web/server/plain_reply.h"

#include "bench/web_bench_support.h"

namespace {

constexpr int kNamings = 2300;
constexpr int kEntryChars = 60;

// No fresh audio to wait for: the request runs at once.
class UnpacedModel : public testsupport::StillSettingsModel {
 public:
  SampleHistoryState* processedHistory() override { return nullptr; }
};

void BM_BoardReplyUnderTheRequestMutex(benchmark::State& state) {
  ParamOwner owner;
  UnpacedModel model;
  ParamRegistry registry(&model, &owner);
  owner.registry = &registry;
  owner.registryReady = true;
  auto* board = dynamic_cast<POrbeckKoekError*>(registry.getById(ID_ORBECK_KOEK_ERRORS));
  if (board == nullptr) {
    state.SkipWithError("the page has no message board");
    return;
  }
  for (int slot = 0; slot < POrbeckKoekError::kSlots; ++slot)
    board->addMessage((std::to_string(slot) + std::string(kEntryChars, 'm')).c_str(), 1000 + slot);
  bench_web::BenchHost host(&registry);
  WebContext context;
  auto server = platform::makeAligned<HttpServer>();
  server->start(&host, 0, &context, HttpServerOptions{});  // port 0: no listening, the workers ready
  std::string head = "GET /update-1/";
  for (int i = 0; i < kNamings; ++i) head += std::to_string(ID_ORBECK_KOEK_ERRORS) + ",0,0,0,1/";
  head += " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

  std::size_t replyBytes = 0;
  for (auto _ : state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      state.SkipWithError("no socket pair");
      break;
    }
    ::send(pair[0], head.data(), head.size(), MSG_NOSIGNAL);
    ::shutdown(pair[0], SHUT_WR);
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<web::PlainReply> reply = server->serveOneConnection(0, pair[1]);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    replyBytes = reply ? reply->bytes() : 0;
    reply.reset();
    ::close(pair[0]);
    ::close(pair[1]);
  }
  state.counters["reply_MB"] = static_cast<double>(replyBytes) / 1e6;
  server->stop();
}

}  // namespace

BENCHMARK(BM_BoardReplyUnderTheRequestMutex)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
