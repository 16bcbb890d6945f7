// A plain reply over a socket pair whose far end reads only when the test
// says: what the kernel does not take waits in the reply, a file body is read
// only as the client takes it, the deadline is the floor plus the reply's
// bytes at the floor rate, a client that has gone fails the reply, and the
// senders write into the reply the socket carries.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "web/server/output_channel.h"
#include "web/server/plain_reply.h"

namespace {

using web::PlainReply;
using State = PlainReply::State;

constexpr std::int64_t kStart = 5'000'000'000;  // an arbitrary steady-clock start
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// A connected pair: the reply writes into one end with a small send buffer,
// the test reads from the other.
struct Pair {
  Pair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 16384;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  ~Pair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Reads what has arrived, without waiting.
  std::string readAvailable() {
    std::string out;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Reads while the reply sends, until all of it went out; what arrived.
  std::string drain(PlainReply& reply) {
    std::string out;
    // A local pair: what the reader takes makes room for the writer at once.
    for (int round = 0; round < 100000; ++round) {
      const State s = reply.pump();
      out += readAvailable();
      if (s != State::kSending) return out + readAvailable();
    }
    ADD_FAILURE() << "the reply never finished";
    return out;
  }
  int fds[2] = {-1, -1};
};

std::string pattern(std::size_t bytes) {
  std::string s(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(PlainReply, KeepsWhatTheKernelDoesNotTakeAndSendsItAsTheClientReads) {
  Pair pair;
  PlainReply reply(pair.fds[0], kStart, web::ReplyDeadline{});
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  const std::string body = pattern(1 << 20);
  EXPECT_TRUE(reply.add(head.data(), head.size()));
  EXPECT_TRUE(reply.add(body.data(), body.size()));  // returns at once: nobody reads yet
  EXPECT_EQ(reply.state(), State::kSending);
  EXPECT_EQ(reply.bytes(), head.size() + body.size());
  EXPECT_TRUE(pair.drain(reply) == head + body) << "the reply arrived changed";
  EXPECT_EQ(reply.state(), State::kSent);
}

// A reply written in parts while its client does not read (a header, a
// large reply's parts, texts between them) arrives whole and in order, read
// a little at a time as more is added; what it keeps of the parts the client
// has taken goes while the rest still waits, and it is counted in the total.
TEST(PlainReply, PartsAddedWhileTheClientReadsArriveInOrderAndWhatWasTakenGoes) {
  Pair pair;
  web::ReplyBytes total;
  PlainReply reply(pair.fds[0], kStart, web::ReplyDeadline{}, 0, &total);
  std::vector<std::size_t> sizes = {19, 65535, 1, 1 << 20};
  for (std::size_t i = 0; i < 28; ++i) sizes.push_back(i % 4 == 3 ? i * 37 : 262144);
  std::string sent;
  std::string got;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string part = pattern(sizes[i] + i).substr(i);
    ASSERT_TRUE(reply.add(part.data(), part.size()));
    sent += part;
    got += pair.readAvailable();
  }
  EXPECT_EQ(total.held.load(), reply.keptBytes());
  const std::size_t keptWhole = reply.keptBytes();
  EXPECT_GE(keptWhole, sent.size() - got.size() - 65536) << "less kept than waits";
  // The client takes the first half: what it took is no longer kept.
  while (got.size() < sent.size() / 2) {
    reply.pump();
    got += pair.readAvailable();
  }
  reply.pump();
  EXPECT_LT(reply.keptBytes(), keptWhole - sent.size() / 4) << "parts the client took are still kept";
  EXPECT_EQ(total.held.load(), reply.keptBytes());
  got += pair.drain(reply);
  EXPECT_TRUE(got == sent) << "the reply arrived changed";
  EXPECT_EQ(reply.keptBytes(), 0u);
  EXPECT_EQ(total.held.load(), 0u);
}

// The floor, plus every byte of the reply at the floor rate, to the nanosecond.
TEST(PlainReply, DeadlineIsTheFloorPlusTheBytesAtTheFloorRate) {
  const struct {
    std::size_t bytes;
    web::ReplyDeadline rule;
    std::int64_t afterStart;
  } cases[] = {
      {0, {}, 10 * kNanosPerSecond},
      {1, {}, 10 * kNanosPerSecond + kNanosPerSecond / 65536},
      {65536, {}, 11 * kNanosPerSecond},
      {5 * 65536 + 32768, {}, 15 * kNanosPerSecond + kNanosPerSecond / 2},
      {50 << 20, {}, (10 + 800) * kNanosPerSecond},  // a 50 MB file: 13.5 minutes at the floor rate
      {3 << 20, {1000, 1 << 20}, 4 * kNanosPerSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Pair pair;
    PlainReply reply(pair.fds[0], kStart, c.rule);
    const std::string bytes(c.bytes, 'x');
    reply.add(bytes.data(), bytes.size());
    EXPECT_EQ(reply.deadlineNanos() - kStart, c.afterStart);
  }
}

// A file body is read as the client takes it: the reply never holds much
// more than a piece beyond what the kernel took, and its deadline grows with
// what was read.
TEST(PlainReply, FileBodyIsReadOnlyAsTheClientTakesIt) {
  testsupport::TempFolder folder;
  const std::string content = pattern(3 << 20);
  folder.write("big.bin", content);
  const int fd = ::open(folder.file("big.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Pair pair;
  PlainReply reply(pair.fds[0], kStart, web::ReplyDeadline{});
  reply.add("head\n", 5);
  reply.setSource(std::make_unique<web::FileBodySource>(fd));
  EXPECT_EQ(reply.state(), State::kSending);
  EXPECT_LT(reply.bytes(), 5 + (1u << 20)) << "read far ahead of the client";
  const std::int64_t early = reply.deadlineNanos();
  EXPECT_TRUE(pair.drain(reply) == "head\n" + content) << "the reply arrived changed";
  EXPECT_EQ(reply.state(), State::kSent);
  EXPECT_EQ(reply.bytes(), 5 + content.size());
  EXPECT_EQ(reply.deadlineNanos() - kStart, 10 * kNanosPerSecond + 48 * kNanosPerSecond + 5 * kNanosPerSecond / 65536);
  EXPECT_GT(reply.deadlineNanos(), early);
}

TEST(PlainReply, AClientThatHasGoneFailsTheReply) {
  Pair pair;
  PlainReply reply(pair.fds[0], kStart, web::ReplyDeadline{});
  ::close(pair.fds[1]);
  pair.fds[1] = -1;
  EXPECT_FALSE(reply.add("x", 1));
  EXPECT_EQ(reply.state(), State::kFailed);
  EXPECT_EQ(reply.pump(), State::kFailed);
  EXPECT_FALSE(reply.add("y", 1));
}

// Every sender of the output channel writes into the reply the socket
// carries; a socket without one is sent on directly.
TEST(PlainReply, SendersWriteIntoTheReplyTheSocketCarries) {
  Pair pair;
  Pair other;
  PlainReply reply(pair.fds[0], kStart, web::ReplyDeadline{});
  const web::ClientSocket into(pair.fds[0], &reply);
  const std::string big = pattern(1 << 20);
  const long header = web::sendOkHeader(into, "text/plain", false);
  ASSERT_GT(header, 0);
  // Returns at once though nobody reads: the rest waits in the reply.
  EXPECT_EQ(web::sendBytes(into, big.data(), big.size()), static_cast<long>(big.size()));
  EXPECT_EQ(web::sendText(other.fds[0], "elsewhere"), 9);
  EXPECT_EQ(reply.bytes(), static_cast<std::size_t>(header) + big.size());
  EXPECT_EQ(other.readAvailable(), "elsewhere");
  // A body source goes to the reply; without a reply there is no body.
  EXPECT_TRUE(web::sendBody(into, std::make_unique<web::FileBodySource>(-1)));
  EXPECT_FALSE(web::sendBody(other.fds[0], std::make_unique<web::FileBodySource>(-1)));
  const std::string got = pair.drain(reply);
  EXPECT_EQ(got.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_TRUE(got.substr(static_cast<std::size_t>(header)) == big) << "the body arrived changed";
}

}  // namespace

namespace {

// Bytes another owner keeps, added by reference: while the reply is short
// they go out at once as its own bytes would; past that the reply keeps them
// (its owner with them), counts them as kept, sends nothing of them until it
// is pumped, and sends nothing added later before them.
TEST(PlainReply, BytesAddedByReferenceGoOutInOrderOnceItIsPumped) {
  Pair pair;
  web::ReplyBytes total;
  PlainReply reply(pair.fds[0], kStart, web::ReplyDeadline{}, 0, &total);
  auto block = std::make_shared<const std::string>(pattern(200000));
  ASSERT_TRUE(reply.add("head", 4));
  ASSERT_TRUE(reply.addShared(block, block->data(), 1000));
  EXPECT_EQ(reply.state(), State::kSent);
  EXPECT_TRUE(pair.readAvailable() == "head" + block->substr(0, 1000));
  ASSERT_TRUE(reply.addShared(block, block->data() + 1000, 199000));
  ASSERT_TRUE(reply.add("tail", 4));
  EXPECT_EQ(reply.state(), State::kSending);
  EXPECT_EQ(pair.readAvailable(), "") << "sent before it was pumped";
  EXPECT_GE(reply.keptBytes(), 199000u);
  EXPECT_EQ(total.held.load(), reply.keptBytes());
  const std::string expected = block->substr(1000) + "tail";
  block.reset();  // the reply keeps what it refers to
  EXPECT_TRUE(pair.drain(reply) == expected) << "the reply arrived changed";
  EXPECT_EQ(reply.keptBytes(), 0u);
  EXPECT_EQ(total.held.load(), 0u);
}

// A block named again and again, each time followed by a short run of the
// reply's own bytes (an update reply's records of one element): added in
// one call, the reply keeps and counts what it keeps and sends exactly what
// the block added by reference and then the run added as its own would.
// The namings change the run, the block, the bytes of the block, and give
// runs too long or empty to be kept with the block.
TEST(PlainReply, ABlockNamedAgainWithItsRunIsKeptAndSentAsAddedApart) {
  const auto a = std::make_shared<const std::string>(pattern(9000));
  const auto b = std::make_shared<const std::string>(pattern(9000));
  struct Naming {
    const std::shared_ptr<const std::string>* block;
    std::size_t from;
    std::size_t count;
    std::string run;
  };
  const std::string run1("\x0f\x27\x05\x00\x11\x2b", 6);
  const std::string run2("\x0f\x27\x05\x00\x11\x2c", 6);
  std::vector<Naming> namings;
  for (int i = 0; i < 8; ++i) namings.push_back({&a, 0, 4000, run1});
  namings.push_back({&a, 0, 4000, run2});
  for (int i = 0; i < 4; ++i) namings.push_back({&a, 0, 4000, run1});
  for (int i = 0; i < 4; ++i) namings.push_back({&b, 0, 4000, run1});
  namings.push_back({&a, 0, 4000, run1});
  for (int i = 0; i < 3; ++i) namings.push_back({&a, 1, 4000, run1});
  for (int i = 0; i < 3; ++i) namings.push_back({&a, 0, 3999, run1});
  for (int i = 0; i < 3; ++i) namings.push_back({&a, 0, 4000, std::string(300, 'r')});
  for (int i = 0; i < 3; ++i) namings.push_back({&a, 0, 4000, ""});
  for (int i = 0; i < 3; ++i) namings.push_back({&a, 0, 4000, run1});

  Pair inOne;
  Pair apart;
  web::ReplyBytes totalInOne;
  web::ReplyBytes totalApart;
  PlainReply one(inOne.fds[0], kStart, web::ReplyDeadline{}, 0, &totalInOne);
  PlainReply two(apart.fds[0], kStart, web::ReplyDeadline{}, 0, &totalApart);
  const std::string head = pattern(100000);  // more than the kernel takes: the rest waits
  std::string expected = head;
  ASSERT_TRUE(one.add(head.data(), head.size()));
  ASSERT_TRUE(two.add(head.data(), head.size()));
  for (const Naming& n : namings) {
    const char* bytes = (*n.block)->data() + n.from;
    ASSERT_TRUE(one.addShared(*n.block, bytes, n.count, n.run.data(), n.run.size()));
    ASSERT_TRUE(two.addShared(*n.block, bytes, n.count));
    if (!n.run.empty()) {
      ASSERT_TRUE(two.add(n.run.data(), n.run.size()));
    }
    expected.append(bytes, n.count);
    expected += n.run;
  }
  EXPECT_EQ(one.bytes(), expected.size());
  EXPECT_EQ(two.bytes(), expected.size());
  EXPECT_EQ(one.keptBytes(), two.keptBytes());
  EXPECT_EQ(totalInOne.held.load(), one.keptBytes());
  EXPECT_GE(one.keptBytes(), expected.size() - head.size());
  EXPECT_TRUE(inOne.drain(one) == expected) << "the reply arrived changed";
  EXPECT_TRUE(apart.drain(two) == expected) << "the reply added apart arrived changed";
  EXPECT_EQ(one.keptBytes(), 0u);
  EXPECT_EQ(totalInOne.held.load(), 0u);
}

}  // namespace
