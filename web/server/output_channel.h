// The web output channel: every reply leaves through these senders, as plain
// HTTP/1.0 bytes or, on an upgraded connection, as RFC 6455 server frames.
// The bytes of a request's or a frame's reply go into its PlainReply
// (carried with the socket in the request's context), which sends without
// waiting for the client.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/aligned.h"
#include "web/server/client_socket.h"

namespace web {

class ReplyBodySource;

// Into the reply when the socket carries one: what the kernel does not take
// at once waits there. Otherwise one send of the whole range with
// MSG_NOSIGNAL (a partial send of the blocking socket is completed); a send
// that fails or runs into the socket's send time-out shuts the connection
// down, so later sends on it fail at once. Returns the bytes taken, or -1.
long sendBytes(ClientSocket socket, const void* data, std::size_t count);
long sendText(ClientSocket socket, const char* text);

// Bytes kept elsewhere (owner keeps them) that go out among a part's own
// bytes, after the first at of them, by reference rather than copied. The
// owner is held where the part was written, while the part is sent.
struct SharedRun {
  std::size_t at = 0;
  const std::shared_ptr<const void>* owner = nullptr;
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;
};
// The rest of a plain reply's body comes from body, read as the client takes
// it. False without a reply: the body is dropped. (A WebSocket frame's reply
// takes no body: the routes that send one answer a frame with not found.)
bool sendBody(ClientSocket socket, std::unique_ptr<ReplyBodySource> body);
// The same for a file's bytes from its offset on; takes the descriptor (closed
// with the body).
bool sendFileBody(ClientSocket socket, int fd);
// "HTTP/1.0 200 OK", the content type, the cache lines and the blank line in one send.
long sendOkHeader(ClientSocket socket, const char* contentType, bool cacheable);

inline constexpr const char* kCacheableLines = "Cache-Control: hmax-age=3600\r\n";
inline constexpr const char* kNoCacheLines =
    "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n";

// The per-worker reply buffer with the state of an open fragmented message.
class WorkerOutput {
 public:
  static constexpr std::size_t kBufferBytes = 0x80800;  // 526,336
  static constexpr int kReserve = 18;                   // room for a frame header in front of the text
  static constexpr int kFlushLimit = 0x80000;           // a text reply is sent before it reaches this
  static constexpr std::size_t kMaxStatusText = 65534;

  WorkerOutput();
  bool valid() const { return buffer_ != nullptr; }

  // A new connection: empty buffer, no open message.
  void beginConnection() {
    length = kReserve;
    fragmentOpen = false;
  }

  // Text replies: collected behind the reserve, sent as one text message.
  void append(bool webSocket, ClientSocket socket, const char* text);
  void flush(bool webSocket, ClientSocket socket, bool final);
  // One part of a binary reply: its own length bytes at data, which has at
  // least 12 writable bytes in front of it, with the shared runs among them
  // (in order). The status goes in front of the first part of a message.
  long sendBinaryFrame(bool webSocket, ClientSocket socket, std::uint8_t* data, int length, bool final,
                       std::uint16_t status, std::span<const SharedRun> shared = {});
  // A status page: an HTTP reply, or one final binary frame led by the code.
  long sendStatusPage(bool webSocket, ClientSocket socket, int code, const char* title, const char* text);

  std::uint8_t* buffer() { return buffer_.get(); }

  int length = kReserve;      // bytes in use, the reserve included
  bool fragmentOpen = false;  // a non-final fragment has gone out

 private:
  void sendPending(bool webSocket, ClientSocket socket, bool final);

  platform::AlignedArray<std::uint8_t> buffer_;
};

}  // namespace web
