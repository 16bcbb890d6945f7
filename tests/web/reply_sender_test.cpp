// The reply sender's failure path, on the real server over loopback: while
// it holds the replies of clients that read nothing, a reply's body fails on
// the sender's thread (an exception, or a processor fault caught by the
// guard). Every connection it held is then ended at once, not at the
// server's stop, and each socket is closed once: the numbers they had, taken
// again by new descriptors right after, are still open after the stop. The
// sender serves again: it holds a new slow reply and finishes a large one.
// And the measure by which it makes room past its bound of bytes, on replies
// whose far ends read nothing.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fault_guard.h"
#include "tests/support/sanitizer_slowdown.h"
#include "web/pages/web_route_bodies.h"
#include "web/server/output_channel.h"
#include "web/server/plain_reply.h"
#include "web/server/reply_sender.h"
#include "web_test_support.h"

using webtest::countOpenFds;
using webtest::RawClient;
using webtest::ServerFixture;

namespace {

using Clock = std::chrono::steady_clock;

enum class Failure { kException, kProcessorFault };

constexpr std::size_t kBodyBytes = std::size_t{64} << 20;  // far beyond what the socket buffers hold
constexpr int kHeld = 20;

bool onSenderThread() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return std::strcmp(name, web::ReplySender::kThreadName) == 0;
}

void fail(Failure failure) {
  if (failure == Failure::kException) throw std::runtime_error("body failed");
  if (platform::faultGuardAvailable()) {
    volatile std::uintptr_t where = 0x10;  // an address no page maps
    *reinterpret_cast<volatile int*>(where) = 1;
  }
  // Under a sanitizer, which owns processor faults: the guard's own jump.
  platform::Fault fault;
  fault.kind = platform::FaultKind::MemoryAccess;
  fault.accessAddress = 0x10;
  platform::leaveGuardedBody(fault);
}

// "/log/<name>": a body of kBodyBytes; the one named "fail" fails when the
// reply sender reads on in it.
class FailingBodies : public WebRouteBodies {
 public:
  explicit FailingBodies(Failure failure) : failure_(failure) {}
  void logFileView(RequestContext& ctx, const char* name) override {
    web::sendOkHeader(ctx.socket, "application/octet-stream", false);
    const bool fails = std::strcmp(name, "fail") == 0;
    web::sendBody(ctx.socket, std::make_unique<Body>(fails ? std::optional<Failure>(failure_) : std::nullopt));
  }

 private:
  class Body : public web::ReplyBodySource {
   public:
    explicit Body(std::optional<Failure> failure) : failure_(failure) {}
    bool more(std::string& out, std::size_t maxBytes) override {
      if (failure_ && onSenderThread()) fail(*failure_);
      const std::size_t n = std::min(maxBytes, kBodyBytes - given_);
      out.append(n, 'x');
      given_ += n;
      return given_ < kBodyBytes;
    }

   private:
    std::optional<Failure> failure_;
    std::size_t given_ = 0;
  };
  Failure failure_;
};

// A client that asks for a body and reads nothing after its head.
std::unique_ptr<RawClient> neverReader(int port, const std::string& name) {
  auto c = std::make_unique<RawClient>(port);
  c->send("GET /log/" + name + " HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c->readExactly(15), "HTTP/1.0 200 OK");
  return c;
}

bool hangsUpWithin(RawClient& c, long long ms) {
  pollfd p{c.fd(), 0, 0};
  return ::poll(&p, 1, static_cast<int>(ms)) > 0;
}

TEST(ReplySender, AFailedLoopEndsEveryHeldConnectionOnceAndServesAgain) {
  for (Failure failure : {Failure::kException, Failure::kProcessorFault}) {
    SCOPED_TRACE(failure == Failure::kException ? "exception" : "processor fault");
    const long long guardMs = 10000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
    FailingBodies bodies(failure);
    HttpServerOptions options;
    options.routeBodies = &bodies;
    options.replyFloorMs = 600000;  // no deadline comes within the test
    ServerFixture f(options);
    ASSERT_TRUE(f.start());
    const int port = f.server->port();

    std::vector<std::unique_ptr<RawClient>> held;
    held.push_back(neverReader(port, "held"));
    // Counted once the server has served a connection: the handles its
    // threads make as they begin are all made by then. Less the two ends of
    // the connection held.
    const int atStart = countOpenFds() - 2;
    const std::string atStartListing = webtest::openFdsListing();
    for (int i = 1; i < kHeld; ++i) held.push_back(neverReader(port, "held"));
    // Every held reply with the sender before its loop fails (one still in
    // its worker would come to the loop that serves again, and stay).
    for (const auto until = Clock::now() + std::chrono::milliseconds(guardMs);
         f.server->repliesTakenBySender() < static_cast<std::size_t>(kHeld) && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(f.server->repliesTakenBySender(), static_cast<std::size_t>(kHeld)) << "the held replies left their workers";
    auto trigger = neverReader(port, "fail");
    // The client reads on: the sender reads on in the body, which fails.
    std::size_t taken = 0;
    for (std::string piece = "-"; !piece.empty(); taken += piece.size()) piece = trigger->readExactly(65536, guardMs);
    EXPECT_LT(taken, kBodyBytes) << "the body did not fail";
    ASSERT_TRUE(hangsUpWithin(*trigger, guardMs)) << "the failing reply was not ended";
    for (int i = 0; i < kHeld; ++i) EXPECT_TRUE(hangsUpWithin(*held[i], guardMs)) << "held connection " << i;
    EXPECT_TRUE(f.host.logHas("Web interface reply sender failed; the connections it was serving were closed"));
    // Only this side's ends of the connections are still open.
    EXPECT_EQ(countOpenFds(), atStart + kHeld + 1)
        << "with the first connection held:\n" << atStartListing << "now:\n" << webtest::openFdsListing();
    held.clear();
    trigger.reset();
    // New descriptors take the numbers just let go; none may be closed again.
    std::vector<int> sentinels;
    for (int i = 0; i < kHeld + 1; ++i) {
      int pair[2];
      ASSERT_EQ(::pipe2(pair, O_CLOEXEC), 0);
      sentinels.insert(sentinels.end(), {pair[0], pair[1]});
    }

    // The sender serves again: a slow reply is held, a large one finished.
    auto slow = neverReader(port, "held");
    RawClient whole(port);
    whole.send("GET /log/whole HTTP/1.0\r\n\r\n");
    const std::string reply = whole.readAll(static_cast<int>(guardMs));
    const std::size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(reply.size() - body - 4, kBodyBytes);
    EXPECT_FALSE(hangsUpWithin(*slow, 0));

    f.stop();
    EXPECT_TRUE(hangsUpWithin(*slow, guardMs));
    slow.reset();
    for (int fd : sentinels) EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed by the server";
    for (int fd : sentinels) ::close(fd);
    std::printf("%s in the reply sender: the failing reply and %d held connections ended at once, each closed once\n",
                failure == Failure::kException ? "An exception" : "A processor fault", kHeld);
  }
}

}  // namespace

namespace {

// A reply on a socket pair whose far end reads nothing: the kernel takes a
// few kilobytes of it, the rest is kept. The test holds the far end; the
// reply's end is the sender's once handed over.
struct UnreadEnd {
  UnreadEnd() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int small = 16384;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    replyEnd = pair[0];
    farEnd = pair[1];
  }
  ~UnreadEnd() { ::close(farEnd); }
  UnreadEnd(const UnreadEnd&) = delete;
  UnreadEnd& operator=(const UnreadEnd&) = delete;
  // The reply's end was closed or reset: nothing read, now.
  bool hungUp() const {
    pollfd p{farEnd, 0, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  int replyEnd = -1;
  int farEnd = -1;
};

// Past the bound of bytes, room is made from the address that keeps the
// most bytes in all, a reply its worker is still writing counted too, among
// the addresses with a reply in the sender: that address's oldest reply
// there is reset, and only it. Each table row's replies are written in
// order, the last one pushing the total past the bound; where the bytes an
// address keeps and the count of its replies rank differently, or where the
// sender's replies alone rank differently from all an address keeps, the
// one reset tells which measure made the room.
TEST(ReplySender, PastTheBoundTheAddressKeepingTheMostBytesInAllLosesItsOldest) {
  constexpr std::uint32_t kA = 0x7F000002, kB = 0x7F000003, kC = 0x7F000004;
  constexpr std::size_t kMB = std::size_t{1} << 20;
  struct Reply {
    std::uint32_t client;
    std::size_t megabytes;
    bool inWorker;  // still being written: kept by its worker, not handed over
  };
  const struct {
    const char* what;
    std::size_t boundMegabytes;
    std::vector<Reply> replies;
    std::size_t reset;  // the index of the one reset
  } cases[] = {
      {"two small replies of one address, one large of another: the bytes rank, not the count",
       16,
       {{kA, 3, false}, {kA, 3, false}, {kB, 8, false}, {kC, 4, false}},
       2},
      {"a small reply in the sender of an address whose worker writes a large one: all it keeps ranks",
       14,
       {{kA, 6, false}, {kB, 2, false}, {kB, 7, true}},
       1},
  };
  const long long guardMs = 10000LL * testsupport::kSlowdown * testsupport::machineLoadFactor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    web::ReplySender sender;
    ASSERT_TRUE(sender.start(nullptr, 256, c.boundMegabytes * kMB));
    std::vector<std::unique_ptr<UnreadEnd>> ends;
    std::vector<std::unique_ptr<web::PlainReply>> inWorkers;
    for (const Reply& r : c.replies) {
      ends.push_back(std::make_unique<UnreadEnd>());
      auto reply = std::make_unique<web::PlainReply>(ends.back()->replyEnd, platform::steadyNanos(),
                                                     web::ReplyDeadline{600000, 65536}, r.client, sender.total());
      const std::string bytes(r.megabytes * kMB, 'x');
      ASSERT_TRUE(reply->add(bytes.data(), bytes.size()));
      if (r.inWorker) {
        inWorkers.push_back(std::move(reply));
      } else {
        ASSERT_TRUE(sender.take(reply));
      }
    }
    // Room is made at once, in one go: once the total is within the bound
    // again, every reset has been made.
    const auto end = Clock::now() + std::chrono::milliseconds(guardMs);
    while (sender.total()->held.load() > c.boundMegabytes * kMB && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_LE(sender.total()->held.load(), c.boundMegabytes * kMB) << "no room was made";
    for (std::size_t i = 0; i < ends.size(); ++i)
      EXPECT_EQ(ends[i]->hungUp(), i == c.reset) << "reply " << i << (i == c.reset ? " was kept" : " was reset");
    sender.stop();
    for (auto& reply : inWorkers) {
      const int socket = reply->socket();
      reply.reset();
      ::close(socket);
    }
  }
}

}  // namespace
