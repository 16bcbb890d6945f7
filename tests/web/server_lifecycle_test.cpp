// Start, stop and re-creation of the server, its time-outs against slow and
// silent clients, the busy reply, the failure guard and the automatic save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/last_problem.h"
#include "platform/fault_guard.h"
#include "web/server/reply_texts.h"
#include "web/auto_saver.h"
#include "web/server/thread_guard.h"
#include "web/pages/web_route_bodies.h"
#include "web/web_server_slot.h"
#include "web_test_support.h"
#include "tests/support/doorbell_gap.h"
#include "tests/support/sanitizer_slowdown.h"

using webtest::countOpenFds;
using webtest::get;
using webtest::RawClient;
using webtest::ServerFixture;
using webtest::WebSocketClient;

namespace {

using Clock = std::chrono::steady_clock;
const std::string kRedirect = "HTTP/1.0 302 Found\r\nLocation: /log/\r\n\r\n";

long long millisSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A time the server keeps on a machine with cores to spare; a sanitizer build
// or a machine whose cores are all taken stretches it.
long long scaled(long long ms) { return ms * testsupport::kSlowdown * testsupport::machineLoadFactor(); }

template <class F>
bool eventually(F condition, int timeoutMs = 3000) {
  auto end = Clock::now() + std::chrono::milliseconds(scaled(timeoutMs));
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A write to an address no page maps where the guard catches processor
// faults; elsewhere (under a sanitizer, which owns them) the guard's own jump,
// so the path after a fault runs in every build.
void leaveAsAProcessorFault() {
  if (platform::faultGuardAvailable()) {
    volatile std::uintptr_t where = 0x10;
    *reinterpret_cast<volatile int*>(where) = 1;
  }
  platform::Fault fault;
  fault.kind = platform::FaultKind::MemoryAccess;
  fault.access = 1;
  fault.accessAddress = 0x10;
  platform::leaveGuardedBody(fault);
}

// Bodies that misbehave on request: "/objects.js?N" picks what happens.
class TroubleBodies : public WebRouteBodies {
 public:
  void objectsScript(RequestContext& ctx, int what) override {
    if (what == 1) throw std::runtime_error("body failed");
    if (what == 2) {
      volatile std::uintptr_t where = 0x10;  // an address no page maps
      *reinterpret_cast<volatile int*>(where) = 1;
    }
    if (what == 4) leaveAsAProcessorFault();
    if (what == 3) {
      // Holds the request mutex until the test has seen the others turned
      // away, however slowly a loaded machine runs either side.
      entered.store(true);
      for (int i = 0; i < 1000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    web::sendText(ctx.socket, "objects");
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
};

}  // namespace

// WebSockets have a bounded pool of their own: with every one of its workers
// holding a socket, requests are still served at once, one more WebSocket
// (upgrade or header-less test mode) waits briefly and is turned away with
// 503 while a request behind it is served, a freed worker takes the next
// socket, and the stop is quick and releases everything.
TEST(ServerLifecycle, OpenWebSocketsKeepNoRequestOutAndStopQuickly) {
  ServerFixture f;
  const int before = countOpenFds();
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  std::vector<std::unique_ptr<WebSocketClient>> sockets;
  for (int i = 0; i < HttpServer::kWebSocketWorkerCount; ++i) {
    sockets.push_back(std::make_unique<WebSocketClient>(port));
    ASSERT_TRUE(sockets.back()->upgraded()) << i;
    sockets.back()->sendText("/log");
    ASSERT_EQ(sockets.back()->raw().readExactly(kRedirect.size()), kRedirect);
  }
  for (int i = 0; i < 2 * HttpServer::kWorkerCount; ++i) {
    auto t0 = Clock::now();
    EXPECT_EQ(get(port, "/log"), kRedirect);
    EXPECT_LT(millisSince(t0), scaled(1000));
  }
  const std::string busy = std::string("HTTP/1.0 503 ") + web::kBusyTitle + "\r\n";
  {
    WebSocketClient refused(port);
    EXPECT_FALSE(refused.upgraded());
    EXPECT_EQ(refused.handshake().substr(0, busy.size()), busy);
    RawClient fake(port);
    fake.send("GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n");
    EXPECT_EQ(fake.readAll().substr(0, busy.size()), busy);
    EXPECT_EQ(get(port, "/log"), kRedirect);
  }
  sockets[0]->send(0x88, "");
  EXPECT_EQ(sockets[0]->raw().readAll(), std::string("\x88\x00", 2));
  sockets[0] = nullptr;
  ASSERT_TRUE(eventually([&] {
    sockets[0] = std::make_unique<WebSocketClient>(port);
    return sockets[0]->upgraded();
  }));
  sockets[0]->sendText("/log");
  EXPECT_EQ(sockets[0]->raw().readExactly(kRedirect.size()), kRedirect);

  auto t0 = Clock::now();
  f.server->stop();
  EXPECT_LT(millisSince(t0), scaled(1500));
  for (auto& s : sockets) EXPECT_TRUE(s->raw().closedByServer());
  sockets.clear();
  EXPECT_EQ(countOpenFds(), before);
  EXPECT_EQ(f.context.useCount.load(), 0);
}

TEST(ServerLifecycle, SilentAndSlowClientsDoNotKeepLocalhostOut) {
  HttpServerOptions options;
  // A head time-out long enough that a server which let silent clients hold
  // its workers would be seen at once (70 of them, ten at a time, take 7 s),
  // with bounds that a loaded machine keeps.
  options.headTimeoutMs = 1000;
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 70; ++i) silent.push_back(std::make_unique<RawClient>(port));  // more than the table holds
  auto t0 = Clock::now();
  EXPECT_EQ(get(port, "/log"), kRedirect);
  EXPECT_LT(millisSince(t0), scaled(3000));

  // Ten clients that start a head and never end it hold the workers only
  // until the head time-out.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < HttpServer::kWorkerCount; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    slow.back()->send("GET /log HTTP/1.0\r\n");
  }
  t0 = Clock::now();
  EXPECT_EQ(get(port, "/log"), kRedirect);
  EXPECT_LT(millisSince(t0), scaled(5000));
  for (auto& s : slow) EXPECT_EQ(s->readAll(5000), "");  // dropped without a reply
  EXPECT_TRUE(silent.back()->closedByServer(5000));      // a connection that never speaks is dropped too
}

TEST(ServerLifecycle, PortZeroListensNowhereAndAFailedBindIsReportedAndRetried) {
  {
    ServerFixture f;
    f.host.enableSetting = false;
    f.server = platform::makeAligned<HttpServer>();
    f.server->start(&f.host, 0, &f.context);
    EXPECT_FALSE(f.server->waitUntilListening(200));
    // The listener's thread says so; on a busy machine it may not have yet.
    EXPECT_TRUE(eventually([&] { return f.host.logHas("Web interface is off (port 0)"); }));
    EXPECT_TRUE(
        eventually([&] { return f.host.logHas("\"Enable web interface\" is off; the setting has no effect"); }));
    auto t0 = Clock::now();
    f.server->stop();
    EXPECT_LT(millisSince(t0), scaled(500));
  }
  int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);

  ServerFixture f;
  HttpServerOptions options;
  options.bindAddress = INADDR_LOOPBACK;
  options.listenRetryMs = 200;
  f.server = platform::makeAligned<HttpServer>();
  f.server->start(&f.host, port, &f.context, options);
  EXPECT_FALSE(f.server->waitUntilListening(300));
  std::string failure = "Web interface cannot listen on port " + std::to_string(port) + ": bind failed";
  EXPECT_TRUE(eventually([&] { return f.host.boardHas(failure); }));
  EXPECT_TRUE(f.host.logHas(failure));
  ::close(blocker);
  EXPECT_TRUE(f.server->waitUntilListening(webtest::listenGuardMs()));
  EXPECT_TRUE(eventually([&] { return f.host.boardHas("listening on port " + std::to_string(port) + " again"); }));
  EXPECT_EQ(get(port, "/log"), kRedirect);
}

TEST(ServerLifecycle, ABusyRequestMutexGivesAStatusPageInsteadOfRunningUnlocked) {
  TroubleBodies bodies;
  HttpServerOptions options;
  options.routeBodies = &bodies;
  options.requestMutexWaitMs = 100;
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  RawClient slow(port);
  slow.send("GET /objects.js?3 HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return bodies.entered.load(); }));
  EXPECT_EQ(get(port, "/update-1/"),
            "HTTP/1.0 503 SERVICE UNAVAILABLE\r\nContent-Type: text/html\r\n\r\nServer busy, please retry");
  // Fixed replies and files need no request mutex: they are answered meanwhile.
  EXPECT_EQ(get(port, "/log"), kRedirect);
  WebSocketClient ws(port);
  ws.sendText("/update-1/");
  std::string frame = std::string("\x82\x1C\x01\xF7", 4) + "Server busy, please retry" + std::string(1, '\0');
  EXPECT_EQ(ws.raw().readExactly(frame.size()), frame);
  bodies.release.store(true);
  EXPECT_EQ(slow.readAll(), "objects");
  EXPECT_EQ(get(port, "/log"), kRedirect);
}

TEST(ServerLifecycle, AFailureInsideARequestIsReportedAndTheWorkerServesAgain) {
  TroubleBodies bodies;
  HttpServerOptions options;
  options.routeBodies = &bodies;
  options.requestMutexWaitMs = 300;
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  const int port = f.server->port();

  EXPECT_EQ(get(port, "/objects.js?1"), "");  // the failed request gets no reply
  EXPECT_TRUE(LastProblem::fatal());
  EXPECT_EQ(LastProblem::level(), LastProblem::kLevelFatal);
  std::string report = LastProblem::text();
  EXPECT_EQ(report.rfind("HTTP Worker\n(Exception 0xe06d7363 at address 0x0 of ", 0), 0u) << report;
  EXPECT_NE(report.find("version 4.1.2.\n"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return f.host.logHas("Web interface worker failed and serves again"); }));
  // The mutex and the use count were given back: every worker still serves at once.
  for (int i = 0; i < 2 * HttpServer::kWorkerCount; ++i) EXPECT_EQ(get(port, "/log"), kRedirect);
  EXPECT_EQ(f.context.useCount.load(), 0);

  if (platform::faultGuardAvailable()) {
    EXPECT_EQ(get(port, "/objects.js?2"), "");
    std::string fault = LastProblem::text();
    EXPECT_EQ(fault.rfind("HTTP Worker\n(Exception 0xc0000005 at address 0x", 0), 0u) << fault;
    EXPECT_NE(fault.find(", read/write=1, r/w location=0x10)\nOffset-info: 0x"), std::string::npos) << fault;
    // One fixed reference address in every report of a run.
    auto offset = [](const std::string& r) { return r.substr(r.find("Offset-info")); };
    EXPECT_EQ(offset(fault), offset(report));
    for (int i = 0; i < 2 * HttpServer::kWorkerCount; ++i) EXPECT_EQ(get(port, "/log"), kRedirect);
    EXPECT_EQ(f.context.useCount.load(), 0);
  }
}

// A fault caught inside a route leaves the route by a jump: no destructor of
// its frames runs. The worker serves again, and the refusal it sends before
// any route runs (a request for another host) reaches nothing the fault left
// behind, since the reply travels in the request's context (AddressSanitizer
// showed a freed reply read here). The workers are taken lowest first, so the
// refusals land on the worker that has just faulted.
TEST(ServerLifecycle, AfterAFaultInARouteAForeignHostIsRefusedCleanly) {
  TroubleBodies bodies;
  HttpServerOptions options;
  options.routeBodies = &bodies;
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  for (int i = 0; i < 2 * HttpServer::kWorkerCount; ++i) {
    EXPECT_EQ(get(port, "/objects.js?4"), "");
    EXPECT_EQ(webtest::request(port, "GET /log HTTP/1.0\r\nHost: pages.example\r\n\r\n"), web::kForeignHostReply);
  }
  EXPECT_NE(LastProblem::text().find(", read/write=1, r/w location=0x10)"), std::string::npos) << LastProblem::text();
  EXPECT_EQ(get(port, "/log"), kRedirect);
  EXPECT_EQ(f.context.useCount.load(), 0);
}

std::string programFile() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("-");
}

TEST(ThreadGuard, ReportFormsAndTheRecordTheyLeave) {
  struct Case {
    const char* thread;
    std::uint32_t code;
    std::uint64_t parameter0, parameter1;
    std::string text;  // the report up to the reference address
  };
  const std::string self = programFile();  // address 0 lies in no module
  const Case cases[] = {
      {"HTTP AutoSave", web::kCodeModuleNotFound, 0, 0,
       "HTTP AutoSave:\nRequired DLL file not found. Some functions will not work properly.\nAddress 0x0 of " + self +
           ").\nOffset-info: 0x"},
      {"HTTP Server", web::kCodeEntryNotFound, 0, 0,
       "HTTP Server:\nDLL version mismatch (an unexpected DLL version was found).\nAddress 0x0 of " + self +
           ").\nOffset-info: 0x"},
      {"HTTP Worker", web::kCodeIllegalInstruction, 0, 0,
       "HTTP Worker\n(Exception 0xc000001d at address 0x0 of " + self + ")\nOffset-info: 0x"},
      {"HTTP Worker", web::kCodeAccessViolation, 1, 0x10,
       "HTTP Worker\n(Exception 0xc0000005 at address 0x0 of " + self +
           ", read/write=1, r/w location=0x10)\nOffset-info: 0x"},
      {"HTTP Worker", web::kCodeCppException, 0, 0,
       "HTTP Worker\n(Exception 0xe06d7363 at address 0x0 of " + self + ")\nOffset-info: 0x"},
  };
  LastProblem::set(LastProblem::kLevelWebRequest, "before");
  std::string reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    web::ExceptionInfo info;
    info.code = c.code;
    info.parameter0 = c.parameter0;
    info.parameter1 = c.parameter1;
    const std::uint32_t count = LastProblem::count();
    EXPECT_EQ(web::reportThreadException(c.thread, info), 1);
    const std::string text = LastProblem::text();
    EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    const std::string tail = text.substr(c.text.size());
    EXPECT_EQ(tail.substr(tail.size() - 17), ", version 4.1.2.\n");
    // One fixed reference address in every report of a run.
    if (reference.empty()) reference = tail;
    EXPECT_EQ(tail, reference);
    EXPECT_EQ(LastProblem::count(), count);                          // only web-request problems are counted
    EXPECT_EQ(LastProblem::level(), LastProblem::kLevelWebRequest);  // a report alone is not the fatal mark
  }
  // The report is cut to 1,022 characters.
  const std::string longName(2000, 'w');
  web::reportThreadException(longName.c_str(), web::ExceptionInfo{});
  EXPECT_EQ(LastProblem::text(), longName.substr(0, LastProblem::kTextBytes - 2));

  // A body that returns is not a failure; a throw ends the guarded call, reported and marked fatal.
  EXPECT_TRUE(web::runGuarded("HTTP Worker", [] {}));
  std::string seen;
  EXPECT_FALSE(web::runGuarded(
      "HTTP Worker", [] { throw 7; }, [&](const std::string& r) { seen = r; }));
  EXPECT_EQ(seen.rfind("HTTP Worker\n(Exception 0xe06d7363 at address 0x0 of ", 0), 0u) << seen;
  EXPECT_EQ(seen, LastProblem::text());
  EXPECT_TRUE(LastProblem::fatal());
  EXPECT_EQ(LastProblem::level(), LastProblem::kLevelFatal);
}

TEST(ServerLifecycle, AutomaticSave) {
  HttpServerOptions options;
  options.autoSaveDelayMs = 100;
  options.autoSaveLatestMs = 400;
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  HttpServer& s = *f.server;

  s.markSettingsChanged(0);
  EXPECT_TRUE(s.unsavedChanges());
  EXPECT_TRUE(eventually([&] { return f.host.saves.load() == 1; }));
  EXPECT_FALSE(s.unsavedChanges());

  // Steady edits postpone the save, but not beyond the latest time.
  auto t0 = Clock::now();
  while (millisSince(t0) < 900) {
    s.markSettingsChanged(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(f.host.saves.load(), 2);
  EXPECT_TRUE(eventually([&] { return !s.unsavedChanges(); }));
  const int afterBurst = f.host.saves.load();
  EXPECT_LE(afterBurst, 5);

  // A failed save stays pending, is reported, and is tried again.
  f.host.failSaves = true;
  s.markSettingsChanged(0);
  EXPECT_TRUE(eventually([&] { return f.host.saves.load() >= afterBurst + 2; }));
  EXPECT_TRUE(s.unsavedChanges());
  EXPECT_TRUE(eventually([&] { return f.host.boardHas("Saving the settings changed in the web interface failed"); }));
  f.host.failSaves = false;
  EXPECT_TRUE(eventually([&] { return !s.unsavedChanges(); }));
  // The flag clears before the board line is posted: wait for the line itself.
  EXPECT_TRUE(eventually([&] { return f.host.boardHas("saved again"); }));

  // Before the settings file was imported nothing is written.
  f.host.loaded = false;
  int saves = f.host.saves.load();
  s.markSettingsChanged(0);
  EXPECT_TRUE(eventually([&] { return !s.unsavedChanges(); }));
  EXPECT_EQ(f.host.saves.load(), saves);
  f.host.loaded = true;

  // Only instance 0 exists.
  s.markSettingsChanged(1);
  s.markSettingsChanged(-1);
  EXPECT_FALSE(s.unsavedChanges(0));
  EXPECT_FALSE(s.unsavedChanges(1));
  // The saver clears the flag before its turn with the context ends: the
  // context is let go once that turn is over.
  EXPECT_TRUE(eventually([&] { return f.context.useCount.load() == 0; }));
}

// A change marked after the automatic save's last look, before it sleeps,
// wakes it and is saved (at once, with no delay), not left for the next
// change or the stop.
TEST(ServerLifecycle, AChangeMarkedBetweenTheAutomaticSavesLookAndItsSleepIsSaved) {
  webtest::TestHost host;
  WebContext context;
  context.registry.store(host.webRegistry());
  context.model.store(host.webModel());
  web::AutoSaver saver;
  testsupport::RingInTheGap gap(saver.bell(), [] { return true; }, [&] { saver.markChanged(0); });
  saver.start(&host, &context, web::AutoSaver::Timing{0, 0});
  ASSERT_TRUE(gap.waitUntilDone());
  EXPECT_TRUE(gap.heard());
  EXPECT_FALSE(gap.lost()) << "the change's ring came back while the thread was between its look and its sleep";
  EXPECT_TRUE(eventually([&] { return host.saves.load() == 1; }, 10000)) << "the change marked in the gap was not saved";
  saver.stop();
}

TEST(ServerLifecycle, TheSlotReplacesTheServerAndReportsUnsavedChangesAtStop) {
  webtest::TestHost host;
  WebContext context;
  HttpServerOptions options;
  options.bindAddress = INADDR_LOOPBACK;
  const int before = countOpenFds();
  WebServerSlot slot;
  const int portA = webtest::freeLoopbackPort();
  ASSERT_TRUE(slot.start(&host, portA, &context, options));
  ASSERT_TRUE(slot.get()->waitUntilListening(webtest::listenGuardMs()));
  EXPECT_EQ(get(portA, "/log"), kRedirect);
  slot.get()->sessions().newSession();

  const int portB = webtest::freeLoopbackPort();
  ASSERT_TRUE(slot.replace(&host, portB, &context, options));
  ASSERT_TRUE(slot.get()->waitUntilListening(webtest::listenGuardMs()));
  EXPECT_EQ(get(portB, "/log"), kRedirect);
  EXPECT_FALSE(RawClient(portA).connected());
  for (int s = 0; s < web::SessionTable::kSlots; ++s) EXPECT_EQ(slot.get()->sessions().guiIndex[s], -1);

  // A change less than the save delay before the stop is the caller's to save.
  slot.get()->markSettingsChanged(0);
  EXPECT_TRUE(slot.stop());
  EXPECT_EQ(host.saves.load(), 0);
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_FALSE(slot.stop());
  EXPECT_EQ(countOpenFds(), before);
}
