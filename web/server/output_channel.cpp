#include "web/server/output_channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "web/server/plain_reply.h"
#include "web/server/reply_texts.h"
#include "web/server/websocket.h"

namespace web {

long sendBytes(ClientSocket socket, const void* data, std::size_t count) {
  if (socket.reply) return socket.reply->add(data, count) ? static_cast<long>(count) : -1;
  if (socket.fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (sent < count) {
    ssize_t n = ::send(socket.fd, p + sent, count - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ::shutdown(socket.fd, SHUT_RDWR);
    return -1;
  }
  return static_cast<long>(sent);
}

long sendText(ClientSocket socket, const char* text) { return sendBytes(socket, text, std::strlen(text)); }

namespace {

// count bytes from start with the shared runs among them; the runs' places
// count from start + lead. The bytes sent, or -1.
long sendWithRuns(ClientSocket socket, const std::uint8_t* start, std::size_t lead, std::size_t count,
                  std::span<const SharedRun> shared) {
  std::size_t done = 0;
  long sent = 0;
  for (std::size_t i = 0; i < shared.size(); ++i) {
    const SharedRun& run = shared[i];
    const std::size_t at = lead + run.at;
    if (at > done) {
      if (sendBytes(socket, start + done, at - done) < 0) return -1;
      sent += static_cast<long>(at - done);
      done = at;
    }
    if (socket.reply) {
      // The run with the part's own bytes up to the next run (or its end):
      // a block named again and again is kept once with its count.
      const std::size_t then = i + 1 < shared.size() ? lead + shared[i + 1].at : std::max(count, done);
      if (!socket.reply->addShared(*run.owner, run.bytes, run.count, start + done, then - done)) return -1;
      sent += static_cast<long>(run.count + (then - done));
      done = then;
      continue;
    }
    if (sendBytes(socket, run.bytes, run.count) < 0) return -1;
    sent += static_cast<long>(run.count);
  }
  if (count > done) {
    if (sendBytes(socket, start + done, count - done) < 0) return -1;
    sent += static_cast<long>(count - done);
  }
  return sent;
}

}  // namespace

bool sendBody(ClientSocket socket, std::unique_ptr<ReplyBodySource> body) {
  if (!socket.reply) return false;
  socket.reply->setSource(std::move(body));
  return true;
}

bool sendFileBody(ClientSocket socket, int fd) { return sendBody(socket, std::make_unique<FileBodySource>(fd)); }

long sendOkHeader(ClientSocket socket, const char* contentType, bool cacheable) {
  char header[320];
  int n = std::snprintf(header, sizeof header, "HTTP/1.0 200 OK\r\nContent-Type: %s\r\n%s\r\n", contentType,
                        cacheable ? kCacheableLines : kNoCacheLines);
  if (n < 0) return -1;
  if (static_cast<std::size_t>(n) >= sizeof header) n = sizeof header - 1;
  return sendBytes(socket, header, static_cast<std::size_t>(n));
}

WorkerOutput::WorkerOutput() : buffer_(platform::makeAlignedArray<std::uint8_t>(kBufferBytes)) {}

void WorkerOutput::sendPending(bool webSocket, ClientSocket socket, bool final) {
  std::uint8_t* text = buffer_.get() + kReserve;
  std::size_t count = static_cast<std::size_t>(length - kReserve);
  if (webSocket) {
    std::uint8_t first = static_cast<std::uint8_t>((fragmentOpen ? kOpContinuation : kOpText) | (final ? kFin : 0));
    std::uint8_t* start = writeFrameHeaderBefore(text, first, count);
    sendBytes(socket, start, static_cast<std::size_t>(text + count - start));
    fragmentOpen = !final;
  } else if (count > 0) {
    sendBytes(socket, text, count);
  }
  length = kReserve;
}

void WorkerOutput::append(bool webSocket, ClientSocket socket, const char* text) {
  std::size_t n = std::strlen(text);
  while (static_cast<std::size_t>(length) + n >= static_cast<std::size_t>(kFlushLimit)) {
    if (length > kReserve) {
      sendPending(webSocket, socket, false);
      continue;
    }
    // A single text longer than the buffer goes out in buffer-sized fragments.
    std::size_t piece = static_cast<std::size_t>(kFlushLimit - kReserve - 1);
    std::memcpy(buffer_.get() + length, text, piece);
    length += static_cast<int>(piece);
    text += piece;
    n -= piece;
    sendPending(webSocket, socket, false);
  }
  std::memcpy(buffer_.get() + length, text, n);
  length += static_cast<int>(n);
}

void WorkerOutput::flush(bool webSocket, ClientSocket socket, bool final) { sendPending(webSocket, socket, final); }

long WorkerOutput::sendBinaryFrame(bool webSocket, ClientSocket socket, std::uint8_t* data, int count, bool final,
                                   std::uint16_t status, std::span<const SharedRun> shared) {
  if (count < 0) count = 0;
  if (!webSocket) return sendWithRuns(socket, data, 0, static_cast<std::size_t>(count), shared);
  std::uint8_t* start = data;
  std::uint64_t payload = static_cast<std::uint64_t>(count);
  for (const SharedRun& run : shared) payload += run.count;
  if (!fragmentOpen) {
    *--start = static_cast<std::uint8_t>(status);
    *--start = static_cast<std::uint8_t>(status >> 8);
    payload += 2;
  }
  std::uint8_t first = static_cast<std::uint8_t>((fragmentOpen ? kOpContinuation : kOpBinary) | (final ? kFin : 0));
  std::uint8_t* header = writeFrameHeaderBefore(start, first, payload);
  fragmentOpen = !final;
  return sendWithRuns(socket, header, static_cast<std::size_t>(data - header),
                      static_cast<std::size_t>(data + count - header), shared);
}

long WorkerOutput::sendStatusPage(bool webSocket, ClientSocket socket, int code, const char* title, const char* text) {
  if (!webSocket) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "HTTP/1.0 %d %s\r\n", code, title);
    if (n < 0) n = 0;
    if (static_cast<std::size_t>(n) >= sizeof line) n = sizeof line - 1;
    sendBytes(socket, line, static_cast<std::size_t>(n));
    sendText(socket, kStatusHeaderBlock);
    return sendText(socket, text);
  }
  std::size_t n = std::strlen(text);
  if (n > kMaxStatusText) n = kMaxStatusText;
  std::uint8_t* body = buffer_.get() + kReserve;
  std::memcpy(body, text, n);
  body[n] = 0;  // pads an odd length
  std::size_t even = (n + 1) & ~static_cast<std::size_t>(1);
  std::uint8_t* start = body;
  std::uint64_t payload = even;
  if (!fragmentOpen) {
    *--start = static_cast<std::uint8_t>(code);
    *--start = static_cast<std::uint8_t>(code >> 8);
    payload += 2;
  }
  std::uint8_t* header = writeFrameHeaderBefore(start, fragmentOpen ? kFin : (kFin | kOpBinary), payload);
  fragmentOpen = false;
  return sendBytes(socket, header, static_cast<std::size_t>(body + even - header));
}

}  // namespace web
