#include "web/server/websocket_frame.h"

#include <algorithm>
#include <cstring>

#include "foundation/utf8.h"
#include "web/server/websocket.h"

namespace web {

namespace {
std::size_t extendedLengthBytes(std::uint8_t code) { return code < 126 ? 0 : code == 126 ? 2 : 8; }
}  // namespace

std::size_t frameHeaderBytes(std::uint8_t, std::uint8_t second, bool rawRecord) {
  if (rawRecord) return 2 + 4;  // the length code is not looked at
  const bool masked = (second & kMaskBit) != 0;
  return 2 + extendedLengthBytes(second & 0x7F) + (masked ? 4 : 0);
}

FrameHeader parseFrameHeader(const std::uint8_t* bytes, bool rawRecord) {
  FrameHeader h;
  h.fin = (bytes[0] & kFin) != 0;
  h.opcode = bytes[0] & 0x0F;
  h.masked = (bytes[1] & kMaskBit) != 0;
  h.headerBytes = frameHeaderBytes(bytes[0], bytes[1], rawRecord);
  const std::uint8_t code = bytes[1] & 0x7F;
  if (rawRecord) {
    h.opcode = kOpText;
    h.length = kRawRecordPayload;
  } else if (code == 126) {
    h.length = (static_cast<std::uint64_t>(bytes[2]) << 8) | bytes[3];
  } else if (code == 127) {
    for (int i = 2; i < 10; ++i) h.length = (h.length << 8) | bytes[i];
  } else {
    h.length = code;
  }
  if (h.masked || rawRecord) {
    for (int i = 0; i < 4; ++i) h.key[i] = bytes[h.headerBytes - 4 + i];
  }
  return h;
}

FrameVerdict judgeFrame(const FrameHeader& header, std::size_t room) {
  if (header.opcode >= kOpClose && header.length > kMaxControlPayload) return FrameVerdict::kControlTooLong;
  if (room == 0 || header.length > room - 1) return FrameVerdict::kTooBig;
  return FrameVerdict::kRead;
}

bool closeStatusSendable(std::uint16_t status) {
  return (status >= 1000 && status <= 1003) || (status >= 1007 && status <= 1014) || (status >= 3000 && status <= 4999);
}

ControlReply controlFrameReply(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length) {
  ControlReply r;
  length = std::min(length, kMaxControlPayload);
  auto frame = [&](std::uint8_t op, const std::uint8_t* body, std::size_t bytes) {
    r.bytes[0] = static_cast<std::uint8_t>(kFin | op);
    r.bytes[1] = static_cast<std::uint8_t>(bytes);
    if (bytes > 0) std::memcpy(r.bytes + 2, body, bytes);
    r.size = 2 + bytes;
  };
  switch (opcode) {
    case kOpPing:
      frame(kOpPong, payload, length);
      break;
    case kOpClose: {
      r.closes = true;
      const std::uint16_t status =
          length >= 2 ? static_cast<std::uint16_t>((payload[0] << 8) | payload[1]) : kCloseProtocolError;
      auto closeWith = [&](std::uint16_t failure) {
        const std::uint8_t code[2] = {static_cast<std::uint8_t>(failure >> 8),
                                      static_cast<std::uint8_t>(failure & 0xFF)};
        frame(kOpClose, code, 2);
      };
      if (length == 0) {
        frame(kOpClose, payload, 0);
      } else if (length < 2 || !closeStatusSendable(status)) {
        closeWith(kCloseProtocolError);
      } else if (!text::isValidUtf8(std::string_view(reinterpret_cast<const char*>(payload) + 2, length - 2))) {
        closeWith(kCloseInvalidData);  // the reason must be UTF-8 (RFC 6455 section 8.1)
      } else {
        frame(kOpClose, payload, length);
      }
      break;
    }
    default:
      break;
  }
  return r;
}

}  // namespace web
