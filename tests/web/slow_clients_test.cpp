// Clients that cannot hold the others out: one that asks for a large file and
// never reads (its reply is reset at its deadline, which grows with the reply
// at a floor rate; a reader above that rate gets it all; with the reply sender
// full, or past its bound of bytes, the address holding the most loses its
// oldest), twenty that send half a request head and stop, up to 200 held
// half-sent heads from the admitted address (more than the listener keeps),
// the room for waiting connections shared out by address in one rule (heads,
// requests waiting and floods spread over many addresses), an address with
// many requests waiting for a worker (the addresses are served in turn, and
// one past its bound loses its oldest), and a flood of connections from a
// denied address. Meanwhile an admitted client's update request must be answered
// within a second, every time. The real server on loopback; every scenario is
// bounded in time and in connections.
#include <dirent.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sanitizer_slowdown.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_program.h"
#include "web/pages/web_route_bodies.h"
#include "web/server/http_listener.h"
#include "web/server/route_services.h"
#include "web_test_support.h"

using webtest::RawClient;
using webtest::ServerFixture;

namespace {

// Lets the listener judge freely again when a test that held its judgements
// ends, whatever it asserted.
struct OpenJudgementsAtTheEnd {
  webtest::TestHost& host;
  ~OpenJudgementsAtTheEnd() { host.letJudgementsThrough(-1); }
};

using Clock = std::chrono::steady_clock;

// An admitted poll is answered within 1 s; on a busy machine (or under a
// sanitizer) everything is slower, a locked-out operator still far more so.
long long answeredWithinMs() {
  const int factor = testsupport::machineLoadFactor();
  const long long bound = 1000LL * testsupport::kSlowdown * factor;
  std::printf("within %lld ms: %s\n", bound, testsupport::loadFactorText(factor).c_str());
  return bound;
}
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
    fixture = std::make_unique<ServerFixture>(options, allowList);  // 127.0.0.1 and these
    return fixture->start();
  }
  int port() const { return fixture->server->port(); }
  PollBodies bodies;
  HttpServerOptions options;
  std::string allowList;  // empty: 127.0.0.1 only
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

// A sparse file far beyond what the socket buffers hold.
std::string bigSparseFile(testsupport::TempFolder& work) {
  const std::string big = work.file("big.png");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, 256 << 20), 0);
  ::close(fd);
  return big;
}

// Replies with a deadline of 1 s plus their bytes at bytesPerSecond.
void shortDeadlines(SlowFixture& s, long long bytesPerSecond) {
  s.options.replyFloorMs = 1000;
  s.options.replyBytesPerSecond = bytesPerSecond;
}

// Milliseconds until the server resets or ends the connection, read or not
// (a hang-up shows without reading what waits); -1 after timeoutMs.
long long msUntilHangUp(RawClient& c, const Clock::time_point& from, long long timeoutMs) {
  pollfd p{c.fd(), 0, 0};
  if (::poll(&p, 1, static_cast<int>(timeoutMs)) <= 0) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

// The most a reply can have been given to a client that reads nothing: the
// kernel's send buffer at its largest, a receive window and the pieces the
// server reads ahead.
long long mostGivenBytes() {
  long long wmem[3] = {};
  long long rmem[3] = {};
  std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> wmem[0] >> wmem[1] >> wmem[2];
  std::ifstream("/proc/sys/net/ipv4/tcp_rmem") >> rmem[0] >> rmem[1] >> rmem[2];
  return wmem[2] + 2 * rmem[1] + 4 * 65536;
}

// A reply the client does not take has a deadline of its own: the floor plus
// its bytes at the floor rate. At the deadline the connection is reset, and
// not before the floor.
TEST(SlowClients, AReplyNotTakenByItsDeadlineIsReset) {
  testsupport::TempFolder work;
  bigSparseFile(work);
  SlowFixture s(work.path);
  shortDeadlines(s, 16 << 20);
  ASSERT_TRUE(s.start());
  RawClient stalled(s.port());
  const auto asked = Clock::now();
  stalled.send("GET /html/big.png HTTP/1.0\r\n\r\n");
  ASSERT_EQ(stalled.readExactly(15), "HTTP/1.0 200 OK");  // and not one byte more
  const long long latestMs = 1000 + mostGivenBytes() * 1000 / (16 << 20);
  // The reset is the event waited for (-1: none came, the wait is a hang guard).
  const long long ms = msUntilHangUp(stalled, asked, latestMs + answeredWithinMs() + 5000);
  std::printf("a reply not taken: reset after %lld ms (floor 1000 ms, latest deadline %lld ms)\n", ms, latestMs);
  EXPECT_NE(ms, -1) << "the connection was kept past its deadline";
  EXPECT_GE(ms, 1000);
  // The polls go on being answered.
  EXPECT_LT(slowestOf(s.port(), 3, 10), answeredWithinMs());
}

// The floor rate: a client that reads faster gets the whole reply, one that
// reads slower than the rate is reset at the deadline with a part of it.
TEST(SlowClients, AReaderAboveTheFloorRateGetsItAllOneBelowIsReset) {
  testsupport::TempFolder work;
  std::string content(16 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  work.write("pattern.png", content);
  SlowFixture s(work.path);
  // A sanitizer's build and a busy machine serve slower: the floor rate and
  // the slow reader's pace are divided alike, so the fast reader still beats
  // the deadline by as much and the slow one stays five times below the rate.
  const int factor = testsupport::kSlowdown * testsupport::machineLoadFactor();
  shortDeadlines(s, (4 << 20) / factor);  // the whole file: a deadline 1 s + 4 s x factor after the request
  ASSERT_TRUE(s.start());
  RawClient fast(s.port());
  RawClient slow(s.port());
  fast.send("GET /html/pattern.png HTTP/1.0\r\n\r\n");
  slow.send("GET /html/pattern.png HTTP/1.0\r\n\r\n");
  std::string slowGot;
  bool slowDone = false;
  std::thread slowReader([&] {
    // 16 KB every 20 ms x factor: 0.8 MB/s / factor, a fifth of the floor rate.
    for (;;) {
      std::string piece = slow.readExactly(16384, 10000 * factor);
      slowGot += piece;
      if (piece.size() < 16384) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * factor));
    }
    slowDone = true;
  });
  const std::string fastGot = fast.readAll(20000 * factor);
  slowReader.join();
  const std::string head = "HTTP/1.0 200 OK\r\n";
  ASSERT_GT(fastGot.size(), head.size());
  const std::size_t body = fastGot.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_TRUE(fastGot.compare(body + 4, std::string::npos, content) == 0)
      << "the fast reader got " << fastGot.size() - body - 4 << " of " << content.size() << " bytes";
  EXPECT_TRUE(slowDone);
  EXPECT_GT(slowGot.size(), 256u << 10) << "the slow reader was not served for a while";
  EXPECT_LT(slowGot.size(), content.size()) << "the slow reader was kept past its deadline";
  std::printf("floor rate 4 MB/s / %d: the fast reader got all %zu bytes, the slow one %zu before the reset\n", factor,
              fastGot.size() - body - 4, slowGot.size());
}

// True when the server has reset or ended the connection by now (nothing read).
bool hungUp(RawClient& c) {
  pollfd p{c.fd(), 0, 0};
  return ::poll(&p, 1, 0) > 0;
}

// A client that asks for the large file and reads nothing after its head.
std::unique_ptr<RawClient> neverReader(int port, const char* source) {
  auto c = std::make_unique<RawClient>(port, source);
  c->send("GET /html/big.png HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c->readExactly(15), "HTTP/1.0 200 OK");
  return c;
}

// With the reply sender full, room is made from the client address that
// holds the most replies, the new one counted with its own: its oldest reply
// is reset, the new one never; no worker waits meanwhile. Two places: the
// second address's first reply makes the first address (two) lose its
// oldest; the second address's next one makes it (now two) lose its own oldest.
TEST(SlowClients, WithTheSenderFullTheAddressHoldingTheMostLosesItsOldest) {
  testsupport::TempFolder work;
  bigSparseFile(work);
  SlowFixture s(work.path);
  s.options.replyFloorMs = 600000;  // no deadline comes within the test
  s.options.pendingReplies = 2;
  s.allowList = "127.0.0.2";
  ASSERT_TRUE(s.start());
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  auto a1 = neverReader(s.port(), "127.0.0.2");
  auto a2 = neverReader(s.port(), "127.0.0.2");
  EXPECT_LT(slowestOf(s.port(), 3, 10), answeredWithinMs());
  EXPECT_FALSE(hungUp(*a1) || hungUp(*a2)) << "reset with the sender not full";
  auto b1 = neverReader(s.port(), "127.0.0.1");
  // One of the first address's two goes (the older; which of the two was
  // handed over first is the workers' race).
  const auto from = Clock::now();
  pollfd either[2] = {{a1->fd(), 0, 0}, {a2->fd(), 0, 0}};
  ASSERT_GT(::poll(either, 2, static_cast<int>(guardMs)), 0) << "no room was made";
  const long long resetMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
  EXPECT_NE(hungUp(*a1), hungUp(*a2)) << "both replies of the first address were reset";
  EXPECT_FALSE(hungUp(*b1)) << "the new reply was reset";
  RawClient& kept = hungUp(*a1) ? *a2 : *a1;
  // The second address now holds as many as the first with its next reply:
  // its own oldest goes, not the new one, nor the other address's.
  auto b2 = neverReader(s.port(), "127.0.0.1");
  EXPECT_NE(msUntilHangUp(*b1, Clock::now(), guardMs), -1) << "the second address's oldest was kept";
  EXPECT_FALSE(hungUp(*b2));
  EXPECT_FALSE(hungUp(kept));
  std::printf("sender full (2 places): the first reset %lld ms after the third reply; every poll answered\n", resetMs);
  // Every worker serves at once.
  EXPECT_LT(slowestOf(s.port(), 12, 0), answeredWithinMs());
}

// A route whose replies are written in memory: "/update-1/large" 32 MB, far
// more than the kernel takes of it for a client that does not read. It
// writes them with the request mutex let go (a sanitizer's build takes
// seconds), so the polls meanwhile do not wait for it, and counts the
// replies it has written.
constexpr std::size_t kLargeReplyBytes = std::size_t{32} << 20;
class LargeBodies : public PollBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind kind) override {
    if (std::strstr(ctx.path, "large") == nullptr) return PollBodies::sessionRoute(ctx, kind);
    platform::RecursiveTimedMutex& requestMutex = ctx.services->server->requestMutex();
    requestMutex.unlock();
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + std::string(kLargeReplyBytes, 'x');
    web::sendBytes(ctx.socket, reply.data(), reply.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++written_;
    }
    changed_.notify_all();
    requestMutex.lock();
  }
  // count replies written, within the guard.
  bool waitUntilWritten(int count, long long guardMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(guardMs), [&] { return written_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int written_ = 0;
};

// A request for the large reply from source, never read; once it is written
// (and a moment for its worker to hand it over).
std::unique_ptr<RawClient> largeNeverRead(int port, const char* source, LargeBodies& bodies, int written) {
  auto c = std::make_unique<RawClient>(port, source);
  c->send("GET /update-1/large HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  const long long guardMs = 60000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  EXPECT_TRUE(bodies.waitUntilWritten(written, guardMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
  EXPECT_EQ(c->readExactly(15), "HTTP/1.0 200 OK");
  return c;
}

// What the program keeps of replies nobody takes is bounded in bytes: each
// 32 MB reply a client does not read keeps 22 to 31 MB (the rest is with the
// kernel), so two fit a bound of 62 MB and three do not. Two of 127.0.0.2
// fit; the third, of 127.0.0.1, makes the address that holds the most bytes
// lose its oldest reply. A reply larger than the bound alone fails (reset,
// so it never looks whole), and every poll is answered meanwhile.
TEST(SlowClients, PastTheBoundOfBytesTheAddressHoldingTheMostLosesItsOldest) {
  LargeBodies bodies;
  HttpServerOptions options;
  options.routeBodies = &bodies;
  options.replyFloorMs = 600000;  // no deadline comes within the test
  options.pendingReplyBytes = std::size_t{62} << 20;
  ServerFixture fixture(options, "127.0.0.2");
  ASSERT_TRUE(fixture.start());
  const int port = fixture.server->port();
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  auto a1 = largeNeverRead(port, "127.0.0.2", bodies, 1);
  auto a2 = largeNeverRead(port, "127.0.0.2", bodies, 2);
  EXPECT_LT(slowestOf(port, 3, 10), answeredWithinMs());
  EXPECT_FALSE(hungUp(*a1) || hungUp(*a2)) << "reset within the bound";
  auto b1 = largeNeverRead(port, "127.0.0.1", bodies, 3);
  EXPECT_NE(msUntilHangUp(*a1, Clock::now(), guardMs), -1)
      << "the oldest reply of the address holding the most was kept";
  EXPECT_FALSE(hungUp(*a2)) << "the address's newer reply was reset";
  EXPECT_FALSE(hungUp(*b1)) << "the new reply was reset";
  EXPECT_LT(slowestOf(port, 3, 10), answeredWithinMs());
  a1.reset();
  b1.reset();
  a2.reset();
  // One reply alone keeps more than a bound of 8 MB: it fails.
  fixture.stop();
  options.pendingReplyBytes = std::size_t{8} << 20;
  ServerFixture small(options, "127.0.0.2");
  ASSERT_TRUE(small.start());
  RawClient alone(small.server->port(), "127.0.0.2");
  alone.send("GET /update-1/large HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(msUntilHangUp(alone, Clock::now(), guardMs), -1) << "a reply larger than the bound was kept";
  EXPECT_LT(slowestOf(small.server->port(), 3, 10), answeredWithinMs());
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

// A budget for waiting heads that holds about 64 of them, so the listener
// must make room as when memory runs short.
void smallHeadBudget(SlowFixture& s) {
  s.options.waitingHeadBytes = 64 * (web::HttpListener::kWaitingConnectionBytes + 128);
}

// 62 held heads and the new request fit a budget of about 64; 100 and 200 are
// more than it holds, so the listener must make room, and never by dropping
// the connection it has just accepted.
TEST(SlowClients, HeldHalfSentHeadsNeverLockTheOperatorOut) {
  SlowFixture s;
  smallHeadBudget(s);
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

// When the listener must make room (its budget is taken) it takes it from
// the address that holds the most incomplete heads: a head that comes in two
// parts survives 300 more half-sent heads from another admitted address, and
// is answered.
TEST(SlowClients, RoomIsMadeFromTheAddressWithTheMostHeads) {
  SlowFixture s;
  smallHeadBudget(s);
  s.allowList = "127.0.0.2";
  ASSERT_TRUE(s.start());
  RawClient split(s.port(), "127.0.0.1");
  ASSERT_TRUE(split.connected());
  split.send("GET /update-1/ HTTP/1.0\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // accepted, part of it read
  std::vector<std::unique_ptr<RawClient>> halves;
  for (int i = 0; i < 300; ++i) {
    halves.push_back(std::make_unique<RawClient>(s.port(), "127.0.0.2"));
    ASSERT_TRUE(halves.back()->connected()) << i;
    halves.back()->send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300 * testsupport::kSlowdown));
  const auto second = Clock::now();
  split.send("Host: 127.0.0.1\r\n\r\n");
  // Answered at all is the point: before, it was the head dropped to make room.
  EXPECT_EQ(split.readAll(), kPollReply);
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second).count();
  std::printf("a head in two parts among 300 half-sent heads of another address: answered in %lld ms\n", ms);
}

// Waiting heads are held by the thousand: 200 admitted addresses with five
// half-sent heads each, and 1,000 more from one other address, are all held
// (none dropped to make room) while a head in two parts from yet another
// address is answered.
TEST(SlowClients, HeadsOfManyAddressesAreAllHeld) {
  SlowFixture s;
  s.allowList = "127.0.1.0/24, 127.0.0.2";
  ASSERT_TRUE(s.start());
  RawClient split(s.port(), "127.0.0.1");
  ASSERT_TRUE(split.connected());
  split.send("GET /update-1/ HTTP/1.0\r\n");
  std::vector<std::unique_ptr<RawClient>> halves;
  auto hold = [&](const std::string& source) {
    halves.push_back(std::make_unique<RawClient>(s.port(), source.c_str()));
    ASSERT_TRUE(halves.back()->connected()) << source;
    halves.back()->send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  };
  for (int round = 0; round < 5; ++round) {
    for (int a = 1; a <= 200; ++a) hold("127.0.1." + std::to_string(a));
  }
  for (int i = 0; i < 1000; ++i) hold("127.0.0.2");
  std::this_thread::sleep_for(std::chrono::milliseconds(300 * testsupport::kSlowdown));
  split.send("Host: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(split.readAll(), kPollReply);
  int dropped = 0;
  for (auto& h : halves) dropped += hungUp(*h) ? 1 : 0;
  std::printf("%zu half-sent heads of 201 addresses held: %d dropped; the head in two parts answered\n", halves.size(),
              dropped);
  EXPECT_EQ(dropped, 0);
  // The first of them is still served once its head is complete.
  halves[0]->send("\r\n");
  EXPECT_EQ(halves[0]->readAll(), kPollReply);
}

// With the budget taken by one flooder's heads, each new connection of an
// address that holds none takes the room of the flooder's oldest head: the
// flooder stays first among the addresses by heads after every drop, so
// three newcomers in a row leave the operator's head that comes in two parts
// alone, and each newcomer's own head is held.
TEST(SlowClients, EachNewcomerTakesTheRoomOfTheFlooderNotOfTheOperator) {
  SlowFixture s;
  smallHeadBudget(s);
  s.allowList = "127.0.0.2, 127.0.0.3, 127.0.0.4, 127.0.0.5";
  ASSERT_TRUE(s.start());
  RawClient split(s.port(), "127.0.0.1");
  ASSERT_TRUE(split.connected());
  split.send("GET /update-1/ HTTP/1.0\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 100; ++i) {  // more than the budget holds
    flood.push_back(std::make_unique<RawClient>(s.port(), "127.0.0.2"));
    ASSERT_TRUE(flood.back()->connected()) << i;
    flood.back()->send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300 * testsupport::kSlowdown));
  std::vector<std::unique_ptr<RawClient>> newcomers;
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    newcomers.push_back(std::make_unique<RawClient>(s.port(), source));
    ASSERT_TRUE(newcomers.back()->connected()) << source;
    newcomers.back()->send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
  }
  split.send("Host: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(split.readAll(5000 * testsupport::kSlowdown), kPollReply) << "the operator's head was dropped for room";
  for (std::size_t i = 0; i < newcomers.size(); ++i) {
    newcomers[i]->send("\r\n");
    EXPECT_EQ(newcomers[i]->readAll(5000 * testsupport::kSlowdown), kPollReply) << "newcomer " << i;
  }
}

// The server ended the connection, within ms.
bool closedByServerWithin(RawClient& c, long long ms) {
  pollfd p{c.fd(), POLLIN, 0};
  char byte;
  return ::poll(&p, 1, static_cast<int>(ms)) > 0 && ::recv(c.fd(), &byte, 1, MSG_DONTWAIT) <= 0;
}

// Once the last waiting head has left (its request complete and served), the
// next connection is still within reach of the head time-out and of the
// stop: a connection that sends nothing is closed by each.
TEST(SlowClients, AConnectionAfterTheLastHeadLeftIsStillClosed) {
  struct Case {
    const char* by;
    long long headTimeoutMs;
    bool stop;
  };
  for (const Case& c : {Case{"the head time-out", 1000, false}, Case{"the stop", 60000, true}}) {
    SCOPED_TRACE(c.by);
    SlowFixture s;
    s.options.headTimeoutMs = c.headTimeoutMs;
    ASSERT_TRUE(s.start());
    std::string reply;
    timedPoll(s.port(), &reply);
    ASSERT_EQ(reply, kPollReply);
    RawClient silent(s.port(), "127.0.0.1");
    ASSERT_TRUE(silent.connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));  // accepted
    if (c.stop) s.fixture->stop();
    // The stop has closed it by the time it returns; the time-out within a
    // guard far past it.
    const long long guardMs =
        c.stop ? 1000 * testsupport::kSlowdown : (c.headTimeoutMs + 5000) * testsupport::kSlowdown;
    EXPECT_TRUE(closedByServerWithin(silent, guardMs)) << "the silent connection was left open";
  }
}

// Requests whose path names "hold" stay in their worker (the request mutex
// released meanwhile, as the pacing does) until the test lets them go, one
// per release; the rest are answered at once.
class HoldingBodies : public WebRouteBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind) override {
    if (std::strstr(ctx.path, "hold") != nullptr) holds_.hold(ctx);
    web::sendText(ctx.socket, kPollReply.c_str());
  }
  bool waitUntilHolding(int count) { return holds_.waitUntilHolding(count, 5000LL * testsupport::kSlowdown); }
  void release(int count) { holds_.release(count); }
  int holding() { return holds_.holding(); }

 private:
  webtest::WorkerHolds holds_;
};

struct HoldingFixture {
  HoldingFixture() { options.routeBodies = &bodies; }
  bool start() {
    fixture = std::make_unique<ServerFixture>(options, allowList);
    return fixture->start();
  }
  ~HoldingFixture() {
    bodies.release(100000);  // every request still held goes before the server stops
    fixture.reset();
  }
  int port() const { return fixture->server->port(); }
  // Every worker holding a request of source's; false when they do not
  // within the guard.
  bool fillWorkers(const char* source, std::vector<std::unique_ptr<RawClient>>& clients) {
    for (int i = 0; i < HttpServer::kWorkerCount; ++i) clients.push_back(held(source));
    return bodies.waitUntilHolding(HttpServer::kWorkerCount);
  }
  // A request from source that its worker holds.
  std::unique_ptr<RawClient> held(const char* source) {
    auto c = std::make_unique<RawClient>(port(), source);
    c->send("GET /update-1/hold HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    return c;
  }
  HoldingBodies bodies;
  HttpServerOptions options;
  std::string allowList = "127.0.0.2";  // beside 127.0.0.1
  std::unique_ptr<ServerFixture> fixture;
};

// Requests wait for a worker by address, the addresses served in turn: with
// every worker busy and fifty requests of 127.0.0.2 waiting, one of
// 127.0.0.1 that comes after them is served within two freed workers (one
// turn each), not after the fifty.
TEST(SlowClients, AnAddressWithManyRequestsWaitingDelaysAnotherByOneTurn) {
  HoldingFixture s;
  ASSERT_TRUE(s.start());
  std::vector<std::unique_ptr<RawClient>> flood;
  ASSERT_TRUE(s.fillWorkers("127.0.0.2", flood));
  for (int i = 0; i < 50; ++i) flood.push_back(s.held("127.0.0.2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300 * testsupport::kSlowdown));  // their heads read
  RawClient operatorPoll(s.port(), "127.0.0.1");
  operatorPoll.send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300 * testsupport::kSlowdown));
  s.bodies.release(2);
  EXPECT_EQ(operatorPoll.readAll(5000 * testsupport::kSlowdown), kPollReply);
  // The other freed worker took the other address's next request (its
  // hand-over may come after the operator's answer).
  EXPECT_TRUE(s.bodies.waitUntilHolding(HttpServer::kWorkerCount - 1)) << s.bodies.holding();
}

// An address may have 64 requests waiting for a worker: with every worker
// busy, 80 more from one address leave its 64 newest waiting and its 16
// oldest closed unanswered, told once on the log and the board as a flood;
// the ones kept are served once workers are free.
TEST(SlowClients, AnAddressOverItsBoundLosesItsOldestWaitingRequests) {
  HoldingFixture s;
  ASSERT_TRUE(s.start());
  std::vector<std::unique_ptr<RawClient>> busy;
  ASSERT_TRUE(s.fillWorkers("127.0.0.2", busy));
  constexpr int kSent = 80;
  constexpr int kKept = web::HttpListener::kReadyPerAddress;
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < kSent; ++i) waiting.push_back(s.held("127.0.0.2"));
  const auto guard = Clock::now() + std::chrono::milliseconds(5000 * testsupport::kSlowdown);
  while (!endedUnanswered(*waiting[kSent - kKept - 1]) && Clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < kSent; ++i) EXPECT_EQ(endedUnanswered(*waiting[i]), i < kSent - kKept) << i;
  const std::string told = "Web interface: more requests from 127.0.0.2 than are served";
  EXPECT_TRUE(s.fixture->host.logHas(told));
  EXPECT_EQ(s.fixture->host.log->count(told), 1);
  EXPECT_TRUE(s.fixture->host.boardHas(told));
  s.bodies.release(HttpServer::kWorkerCount + kKept);
  for (int i = kSent - kKept; i < kSent; ++i) EXPECT_EQ(waiting[i]->readAll(), kPollReply) << i;
}

// An address's requests of both kinds wait under one entry, each kind in its
// own turns. With every WebSocket worker holding a page and every plain
// worker a request, a WebSocket of 127.0.0.1 waits for the pool (a second,
// then its 503) and holds the WebSocket turns; one of 127.0.0.2 waits behind
// it, and 64 plain requests of 127.0.0.2 come after that, so it is the
// address's oldest of 65 and is closed. Its plain requests are all served
// while its WebSocket turn is still to come (its queue empty): the entry
// stays until that turn has passed it over (one erased early is looked up
// when the turn comes), and the address's next requests of both kinds are
// served. The turns must still be held at 127.0.0.1 when the plain requests
// are through; a round where they were not (a slow machine) is run again, up
// to five.
bool bothKindsRound(bool& heldThrough) {
  HoldingFixture s;
  if (!s.start()) return false;
  std::vector<std::unique_ptr<webtest::WebSocketClient>> pages;
  for (int i = 0; i < HttpServer::kWebSocketWorkerCount; ++i) {
    pages.push_back(std::make_unique<webtest::WebSocketClient>(s.port()));
    EXPECT_TRUE(pages.back()->upgraded()) << i;
  }
  std::vector<std::unique_ptr<RawClient>> busy;
  EXPECT_TRUE(s.fillWorkers("127.0.0.2", busy));
  const std::string upgrade =
      "GET /websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // Connected first, so the heads follow each other closely once sent.
  RawClient first(s.port(), "127.0.0.1");
  RawClient socket(s.port(), "127.0.0.2");
  std::vector<std::unique_ptr<RawClient>> plain;
  for (int i = 0; i < web::HttpListener::kReadyPerAddress; ++i) {
    plain.push_back(std::make_unique<RawClient>(s.port(), "127.0.0.2"));
  }
  first.send(upgrade);
  socket.send(upgrade);
  for (auto& c : plain) c->send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  // Closed as the oldest, before the pool's wait would have given it a 503.
  EXPECT_EQ(socket.readAll(5000 * testsupport::kSlowdown), "");
  EXPECT_TRUE(socket.closedByServer(0));
  s.bodies.release(HttpServer::kWorkerCount);
  for (auto& c : plain) EXPECT_EQ(c->readAll(), kPollReply);
  pollfd p{first.fd(), POLLIN, 0};
  heldThrough = ::poll(&p, 1, 0) == 0;
  // Its 503 ends the turns' wait at 127.0.0.1; the turn of 127.0.0.2 comes.
  EXPECT_EQ(first.readHead(5000 * testsupport::kSlowdown).substr(0, 12), "HTTP/1.0 503");
  EXPECT_EQ(webtest::request(s.port(), "GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "127.0.0.2"), kPollReply);
  pages.pop_back();  // a WebSocket worker becomes free
  RawClient next(s.port(), "127.0.0.2");
  next.send(upgrade);
  EXPECT_EQ(next.readHead(5000 * testsupport::kSlowdown).substr(0, 12), "HTTP/1.1 101");
  return !::testing::Test::HasFailure();
}

TEST(SlowClients, AnAddressWaitingWithBothKindsKeepsItsEntryUntilBothHaveHadTheirTurn) {
  bool heldThrough = false;
  for (int round = 1; round <= 5 && !heldThrough; ++round) {
    ASSERT_TRUE(bothKindsRound(heldThrough)) << "round " << round;
    if (!heldThrough)
      std::printf("round %d: the WebSocket turns moved on before the plain requests were through\n", round);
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

// The process's handle limit cut to `above` more than the handles it holds
// (held), so that a flood runs it out of handles; before: the limit to put
// back.
constexpr int kHandlesAboveHeld = 60;
bool cutHandleLimit(int above, int& held, rlimit& before) {
  held = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(folder)) held += entry->d_name[0] != '.';
    closedir(folder);
  }
  if (getrlimit(RLIMIT_NOFILE, &before) != 0) return false;
  rlimit cut = before;
  cut.rlim_cur = static_cast<rlim_t>(held + above);
  return setrlimit(RLIMIT_NOFILE, &cut) == 0;
}

// In the clients' process: the server's cut came along, and is lifted.
void liftHandleLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Waits until the board tells the words, while the clients' process runs
// (a wait, not a judgement: false after the guard).
bool waitUntilTold(SlowFixture& s, pid_t clients, const std::string& told, Clock::time_point guard) {
  while (clients > 0 && !s.fixture->host.boardHas(told) && Clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s.fixture->host.boardHas(told);
}

// Ends the clients' process, by its PID, once started.
void endClients(pid_t clients) {
  if (clients <= 0) return;
  kill(clients, SIGKILL);
  waitpid(clients, nullptr, 0);
}

// The clients of the flood below: a second run of this test program, so that
// their sockets take no handle of the server's process.
constexpr const char* kHandleFloodPortVariable = "KOVALINK_TEST_HANDLE_FLOOD_PORT";
constexpr int kHandleFloodClients = 200;

// The listener never takes the process's last file handles: run short of
// them by a flood of connections that send nothing (the process's limit cut
// to 60 more than it holds), it leaves HttpListener::kSpareHandles free, so
// the rest of the program can still open what it needs (a settings save, a
// log file; a sanitizer's own check), and it tells the flood.
TEST(SlowClients, AFloodOutOfHandlesLeavesTheRestOfTheProgramItsSpareOnes) {
  if (const char* port = std::getenv(kHandleFloodPortVariable)) {
    liftHandleLimit();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kHandleFloodClients; ++i) clients.push_back(std::make_unique<RawClient>(std::atoi(port)));
    std::this_thread::sleep_for(std::chrono::seconds(600));  // until the server's test ends it
    std::_Exit(0);
  }
  SlowFixture s;
  ASSERT_TRUE(s.start());
  int held = 0;
  rlimit before{};
  ASSERT_TRUE(cutHandleLimit(kHandlesAboveHeld, held, before));
  const pid_t clients =
      testsupport::startTestProgramAgain("SlowClients.AFloodOutOfHandlesLeavesTheRestOfTheProgramItsSpareOnes",
                                         std::string(kHandleFloodPortVariable) + "=" + std::to_string(s.port()));
  const std::string told = "Web interface: more requests than it can hold";
  const auto guard = Clock::now() + std::chrono::milliseconds(30000 * testsupport::kSlowdown);
  waitUntilTold(s, clients, told, guard);
  // What the rest of the program can open now (no more: a sanitizer's check
  // on another thread may want one meanwhile).
  std::vector<int> opened;
  for (int fd; static_cast<int>(opened.size()) < web::HttpListener::kSpareHandles &&
               (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    opened.push_back(fd);
  }
  for (const int fd : opened) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &before);
  endClients(clients);
  ASSERT_GT(clients, 0);
  EXPECT_TRUE(s.fixture->host.boardHas(told));
  EXPECT_EQ(static_cast<int>(opened.size()), web::HttpListener::kSpareHandles);
  std::printf("out of handles (the limit %d, %d held before the flood): %zu could still be opened\n",
              held + kHandlesAboveHeld, held, opened.size());
}

// The clients of the churn below, in their own process: each of
// kHandleFloodClients keeps one half-sent head open, and opens another at
// once when the server closes it for room. Until the server's test ends it.
constexpr const char* kHandleChurnPortVariable = "KOVALINK_TEST_HANDLE_CHURN_PORT";

[[noreturn]] void churnHalfSentHeads(int port) {
  liftHandleLimit();
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  std::vector<int> sockets(kHandleFloodClients, -1);
  for (;;) {
    for (int& fd : sockets) {
      char byte = 0;
      if (fd >= 0) {
        const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) continue;
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
        const char head[] = "GET / HTTP/1.0\r\n";
        (void)::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The spare handles are spare at every moment, not only when the listener
// looks: while a churn of half-sent heads keeps the process out of handles
// (its limit cut to 60 more than it holds), another thread that opens
// kSpareHandles files and closes them again, without pause, as a save and a
// log file may, never fails an open.
TEST(SlowClients, AnotherThreadOpensFilesWhileAFloodTakesTheHandles) {
  if (const char* port = std::getenv(kHandleChurnPortVariable)) churnHalfSentHeads(std::atoi(port));
  SlowFixture s;
  ASSERT_TRUE(s.start());
  int held = 0;
  rlimit before{};
  ASSERT_TRUE(cutHandleLimit(kHandlesAboveHeld, held, before));
  std::atomic<bool> opening{true};
  std::atomic<long> rounds{0};
  std::atomic<int> failed{0};
  std::thread opener([&] {
    std::vector<int> opened;
    while (opening.load()) {
      for (int k = 0; k < web::HttpListener::kSpareHandles; ++k) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) failed.fetch_add(1);
        if (fd >= 0) opened.push_back(fd);
      }
      for (const int fd : opened) ::close(fd);
      opened.clear();
      rounds.fetch_add(1);
    }
  });
  const pid_t clients =
      testsupport::startTestProgramAgain("SlowClients.AnotherThreadOpensFilesWhileAFloodTakesTheHandles",
                                         std::string(kHandleChurnPortVariable) + "=" + std::to_string(s.port()));
  const std::string told = "Web interface: more requests than it can hold";
  const auto guard = Clock::now() + std::chrono::milliseconds(30000 * testsupport::kSlowdown);
  // Looked at now: the board is a ring, and later messages may take its slot.
  const bool wasTold = waitUntilTold(s, clients, told, guard);
  // The churn goes on, out of handles, while the other thread opens 20,000
  // more rounds.
  const long from = rounds.load();
  while (clients > 0 && rounds.load() < from + 20000 && Clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  opening.store(false);
  opener.join();
  setrlimit(RLIMIT_NOFILE, &before);
  endClients(clients);
  ASSERT_GT(clients, 0);
  EXPECT_TRUE(wasTold);
  EXPECT_GE(rounds.load(), from + 20000);
  EXPECT_EQ(failed.load(), 0) << "of " << rounds.load() << " rounds";
  std::printf("out of handles (the limit %d, %d held before): %ld rounds of %d opens, %d failed\n",
              held + kHandlesAboveHeld, held, rounds.load(), web::HttpListener::kSpareHandles, failed.load());
}

// Waits until this process holds at least count descriptors: the clients'
// sockets and the connections the server accepted are all this process's.
// A wait, not a judgement (false after the guard).
bool waitForDescriptors(int count) {
  const auto guard = Clock::now() + std::chrono::milliseconds(5000 * testsupport::kSlowdown);
  while (webtest::countOpenFds() < count) {
    if (Clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The server ends the connection unanswered within waitMs (0: by now),
// closed or reset (a connection closed unread is reset).
bool endsUnanswered(RawClient& c, long long waitMs) {
  pollfd p{c.fd(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(waitMs)) <= 0) return false;
  char byte;
  const ssize_t got = ::recv(c.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A room of exactly that many short half-sent heads, and a head time-out
// that never comes within a test.
template <typename Fixture>
void roomOfHeads(Fixture& s, int heads) {
  s.options.waitingHeadBytes = static_cast<std::size_t>(heads) * (web::HttpListener::kWaitingConnectionBytes + 128);
  s.options.headTimeoutMs = 600000;
}
void roomOfTenHeads(SlowFixture& s) { roomOfHeads(s, 10); }

// A room of ten heads, the allow-list given, the server started: the guard
// of its waits (baseMs scaled by the sanitizer and the machine's load), or 0
// when it did not start.
long long startedInRoomOfTen(SlowFixture& s, const char* allowList, long long baseMs = 5000) {
  roomOfTenHeads(s);
  s.allowList = allowList;
  if (!s.start()) return 0;
  return baseMs * testsupport::kSlowdown * testsupport::machineLoadFactor();
}

// A new connection from that address whose bytes have arrived by the time
// the listener judges it (the test holds the judgement while it sends).
template <typename Fixture>
std::unique_ptr<RawClient> judgedAfterItSent(Fixture& s, const char* address, const char* sends) {
  std::lock_guard<std::mutex> hold(s.fixture->host.judging);
  auto client = std::make_unique<RawClient>(s.port(), address);
  client->send(sends);
  return client;
}

// One address's share of a flood of half-sent heads, in the order sent.
struct FloodShare {
  const char* address;
  int heads;
};

// A new connection whose first part of a head has arrived when it is judged
// (the test holds the judgement until it has), with the room full of ten
// half-sent heads: counted with its own address, the address that holds the
// most gives the room. One of an address that holds less is kept, and takes
// the room of that address's oldest head (no other goes); one of an address
// that holds as many as the heaviest is closed at once (it would be the next
// dropped), and no head goes for it.
TEST(SlowClients, ANewcomerIsClosedOnlyWhenItsAddressHoldsTheMost) {
  const std::vector<FloodShare> spread = {{"127.0.1.1", 1}, {"127.0.1.2", 1}, {"127.0.1.3", 1}, {"127.0.1.4", 1},
                                          {"127.0.1.5", 1}, {"127.0.1.6", 1}, {"127.0.1.7", 1}, {"127.0.1.8", 1},
                                          {"127.0.1.9", 1}, {"127.0.1.10", 1}};
  const std::vector<FloodShare> stepped = {{"127.0.0.2", 3}, {"127.0.0.3", 2}, {"127.0.1.1", 1}, {"127.0.1.2", 1},
                                           {"127.0.1.3", 1}, {"127.0.1.4", 1}, {"127.0.1.5", 1}};
  struct Case {
    const char* what;
    const std::vector<FloodShare>* flood;
    const char* newcomer;
    bool kept;
    int dropped;  // the flood's head that gives its room (the heaviest's oldest), -1: none
  };
  const Case cases[] = {
      {"an address with none, the flood spread one head per address", &spread, "127.0.0.1", true, 0},
      {"an address one below the heaviest", &stepped, "127.0.0.3", true, 0},
      {"an address with none beside a heaviest of three", &stepped, "127.0.0.1", true, 0},
      {"a flood address, the flood spread one head per address", &spread, "127.0.1.5", false, -1},
      {"the heaviest address", &stepped, "127.0.0.2", false, -1},
  };
  const std::string firstPart = "GET /update-1/ HTTP/1.0\r\n";
  const std::string halfHead = "GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlowFixture s;
    roomOfTenHeads(s);
    s.allowList = "127.0.0.2, 127.0.0.3, 127.0.1.0/24";
    ASSERT_TRUE(s.start());
    const int before = webtest::countOpenFds();
    std::vector<std::unique_ptr<RawClient>> flood;
    for (const FloodShare& share : *c.flood) {
      for (int i = 0; i < share.heads; ++i) {
        flood.push_back(std::make_unique<RawClient>(s.port(), share.address));
        ASSERT_TRUE(flood.back()->connected()) << share.address;
        flood.back()->send(halfHead);
      }
    }
    ASSERT_EQ(flood.size(), 10u);
    waitForDescriptors(before + 2 * 10);  // each accepted
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
    std::unique_ptr<RawClient> newcomer;
    {
      std::lock_guard<std::mutex> hold(s.fixture->host.judging);
      newcomer = std::make_unique<RawClient>(s.port(), c.newcomer);
      ASSERT_TRUE(newcomer->connected());
      newcomer->send(firstPart);
    }
    if (c.kept) {
      // The head that gave its room ends as the newcomer is judged; only
      // then does its second part come (judged whole, it would not show
      // whether the part alone was kept).
      EXPECT_TRUE(endsUnanswered(*flood[static_cast<std::size_t>(c.dropped)], guardMs)) << "no room was made";
      newcomer->send("Host: 127.0.0.1\r\n\r\n");
      EXPECT_EQ(newcomer->readAll(static_cast<int>(guardMs)), kPollReply) << "the newcomer was closed";
    } else {
      EXPECT_TRUE(endsUnanswered(*newcomer, guardMs)) << "the newcomer was kept";
    }
    for (std::size_t i = 0; i < flood.size(); ++i) {
      EXPECT_EQ(endsUnanswered(*flood[i], 0), static_cast<int>(i) == c.dropped) << "the flood's head " << i;
    }
  }
}

// What a connection of the cases below sends first, and what completes it.
enum class Sends {
  kRequest,    // a whole request, which its worker holds until the test lets it go
  kHalfHead,   // a head without its blank line
  kFirstPart,  // a head's first line: the operator's head sent in two parts
  kNothing,    // nothing yet: a whole request later
};
const char* firstOf(Sends s) {
  switch (s) {
    case Sends::kRequest:
      return "GET /update-1/hold HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    case Sends::kHalfHead:
      return "GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    case Sends::kNothing:
      return "";
    case Sends::kFirstPart:
      break;
  }
  return "GET /update-1/ HTTP/1.0\r\n";
}
const char* restOf(Sends s) {
  switch (s) {
    case Sends::kRequest:
      return "";
    case Sends::kHalfHead:
      return "\r\n";
    case Sends::kNothing:
      return "GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    case Sends::kFirstPart:
      break;
  }
  return "Host: 127.0.0.1\r\n\r\n";
}

// The operator's head in two parts, its first part sent: still held when its
// second part goes (else cutShort is the failure), then answered.
void expectKeptAndAnswered(RawClient& head, long long guardMs, const char* cutShort) {
  const bool kept = !endsUnanswered(head, 0);
  head.send(restOf(Sends::kFirstPart));
  EXPECT_TRUE(kept) << cutShort;
  EXPECT_EQ(head.readAll(static_cast<int>(guardMs)), kPollReply);
}

// Flood heads, oldest first, and the operator's head in two parts with its
// first part sent: the oldest flood head gives its room, the operator's head
// is kept and answered (else cutShort), the other flood heads stay.
void expectTheOldestFloodHeadGaveItsRoom(const std::vector<std::unique_ptr<RawClient>>& heads, RawClient& head,
                                         long long guardMs, const char* cutShort) {
  EXPECT_TRUE(endsUnanswered(*heads[0], guardMs)) << "the oldest flood head kept its room";
  expectKeptAndAnswered(head, guardMs, cutShort);
  for (std::size_t i = 1; i < heads.size(); ++i) EXPECT_FALSE(endsUnanswered(*heads[i], 0)) << "flood head " << i;
}

// The operator's head in two parts with its first part sent, once the
// listener holds it and has read that part.
template <typename Fixture>
std::unique_ptr<RawClient> firstPartRead(Fixture& s) {
  const int before = webtest::countOpenFds();
  auto head = std::make_unique<RawClient>(s.port(), "127.0.0.1");
  head->send(firstOf(Sends::kFirstPart));
  waitForDescriptors(before + 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
  return head;
}

// One half-sent head on each of 127.0.1.1 to 127.0.1.<addresses>, oldest
// first, once the listener holds them all.
template <typename Fixture>
std::vector<std::unique_ptr<RawClient>> halfHeadsOnEachOf(Fixture& s, int addresses) {
  const int before = webtest::countOpenFds();
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int a = 1; a <= addresses; ++a) {
    heads.push_back(std::make_unique<RawClient>(s.port(), ("127.0.1." + std::to_string(a)).c_str()));
    heads.back()->send(firstOf(Sends::kHalfHead));
  }
  waitForDescriptors(before + 2 * addresses);
  return heads;
}

// Connections of one address, or of as many addresses of 127.0.1.0/24 as
// count over each (address "spread", the next addresses in turn).
struct Holding {
  const char* address;
  Sends sends;
  int count;
  int each = 1;
};

// The room shared out by address, in one rule: with every worker busy with
// requests of 127.0.0.2, the room of waiting connections is filled as each
// case says and newcomers come (each judged once what it sent has arrived).
// Every row of the rule judges by one key: all an address holds (heads and
// requests waiting alike, a newcomer counted with its own address), then
// what it did, never its number. The first gives up its oldest incomplete
// head, or, holding none, its oldest request is answered 503 at once, so
// that accepting goes on; a newcomer is closed at once only where its
// address, counted with it, is the first. Among addresses that hold alike
// one with a head (whatever of it has arrived, nothing yet too) gives it up,
// the oldest first, so the operator's request waiting never makes its own
// next head the one closed while others hold as much; among those holding
// only requests, the one whose newest
// connection came first, so a request that has just come is not the one
// refused for those that were there before it.
// Everything not given up is served once the workers are free and the
// heads complete.
TEST(SlowClients, TheAddressThatHoldsTheMostGivesUpRoom) {
  struct Case {
    const char* what;
    int room;                        // waiting connections
    std::vector<Holding> holds;      // in the order sent
    std::vector<Holding> newcomers;  // then, in the order sent
    std::vector<int> givesUp;        // the connections (holds, then newcomers, in the order sent) ended for room
  };
  const Case cases[] = {
      {"the operator with a request waiting, a flood of two half-sent heads on each of 7 addresses in a room of "
       "13, then the operator's head in two parts: it and its request hold as much as the flood's, which gives up",
       13,
       {{"127.0.0.1", Sends::kRequest, 1}, {"spread", Sends::kHalfHead, 12, 2}},
       {{"spread", Sends::kHalfHead, 2, 2}, {"127.0.0.1", Sends::kFirstPart, 1}},
       {1, 3, 5}},
      {"the operator with a request waiting, a flood of one half-sent head on each of 14 addresses in a room of "
       "11, then the operator's head in two parts: with its request it holds the most, and is closed at once",
       11,
       {{"127.0.0.1", Sends::kRequest, 1}, {"spread", Sends::kHalfHead, 10}},
       {{"spread", Sends::kHalfHead, 4}, {"127.0.0.1", Sends::kFirstPart, 1}},
       {1, 2, 3, 4, 15}},
      {"one address's requests fill the room, the operator's whole request comes",
       10,
       {{"127.0.0.2", Sends::kRequest, 10}},
       {{"127.0.0.1", Sends::kRequest, 1}},
       {0}},
      {"one address's requests and the operator's split head fill the room, a request of that address comes",
       10,
       {{"127.0.0.2", Sends::kRequest, 9}, {"127.0.0.1", Sends::kFirstPart, 1}},
       {{"127.0.0.2", Sends::kRequest, 1}},
       {0}},
      {"one address's requests and the operator's split head fill the room, a request of a third address comes",
       10,
       {{"127.0.0.2", Sends::kRequest, 9}, {"127.0.0.1", Sends::kFirstPart, 1}},
       {{"127.0.0.3", Sends::kRequest, 1}},
       {0}},
      {"one address's nine requests and the operator's split head fill the room, the operator's second split "
       "head comes: the nine hold more than its two",
       10,
       {{"127.0.0.2", Sends::kRequest, 9}, {"127.0.0.1", Sends::kFirstPart, 1}},
       {{"127.0.0.1", Sends::kFirstPart, 1}},
       {0}},
      {"five requests of one address, four half-sent heads of another and the operator's split head, a request "
       "of a fourth address comes",
       10,
       {{"127.0.0.2", Sends::kRequest, 5}, {"127.0.0.3", Sends::kHalfHead, 4}, {"127.0.0.1", Sends::kFirstPart, 1}},
       {{"127.0.0.4", Sends::kRequest, 1}},
       {0}},
      {"the first holds requests and heads: its oldest head goes before any of its requests",
       10,
       {{"127.0.0.3", Sends::kRequest, 3},
        {"127.0.0.3", Sends::kHalfHead, 3},
        {"127.0.0.1", Sends::kFirstPart, 1},
        {"127.0.0.2", Sends::kRequest, 3}},
       {{"127.0.0.4", Sends::kRequest, 1}},
       {3}},
      {"one request on each of ten addresses fills the room, a whole request of an eleventh comes: counted with "
       "its address it holds as much as each and came last, so it is kept and the request placed first is "
       "answered 503",
       10,
       {{"spread", Sends::kRequest, 10}},
       {{"spread", Sends::kRequest, 1}},
       {0}},
      {"one request on each of ten addresses fills the room, the operator's head in two parts comes: judged as "
       "the head it is, it is kept, and the request placed first is answered 503",
       10,
       {{"spread", Sends::kRequest, 10}},
       {{"127.0.0.1", Sends::kFirstPart, 1}},
       {0}},
      {"a request on each of nine addresses and a connection of a tenth that has sent nothing yet fill the room, "
       "a request of an eleventh comes: a connection that has sent nothing holds a head's room, and is given up "
       "before a request is refused",
       10,
       {{"spread", Sends::kRequest, 9}, {"127.0.0.1", Sends::kNothing, 1}},
       {{"127.0.0.3", Sends::kRequest, 1}},
       {9}},
      {"a connection that has sent nothing yet on each of nine addresses and the operator's head in two parts "
       "fill the room, a half-sent head of a tenth address comes: a head is judged as a head whatever of it has "
       "arrived (a loaded flood's clients send late), and the oldest gives up, not the operator's",
       10,
       {{"spread", Sends::kNothing, 9}, {"127.0.0.1", Sends::kFirstPart, 1}},
       {{"127.0.0.3", Sends::kHalfHead, 1}},
       {0}},
      {"two newcomers, each answered by a 503 of the first: after the first 503 the two addresses hold alike and "
       "the one whose newest request came first gives up",
       11,
       {{"127.0.0.2", Sends::kRequest, 6}, {"127.0.0.3", Sends::kRequest, 5}},
       {{"127.0.0.4", Sends::kRequest, 1}, {"127.0.0.5", Sends::kRequest, 1}},
       {0, 1}},
  };
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  std::printf("the load factor of the bounds: %d\n", testsupport::machineLoadFactor());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoldingFixture s;
    roomOfHeads(s, c.room);
    s.allowList = "127.0.0.2, 127.0.0.3, 127.0.0.4, 127.0.0.5, 127.0.1.0/24";
    ASSERT_TRUE(s.start());
    std::vector<std::unique_ptr<RawClient>> busy;
    ASSERT_TRUE(s.fillWorkers("127.0.0.2", busy));
    const int before = webtest::countOpenFds();
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<Sends> sent;
    int spread = 0;
    const auto open = [&](const Holding& h) {
      for (int i = 0; i < h.count; ++i) {
        const std::string address =
            std::strcmp(h.address, "spread") == 0 ? "127.0.1." + std::to_string(1 + (spread++) / h.each) : h.address;
        clients.push_back(std::make_unique<RawClient>(s.port(), address.c_str()));
        ASSERT_TRUE(clients.back()->connected()) << address;
        clients.back()->send(firstOf(h.sends));
        sent.push_back(h.sends);
      }
    };
    for (const Holding& h : c.holds) open(h);
    const int held = static_cast<int>(clients.size());
    // Each accepted and read, as many as the room holds.
    waitForDescriptors(before + held + std::min(held, c.room));
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
    {
      std::lock_guard<std::mutex> hold(s.fixture->host.judging);
      for (const Holding& h : c.newcomers) open(h);
    }
    const auto givenUp = [&](std::size_t i) {
      return std::find(c.givesUp.begin(), c.givesUp.end(), static_cast<int>(i)) != c.givesUp.end();
    };
    for (const int g : c.givesUp) {
      RawClient& given = *clients[static_cast<std::size_t>(g)];
      if (sent[static_cast<std::size_t>(g)] == Sends::kRequest) {
        EXPECT_EQ(given.readAll(static_cast<int>(guardMs)).substr(0, 12), "HTTP/1.0 503") << "connection " << g;
      } else {
        EXPECT_TRUE(endsUnanswered(given, guardMs)) << "connection " << g << " was kept";
      }
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!givenUp(i)) {
        EXPECT_FALSE(endsUnanswered(*clients[i], 0)) << "connection " << i << " was ended";
      }
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!givenUp(i)) clients[i]->send(restOf(sent[i]));
    }
    s.bodies.release(100000);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!givenUp(i)) {
        EXPECT_EQ(clients[i]->readAll(static_cast<int>(guardMs)), kPollReply) << "connection " << i;
      }
    }
  }
}

// A head is read before it is closed for room: what arrived since its last
// read may be its end. Ten half-sent heads of 127.0.0.2 fill the room; the
// operator's request comes, and while it is being judged (the listener past
// its reads of the cycle) the first head's end arrives. That head is served
// as a request (a free worker takes it, and its room is the operator's), no
// other head is closed, and the operator is answered.
TEST(SlowClients, AHeadThatCameWholeSinceItsLastReadIsServedNotClosedForRoom) {
  SlowFixture s;
  const long long guardMs = startedInRoomOfTen(s, "127.0.0.2");
  ASSERT_GT(guardMs, 0);
  const int before = webtest::countOpenFds();
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int i = 0; i < 10; ++i) {
    heads.push_back(std::make_unique<RawClient>(s.port(), "127.0.0.2"));
    ASSERT_TRUE(heads.back()->connected());
    heads.back()->send(firstOf(Sends::kHalfHead));
  }
  waitForDescriptors(before + 2 * 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));  // read once
  std::unique_ptr<RawClient> request;
  {
    std::lock_guard<std::mutex> hold(s.fixture->host.judging);
    request = std::make_unique<RawClient>(s.port(), "127.0.0.1");
    ASSERT_TRUE(request->connected());
    request->send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitForDescriptors(before + 2 * 10 + 2));  // accepted: its judgement waits
    heads[0]->send(restOf(Sends::kHalfHead));
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));  // arrived
  }
  EXPECT_EQ(request->readAll(static_cast<int>(guardMs)), kPollReply);
  EXPECT_EQ(heads[0]->readAll(static_cast<int>(guardMs)), kPollReply) << "the head come whole was closed";
  for (std::size_t i = 1; i < heads.size(); ++i) EXPECT_FALSE(endsUnanswered(*heads[i], 0)) << "head " << i;
}

// A request a free worker can take is never the one answered 503 for a
// newcomer. In a room of one connection, 127.0.0.2's holds it, nothing sent
// yet; the operator's head sent in two parts comes, and while it is being
// judged the request of 127.0.0.2 arrives. Read for room, that head has come
// whole: a free worker takes it, its room is free, and the operator's head is
// kept; both are answered.
TEST(SlowClients, ARequestAFreeWorkerCanTakeIsNotAnsweredBusyForANewcomer) {
  SlowFixture s;
  roomOfHeads(s, 1);
  s.allowList = "127.0.0.2";
  ASSERT_TRUE(s.start());
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  const int before = webtest::countOpenFds();
  RawClient first(s.port(), "127.0.0.2");
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(waitForDescriptors(before + 2));                                           // accepted: it holds the room
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));  // read once: nothing
  std::unique_ptr<RawClient> newcomer;
  {
    std::lock_guard<std::mutex> hold(s.fixture->host.judging);
    newcomer = std::make_unique<RawClient>(s.port(), "127.0.0.1");
    ASSERT_TRUE(newcomer->connected());
    newcomer->send(firstOf(Sends::kFirstPart));
    ASSERT_TRUE(waitForDescriptors(before + 4));  // accepted: its judgement waits
    first.send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));  // arrived
  }
  EXPECT_EQ(first.readAll(static_cast<int>(guardMs)), kPollReply) << "answered busy for the newcomer";
  newcomer->send(restOf(Sends::kFirstPart));
  EXPECT_EQ(newcomer->readAll(static_cast<int>(guardMs)), kPollReply) << "the newcomer was closed";
}

// A head accepted in this cycle is not closed for room: it has not had its
// chance to send. Ten connections of 127.0.0.2 (nine half-sent heads, the
// last ended by its client without a byte) and then the operator's request
// are accepted in one cycle (the judgement of the first holds the listener
// until all are queued). The room holds ten, the first by the key holds only
// heads of this cycle, so the request waits for the next cycle, where the
// ended connection leaves and its room serves the request: every half-sent
// head is still held.
TEST(SlowClients, AHeadAcceptedInThisCycleIsNotClosedForRoom) {
  SlowFixture s;
  roomOfTenHeads(s);
  s.allowList = "127.0.0.2";
  ASSERT_TRUE(s.start());
  webtest::TestHost& host = s.fixture->host;
  const OpenJudgementsAtTheEnd openAtTheEnd{host};
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  host.letJudgementsThrough(0);
  const int before = webtest::countOpenFds();
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int i = 0; i < 10; ++i) {
    heads.push_back(std::make_unique<RawClient>(s.port(), "127.0.0.2"));
    ASSERT_TRUE(heads.back()->connected());
    if (i < 9) heads.back()->send(firstOf(Sends::kHalfHead));
  }
  ::shutdown(heads[9]->fd(), SHUT_WR);
  RawClient request(s.port(), "127.0.0.1");
  request.send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(waitForDescriptors(before + 11 + 1));  // the first accepted, its judgement held; the rest queued
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));  // all arrived
  host.letJudgementsThrough(-1);
  EXPECT_EQ(request.readAll(static_cast<int>(guardMs)), kPollReply);
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(endsUnanswered(*heads[static_cast<std::size_t>(i)], 0)) << "head " << i;
  heads[0]->send(restOf(Sends::kHalfHead));
  EXPECT_EQ(heads[0]->readAll(static_cast<int>(guardMs)), kPollReply);
}

// What an address holds is followed as the workers take its requests: once
// every one of them was taken, the address gives up no room any more, and
// the room a flood spread one half-sent head per address over 30 addresses
// fills is given up by the flood for the operator's request.
TEST(SlowClients, AnAddressWhoseRequestsWereAllTakenHoldsNoRoom) {
  HoldingFixture s;
  roomOfHeads(s, 30);
  s.allowList = "127.0.0.2, 127.0.1.0/24";
  ASSERT_TRUE(s.start());
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  std::vector<std::unique_ptr<RawClient>> requests;
  ASSERT_TRUE(s.fillWorkers("127.0.0.2", requests));
  const int before = webtest::countOpenFds();
  for (int i = 0; i < 25; ++i) requests.push_back(s.held("127.0.0.2"));
  waitForDescriptors(before + 2 * 25);
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
  s.bodies.release(100000);
  for (auto& r : requests) EXPECT_EQ(r->readAll(static_cast<int>(guardMs)), kPollReply);
  requests.clear();
  auto flood = halfHeadsOnEachOf(s, 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
  RawClient operatorPoll(s.port(), "127.0.0.1");
  operatorPoll.send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(operatorPoll.readAll(static_cast<int>(guardMs)), kPollReply) << "no room was made for it";
  int ended = 0;
  for (auto& f : flood) ended += endsUnanswered(*f, 0);
  EXPECT_EQ(ended, 1);
}

// A flood spread one half-sent head per address over more addresses than
// the room holds (14 in a room of 10), each reopened at once when closed:
// the flood's own heads give up the room, those of addresses that came back
// first, so the operator's head sent in two parts, older by then than any
// of the flood's, is kept while the flood reopens 50 times, and answered.
TEST(SlowClients, ASpreadFloodThatComesBackGivesUpItsOwnHeads) {
  SlowFixture s;
  const long long guardMs = startedInRoomOfTen(s, "127.0.1.0/24", 10000);
  ASSERT_GT(guardMs, 0);
  std::atomic<int> reopened{0};
  std::atomic<bool> churning{true};
  std::thread churn([&] {
    std::vector<std::unique_ptr<RawClient>> heads(14);
    while (churning.load()) {
      for (std::size_t a = 0; a < heads.size(); ++a) {
        if (heads[a] && !endsUnanswered(*heads[a], 0)) continue;
        if (heads[a]) reopened.fetch_add(1);
        heads[a] = std::make_unique<RawClient>(s.port(), ("127.0.1." + std::to_string(a + 1)).c_str());
        heads[a]->send(firstOf(Sends::kHalfHead));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto waitForReopened = [&](int count) {
    const auto guard = Clock::now() + std::chrono::milliseconds(guardMs);
    while (reopened.load() < count && Clock::now() < guard) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return reopened.load() >= count;
  };
  EXPECT_TRUE(waitForReopened(4)) << "the flood did not fill the room";
  RawClient split(s.port(), "127.0.0.1");
  split.send(firstOf(Sends::kFirstPart));
  const int from = reopened.load();
  EXPECT_TRUE(waitForReopened(from + 50));
  const bool kept = !endsUnanswered(split, 0);
  split.send(restOf(Sends::kFirstPart));
  const std::string reply = split.readAll(static_cast<int>(guardMs));
  churning.store(false);
  churn.join();
  EXPECT_TRUE(kept) << "the operator's head was closed for room";
  EXPECT_EQ(reply, kPollReply);
}

// A room of ten filled by the operator's head sent in two parts and, after
// it, nine half-sent heads of a flood spread one per address; a tenth flood
// address gives the operator its first give-up (its head is the oldest of
// heads held alike). The heads, oldest first; the operator's is ended.
std::vector<std::unique_ptr<RawClient>> operatorGivenUpOnce(SlowFixture& s, long long guardMs) {
  const int before = webtest::countOpenFds();
  auto first = std::make_unique<RawClient>(s.port(), "127.0.0.1");
  first->send(firstOf(Sends::kFirstPart));
  waitForDescriptors(before + 2);
  auto heads = halfHeadsOnEachOf(s, 9);
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
  heads.push_back(judgedAfterItSent(s, "127.0.1.10", firstOf(Sends::kHalfHead)));
  EXPECT_TRUE(endsUnanswered(*first, guardMs)) << "the operator's head, the oldest, was not given up";
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
  return heads;
}

// A client whose head was cut short comes back once, as a browser sends its
// request again: the operator's next head sent in two parts, just after its
// first was closed before its end, is judged by what its address did before
// it came, so it is not closed for its own comeback. It is kept beside
// flood heads that were never given up (the oldest of them gives its room),
// and answered.
TEST(SlowClients, TheOperatorsRetryAfterAGiveUpIsKeptBesideHeadsNeverGivenUp) {
  SlowFixture s;
  const long long guardMs = startedInRoomOfTen(s, "127.0.1.0/24");
  ASSERT_GT(guardMs, 0);
  auto heads = operatorGivenUpOnce(s, guardMs);
  auto retry = judgedAfterItSent(s, "127.0.0.1", firstOf(Sends::kFirstPart));
  expectTheOldestFloodHeadGaveItsRoom(heads, *retry, guardMs, "the operator's retry was closed as a flood's comeback");
}

// A head that came whole after part of it had waited is a client's: its
// address's count starts again. In a room of ten, beside nine flood heads,
// the operator holds a head sent in two parts while three more of its
// connections are closed at once (counted with each it holds the most, and
// each came back at once); then that head comes whole and is answered, and
// a tenth flood head fills the room. The operator's next head in two parts
// is kept (the oldest flood head gives its room), not closed for what the
// address did before its head came whole, and is answered.
TEST(SlowClients, AHeadThatCameWholeAfterItWaitedStartsItsAddresssCountAgain) {
  SlowFixture s;
  const long long guardMs = startedInRoomOfTen(s, "127.0.1.0/24");
  ASSERT_GT(guardMs, 0);
  auto heads = halfHeadsOnEachOf(s, 9);
  auto first = firstPartRead(s);
  for (int i = 0; i < 3; ++i) {
    auto again = judgedAfterItSent(s, "127.0.0.1", firstOf(Sends::kHalfHead));
    ASSERT_TRUE(endsUnanswered(*again, guardMs)) << "its connection " << i << " was kept";
  }
  first->send(restOf(Sends::kFirstPart));
  ASSERT_EQ(first->readAll(static_cast<int>(guardMs)), kPollReply);
  heads.push_back(judgedAfterItSent(s, "127.0.1.10", firstOf(Sends::kHalfHead)));
  auto next = judgedAfterItSent(s, "127.0.0.1", firstOf(Sends::kFirstPart));
  expectTheOldestFloodHeadGaveItsRoom(heads, *next, guardMs,
                                      "the operator's head was closed for what its address did before");
}

// A client's heads in two parts are not the ones cut short among heads held
// alike: where a flood spread one head per address never comes back (its
// clients starved on a loaded machine), every address holds as much and
// none came back, and the operator's head waiting for its second part would
// be the oldest of them. Once a head of its address has come whole after it
// waited, the flood's oldest gives its room instead: the operator's head in
// two parts is answered, then its next is held first in a room of ten, nine
// flood heads after it, and a tenth flood address comes.
TEST(SlowClients, AClientsHeadInTwoPartsIsNotCutShortAmongHeadsHeldAlike) {
  SlowFixture s;
  const long long guardMs = startedInRoomOfTen(s, "127.0.1.0/24");
  ASSERT_GT(guardMs, 0);
  {
    auto first = firstPartRead(s);
    first->send(restOf(Sends::kFirstPart));
    ASSERT_EQ(first->readAll(static_cast<int>(guardMs)), kPollReply);
  }
  auto next = firstPartRead(s);
  auto heads = halfHeadsOnEachOf(s, 9);
  heads.push_back(judgedAfterItSent(s, "127.0.1.10", firstOf(Sends::kHalfHead)));
  expectTheOldestFloodHeadGaveItsRoom(heads, *next, guardMs,
                                      "the client's head, the oldest, was cut short for a flood's");
}

// What an address did is kept while its stamp is recent, and no longer: the
// operator holds a head in two parts beside nine flood heads in a room of
// ten while three more of its connections are closed at once (it came back
// at once again and again), then ends that head itself. Once kCameBackMs
// has passed with nothing more from it, and a tenth flood head fills the
// room, its next head in two parts comes as a newcomer's: kept (the oldest
// flood head gives its room) and answered.
TEST(SlowClients, WhatAnAddressDidIsForgottenOnceItsStampIsOld) {
  SlowFixture s;
  const long long guardMs = startedInRoomOfTen(s, "127.0.1.0/24");
  ASSERT_GT(guardMs, 0);
  auto heads = halfHeadsOnEachOf(s, 9);
  const int before = webtest::countOpenFds();
  {
    RawClient first(s.port(), "127.0.0.1");
    first.send(firstOf(Sends::kHalfHead));
    waitForDescriptors(before + 2);
    for (int i = 0; i < 3; ++i) {
      auto again = judgedAfterItSent(s, "127.0.0.1", firstOf(Sends::kHalfHead));
      ASSERT_TRUE(endsUnanswered(*again, guardMs)) << "its connection " << i << " was kept";
    }
  }
  heads.push_back(judgedAfterItSent(s, "127.0.1.10", firstOf(Sends::kHalfHead)));
  std::this_thread::sleep_for(std::chrono::milliseconds(web::HttpListener::kCameBackMs + 500));
  auto next = judgedAfterItSent(s, "127.0.0.1", firstOf(Sends::kFirstPart));
  expectTheOldestFloodHeadGaveItsRoom(heads, *next, guardMs,
                                      "the operator's head was closed for what its address did long before");
}

// A record of an address that holds nothing goes once its stamp is old,
// whether or not that address comes again: 300 addresses each have a head
// sent in two parts answered (each leaves its record stamped), and then
// nothing more comes; the listener tells (at the debug level) that it let
// their records go and kept none.
TEST(SlowClients, TheRecordsOfAnsweredAddressesGoOnceTheirStampIsOld) {
  SlowFixture s;
  s.allowList = "127.0.1.0/24, 127.0.2.0/24";
  ASSERT_TRUE(s.start());
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  constexpr int kAddresses = 300;
  const int before = webtest::countOpenFds();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kAddresses; ++i) {
    const std::string address = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    clients.push_back(std::make_unique<RawClient>(s.port(), address.c_str()));
    clients.back()->send(firstOf(Sends::kFirstPart));
  }
  waitForDescriptors(before + 2 * kAddresses);
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));  // their first parts read
  for (auto& c : clients) c->send(restOf(Sends::kFirstPart));
  for (auto& c : clients) EXPECT_EQ(c->readAll(static_cast<int>(guardMs)), kPollReply);
  const std::string told = " addresses that hold nothing let go, 0 kept";
  const auto guard = Clock::now() + std::chrono::milliseconds(web::HttpListener::kCameBackMs * 3 + guardMs);
  while (!s.fixture->host.logHas(told) && Clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(s.fixture->host.logHas(told)) << "the records of the answered addresses were kept";
}

// One round of the check below.
void closedAgainAndAgainRound(bool answeredFirst) {
  SlowFixture s;
  const long long guardMs = startedInRoomOfTen(s, "127.0.1.0/24");
  ASSERT_GT(guardMs, 0);
  if (answeredFirst) {
    ASSERT_EQ(webtest::request(s.port(), "GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "127.0.1.10"),
              kPollReply);
  }
  auto heads = halfHeadsOnEachOf(s, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * testsupport::kSlowdown));
  // 127.0.1.10 holds the newest head; counted with it, each of its
  // newcomers makes it hold the most.
  for (int i = 0; i < 4; ++i) {
    auto again = judgedAfterItSent(s, "127.0.1.10", firstOf(Sends::kHalfHead));
    ASSERT_TRUE(endsUnanswered(*again, guardMs)) << "its connection " << i << " was kept";
  }
  auto newcomer = judgedAfterItSent(s, "127.0.1.11", firstOf(Sends::kHalfHead));
  EXPECT_TRUE(endsUnanswered(*heads[9], guardMs)) << "the address that came back kept its head";
  EXPECT_FALSE(endsUnanswered(*newcomer, 0)) << "the newcomer was closed";
  for (std::size_t i = 0; i < 9; ++i) EXPECT_FALSE(endsUnanswered(*heads[i], 0)) << "the head of 127.0.1." << i + 1;
}

// Every connection of an address that comes back at once counts, the ones
// closed at once for room too: an address whose one head is held and whose
// further connections are closed at once again and again (it holds the most
// with each) gives up that head before the heads of addresses never given
// up, older as they are. So too where a whole request of that address was
// answered just before: a request whole at once says nothing of its heads
// (a flood's addresses keep whole requests beside their idle heads).
TEST(SlowClients, AnAddressClosedAtOnceAgainAndAgainGivesUpBeforeHeadsNeverGivenUp) {
  for (const bool answeredFirst : {false, true}) {
    SCOPED_TRACE(answeredFirst ? "a whole request of it answered first" : "nothing of it answered");
    closedAgainAndAgainRound(answeredFirst);
  }
}
// A flood's comeback that has sent nothing yet is closed at once where its
// address, counted with it, is the first: kept, the next by the key would
// give up its room for it, and that can be an address that holds one head.
// With every worker busy, nine addresses' whole requests and a half-sent
// head of 127.0.1.10 fill the room; two more heads of 127.0.1.10 are closed
// at once (it holds the most with each; the second came back at once), and
// the operator's head sent in two parts takes the room of its head. Then a
// connection of 127.0.1.10 that has sent nothing comes: the operator's head,
// which ranks before the requests, is kept and answered, and so are the
// requests.
TEST(SlowClients, AFloodsComebackThatHasSentNothingIsClosedNotTheOperatorsHead) {
  HoldingFixture s;
  roomOfHeads(s, 10);
  s.allowList = "127.0.0.2, 127.0.1.0/24";
  ASSERT_TRUE(s.start());
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  std::vector<std::unique_ptr<RawClient>> busy;
  ASSERT_TRUE(s.fillWorkers("127.0.0.2", busy));
  const int before = webtest::countOpenFds();
  std::vector<std::unique_ptr<RawClient>> requests;
  for (int a = 1; a <= 9; ++a) {
    requests.push_back(std::make_unique<RawClient>(s.port(), ("127.0.1." + std::to_string(a)).c_str()));
    requests.back()->send(firstOf(Sends::kRequest));
  }
  RawClient floodHead(s.port(), "127.0.1.10");
  floodHead.send(firstOf(Sends::kHalfHead));
  waitForDescriptors(before + 2 * 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(50 * testsupport::kSlowdown));  // each read
  for (int i = 0; i < 2; ++i) {
    auto again = judgedAfterItSent(s, "127.0.1.10", firstOf(Sends::kHalfHead));
    ASSERT_TRUE(endsUnanswered(*again, guardMs)) << "its head " << i << " was kept";
  }
  auto split = judgedAfterItSent(s, "127.0.0.1", firstOf(Sends::kFirstPart));
  ASSERT_TRUE(endsUnanswered(floodHead, guardMs)) << "127.0.1.10 kept its head";
  auto silent = judgedAfterItSent(s, "127.0.1.10", firstOf(Sends::kNothing));
  EXPECT_TRUE(endsUnanswered(*silent, guardMs)) << "the comeback that has sent nothing was kept";
  const bool kept = !endsUnanswered(*split, 0);
  split->send(restOf(Sends::kFirstPart));
  EXPECT_TRUE(kept) << "the operator's head gave its room to the comeback";
  s.bodies.release(100000);
  EXPECT_EQ(split->readAll(static_cast<int>(guardMs)), kPollReply);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]->readAll(static_cast<int>(guardMs)), kPollReply) << "the request of 127.0.1." << i + 1;
  }
}

// A connection closed before it sent anything is given up as any other, and
// its address's first comeback at once counts once it is kept. With every
// worker busy, nine addresses' connections that send nothing and, after
// them, the operator's whole request fill the room; a tenth address comes,
// and each connection given up for room comes back at once from its
// address, nine times over. The operator's request, older by then than the
// comebacks, is never the one refused, and is answered.
TEST(SlowClients, AComebackAfterAConnectionThatSentNothingCountsFromTheFirst) {
  HoldingFixture s;
  roomOfHeads(s, 10);
  s.allowList = "127.0.0.2, 127.0.1.0/24";
  ASSERT_TRUE(s.start());
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  std::vector<std::unique_ptr<RawClient>> busy;
  ASSERT_TRUE(s.fillWorkers("127.0.0.2", busy));
  const int before = webtest::countOpenFds();
  std::vector<std::pair<std::string, std::unique_ptr<RawClient>>> silent;
  const auto open = [&](const std::string& address) {
    silent.emplace_back(address, std::make_unique<RawClient>(s.port(), address.c_str()));
  };
  for (int a = 1; a <= 9; ++a) open("127.0.1." + std::to_string(a));
  waitForDescriptors(before + 2 * 9);
  RawClient request(s.port(), "127.0.0.1");
  request.send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  waitForDescriptors(before + 2 * 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(50 * testsupport::kSlowdown));
  // The connection given up next, taken out; none when the request was.
  const auto givenUp = [&]() -> std::string {
    const auto guard = Clock::now() + std::chrono::milliseconds(guardMs);
    while (Clock::now() < guard) {
      if (endsUnanswered(request, 0)) return {};
      for (auto it = silent.begin(); it != silent.end(); ++it) {
        if (endsUnanswered(*it->second, 0)) {
          std::string address = it->first;
          silent.erase(it);
          return address;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
  };
  open("127.0.1.10");
  for (int comeback = 0; comeback < 9; ++comeback) {
    const std::string address = givenUp();
    ASSERT_FALSE(address.empty()) << "the operator's request was given up before comeback " << comeback;
    open(address);
  }
  open("127.0.1.11");
  EXPECT_FALSE(givenUp().empty()) << "the operator's request was given up for a newcomer";
  s.bodies.release(100000);
  EXPECT_EQ(request.readAll(static_cast<int>(guardMs)), kPollReply) << "the operator's request was refused";
}

// A connection held back finds room in the cycle where its time-out falls:
// it is served, not answered busy. Ten half-sent heads and the operator's
// whole request are accepted in one cycle (the judgement of the first holds
// the listener until all are queued); the room holds ten, so the request is
// held back until those heads have had their chance to send, and its own
// judgement is held past the head time-out. In the next cycle the heads
// time out, which frees the room: the request is served.
TEST(SlowClients, AConnectionHeldBackIsServedWhenRoomFreesInItsTimeOutsCycle) {
  SlowFixture s;
  roomOfTenHeads(s);
  s.options.headTimeoutMs = 1000;
  s.allowList = "127.0.0.2";
  ASSERT_TRUE(s.start());
  webtest::TestHost& host = s.fixture->host;
  const OpenJudgementsAtTheEnd openAtTheEnd{host};
  host.letJudgementsThrough(0);
  const int before = webtest::countOpenFds();
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int i = 0; i < 10; ++i) {
    heads.push_back(std::make_unique<RawClient>(s.port(), "127.0.0.2"));
    heads.back()->send(firstOf(Sends::kHalfHead));
  }
  RawClient request(s.port(), "127.0.0.1");
  request.send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  // The first is accepted and waits for its judgement; the rest queue.
  waitForDescriptors(before + 11 + 1);
  host.letJudgementsThrough(10);
  waitForDescriptors(before + 11 + 11);  // the request accepted too, its judgement held
  std::this_thread::sleep_for(std::chrono::milliseconds(s.options.headTimeoutMs + 200));
  host.letJudgementsThrough(-1);
  const std::string reply = request.readAll(static_cast<int>(5000LL * testsupport::kSlowdown));
  EXPECT_EQ(reply, kPollReply) << "answered busy although the room was free";
}

// The sockets this process holds (the server's and its clients').
int openSockets() {
  int sockets = 0;
  webtest::forEachOpenFd([&](const char* name) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + name;
    sockets += ::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0;
  });
  return sockets;
}

// One poll answered, and its connection closed on the server's side too
// (the worker closes it once the client has), so that no handle is let go
// later; the listener's cycles have begun and its reserve is taken.
void pollAndSettle(int port) {
  const int sockets = openSockets();
  std::string reply;
  timedPoll(port, &reply);
  ASSERT_EQ(reply, kPollReply);
  const auto guard = Clock::now() + std::chrono::milliseconds(5000 * testsupport::kSlowdown);
  while (openSockets() > sockets && Clock::now() < guard) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The rest of the program, as far as file handles go: it takes every
// handle free, or every number below the first above those in use, and
// lets them go.
class OtherHandles {
 public:
  ~OtherHandles() { letAllGo(); }
  void takeAll() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  // The first number free above them all. With no number free below the
  // highest in use (a process started with none but its own), the first
  // above is taken too: there is always one to let go.
  int takeAllBelowTheHighest() {
    int highest = 0;
    webtest::forEachOpenFd([&](const char* name) { highest = std::max(highest, std::atoi(name)); });
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return -1;
      if (fd > highest && !taken_.empty()) {
        ::close(fd);
        return fd;
      }
      taken_.push_back(fd);
    }
  }
  void letOneGo() {
    ::close(taken_.back());
    taken_.pop_back();
  }
  void letAllGo() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
  }

 private:
  std::vector<int> taken_;
};

// The clients of the flood below, in their own process: whole requests from
// 127.0.1.1 to 127.0.1.200 in turn, one at a time, each connection never
// closed once its answer came (or a moment passed without it); the oldest are
// let go past kUnreadRepliesKept. Until the server's test ends it.
constexpr const char* kUnreadRepliesPortVariable = "KOVALINK_TEST_UNREAD_REPLIES_PORT";
constexpr int kUnreadRepliesKept = 2000;

[[noreturn]] void floodUnreadReplies(int port) {
  liftHandleLimit();
  std::deque<std::unique_ptr<RawClient>> kept;
  for (int n = 0;; ++n) {
    const std::string address = "127.0.1." + std::to_string(1 + n % 200);
    auto client = std::make_unique<RawClient>(port, address.c_str());
    client->send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    pollfd answered{client->fd(), POLLIN, 0};
    ::poll(&answered, 1, 50);
    kept.push_back(std::move(client));
    if (static_cast<int>(kept.size()) > kUnreadRepliesKept) kept.pop_front();
  }
}

// Out of handles, the replies sent whole that only wait for their client's
// close give up theirs before the listener's heads do: with the process's
// limit cut to 60 more than it holds, a flood of whole requests whose
// answers are never read and whose connections are never closed keeps every
// handle in replies waiting for a close, and the listener holds nothing but
// the operator's head in two parts. Each new connection that finds no handle
// would take that head's, the only thing held here; it is kept, and answered
// once its second part comes.
TEST(SlowClients, RepliesWaitingForTheirClosesGiveUpTheirHandlesBeforeTheOperatorsHead) {
  if (const char* port = std::getenv(kUnreadRepliesPortVariable)) floodUnreadReplies(std::atoi(port));
  SlowFixture s;
  s.allowList = "127.0.1.0/24";
  ASSERT_TRUE(s.start());
  const long long guardMs = 30000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  auto head = firstPartRead(s);
  int held = 0;
  rlimit before{};
  ASSERT_TRUE(cutHandleLimit(kHandlesAboveHeld, held, before));
  const std::size_t answeredBefore = s.fixture->server->repliesTakenBySender();
  const pid_t clients =
      testsupport::startTestProgramAgain("SlowClients.RepliesWaitingForTheirClosesGiveUpTheirHandlesBeforeTheOperatorsHead",
                                         std::string(kUnreadRepliesPortVariable) + "=" + std::to_string(s.port()));
  // The flood is in place once the listener is told out of handles; then it
  // goes on for several times as many answers as there are handles.
  const std::string told = "it is out of file handles";
  const auto guard = Clock::now() + std::chrono::milliseconds(guardMs);
  const bool wasTold = waitUntilTold(s, clients, told, guard);
  const std::size_t answeredThen = s.fixture->server->repliesTakenBySender();
  while (clients > 0 && s.fixture->server->repliesTakenBySender() < answeredThen + 5 * kHandlesAboveHeld &&
         Clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::size_t answered = s.fixture->server->repliesTakenBySender() - answeredBefore;
  const bool kept = !endsUnanswered(*head, 0);
  head->send(restOf(Sends::kFirstPart));
  const std::string reply = head->readAll(static_cast<int>(guardMs));
  endClients(clients);
  setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_GT(clients, 0);
  EXPECT_TRUE(wasTold) << "the flood did not take the handles";
  EXPECT_GE(answered, answeredThen - answeredBefore + 5 * kHandlesAboveHeld) << "the flood was not answered";
  EXPECT_TRUE(kept) << "the operator's head was closed for a flood's connection";
  EXPECT_EQ(reply, kPollReply);
  std::printf("out of handles (the limit %d, %d held before): %zu flood requests answered meanwhile\n",
              held + kHandlesAboveHeld, held, answered);
}

// One handle is kept in reserve, so a connection can still be accepted and
// judged when the rest of the program holds every other, and it is taken
// back each time. With every handle taken and no head waiting (nothing to
// drop), a request is accepted onto the reserve's handle and held back: it
// is answered busy once it has waited the head time-out, not before, and
// accepting goes on. The rest of the program takes nothing back meanwhile:
// the second client's socket takes the handle the first one leaves, and the
// reserve its own again, so every handle is taken again when the second
// request comes, and it is accepted onto the reserve and answered in the
// same way (a reserve not taken back leaves its handle free, and the second
// request is served at once). Once the handles are let go, a request is
// served again.
TEST(SlowClients, TheReserveTakesAConnectionEachTimeEveryHandleIsTaken) {
  SlowFixture s;
  s.options.headTimeoutMs = 1000;
  ASSERT_TRUE(s.start());
  pollAndSettle(s.port());
  int held = 0;
  rlimit before{};
  ASSERT_TRUE(cutHandleLimit(kHandlesAboveHeld, held, before));
  OtherHandles rest;
  rest.takeAll();
  rest.letOneGo();  // the client's socket takes it, and the next client's the one this one leaves
  const long long guardMs =
      s.options.headTimeoutMs + 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  std::string replies[2];
  long long waitedMs[2] = {};
  for (int round = 0; round < 2; ++round) {
    const auto sent = Clock::now();
    RawClient client(s.port(), "127.0.0.1");
    if (!client.connected()) break;
    client.send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    replies[round] = client.readAll(static_cast<int>(guardMs));
    waitedMs[round] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
  }
  rest.letAllGo();
  setrlimit(RLIMIT_NOFILE, &before);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("request " + std::to_string(round + 1));
    EXPECT_EQ(replies[round].substr(0, 12), "HTTP/1.0 503") << replies[round];
    EXPECT_GE(waitedMs[round], s.options.headTimeoutMs);
  }
  std::printf("every handle taken: requests answered busy after %lld and %lld ms (head time-out %lld ms)\n",
              waitedMs[0], waitedMs[1], s.options.headTimeoutMs);
  std::string reply;
  timedPoll(s.port(), &reply);
  EXPECT_EQ(reply, kPollReply);
}

// A connection accepted onto a number at or above the handle ceiling, with
// nothing to drop for it (no head waits), is held back; once the rest of the
// program lets handles go, it is moved below the ceiling and served, not
// left where it is until the head time-out answers it busy. Every number
// below the ceiling is taken first; a round where one was let go meanwhile
// (by another thread), so that the connection was served without being held
// back, is run again, up to five.
TEST(SlowClients, AConnectionHeldBackAboveTheCeilingIsServedOnceHandlesAreFree) {
  SlowFixture s;
  ASSERT_TRUE(s.start());
  pollAndSettle(s.port());
  std::string reply;
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const std::string told = "it is out of file handles";
  const long long guardMs = 5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  bool heldBack = false;
  for (int round = 1; round <= 5 && !heldBack; ++round) {
    OtherHandles rest;
    // Every number below the ceiling taken; the spare and probe ones above it free.
    const int ceiling = rest.takeAllBelowTheHighest();
    ASSERT_GT(ceiling, 0);
    rlimit cut = before;
    cut.rlim_cur = static_cast<rlim_t>(ceiling + web::HttpListener::kSpareHandles + web::HttpListener::kProbeHandles);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &cut), 0);
    RawClient client(s.port(), "127.0.0.1");
    const bool connected = client.connected();
    client.send("GET /update-1/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // Held back (told), or answered at once.
    const auto guard = Clock::now() + std::chrono::milliseconds(guardMs);
    pollfd answered{client.fd(), POLLIN, 0};
    while (connected && !(heldBack = s.fixture->host.boardHas(told)) && ::poll(&answered, 1, 0) == 0 &&
           Clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rest.letAllGo();
    // Waits for the answer, not for a time: one held too long is answered
    // busy at the head time-out, which the bound lies well past.
    reply = client.readAll(static_cast<int>(s.options.headTimeoutMs + 60000LL * testsupport::kSlowdown));
    setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(connected);
    if (!heldBack) std::printf("round %d: a number below the ceiling was free, the connection was served\n", round);
  }
  EXPECT_TRUE(heldBack) << "the connection was never held back";
  EXPECT_EQ(reply, kPollReply);
}

}  // namespace
