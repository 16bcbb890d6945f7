// The paced requests' wait (RequestPacer), with a history whose every wait
// ends only when the test opens it: every request parked on a view goes back
// after the one wait that ends; parks from many threads at once each go back
// exactly once (the race a park without the lock would be is seen under
// ThreadSanitizer); the stop ends the waits of waiting threads at once, joins
// the view threads (it returns only once the history's wait has ended),
// hands nothing back and resets every parked request's connection. And the
// real server stopped with sixteen requests parked: each client sees its
// connection end, and the descriptors come back.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sanitizer_slowdown.h"
#include "web/pages/web_route_bodies.h"
#include "web/server/http_listener.h"
#include "web/server/request_pacer.h"
#include "web_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using web::PacedRequest;
using web::RequestPacer;

std::chrono::milliseconds guardMs(long long ms) {
  return std::chrono::milliseconds(ms * testsupport::kSlowdown * testsupport::machineLoadFactor());
}

// A processed-input history whose waits end only when the test opens them
// (one wait per opening), or once openWhen() holds.
class GatedHistory : public SampleHistoryState {
 public:
  bool waitForView(int) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++inside_;
    changed_.notify_all();
    while (opened_ == 0 && !(openWhen && openWhen())) changed_.wait_for(lock, std::chrono::milliseconds(5));
    if (opened_ > 0) --opened_;
    --inside_;
    ++ended_;
    changed_.notify_all();
    return true;
  }
  void open(int waits = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ += waits;
    changed_.notify_all();
  }
  void openForGood() { open(INT_MAX / 2); }
  // Until count threads are inside a wait; false when they are not within the guard.
  bool waitUntilInside(int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, guardMs(5000), [&] { return inside_ >= count; });
  }
  int inside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inside_;
  }
  int ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  std::function<bool()> openWhen;  // set before any wait

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int opened_ = 0;
  int inside_ = 0;
  int ended_ = 0;
};

// The requests the pacer hands back, by their client field.
class Returned {
 public:
  void add(PacedRequest&& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.push_back(r.client);
    if (r.socket >= 0) ::close(r.socket);
    changed_.notify_all();
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, guardMs(5000), [&] { return clients_.size() >= count; });
  }
  std::vector<std::uint32_t> clients() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint32_t> sorted = clients_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> clients_;
};

PacedRequest paced(GatedHistory& history, int view, std::uint32_t client, int socket = -1) {
  PacedRequest r;
  r.socket = socket;
  r.client = client;
  r.head = "GET /update-1/ HTTP/1.0\r\n\r\n";
  r.history = &history;
  r.view = view;
  return r;
}

std::vector<std::uint32_t> count(std::uint32_t n) {
  std::vector<std::uint32_t> all(n);
  for (std::uint32_t i = 0; i < n; ++i) all[i] = i;
  return all;
}

// The client's end of a connection the server has ended: nothing but the end
// (an orderly end or a reset) to read.
bool seesTheEnd(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(guardMs(5000).count())) <= 0) return false;
  char byte;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

TEST(RequestPacer, SixteenRequestsParkedOnAViewAllGoBackAfterItsOneWait) {
  GatedHistory history;
  Returned returned;
  RequestPacer pacer;
  pacer.start([&](PacedRequest&& r) { returned.add(std::move(r)); });
  for (std::uint32_t i = 0; i < 16; ++i) ASSERT_TRUE(pacer.park(paced(history, 29, i))) << i;
  ASSERT_TRUE(history.waitUntilInside());
  history.open();
  EXPECT_TRUE(returned.waitFor(16)) << returned.clients().size() << " of 16 back after one wait";
  EXPECT_EQ(returned.clients(), count(16));
  EXPECT_EQ(history.ended(), 1);
  history.openForGood();  // the stop joins the view's thread, which may be in a wait again
  pacer.stop();
}

// Eight threads park 250 requests each, spread over every view slot, while
// the views' threads hand them back (each wait ends at once).
TEST(RequestPacer, ParksFromManyThreadsAtOnceEachGoBackOnce) {
  GatedHistory history;
  history.openForGood();
  Returned returned;
  RequestPacer pacer;
  pacer.start([&](PacedRequest&& r) { returned.add(std::move(r)); });
  constexpr std::uint32_t kThreads = 8;
  constexpr std::uint32_t kEach = 250;
  std::atomic<int> refused{0};
  std::vector<std::thread> parkers;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    parkers.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < kEach; ++i) {
        const std::uint32_t client = t * kEach + i;
        if (!pacer.park(paced(history, static_cast<int>(client % RequestPacer::kViews), client))) ++refused;
      }
    });
  }
  for (std::thread& p : parkers) p.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(returned.waitFor(kThreads * kEach));
  EXPECT_EQ(returned.clients(), count(kThreads * kEach));
  pacer.stop();
}

// With a view's thread inside the history's wait and four requests parked on
// the view (each on a connection of its own), the stop: a thread waiting for
// the view (a WebSocket's worker) is let go at once, told of the stop; the
// stop itself returns only once the history's wait has ended and the thread
// is joined; nothing is handed back; each parked connection is reset, its
// client sees the end, and every descriptor is closed.
TEST(RequestPacer, TheStopLetsWaitersGoJoinsItsThreadsAndResetsWhatIsParked) {
  GatedHistory history;
  Returned returned;
  const int fdsBefore = webtest::countOpenFds();
  std::vector<int> clients;
  {
    RequestPacer pacer;
    pacer.start([&](PacedRequest&& r) { returned.add(std::move(r)); });
    for (std::uint32_t i = 0; i < 4; ++i) {
      int pair[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      clients.push_back(pair[0]);
      ASSERT_TRUE(pacer.park(paced(history, 3, i, pair[1])));
    }
    ASSERT_TRUE(history.waitUntilInside());

    std::atomic<int> waited{-1};
    std::thread waiter([&] { waited = pacer.waitForView(&history, 3) ? 1 : 0; });
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      pacer.stop();
      stopped = true;
    });
    waiter.join();
    EXPECT_EQ(waited.load(), 0) << "the waiting thread was not told of the stop";
    // The view's thread is still inside the history's wait: the stop waits for it.
    const auto guard = Clock::now() + guardMs(1000);
    while (!stopped && Clock::now() < guard) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(stopped.load()) << "the stop returned while a view's thread was inside the history's wait";
    history.open();
    stopper.join();
    EXPECT_EQ(history.inside(), 0);
    EXPECT_FALSE(pacer.park(paced(history, 3, 99))) << "a park after the stop";
  }
  EXPECT_TRUE(returned.clients().empty()) << "handed back after the stop began";
  for (int fd : clients) {
    EXPECT_TRUE(seesTheEnd(fd)) << fd;
    ::close(fd);
  }
  EXPECT_EQ(webtest::countOpenFds(), fdsBefore);
}

// Requests whose route waits for fresh audio: the first run asks for the
// wait (view slot 29), the run after it answers.
class PacedBodies : public WebRouteBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind) override {
    if (ctx.mayPark && !ctx.paced) {
      ctx.waitFor = &history;
      ctx.waitView = 29;
      parks.fetch_add(1);
      return;
    }
    web::sendText(ctx.socket, "HTTP/1.0 200 OK\r\n\r\npaced");
  }
  bool waitUntilParked(int count) {
    const auto guard = Clock::now() + guardMs(5000);
    while (parks.load() < count && Clock::now() < guard) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return parks.load() >= count;
  }
  GatedHistory history;
  std::atomic<int> parks{0};
};

// Sixteen requests parked when the server stops (the history's wait ends
// only a moment after the stop has begun): none is answered, each client
// sees its connection end, and the server's descriptors and theirs come back.
TEST(RequestPacer, AServerStoppedWithRequestsParkedEndsEachOfThem) {
  PacedBodies bodies;
  HttpServerOptions options;
  options.routeBodies = &bodies;
  webtest::ServerFixture fixture(options);
  const int fdsBefore = webtest::countOpenFds();
  std::atomic<HttpServer*> server{nullptr};
  auto stopSeen = std::make_shared<std::atomic<long long>>(0);
  bodies.history.openWhen = [&server, stopSeen] {
    HttpServer* s = server.load();
    if (!s || !s->stopping()) return false;
    const long long now = Clock::now().time_since_epoch().count();
    long long seen = 0;
    if (stopSeen->compare_exchange_strong(seen, now)) return false;
    return now - seen > std::chrono::nanoseconds(std::chrono::milliseconds(100)).count();
  };
  ASSERT_TRUE(fixture.start());
  server = fixture.server.get();
  std::vector<std::unique_ptr<webtest::RawClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<webtest::RawClient>(fixture.port, "127.0.0.1"));
    clients.back()->send("GET /update-1/ HTTP/1.0\r\n\r\n");
  }
  ASSERT_TRUE(bodies.waitUntilParked(16)) << bodies.parks.load();
  ASSERT_TRUE(bodies.history.waitUntilInside());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last worker's park after its route's run
  fixture.server->stop();
  for (auto& c : clients) {
    EXPECT_TRUE(seesTheEnd(c->fd())) << c->fd();
    c->close();
  }
  server = nullptr;
  fixture.server.reset();
  EXPECT_EQ(webtest::countOpenFds(), fdsBefore);
}

// Parks "/update-1/park" on the gated history (answered "paced" once back),
// holds "/update-1/hold" in its worker until released, answers the rest at once.
class ParkingBodies : public PacedBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind kind) override {
    if (std::strstr(ctx.path, "park") != nullptr) {
      PacedBodies::sessionRoute(ctx, kind);
      return;
    }
    if (std::strstr(ctx.path, "hold") != nullptr) holds.hold(ctx);
    web::sendText(ctx.socket, "HTTP/1.0 200 OK\r\n\r\nnow");
  }
  webtest::WorkerHolds holds;
};

// A request back from its wait came before every request of its address
// still waiting for a worker (each kind is served in order): it waits ahead
// of them, and is among the first closed when its address is over its bound.
// With every plain worker held and one request of 127.0.0.1 waiting, 70
// requests of the same address come back from their wait: the address keeps
// 64, and the 7 closed unanswered are requests that came back, never the one
// that came after them (closed as the newest to arrive here, it was lost to
// requests older than it).
TEST(RequestPacer, RequestsBackFromTheirWaitAreOlderThanTheOnesWaitingBehindThem) {
  constexpr int kParked = 70;
  constexpr int kClosed = kParked + 1 - web::HttpListener::kReadyPerAddress;
  ParkingBodies bodies;
  HttpServerOptions options;
  options.routeBodies = &bodies;
  webtest::ServerFixture fixture(options);  // admits 127.0.0.1 only
  // Whatever fails, the waits end before the server stops (its stop waits for them).
  const std::shared_ptr<void> endWaits(nullptr, [&](void*) {
    bodies.history.openForGood();
    bodies.holds.release(1000);
  });
  ASSERT_TRUE(fixture.start());
  std::vector<std::unique_ptr<webtest::RawClient>> parked;
  // A worker's worth at a time: 70 at once could be more than the address
  // may have waiting before the workers have parked them.
  for (int i = 0; i < kParked; ++i) {
    parked.push_back(std::make_unique<webtest::RawClient>(fixture.port, "127.0.0.1"));
    parked.back()->send("GET /update-1/park HTTP/1.0\r\n\r\n");
    if ((i + 1) % HttpServer::kWorkerCount == 0 || i + 1 == kParked) {
      ASSERT_TRUE(bodies.waitUntilParked(i + 1)) << bodies.parks.load();
    }
  }
  std::vector<std::unique_ptr<webtest::RawClient>> held;
  for (int i = 0; i < HttpServer::kWorkerCount; ++i) {
    held.push_back(std::make_unique<webtest::RawClient>(fixture.port, "127.0.0.1"));
    held.back()->send("GET /update-1/hold HTTP/1.0\r\n\r\n");
  }
  ASSERT_TRUE(bodies.holds.waitUntilHolding(HttpServer::kWorkerCount, guardMs(5000).count()));
  webtest::RawClient later(fixture.port, "127.0.0.1");
  later.send("GET /update-1/ HTTP/1.0\r\n\r\n");
  // Two denied clients answered one after the other by the listener: the
  // second was accepted in a cycle after the first, and each cycle reads the
  // heads that have come before it accepts, so the later request now waits.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(webtest::request(fixture.port, "GET / HTTP/1.0\r\n\r\n", "127.0.0.2").substr(0, 12), "HTTP/1.0 403");
  }
  bodies.history.openForGood();
  // Every worker stays held until the address has been brought within its
  // bound: its closed requests have seen their end (or the later one its own).
  const auto guard = Clock::now() + guardMs(5000);
  for (;;) {
    const auto seen = std::count_if(parked.begin(), parked.end(), [](const auto& c) { return webtest::endedUnanswered(*c); });
    if (seen >= kClosed || webtest::endedUnanswered(later) || Clock::now() >= guard) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bodies.holds.release(HttpServer::kWorkerCount);
  const int timeoutMs = static_cast<int>(guardMs(5000).count());
  EXPECT_EQ(later.readAll(timeoutMs), "HTTP/1.0 200 OK\r\n\r\nnow");
  int answered = 0, closed = 0;
  for (auto& c : parked) {
    const std::string reply = c->readAll(timeoutMs);
    answered += reply == "HTTP/1.0 200 OK\r\n\r\npaced";
    closed += reply.empty();
  }
  EXPECT_EQ(closed, kClosed);
  EXPECT_EQ(answered, kParked - kClosed);
}

}  // namespace
