// WebSocket connections against the real server: the handshake, frames in
// every length form and in pieces, control frames, refused frames and the
// header-less test mode.
#include <gtest/gtest.h>

#include <thread>

#include "web/server/reply_texts.h"
#include "web_test_support.h"

using webtest::Frame;
using webtest::get;
using webtest::RawClient;
using webtest::ServerFixture;
using webtest::WebSocketClient;

namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

const std::string kNotFoundFrame = bytes({0x82, 0x10, 0x01, 0x94}) + "Page not found";
const std::string kRedirect = "HTTP/1.0 302 Found\r\nLocation: /log/\r\n\r\n";

std::string frameBytes(const Frame& f) {
  std::string s(1, static_cast<char>(f.first));
  s += static_cast<char>(f.payload.size());
  return s + f.payload;
}

class WebSocketServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixture.start()); }
  int port() { return fixture.server->port(); }
  ServerFixture fixture;
};

}  // namespace

TEST_F(WebSocketServer, HandshakeCarriesTheAcceptValueOfTheRfcSample) {
  WebSocketClient ws(port(), "/any/path");
  EXPECT_EQ(ws.handshake(), std::string(web::kUpgradeReplyHead) + "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  EXPECT_EQ(ws.handshake().find("Access-Control-Allow-Origin"), std::string::npos);
  // The upgrade request's own path is not routed: the first thing back answers the first frame.
  ws.sendText("/log");
  EXPECT_EQ(ws.raw().readExactly(kRedirect.size()), kRedirect);  // unframed, as on HTTP
  ws.sendText("");
  EXPECT_EQ(ws.raw().readExactly(kNotFoundFrame.size()), kNotFoundFrame);
  ws.sendText("nothing");
  EXPECT_EQ(ws.raw().readExactly(kNotFoundFrame.size()), kNotFoundFrame);
  ws.send(0x82, "/favicon.ico");  // binary frames are routed like text ones
  EXPECT_EQ(ws.raw().readExactly(kNotFoundFrame.size()), kNotFoundFrame);
}

TEST_F(WebSocketServer, UpgradeVariants) {
  {  // header name in lower case, no blank, POST
    RawClient c(port());
    c.send("POST /x HTTP/1.1\r\nsec-websocket-key:" + std::string(WebSocketClient::kSampleKey) + "\r\n\r\n");
    EXPECT_EQ(c.readHead(), std::string(web::kUpgradeReplyHead) + "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  }
  {  // several blanks and colons before the key
    RawClient c(port());
    c.send("GET / HTTP/1.1\r\nSec-WebSocket-Key : :  " + std::string(WebSocketClient::kSampleKey) + "\r\n\r\n");
    EXPECT_NE(c.readHead().find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
  }
  // Without a key, or with an empty one, the request stays plain HTTP.
  EXPECT_EQ(webtest::request(port(), "GET /websocket HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"),
            "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n");
  EXPECT_EQ(webtest::request(port(), "GET /websocket HTTP/1.1\r\nSec-WebSocket-Key:\r\n\r\n"),
            "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n");
  // A page of another site may not open the WebSocket.
  WebSocketClient foreign(port(), "/", "Origin: http://evil.example\r\n");
  EXPECT_FALSE(foreign.upgraded());
  EXPECT_EQ(foreign.handshake() + foreign.raw().readAll(), web::kRefusalReply);
  WebSocketClient own(port(), "/", "Origin: http://127.0.0.1\r\n");
  EXPECT_TRUE(own.upgraded());
}

TEST_F(WebSocketServer, ControlFrames) {
  WebSocketClient ws(port());
  ASSERT_TRUE(ws.upgraded());
  ws.send(0x89, "abc");
  Frame pong = ws.read();
  EXPECT_EQ(frameBytes(pong), bytes({0x8A, 0x03}) + "abc");
  ws.send(0x89, "");
  EXPECT_EQ(frameBytes(ws.read()), bytes({0x8A, 0x00}));
  ws.send(0x8A, "unsolicited");  // a pong gets no answer
  ws.send(0x89, "x", false);     // an unmasked frame is read all the same
  EXPECT_EQ(frameBytes(ws.read()), bytes({0x8A, 0x01}) + "x");
  ws.send(0x88, bytes({0x03, 0xE8}));
  EXPECT_EQ(frameBytes(ws.read()), bytes({0x88, 0x02, 0x03, 0xE8}));
  EXPECT_TRUE(ws.raw().closedByServer());
}

// Each control frame on a connection of its own: the reply RFC 6455 asks
// for (a pong or a close is one whole frame, whatever the client's FIN and
// RSV bits), then either the connection still routes a request or the
// server has closed it.
TEST_F(WebSocketServer, ControlFrameRepliesAsATable) {
  struct Row {
    const char* what;
    std::uint8_t first;
    std::string payload;
    std::string reply;
    bool closes;
  };
  const std::string ping125(125, 'p');
  const std::string reason(60, 'r');
  const Row rows[] = {
      {"ping with FIN clear", 0x09, "abc", bytes({0x8A, 0x03}) + "abc", false},
      {"ping with FIN clear and RSV bits", 0x79, "", bytes({0x8A, 0x00}), false},
      {"ping of 125 bytes", 0x89, ping125, bytes({0x8A, 0x7D}) + ping125, false},
      {"close without payload", 0x88, "", bytes({0x88, 0x00}), true},
      {"close of 1 byte", 0x88, bytes({0x03}), bytes({0x88, 0x02, 0x03, 0xEA}), true},
      {"close 1000", 0x88, bytes({0x03, 0xE8}), bytes({0x88, 0x02, 0x03, 0xE8}), true},
      {"close 1001 with a reason", 0x88, bytes({0x03, 0xE9}) + reason, bytes({0x88, 0x3E, 0x03, 0xE9}) + reason, true},
      {"close with FIN clear", 0x08, bytes({0x03, 0xE8}), bytes({0x88, 0x02, 0x03, 0xE8}), true},
      {"close 1005, a status never sent", 0x88, bytes({0x03, 0xED}), bytes({0x88, 0x02, 0x03, 0xEA}), true},
      {"close with a reason not UTF-8", 0x88, bytes({0x03, 0xE8, 'b', 'y', 0xE9}), bytes({0x88, 0x02, 0x03, 0xEF}),
       true},
      {"close with an overlong reason", 0x88, bytes({0x03, 0xE9, 0xC0, 0xAF}), bytes({0x88, 0x02, 0x03, 0xEF}), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WebSocketClient ws(port());
    ASSERT_TRUE(ws.upgraded());
    ws.send(r.first, r.payload);
    EXPECT_EQ(frameBytes(ws.read()), r.reply);
    if (r.closes) {
      EXPECT_TRUE(ws.raw().closedByServer());
    } else {
      ws.sendText("/log");
      EXPECT_EQ(ws.raw().readExactly(kRedirect.size()), kRedirect);
    }
  }
}

TEST_F(WebSocketServer, FramesInPiecesTogetherAndInEveryLengthForm) {
  WebSocketClient ws(port());
  ASSERT_TRUE(ws.upgraded());
  std::string one = WebSocketClient::frame(0x81, "/log");
  for (char c : one) {  // one byte per receive
    ws.raw().send(std::string(1, c));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(ws.raw().readExactly(kRedirect.size()), kRedirect);
  ws.raw().send(one + one);  // two frames in one segment: both answered
  EXPECT_EQ(ws.raw().readExactly(2 * kRedirect.size()), kRedirect + kRedirect);

  // 16-bit length: a 300-byte path; 64-bit length with a small value.
  std::string longPath = "/favicon.ico" + std::string(288, 'z');
  ws.raw().send(WebSocketClient::frame(0x81, longPath));
  EXPECT_EQ(ws.raw().readExactly(kNotFoundFrame.size()), kNotFoundFrame);
  std::string small = bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}) + "/log";
  ws.raw().send(small);
  EXPECT_EQ(ws.raw().readExactly(kRedirect.size()), kRedirect);

  // A text frame with FIN clear is routed by itself; the continuation ends the connection.
  ws.send(0x01, "/log");
  EXPECT_EQ(ws.raw().readExactly(kRedirect.size()), kRedirect);
  ws.send(0x80, "/log");
  EXPECT_EQ(frameBytes(ws.read()), bytes({0x88, 0x00}));
  EXPECT_TRUE(ws.raw().closedByServer());
}

TEST_F(WebSocketServer, UnsupportedAndOversizedFramesCloseTheConnection) {
  {
    WebSocketClient ws(port());
    ws.send(0x83, "/log");
    EXPECT_EQ(frameBytes(ws.read()), bytes({0x88, 0x00}));
    EXPECT_TRUE(ws.raw().closedByServer());
  }
  {  // a frame announcing 40,000 bytes is refused before any of it is read
    WebSocketClient ws(port());
    ws.raw().send(bytes({0x81, 0xFE, 0x9C, 0x40, 1, 2, 3, 4}));
    EXPECT_EQ(frameBytes(ws.read()), bytes({0x88, 0x02, 0x03, 0xF1}));
    EXPECT_TRUE(ws.raw().closedByServer());
  }
  {  // a 64-bit length far beyond the buffer
    WebSocketClient ws(port());
    ws.raw().send(bytes({0x82, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(frameBytes(ws.read()), bytes({0x88, 0x02, 0x03, 0xF1}));
  }
  {  // a control frame longer than 125 bytes
    WebSocketClient ws(port());
    ws.send(0x89, std::string(126, 'p'));
    EXPECT_EQ(frameBytes(ws.read()), bytes({0x88, 0x00}));
    EXPECT_TRUE(ws.raw().closedByServer());
  }
  {  // the client goes away between frames
    WebSocketClient ws(port());
    ws.raw().close();
  }
  EXPECT_EQ(get(port(), "/log"), kRedirect);  // the server keeps serving
  WebSocketClient again(port());
  again.sendText("/log");
  EXPECT_EQ(again.raw().readExactly(kRedirect.size()), kRedirect);
}

TEST_F(WebSocketServer, HeaderlessTestModeReadsFourteenByteRecords) {
  RawClient c(port());
  c.send("GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n");
  // What arrives together with the head is read with it and lost: wait first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.send(bytes({0x81, 0x08, 9, 9, 9, 9}) + std::string("/log\0\0\0\0", 8));
  EXPECT_EQ(c.readExactly(kRedirect.size()), kRedirect);
  // Masked with the four key bytes; the opcode and length bits play no part.
  std::string path = "/log";
  path.resize(8, '\0');
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  std::string record = bytes({0x88, 0x88}) + std::string(key, 4);
  for (int i = 0; i < 8; ++i) record += static_cast<char>(path[i] ^ key[i & 3]);
  c.send(record);
  EXPECT_EQ(c.readExactly(kRedirect.size()), kRedirect);
  // Answers come back unframed, status pages in their HTTP form.
  c.send(bytes({0x81, 0x08, 0, 0, 0, 0}) + "nothing!");
  EXPECT_EQ(c.readExactly(65), "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html\r\n\r\nPage not found");
}
