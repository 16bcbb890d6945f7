#include "web/server/request_worker.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/thread.h"
#include "web/server/host_check.h"
#include "web/server/http_server_report.h"
#include "web/server/reply_sender.h"
#include "web/server/reply_texts.h"
#include "web/server/request_head.h"
#include "web/server/request_pacer.h"
#include "web/server/request_text.h"
#include "web/server/route_services.h"
#include "web/server/router.h"
#include "web/server/thread_guard.h"
#include "web/server/websocket.h"
#include "web/server/websocket_frame.h"

namespace web {

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr const char* kInstancePrefix = "/instance";
constexpr std::size_t kInstancePrefixChars = 9;

bool endsPath(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::int64_t deadlineAfter(long long ms) { return platform::steadyNanos() + ms * kNanosPerMilli; }

bool sameNoCase(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (c != b[i]) return false;
  }
  return true;
}
}  // namespace

void RequestWorker::start() {
  busy.store(true);  // until the worker waits for its first connection
  wake_.reset();
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = -1;
    ended_ = false;
  }
  thread_ = platform::startThread(kThreadName, platform::kPriorityLowest, 0, [this] { threadProc(); });
}

void RequestWorker::interrupt() {
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }
  wake_.set();
}

void RequestWorker::join() {
  wake_.set();
  if (thread_.joinable()) thread_.join();
  // A connection handed over as the thread ended was never served: it ends
  // here, and none is taken from now on.
  std::lock_guard<std::mutex> lock(socketMutex_);
  ended_ = true;
  if (socket_ >= 0) PlainReply::abandon(socket_);
  socket_ = -1;
}

void RequestWorker::take(int socket, std::uint32_t client, const char* head, std::size_t headBytes, bool paced) {
  busy.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = socket;
  }
  client_ = client;
  std::size_t n = std::min(headBytes, kHeadLimit);
  std::memcpy(receiveBuffer.get(), head, n);
  receiveBuffer[n] = '\0';
  headBytes_ = n;
  headComplete_ = true;  // the listener hands over complete heads and those whose client ended its side
  paced_ = paced;
  mayPark_ = !paced && shared_->pacer != nullptr;
  resumed_ = false;
  pathEnd_ = nullptr;
  wake_.set();
}

bool RequestWorker::takeWebSocket(int socket, const OpenWebSocket& open) {
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (ended_) return false;
    socket_ = socket;
  }
  client_ = open.client;
  headBytes_ = 0;
  headComplete_ = true;
  paced_ = false;
  mayPark_ = false;
  resumed_ = true;
  resumedUpgraded_ = open.upgraded;
  resumedOwnOrigin_ = open.ownOrigin;
  pathEnd_ = nullptr;
  wake_.set();
  return true;
}

void RequestWorker::threadProc() {
  for (bool done = false; !done;) {
    done = runGuarded(
        kThreadName, [this] { serve(); },
        [this](const std::string&) {
          reportToHost(shared_->host, AsyncLog::kLevelCritical, 0, "Web interface worker failed and serves again");
        });
  }
}

void RequestWorker::serve() {
  recover();
  wake_.reset();
  busy.store(false, std::memory_order_release);
  if (shared_->released) shared_->released();
  if (stopping()) return;
  for (;;) {
    wake_.wait();
    output.beginConnection();
    if (stopping()) {
      closeClient(false);
      busy.store(false, std::memory_order_release);
      return;
    }
    beginReply();
    RequestContext ctx;
    serveConnection(ctx);
    if (!parkRequest(ctx)) closeClient(true);
    busy.store(false, std::memory_order_release);
    if (shared_->released) shared_->released();
    if (stopping()) return;
  }
}

// Entered again after a caught failure: release what the interrupted request held.
void RequestWorker::recover() {
  if (holdsRequestMutex_) {
    holdsRequestMutex_ = false;
    shared_->requestMutex->unlock();
  }
  if (raisedUseCount_) {
    raisedUseCount_ = false;
    if (shared_->context) shared_->context->useCount.fetch_sub(1);
  }
  closeClient(false);
}

// The connection's last reply goes to the reply sender with it, which sends
// what the client has not taken yet and ends the connection once the client
// has it all: its sending side shut, the client given a moment to read to
// the end (what it still sends drained, so the close does not reset the
// connection under the last bytes), then the socket closed once. Ended here
// instead (a failed connection, a failure inside the request, the server
// stopping), it goes at once: reset when the client has not taken it all or
// the request failed, so a cut reply never looks whole.
void RequestWorker::closeClient(bool linger) {
  if (socket_ < 0) {
    reply_.reset();
    return;
  }
  std::lock_guard<std::mutex> lock(socketMutex_);
  const PlainReply::State state = reply_ ? reply_->state() : PlainReply::State::kFailed;
  if (linger && state != PlainReply::State::kFailed && shared_->replySender && shared_->replySender->take(reply_)) {
    socket_ = -1;
    return;
  }
  reply_.reset();
  // A reply cut short (not taken, or failed: its client gone, or more
  // than the bound of bytes) is reset, so it never looks whole.
  if (state != PlainReply::State::kSent || !linger) {
    PlainReply::abandon(socket_);
  } else {
    ::shutdown(socket_, SHUT_WR);
    ::close(socket_);
  }
  socket_ = -1;
}

bool RequestWorker::parkRequest(const RequestContext& ctx) {
  if (ctx.waitFor == nullptr || socket_ < 0) return false;
  // Nothing of the reply has been written: the run after the wait writes it.
  reply_.reset();
  PacedRequest parked;
  parked.socket = socket_;
  parked.client = client_;
  // The head as it was handed over: a route parks before it reads beyond
  // the head's start, so only the end of the path was written into it.
  if (pathEnd_) *pathEnd_ = pathEndChar_;
  parked.head.assign(receiveBuffer.get(), headBytes_);
  parked.history = ctx.waitFor;
  parked.view = ctx.waitView;
  {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = -1;
  }
  // The pacer has stopped (the server stops) or has no thread for the view:
  // the request ends unanswered.
  if (!shared_->pacer->park(std::move(parked))) PlainReply::abandon(parked.socket);
  return true;
}

void RequestWorker::beginReply() {
  reply_ = std::make_unique<PlainReply>(socket_, platform::steadyNanos(), shared_->replyDeadline, client_,
                                        shared_->replySender ? shared_->replySender->total() : nullptr);
}

RequestWorker::Receive RequestWorker::receiveSome(char* buffer, std::size_t want, std::int64_t deadline,
                                                  std::size_t* got) {
  for (;;) {
    if (stopping()) return Receive::kStopping;
    std::int64_t left = deadline - platform::steadyNanos();
    if (left <= 0) return Receive::kTimeout;
    pollfd p{socket_, POLLIN, 0};
    int slice = static_cast<int>(std::min<std::int64_t>(left / kNanosPerMilli + 1, kPollSliceMs));
    int r = ::poll(&p, 1, slice);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Receive::kClosed;
    }
    if (r == 0) continue;
    ssize_t n = ::recv(socket_, buffer, want, 0);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return Receive::kData;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Receive::kClosed;
  }
}

RequestWorker::Receive RequestWorker::receiveExactly(char* buffer, std::size_t count, std::int64_t deadline) {
  std::size_t have = 0;
  while (have < count) {
    std::size_t got = 0;
    Receive r = receiveSome(buffer + have, count - have, deadline, &got);
    if (r != Receive::kData) return r;
    have += got;
  }
  return Receive::kData;
}

std::unique_ptr<PlainReply> RequestWorker::serveOne(int socket) {
  socket_ = socket;
  client_ = 0;
  headBytes_ = 0;
  headComplete_ = false;
  paced_ = false;
  mayPark_ = false;  // its wait is its own: nothing takes it back
  resumed_ = false;
  output.beginConnection();
  beginReply();
  RequestContext ctx;
  if (gatherHead()) serveConnection(ctx);
  socket_ = -1;
  return std::move(reply_);
}

// Reads the head on this thread, as the listener would; false when the
// connection is to end without a reply (or with the 431 page).
bool RequestWorker::gatherHead() {
  char* buffer = receiveBuffer.get();
  headBytes_ = 0;
  buffer[0] = '\0';
  const std::int64_t deadline = deadlineAfter(shared_->headTimeoutMs);
  for (;;) {
    switch (readHeadPart(socket_, buffer, &headBytes_)) {
      case HeadRead::kComplete:
        headComplete_ = true;
        return true;
      case HeadRead::kClosed:
        headComplete_ = true;  // served from what it sent
        return true;
      case HeadRead::kFailed:
        return false;
      case HeadRead::kTooLarge:
        output.sendStatusPage(false, ClientSocket(socket_, reply_.get()), kStatusHeadTooLarge, kHeadTooLargeTitle,
                              kHeadTooLargeText);
        return false;
      case HeadRead::kMore:
        break;
    }
    std::int64_t left = deadline - platform::steadyNanos();
    if (left <= 0 || stopping()) return false;
    pollfd p{socket_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left / kNanosPerMilli + 1, kPollSliceMs)));
  }
}

void RequestWorker::serveConnection(RequestContext& ctx) {
  ctx.services = shared_->services;
  ctx.worker = index_;
  ctx.socket = ClientSocket(socket_, reply_.get());
  if (resumed_) {
    ctx.upgraded = resumedUpgraded_;
    ctx.simulatedWebSocket = !resumedUpgraded_;
    ctx.ownOrigin = resumedOwnOrigin_;
    ctx.webSocketMode = true;
    return serveFrames(ctx);
  }
  char* buffer = receiveBuffer.get();
  const std::size_t n = headBytes_;
  buffer[n] = '\0';
  if (n < 3) return;

  std::size_t pathStart = 0;
  if (parseRequestMethod(buffer, n, &pathStart) == RequestMethod::kNone) return;
  char* path = buffer + pathStart;
  while (*path == ' ' || *path == '\t') ++path;
  char* pathEnd = path;
  while (!endsPath(*pathEnd)) ++pathEnd;
  // A page of another site whose name was pointed at this machine still
  // names its own host: it reads and changes nothing.
  static const std::vector<std::string> kNoNames;
  if (!hostHeaderIsLocal(findHeaderValue(pathEnd, "Host"), shared_->hostNames ? *shared_->hostNames : kNoNames)) {
    sendText(ctx.socket, kForeignHostReply);
    return;
  }
  ctx.ownOrigin = requestOriginIsOwn(pathEnd) && !sameNoCase(findHeaderValue(pathEnd, "Sec-Fetch-Site"), "cross-site");
  ctx.simulatedWebSocket = std::strncmp(path, kFakeWebSocketPrefix, kFakeWebSocketChars) == 0;
  if (!upgradeWebSocket(ctx, pathEnd)) return;
  pathEnd_ = pathEnd;
  pathEndChar_ = *pathEnd;
  *pathEnd = '\0';
  ctx.webSocketMode = ctx.upgraded || ctx.simulatedWebSocket;
  ctx.closing = false;
  ctx.routeFrame = false;
  if (!ctx.webSocketMode) {
    ctx.path = path;
    ctx.mayPark = mayPark_;
    ctx.paced = paced_;
    requestStep(ctx);
    return;
  }
  // The upgrade request's own path is never routed.
  serveFrames(ctx);
}

void RequestWorker::serveFrames(RequestContext& ctx) {
  for (;;) {
    const PlainReply::State state = reply_->state();
    // Ended (closing: its last reply goes as a plain one does), or the
    // reply failed and the frames cannot go on whole.
    if (ctx.closing || state == PlainReply::State::kFailed) return;
    if (state == PlainReply::State::kSending) {
      // Not taken at once: the reply and the connection go to the reply
      // sender, which hands the WebSocket back for its next frame once the
      // client has it all. No frame is read meanwhile, so nothing the
      // connection sends later (a pong, a close, the next reply) comes
      // before or among its bytes. Without a sender (or once it has
      // stopped) the connection ends here.
      const OpenWebSocket open{client_, ctx.upgraded, ctx.ownOrigin};
      std::lock_guard<std::mutex> lock(socketMutex_);
      if (shared_->replySender && shared_->replySender->take(reply_, &open)) socket_ = -1;
      return;
    }
    reply_.reset();
    ctx.socket = ClientSocket(socket_);
    readFrame(ctx);
    frameReply(ctx);
    runFrame(ctx);
  }
}

ClientSocket RequestWorker::frameReply(RequestContext& ctx) {
  if (!reply_) {
    beginReply();
    ctx.socket = ClientSocket(socket_, reply_.get());
  }
  return ctx.socket;
}

// A paced route's wait for fresh audio comes between two request steps of
// the frame: the first ends at the wait, which is the pacer's (the stop ends
// it at once), the second runs past it.
void RequestWorker::runFrame(RequestContext& ctx) {
  char* const path = ctx.path;
  ctx.mayPark = shared_->pacer != nullptr;
  ctx.paced = false;
  ctx.waitFor = nullptr;
  requestStep(ctx);
  ctx.mayPark = false;
  if (ctx.waitFor == nullptr) return;
  SampleHistoryState* history = ctx.waitFor;
  ctx.waitFor = nullptr;
  if (!shared_->pacer->waitForView(history, ctx.waitView)) {
    ctx.closing = true;  // the server stops
    return;
  }
  ctx.path = path;
  ctx.paced = true;
  requestStep(ctx);
  ctx.paced = false;
}

// Decides the upgrade; false when the request is refused (a page from
// another origin asking for a WebSocket) and the connection must end.
bool RequestWorker::upgradeWebSocket(RequestContext& ctx, char* pathEnd) {
  const std::string_view key = *pathEnd ? findWebSocketKey(pathEnd) : std::string_view();
  if ((!key.empty() || ctx.simulatedWebSocket) && !ctx.ownOrigin) {
    sendText(ctx.socket, kRefusalReply);
    return false;
  }
  if (key.empty() && !ctx.simulatedWebSocket) return true;
  // A WebSocket is served frame by frame, each frame's reply its own.
  if (key.empty()) return true;
  char accept[kAcceptChars + 1];
  webSocketAccept(key.data(), key.size(), accept);
  sendText(ctx.socket, kUpgradeReplyHead);
  sendText(ctx.socket, accept);
  sendText(ctx.socket, kUpgradeReplyTail);
  ctx.upgraded = true;
  return true;
}

void RequestWorker::readFrame(RequestContext& ctx) {
  ctx.routeFrame = false;
  std::uint8_t* b = reinterpret_cast<std::uint8_t*>(receiveBuffer.get());
  char* text = receiveBuffer.get();
  auto bareClose = [&] {
    b[0] = kFin | kOpClose;
    b[1] = 0;
    sendBytes(frameReply(ctx), b, 2);
    ctx.closing = true;
  };
  auto lost = [&] {
    ctx.connectionLost = true;
    bareClose();
  };
  b[0] = b[1] = 0;
  ctx.path = text + 2;  // empty until a payload arrives
  const std::int64_t deadline = deadlineAfter(shared_->webSocketIdleTimeoutMs);
  if (receiveExactly(text, 2, deadline) != Receive::kData) return lost();
  if (stopping()) return bareClose();
  const std::size_t header = frameHeaderBytes(b[0], b[1], ctx.simulatedWebSocket);
  if (receiveExactly(text + 2, header - 2, deadline) != Receive::kData) return lost();
  const FrameHeader frame = parseFrameHeader(b, ctx.simulatedWebSocket);
  b[header] = 0;
  // Every bound is checked before a payload byte is read.
  switch (judgeFrame(frame, kReceiveBufferBytes - header)) {
    case FrameVerdict::kControlTooLong:
      return bareClose();
    case FrameVerdict::kTooBig:
      b[0] = kFin | kOpClose;
      b[1] = 2;
      b[2] = static_cast<std::uint8_t>(kCloseTooBig >> 8);
      b[3] = static_cast<std::uint8_t>(kCloseTooBig & 0xFF);
      sendBytes(frameReply(ctx), b, 4);
      ctx.closing = true;
      return;
    case FrameVerdict::kRead:
      break;
  }
  const std::size_t payload = static_cast<std::size_t>(frame.length);
  if (payload > 0 && receiveExactly(text + header, payload, deadline) != Receive::kData) return lost();
  b[header + payload] = 0;
  if (stopping()) return bareClose();
  // Only a frame with the MASK bit set is unmasked; an unmasked one (which
  // clients should not send) is read as it stands.
  if (frame.masked) {
    for (std::size_t i = 0; i < payload; ++i) b[header + i] ^= frame.key[i & 3];
  }
  ctx.path = text + header;
  switch (frame.opcode) {
    case kOpText:
    case kOpBinary:
      ctx.routeFrame = true;
      break;
    case kOpClose:
    case kOpPing: {
      const ControlReply reply = controlFrameReply(frame.opcode, b + header, payload);
      sendBytes(frameReply(ctx), reply.bytes, reply.size);
      if (reply.closes) ctx.closing = true;
      break;
    }
    case kOpPong:
      break;
    default:
      bareClose();
      break;
  }
}

// The waits are sliced so that every waiter sees the stop within a slice, all
// at once: otherwise each would wait for the mutex in turn, take it, and only
// then learn of the stop, one after another.
RequestWorker::MutexTake RequestWorker::takeRequestMutex() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(shared_->requestMutexWaitMs);
  for (;;) {
    if (stopping()) return MutexTake::kStopping;
    const Clock::time_point slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(kMutexSliceMs));
    if (shared_->requestMutex->try_lock_until(slice)) {
      if (!stopping()) return MutexTake::kTaken;
      shared_->requestMutex->unlock();
      return MutexTake::kStopping;
    }
    if (Clock::now() >= deadline) return MutexTake::kBusy;
  }
}

void RequestWorker::requestStep(RequestContext& ctx) {
  // The server stops: the connection is shut down, no reply would reach the
  // client, and a route run now only delays the stop.
  if (stopping()) {
    ctx.closing = true;
    return;
  }
  // A control frame or a failed read routes nothing.
  if (ctx.webSocketMode && !ctx.routeFrame) return;
  ctx.instanceIndex = 0;
  if (std::strncmp(ctx.path, kInstancePrefix, kInstancePrefixChars) == 0) {
    char* p = ctx.path + kInstancePrefixChars;
    int n = parsePathNumber(p);
    ctx.instanceIndex = n > 0 ? n - 1 : 0;
    while (*p >= '0' && *p <= '9') ++p;
    ctx.path = p;
  }
  WebContext* context = shared_->context;
  if (context) {
    context->useCount.fetch_add(1);
    raisedUseCount_ = true;
    ctx.registry = context->registry.load();
    ctx.model = context->model.load();
  }
  if (ctx.registry && ctx.model && shared_->router) {
    if (ctx.instanceIndex != 0) {
      shared_->services->output->sendNotFound(ctx);  // this program runs instance 0 only
    } else {
      const Router::Route& route = shared_->router->find(ctx.path);
      if (!route.needsRequestMutex) {
        shared_->router->run(route, ctx);
      } else {
        switch (takeRequestMutex()) {
          case MutexTake::kTaken:
            holdsRequestMutex_ = true;
            shared_->router->run(route, ctx);
            holdsRequestMutex_ = false;
            shared_->requestMutex->unlock();
            break;
          case MutexTake::kBusy:
            shared_->services->output->sendStatusPage(ctx, kStatusBusy, kBusyTitle, kBusyText);
            break;
          case MutexTake::kStopping:
            ctx.closing = true;
            break;
        }
      }
    }
  }
  if (raisedUseCount_) {
    raisedUseCount_ = false;
    context->useCount.fetch_sub(1);
  }
  if (ctx.outsideRequestMutex) {
    auto send = std::move(ctx.outsideRequestMutex);
    ctx.outsideRequestMutex = nullptr;
    send(ctx);
  }
}

}  // namespace web
