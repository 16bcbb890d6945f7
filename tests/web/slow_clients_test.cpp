// Clients that cannot hold the others out: one that asks for a large file and
// never reads, twenty that send half a request head and stop, up to 200 held
// half-sent heads from the admitted address (more than the listener keeps),
// and a flood of connections from a denied address. Meanwhile an admitted
// client's update request must be answered within a second, every time. The
// real server on loopback; every scenario is bounded in time and in
// connections.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sanitizer_slowdown.h"
#include "tests/support/temp_folder.h"
#include "web_test_support.h"

using webtest::RawClient;
using webtest::ServerFixture;

namespace {

using Clock = std::chrono::steady_clock;

// An admitted poll is answered within 1 s; on a busy machine (or under a
// sanitizer) everything is slower, a locked-out operator still far more so.
long long answeredWithinMs() { return 1000LL * testsupport::kSlowdown * testsupport::machineLoadFactor(); }
const std::string kPollReply = "HTTP/1.0 200 OK\r\n\r\nupdate";

// A poll answered under the request mutex, as the update exchange is.
class PollBodies : public WebRouteBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind) override { web::sendText(ctx.socket, kPollReply.c_str()); }
};

// One admitted update request; its reply and how long it took.
long long timedPoll(int port, std::string* reply) {
  const auto start = Clock::now();
  *reply = webtest::request(port, "GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "127.0.0.1");
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls count times, spaced by gapMs; the slowest answer.
long long slowestOf(int port, int count, int gapMs) {
  long long slowest = 0;
  for (int i = 0; i < count; ++i) {
    std::string reply;
    long long ms = timedPoll(port, &reply);
    EXPECT_EQ(reply, kPollReply) << "poll " << i;
    slowest = std::max(slowest, ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
  }
  return slowest;
}

struct SlowFixture {
  explicit SlowFixture(const std::string& workingFolder = ".") {
    options.routeBodies = &bodies;
    options.workingFolder = workingFolder;
  }
  bool start() {
    fixture = std::make_unique<ServerFixture>(options);  // allow-list: 127.0.0.1 only
    return fixture->start();
  }
  int port() const { return fixture->server->port(); }
  PollBodies bodies;
  HttpServerOptions options;
  std::unique_ptr<ServerFixture> fixture;
};

TEST(SlowClients, AClientThatNeverReadsALargeFileHoldsNoOneOut) {
  testsupport::TempFolder work;
  const std::string big = work.file("big.png");
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);  // far beyond what the socket buffers hold
    ::close(fd);
  }
  SlowFixture s(work.path);
  ASSERT_TRUE(s.start());
  RawClient stalled(s.port());
  stalled.send("GET /html/big.png HTTP/1.0\r\n\r\n");
  ASSERT_EQ(stalled.readExactly(15), "HTTP/1.0 200 OK");        // and not one byte more
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its worker is now blocked in a send
  const long long slowest = slowestOf(s.port(), 5, 50);
  std::printf("a stalled large-file reader: slowest admitted poll %lld ms\n", slowest);
  EXPECT_LT(slowest, answeredWithinMs());
}

TEST(SlowClients, TwentyHalfSentHeadsHoldNoWorker) {
  SlowFixture s;
  ASSERT_TRUE(s.start());
  std::vector<std::unique_ptr<RawClient>> halves;
  for (int i = 0; i < 20; ++i) {
    halves.push_back(std::make_unique<RawClient>(s.port()));
    halves.back()->send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long long slowest = slowestOf(s.port(), 10, 50);
  std::printf("20 half-sent heads: slowest admitted poll %lld ms\n", slowest);
  EXPECT_LT(slowest, answeredWithinMs());
  // The halves are still waited for, and served once their head is complete.
  halves[0]->send("\r\n");
  EXPECT_EQ(halves[0]->readAll(), kPollReply);
}

// 62 held heads and the new request fill the listener's 63 places; 100 and
// 200 are more than it keeps, so it must make room, and never by dropping
// the connection it has just accepted.
TEST(SlowClients, HeldHalfSentHeadsNeverLockTheOperatorOut) {
  SlowFixture s;
  ASSERT_TRUE(s.start());
  for (int held : {62, 100, 200}) {
    std::vector<std::unique_ptr<RawClient>> halves;
    for (int i = 0; i < held; ++i) {
      halves.push_back(std::make_unique<RawClient>(s.port(), "127.0.0.1"));
      ASSERT_TRUE(halves.back()->connected()) << i;
      halves.back()->send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300 * testsupport::kSlowdown));
    const long long slowest = slowestOf(s.port(), 10, 20);
    std::printf("%d held half-sent heads: slowest of 10 admitted polls %lld ms\n", held, slowest);
    EXPECT_LT(slowest, answeredWithinMs()) << held << " held heads";
    // Still held on this side while the polls ran; let them go before the next round.
    halves.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(SlowClients, AFloodFromADeniedAddressIsAnsweredByTheListener) {
  SlowFixture s;
  ASSERT_TRUE(s.start());
  constexpr int kPerSecond = 100;
  constexpr int kFloodConnections = 200;  // two seconds of flood
  std::atomic<int> refused{0};
  std::atomic<bool> flooding{true};
  const int port = s.port();
  std::thread flood([&] {
    const auto start = Clock::now();
    for (int i = 0; i < kFloodConnections; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / kPerSecond));
      RawClient c(port, "127.0.0.2");
      c.send("GET /update-1/ HTTP/1.0\r\n\r\n");
      std::string reply = c.readExactly(15, 1000);
      if (reply == "HTTP/1.0 403 FO") refused.fetch_add(1);
    }
    flooding.store(false);
  });
  long long slowest = 0;
  int polls = 0;
  while (flooding.load()) {
    std::string reply;
    slowest = std::max(slowest, timedPoll(port, &reply));
    EXPECT_EQ(reply, kPollReply);
    ++polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  flood.join();
  std::printf("flood of %d denied connections at %d/s: %d refused, slowest of %d admitted polls %lld ms\n",
              kFloodConnections, kPerSecond, refused.load(), polls, slowest);
  EXPECT_EQ(refused.load(), kFloodConnections);
  EXPECT_GT(polls, 5);
  EXPECT_LT(slowest, answeredWithinMs());
}

}  // namespace
