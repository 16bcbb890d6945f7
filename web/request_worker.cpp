// The request workers: each waits for a connection from the listener, reads
// the request head, turns away denied clients, upgrades WebSocket requests,
// and runs the request step (instance prefix, request mutex, route dispatch)
// for the request or for every frame of a WebSocket.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "web/http_server.h"
#include "web/reply_texts.h"
#include "web/request_text.h"
#include "web/websocket.h"

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::size_t kLingerDrainBytes = 65536;
constexpr const char* kFakeWebSocketPrefix = "FAKEWEBSOCKET";
constexpr std::size_t kFakeWebSocketChars = 13;
constexpr const char* kInstancePrefix = "/instance";
constexpr std::size_t kInstancePrefixChars = 9;
constexpr std::size_t kRawRecordPayload = 8;

bool endsPath(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::int64_t deadlineAfter(long long ms) { return platform::steadyNanos() + ms * kNanosPerMilli; }
}  // namespace

void HttpServer::serveWorker(int worker) {
  WorkerSlot& slot = *workers_[worker];
  recoverWorker(slot);
  slot.wake.reset();
  slot.busy.store(false, std::memory_order_release);
  wakeListener();
  if (stopping()) return;
  for (;;) {
    slot.wake.wait();
    slot.output.beginConnection();
    if (stopping()) {
      closeClient(slot, false);
      slot.busy.store(false, std::memory_order_release);
      return;
    }
    serveConnection(slot, worker);
    closeClient(slot, true);
    slot.busy.store(false, std::memory_order_release);
    wakeListener();
    if (stopping()) return;
  }
}

// Entered again after a caught failure: release what the interrupted request held.
void HttpServer::recoverWorker(WorkerSlot& slot) {
  if (slot.holdsRequestMutex) {
    slot.holdsRequestMutex = false;
    requestMutex_.unlock();
  }
  if (slot.raisedUseCount) {
    slot.raisedUseCount = false;
    if (context_) context_->useCount.fetch_sub(1);
  }
  closeClient(slot, false);
}

// Shuts the sending side, lets the client read to the end (briefly draining
// what it still sends, so the close does not reset the connection under the
// reply), then closes the socket once.
void HttpServer::closeClient(WorkerSlot& slot, bool linger) {
  int fd = slot.socket;
  if (fd < 0) return;
  if (linger) {
    ::shutdown(fd, SHUT_WR);
    std::int64_t end = deadlineAfter(kLingerMs);
    std::size_t drained = 0;
    char* scratch = slot.receiveBuffer.get();
    while (drained < kLingerDrainBytes) {
      std::size_t got = 0;
      if (receiveSome(fd, scratch, kReceiveBufferBytes, end, &got) != Receive::kData) break;
      drained += got;
    }
  }
  std::lock_guard<std::mutex> lock(slot.socketMutex);
  ::close(fd);
  slot.socket = -1;
}

HttpServer::Receive HttpServer::receiveSome(int socket, char* buffer, std::size_t want, std::int64_t deadline,
                                            std::size_t* got) {
  for (;;) {
    if (stopping()) return Receive::kStopping;
    std::int64_t left = deadline - platform::steadyNanos();
    if (left <= 0) return Receive::kTimeout;
    pollfd p{socket, POLLIN, 0};
    int slice = static_cast<int>(std::min<std::int64_t>(left / kNanosPerMilli + 1, kWorkerPollSliceMs));
    int r = ::poll(&p, 1, slice);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Receive::kClosed;
    }
    if (r == 0) continue;
    ssize_t n = ::recv(socket, buffer, want, 0);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return Receive::kData;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Receive::kClosed;
  }
}

HttpServer::Receive HttpServer::receiveExactly(int socket, char* buffer, std::size_t count, std::int64_t deadline) {
  std::size_t have = 0;
  while (have < count) {
    std::size_t got = 0;
    Receive r = receiveSome(socket, buffer + have, count - have, deadline, &got);
    if (r != Receive::kData) return r;
    have += got;
  }
  return Receive::kData;
}

void HttpServer::sendAccessDenied(WorkerSlot& slot) {
  int fd = slot.socket;
  web::sendText(fd, web::kDeniedHeader);
  web::sendText(fd, web::kDeniedBodyStart);
  if (slot.clientState == 1) {
    web::sendText(fd, web::kDeniedExplanation);
    web::sendText(fd, web::kDeniedAddressLead);
    web::sendText(fd, slot.clientAddress);
    web::sendText(fd, web::kDeniedAddressTail);
  }
  web::sendText(fd, web::kDeniedBodyEnd);
}

void HttpServer::serveOneConnection(int worker, int socket) {
  WorkerSlot& slot = *workers_[worker];
  slot.socket = socket;
  slot.clientState = 0;
  slot.output.beginConnection();
  serveConnection(slot, worker);
  slot.socket = -1;
}

void HttpServer::serveConnection(WorkerSlot& slot, int worker) {
  RequestContext ctx;
  ctx.server = this;
  ctx.worker = worker;
  ctx.socket = slot.socket;
  // A denied client gets its page at once; nothing it sends is looked at.
  if (slot.clientState != 0) {
    sendAccessDenied(slot);
    return;
  }

  char* buffer = slot.receiveBuffer.get();
  std::size_t n = 0;
  bool complete = false;
  Receive how = Receive::kData;
  const std::int64_t deadline = deadlineAfter(options_.headTimeoutMs);
  while (!complete && n < kHeadLimit) {
    std::size_t got = 0;
    how = receiveSome(ctx.socket, buffer + n, kHeadLimit - n, deadline, &got);
    if (how != Receive::kData) break;
    std::size_t from = n >= 4 ? n - 4 : 0;
    n += got;
    buffer[n] = '\0';
    for (std::size_t p = from; p + 1 < n && !complete; ++p) complete = web::headEndsAt(buffer, p, n);
  }
  buffer[n] = '\0';
  if (!complete) {
    if (n >= kHeadLimit) {
      ctx.ownOrigin = true;
      sendStatusPage(ctx, web::kStatusHeadTooLarge, web::kHeadTooLargeTitle, web::kHeadTooLargeText);
      return;
    }
    // Only a client that ended its side is served from what it sent; a slow
    // one is dropped at the head time-out.
    if (how != Receive::kClosed) return;
  }
  if (n < 3) return;

  std::size_t pathStart = 0;
  if (web::parseRequestMethod(buffer, n, &pathStart) == web::RequestMethod::kNone) return;
  char* path = buffer + pathStart;
  while (*path == ' ' || *path == '\t') ++path;
  char* pathEnd = path;
  while (!endsPath(*pathEnd)) ++pathEnd;
  ctx.ownOrigin = web::requestOriginIsOwn(pathEnd);
  ctx.simulatedWebSocket = std::strncmp(path, kFakeWebSocketPrefix, kFakeWebSocketChars) == 0;
  if (!upgradeWebSocket(ctx, slot, pathEnd)) return;
  *pathEnd = '\0';
  ctx.webSocketMode = ctx.upgraded || ctx.simulatedWebSocket;
  ctx.closing = false;
  ctx.routeFrame = false;
  if (!ctx.webSocketMode) {
    ctx.path = path;
    requestStep(ctx, slot);
    return;
  }
  // The upgrade request's own path is never routed.
  while (!ctx.closing) {
    readFrame(ctx, slot);
    requestStep(ctx, slot);
  }
}

// Decides the upgrade; false when the request is refused (a page from
// another origin asking for a WebSocket) and the connection must end.
bool HttpServer::upgradeWebSocket(RequestContext& ctx, WorkerSlot& slot, char* pathEnd) {
  char* key = *pathEnd ? ::strcasestr(pathEnd, "Sec-WebSocket-Key") : nullptr;
  char* keyEnd = nullptr;
  if (key) {
    key += std::strlen("Sec-WebSocket-Key");
    while (*key == ' ' || *key == '\t' || *key == ':') ++key;
    keyEnd = key;
    while (!endsPath(*keyEnd)) ++keyEnd;
    if (keyEnd == key) key = nullptr;
  }
  if ((key || ctx.simulatedWebSocket) && !ctx.ownOrigin) {
    web::sendText(slot.socket, web::kRefusalReply);
    return false;
  }
  if (!key) return true;
  char accept[web::kAcceptChars + 1];
  web::webSocketAccept(key, static_cast<std::size_t>(keyEnd - key), accept);
  *keyEnd = '\0';
  web::sendText(slot.socket, web::kUpgradeReplyHead);
  web::sendText(slot.socket, accept);
  web::sendText(slot.socket, web::kUpgradeReplyTail);
  ctx.upgraded = true;
  return true;
}

void HttpServer::readFrame(RequestContext& ctx, WorkerSlot& slot) {
  ctx.routeFrame = false;
  std::uint8_t* b = reinterpret_cast<std::uint8_t*>(slot.receiveBuffer.get());
  char* text = slot.receiveBuffer.get();
  const int fd = ctx.socket;
  auto bareClose = [&] {
    b[0] = web::kFin | web::kOpClose;
    b[1] = 0;
    web::sendBytes(fd, b, 2);
    ctx.closing = true;
  };
  b[0] = b[1] = 0;
  ctx.path = text + 2;  // empty until a payload arrives
  const std::int64_t deadline = deadlineAfter(options_.webSocketIdleTimeoutMs);
  if (receiveExactly(fd, text, 2, deadline) != Receive::kData) {
    ctx.connectionLost = true;
    bareClose();
    return;
  }
  if (stopping()) {
    bareClose();
    return;
  }
  int opcode = b[0] & 0x0F;
  std::uint64_t length = b[1] & 0x7F;
  const bool masked = (b[1] & web::kMaskBit) != 0;
  if (ctx.simulatedWebSocket) {
    opcode = web::kOpText;
    length = kRawRecordPayload;
  }
  // A masked frame carries its key behind the length; an unmasked one (which
  // clients should not send) is read as it stands. A raw record always has one.
  const std::size_t keyBytes = masked || ctx.simulatedWebSocket ? 4 : 0;
  const std::size_t more = (length < 126 ? 0 : length == 126 ? 2 : 8) + keyBytes;
  if (receiveExactly(fd, text + 2, more, deadline) != Receive::kData) {
    ctx.connectionLost = true;
    bareClose();
    return;
  }
  const std::size_t header = 2 + more;
  b[header] = 0;
  if (length == 126) {
    length = (static_cast<std::uint64_t>(b[2]) << 8) | b[3];
  } else if (length == 127) {
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | b[i];
  }
  // Every bound is checked before a payload byte is read.
  if (opcode >= web::kOpClose && length > web::kMaxControlPayload) {
    bareClose();
    return;
  }
  if (length > kReceiveBufferBytes - 1 - header) {
    b[0] = web::kFin | web::kOpClose;
    b[1] = 2;
    b[2] = static_cast<std::uint8_t>(web::kCloseTooBig >> 8);
    b[3] = static_cast<std::uint8_t>(web::kCloseTooBig & 0xFF);
    web::sendBytes(fd, b, 4);
    ctx.closing = true;
    return;
  }
  const std::size_t payload = static_cast<std::size_t>(length);
  if (payload > 0 && receiveExactly(fd, text + header, payload, deadline) != Receive::kData) {
    ctx.connectionLost = true;
    bareClose();
    return;
  }
  b[header + payload] = 0;
  if (stopping()) {
    bareClose();
    return;
  }
  if (masked) {
    const std::uint8_t* key = b + header - 4;  // masked implies keyBytes == 4
    for (std::size_t i = 0; i < payload; ++i) b[header + i] ^= key[i & 3];
  }
  ctx.path = text + header;
  switch (opcode) {
    case web::kOpText:
    case web::kOpBinary:
      ctx.routeFrame = true;
      break;
    case web::kOpClose:  // echoed with the client's status and reason
      b[header - 2] = b[0];
      b[header - 1] = static_cast<std::uint8_t>(payload);
      web::sendBytes(fd, b + header - 2, 2 + payload);
      ctx.closing = true;
      break;
    case web::kOpPing:
      b[header - 2] = static_cast<std::uint8_t>((b[0] & 0xF0) | web::kOpPong);
      b[header - 1] = static_cast<std::uint8_t>(payload);
      web::sendBytes(fd, b + header - 2, 2 + payload);
      break;
    case web::kOpPong:
      break;
    default:
      bareClose();
      break;
  }
}

void HttpServer::requestStep(RequestContext& ctx, WorkerSlot& slot) {
  if (stopping()) ctx.closing = true;
  // A control frame or a failed read routes nothing.
  if (ctx.webSocketMode && !ctx.routeFrame) return;
  ctx.instanceIndex = 0;
  if (std::strncmp(ctx.path, kInstancePrefix, kInstancePrefixChars) == 0) {
    char* p = ctx.path + kInstancePrefixChars;
    int n = web::parsePathNumber(p);
    ctx.instanceIndex = n > 0 ? n - 1 : 0;
    while (*p >= '0' && *p <= '9') ++p;
    ctx.path = p;
  }
  if (!requestMutex_.try_lock_for(std::chrono::milliseconds(options_.requestMutexWaitMs))) {
    sendStatusPage(ctx, web::kStatusBusy, web::kBusyTitle, web::kBusyText);
    return;
  }
  slot.holdsRequestMutex = true;
  if (context_) {
    context_->useCount.fetch_add(1);
    slot.raisedUseCount = true;
    ctx.registry = context_->registry.load();
    ctx.model = context_->model.load();
  }
  if (ctx.registry && ctx.model) {
    if (ctx.instanceIndex != 0) {
      sendNotFound(ctx);  // this program runs instance 0 only
    } else {
      dispatchRoute(ctx);
    }
  }
  if (slot.raisedUseCount) {
    slot.raisedUseCount = false;
    context_->useCount.fetch_sub(1);
  }
  slot.holdsRequestMutex = false;
  requestMutex_.unlock();
  if (ctx.outsideRequestMutex) {
    auto send = std::move(ctx.outsideRequestMutex);
    ctx.outsideRequestMutex = nullptr;
    send(ctx);
  }
}
