#include "web/server/output_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "web/server/reply_texts.h"
#include "web/server/websocket.h"

using web::WorkerOutput;

namespace {

// A connected pair: the output channel writes to one end, the test reads the other.
class Pipe {
 public:
  Pipe() {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_);
    int big = 4 << 20;
    ::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int out() const { return fds_[0]; }
  // Everything written so far.
  std::string take() {
    std::string s;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
  }

 private:
  int fds_[2];
};

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// A reader thread keeps up with large writes.
std::string writeAndCollect(const std::function<void(int)>& write) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fds[1], buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  write(fds[0]);
  ::shutdown(fds[0], SHUT_WR);
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return got;
}

}  // namespace

TEST(OutputChannel, StatusPagesPlainAndFramed) {
  WorkerOutput out;
  Pipe pipe;
  out.sendStatusPage(false, pipe.out(), 404, web::kNotFoundTitle, web::kNotFoundText);
  std::string plain = pipe.take();
  EXPECT_EQ(plain, "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html\r\n\r\nPage not found");
  EXPECT_EQ(plain.size(), 65u);

  out.beginConnection();
  out.sendStatusPage(true, pipe.out(), 404, web::kNotFoundTitle, web::kNotFoundText);
  EXPECT_EQ(pipe.take(), bytes({0x82, 0x10, 0x01, 0x94}) + "Page not found");

  ASSERT_EQ(std::string(web::kSessionErrorText).size(), 134u);
  out.sendStatusPage(true, pipe.out(), 409, web::kSessionErrorTitle, web::kSessionErrorText);
  EXPECT_EQ(pipe.take(), bytes({0x82, 0x7E, 0x00, 0x88, 0x01, 0x99}) + web::kSessionErrorText);

  // An odd text is padded with one zero byte; an empty one is the status alone.
  out.sendStatusPage(true, pipe.out(), 500, "SERVER ERROR", "odd");
  EXPECT_EQ(pipe.take(), bytes({0x82, 0x06, 0x01, 0xF4}) + "odd" + std::string(1, '\0'));
  out.sendStatusPage(true, pipe.out(), 404, "NOT FOUND", "");
  EXPECT_EQ(pipe.take(), bytes({0x82, 0x02, 0x01, 0x94}));
  // 123 bytes and the status take the 16-bit form; 122 bytes still fit the 7-bit one.
  out.sendStatusPage(true, pipe.out(), 404, "NOT FOUND", std::string(123, 'x').c_str());
  EXPECT_EQ(pipe.take().substr(0, 4), bytes({0x82, 0x7E, 0x00, 0x7E}));
  out.sendStatusPage(true, pipe.out(), 404, "NOT FOUND", std::string(122, 'x').c_str());
  EXPECT_EQ(pipe.take().substr(0, 2), bytes({0x82, 124}));
}

TEST(OutputChannel, AStatusPageEndsAnOpenMessageWithoutItsStatus) {
  WorkerOutput out;
  Pipe pipe;
  std::uint8_t* data = out.buffer() + 36;
  data[0] = 0xAB;
  out.sendBinaryFrame(true, pipe.out(), data, 1, false, 0);
  EXPECT_EQ(pipe.take(), bytes({0x02, 0x03, 0x00, 0x00, 0xAB}));
  out.sendStatusPage(true, pipe.out(), 409, web::kSessionErrorTitle, "ab");
  EXPECT_EQ(pipe.take(), bytes({0x80, 0x02}) + "ab");
  EXPECT_FALSE(out.fragmentOpen);
  out.sendStatusPage(true, pipe.out(), 409, web::kSessionErrorTitle, "ab");
  EXPECT_EQ(pipe.take(), bytes({0x82, 0x04, 0x01, 0x99}) + "ab");
}

TEST(OutputChannel, TextFrameLengthForms) {
  struct Form {
    std::size_t payload;
    std::string header;
  };
  const Form forms[] = {
      {0, bytes({0x81, 0x00})},
      {125, bytes({0x81, 0x7D})},
      {126, bytes({0x81, 0x7E, 0x00, 0x7E})},
      {65535, bytes({0x81, 0x7E, 0xFF, 0xFF})},
      {65536, bytes({0x81, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00})},
  };
  for (const Form& f : forms) {
    std::string text(f.payload, 'j');
    std::string got = writeAndCollect([&](int fd) {
      WorkerOutput out;
      out.append(true, fd, text.c_str());
      out.flush(true, fd, true);
      EXPECT_EQ(out.length, WorkerOutput::kReserve);
    });
    EXPECT_EQ(got, f.header + text) << f.payload;
  }
  // Off a WebSocket the same text goes out bare; an empty flush sends nothing.
  EXPECT_EQ(writeAndCollect([](int fd) {
              WorkerOutput out;
              out.flush(false, fd, true);
              out.append(false, fd, "{ }");
              out.flush(false, fd, true);
            }),
            "{ }");
}

TEST(OutputChannel, BinaryRepliesInPartsFormOneMessage) {
  std::string got = writeAndCollect([](int fd) {
    WorkerOutput out;
    std::uint8_t* data = out.buffer() + 36;
    for (int i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(i);
    out.sendBinaryFrame(true, fd, data, 8, true, 0);  // one part: status in front
    out.sendBinaryFrame(true, fd, data, 2, false, 0);
    out.sendBinaryFrame(true, fd, data, 2, false, 0);
    out.sendBinaryFrame(true, fd, data, 2, true, 0);
    data[124 - 1] = 0;
    out.sendBinaryFrame(true, fd, data, 124, true, 0);  // 124 + 2 = 126: 16-bit form
    out.sendBinaryFrame(false, fd, data, 3, true, 0);   // plain: the data alone
  });
  std::string expected = bytes({0x82, 0x0A, 0x00, 0x00, 0, 1, 2, 3, 4, 5, 6, 7});
  expected += bytes({0x02, 0x04, 0x00, 0x00, 0, 1});
  expected += bytes({0x00, 0x02, 0, 1});
  expected += bytes({0x80, 0x02, 0, 1});
  ASSERT_GE(got.size(), expected.size() + 4);
  EXPECT_EQ(got.substr(0, expected.size()), expected);
  EXPECT_EQ(got.substr(expected.size(), 6), bytes({0x82, 0x7E, 0x00, 0x7E, 0x00, 0x00}));
  EXPECT_EQ(got.substr(got.size() - 3), bytes({0, 1, 2}));
}

TEST(OutputChannel, AnAppendThatReachesTheLimitSendsThePendingTextFirst) {
  const std::size_t room = WorkerOutput::kFlushLimit - WorkerOutput::kReserve;
  std::string first(room - 10, 'a');
  std::string second(10, 'b');  // brings the length to exactly 0x80000: sent first
  std::string got = writeAndCollect([&](int fd) {
    WorkerOutput out;
    out.append(true, fd, first.c_str());
    EXPECT_FALSE(out.fragmentOpen);
    out.append(true, fd, second.c_str());
    EXPECT_TRUE(out.fragmentOpen);
    out.flush(true, fd, true);
    EXPECT_FALSE(out.fragmentOpen);
  });
  std::size_t p = first.size();
  std::string expected = bytes({0x01, 0x7F, 0, 0, 0, 0, 0, static_cast<int>(p >> 16), static_cast<int>((p >> 8) & 0xFF),
                                static_cast<int>(p & 0xFF)}) +
                         first + bytes({0x80, 0x0A}) + second;
  EXPECT_EQ(got, expected);
  // On HTTP the same reply goes out as consecutive bare pieces.
  EXPECT_EQ(writeAndCollect([&](int fd) {
              WorkerOutput out;
              out.append(false, fd, first.c_str());
              out.append(false, fd, second.c_str());
              out.flush(false, fd, true);
            }),
            first + second);
}

TEST(OutputChannel, OkHeaderForms) {
  Pipe pipe;
  web::sendOkHeader(pipe.out(), "image/png", true);
  EXPECT_EQ(pipe.take(), "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nCache-Control: hmax-age=3600\r\n\r\n");
  web::sendOkHeader(pipe.out(), "text/html; charset=UTF-8", false);
  EXPECT_EQ(pipe.take(),
            "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache, no-store, "
            "must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n");
}

TEST(WebSocketAccept, RfcSampleKeyAndLongKeys) {
  EXPECT_EQ(web::webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // A key of 100 characters keeps only the first 27 characters of the GUID:
  // the result equals that of a 127-character key made the same way.
  std::string key(100, 'k');
  std::string joined = key + std::string(web::kWebSocketGuid).substr(0, 27);
  EXPECT_EQ(web::webSocketAccept(key), web::webSocketAccept(joined));
  EXPECT_NE(web::webSocketAccept(key), web::webSocketAccept(key + "x"));
  EXPECT_EQ(web::webSocketAccept(std::string(200, 'k')), web::webSocketAccept(std::string(127, 'k')));
  EXPECT_EQ(web::webSocketAccept(key).size(), 28u);
}
