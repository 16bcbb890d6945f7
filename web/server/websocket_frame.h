// The header of a client WebSocket frame, read without touching a socket:
// how many bytes the header takes once its first two are known, what it
// says, and whether the frame fits the receive buffer. A raw record (the
// header-less test mode) is read as a text frame of eight bytes behind a
// four-byte key.
#pragma once
#include <cstddef>
#include <cstdint>

namespace web {

inline constexpr std::size_t kRawRecordPayload = 8;
inline constexpr std::size_t kMaxFrameHeaderBytes = 14;

struct FrameHeader {
  bool fin = false;
  std::uint8_t opcode = 0;
  bool masked = false;       // the MASK bit: only then is the payload unmasked
  std::uint64_t length = 0;  // payload bytes
  std::size_t headerBytes = 0;
  std::uint8_t key[4] = {};  // the masking key, when the header carries one
};

// The whole header's size given its first two bytes: 2, the extended length
// (0, 2 or 8) and the key (4 when masked, and always for a raw record).
std::size_t frameHeaderBytes(std::uint8_t first, std::uint8_t second, bool rawRecord);

// Reads a header of frameHeaderBytes(bytes[0], bytes[1], rawRecord) bytes.
FrameHeader parseFrameHeader(const std::uint8_t* bytes, bool rawRecord);

enum class FrameVerdict {
  kRead,            // the payload fits: read it
  kControlTooLong,  // a control frame over 125 bytes: close at once
  kTooBig,          // the payload does not fit the buffer: close with 1009
};
// room: the bytes the buffer holds behind the header, a terminating NUL included.
FrameVerdict judgeFrame(const FrameHeader& header, std::size_t room);

// The server's answer to a control frame, always one whole frame (FIN set,
// no RSV bits, whatever the client's first byte held): a ping gets a pong
// with its payload; a close gets a close echoing its status and reason, an
// empty close when it had none, the status 1002 (protocol error) when its
// payload is one byte or its status is one that may not be sent, and 1007
// (invalid data) when its reason is not UTF-8.
inline constexpr std::size_t kControlReplyBytes = 2 + 125;
struct ControlReply {
  std::uint8_t bytes[kControlReplyBytes] = {};
  std::size_t size = 0;  // 0: nothing to send (a pong, or not a control frame)
  bool closes = false;   // the connection ends after the reply
};
// payload: the unmasked payload, at most 125 bytes (judgeFrame refused longer ones).
ControlReply controlFrameReply(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length);

// A status code a close frame may carry on the wire: 1000-1003, 1007-1014
// and 3000-4999 (1004-1006 and 1015 are never sent, the rest reserved).
bool closeStatusSendable(std::uint16_t status);

}  // namespace web
