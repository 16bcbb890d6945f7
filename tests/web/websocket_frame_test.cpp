// The frame-header reader: a table of client headers, from the RFC 6455
// examples to the bounds that close the connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "web/server/websocket.h"
#include "web/server/websocket_frame.h"

namespace {

struct Row {
  const char* what;
  std::vector<std::uint8_t> bytes;  // the whole header
  bool raw;
  bool fin;
  std::uint8_t opcode;
  bool masked;
  std::uint64_t length;
  std::size_t headerBytes;
  std::uint8_t key[4];
  web::FrameVerdict verdict;  // with room for 32,768 payload bytes
};

constexpr std::size_t kRoom = 32768 + 1;

TEST(WebSocketFrame, HeadersAsATable) {
  using V = web::FrameVerdict;
  const Row rows[] = {
      // RFC 6455 section 5.7: "Hello", unmasked and masked.
      {"unmasked text", {0x81, 0x05}, false, true, 0x1, false, 5, 2, {0, 0, 0, 0}, V::kRead},
      {"masked text",
       {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d},
       false,
       true,
       0x1,
       true,
       5,
       6,
       {0x37, 0xfa, 0x21, 0x3d},
       V::kRead},
      {"first fragment", {0x01, 0x03}, false, false, 0x1, false, 3, 2, {0, 0, 0, 0}, V::kRead},
      {"masked ping", {0x89, 0x85, 1, 2, 3, 4}, false, true, 0x9, true, 5, 6, {1, 2, 3, 4}, V::kRead},
      {"256-byte binary, 16-bit length",
       {0x82, 0x7E, 0x01, 0x00},
       false,
       true,
       0x2,
       false,
       256,
       4,
       {0, 0, 0, 0},
       V::kRead},
      {"65536-byte binary, 64-bit length",
       {0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0},
       false,
       true,
       0x2,
       false,
       65536,
       10,
       {0, 0, 0, 0},
       V::kTooBig},
      {"masked 64-bit length",
       {0x82, 0xFF, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 9, 8, 7, 6},
       false,
       true,
       0x2,
       true,
       256,
       14,
       {9, 8, 7, 6},
       V::kRead},
      {"payload exactly fills the buffer",
       {0x82, 0x7E, 0x80, 0x00},
       false,
       true,
       0x2,
       false,
       32768,
       4,
       {0, 0, 0, 0},
       V::kRead},
      {"one byte more", {0x82, 0x7E, 0x80, 0x01}, false, true, 0x2, false, 32769, 4, {0, 0, 0, 0}, V::kTooBig},
      {"top bit of a 64-bit length",
       {0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0},
       false,
       true,
       0x2,
       false,
       0x8000000000000000ull,
       10,
       {0, 0, 0, 0},
       V::kTooBig},
      {"close of 125 bytes", {0x88, 0x7D}, false, true, 0x8, false, 125, 2, {0, 0, 0, 0}, V::kRead},
      {"close of 126 bytes",
       {0x88, 0x7E, 0x00, 0x7E},
       false,
       true,
       0x8,
       false,
       126,
       4,
       {0, 0, 0, 0},
       V::kControlTooLong},
      {"pong of 200 bytes",
       {0x8A, 0x7E, 0x00, 0xC8},
       false,
       true,
       0xA,
       false,
       200,
       4,
       {0, 0, 0, 0},
       V::kControlTooLong},
      // The raw record: eight bytes behind a four-byte key, whatever the length code says.
      {"raw record", {0x00, 0x7F, 5, 6, 7, 8}, true, false, 0x1, false, 8, 6, {5, 6, 7, 8}, V::kRead},
      {"raw record with the MASK bit", {0x82, 0x80, 5, 6, 7, 8}, true, true, 0x1, true, 8, 6, {5, 6, 7, 8}, V::kRead},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(web::frameHeaderBytes(r.bytes[0], r.bytes[1], r.raw), r.bytes.size());
    web::FrameHeader h = web::parseFrameHeader(r.bytes.data(), r.raw);
    EXPECT_EQ(h.fin, r.fin);
    EXPECT_EQ(h.opcode, r.opcode);
    EXPECT_EQ(h.masked, r.masked);
    EXPECT_EQ(h.length, r.length);
    EXPECT_EQ(h.headerBytes, r.headerBytes);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.key[i], r.key[i]) << i;
    EXPECT_EQ(web::judgeFrame(h, kRoom), r.verdict);
  }
}

// The replies to control frames (RFC 6455 sections 5.5 and 7.4): always one
// whole frame, a pong carrying the ping's payload, a close echoing a status
// that may be sent, 1002 for a one-byte payload or a status never sent, 1007
// for a reason that is not UTF-8.
TEST(WebSocketFrame, ControlRepliesAsATable) {
  struct ControlRow {
    const char* what;
    std::uint8_t opcode;
    std::string payload;
    std::string reply;  // the whole frame the server sends
    bool closes;
  };
  auto b = [](std::initializer_list<int> list) {
    std::string s;
    for (int c : list) s += static_cast<char>(c);
    return s;
  };
  const std::string reason123(123, 'r');
  const std::string ping125(125, 'p');
  const ControlRow rows[] = {
      {"empty ping", web::kOpPing, "", b({0x8A, 0x00}), false},
      {"ping of 3 bytes", web::kOpPing, "abc", b({0x8A, 0x03}) + "abc", false},
      {"ping of 125 bytes", web::kOpPing, ping125, b({0x8A, 0x7D}) + ping125, false},
      {"close without payload", web::kOpClose, "", b({0x88, 0x00}), true},
      {"close of 1 byte", web::kOpClose, b({0x03}), b({0x88, 0x02, 0x03, 0xEA}), true},
      {"close 1000", web::kOpClose, b({0x03, 0xE8}), b({0x88, 0x02, 0x03, 0xE8}), true},
      {"close 1001 with a reason", web::kOpClose, b({0x03, 0xE9}) + "bye", b({0x88, 0x05, 0x03, 0xE9}) + "bye", true},
      {"close of 125 bytes", web::kOpClose, b({0x0F, 0xA0}) + reason123, b({0x88, 0x7D, 0x0F, 0xA0}) + reason123, true},
      {"close 1005 (never sent)", web::kOpClose, b({0x03, 0xED}), b({0x88, 0x02, 0x03, 0xEA}), true},
      {"close 999", web::kOpClose, b({0x03, 0xE7}), b({0x88, 0x02, 0x03, 0xEA}), true},
      {"close 2999 (reserved)", web::kOpClose, b({0x0B, 0xB7}), b({0x88, 0x02, 0x03, 0xEA}), true},
      {"close 4999", web::kOpClose, b({0x13, 0x87}), b({0x88, 0x02, 0x13, 0x87}), true},
      {"close with a UTF-8 reason", web::kOpClose, b({0x03, 0xE8, 0xC3, 0xA9}), b({0x88, 0x04, 0x03, 0xE8, 0xC3, 0xA9}),
       true},
      {"close with a reason not UTF-8", web::kOpClose, b({0x03, 0xE8, 0xE9}), b({0x88, 0x02, 0x03, 0xEF}), true},
      {"close with a cut UTF-8 reason", web::kOpClose, b({0x03, 0xE8, 'o', 'k', 0xE2, 0x82}),
       b({0x88, 0x02, 0x03, 0xEF}), true},
      {"close 1005 with a reason not UTF-8", web::kOpClose, b({0x03, 0xED, 0xFF}), b({0x88, 0x02, 0x03, 0xEA}), true},
      {"pong: no reply", web::kOpPong, "x", "", false},
  };
  for (const ControlRow& r : rows) {
    SCOPED_TRACE(r.what);
    const auto* payload = reinterpret_cast<const std::uint8_t*>(r.payload.data());
    const web::ControlReply reply = web::controlFrameReply(r.opcode, payload, r.payload.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.bytes), reply.size), r.reply);
    EXPECT_EQ(reply.closes, r.closes);
  }
}

}  // namespace
