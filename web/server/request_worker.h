// One request worker: waits for a connection whose request head the
// listener has gathered, turns away requests for other hosts, upgrades
// WebSocket requests, and runs the request step (instance prefix, request
// mutex where the route needs it, route) for the request or for every frame
// of a WebSocket. Its slot holds the connection's buffers. A plain request's
// reply, and each WebSocket frame's, is written into a PlainReply, carried in
// the request's context, that never waits for the client; a plain reply goes
// to the reply sender with the connection, and the worker is free: it never
// waits on a reader. A WebSocket's worker reads its next frame once the
// client has taken the last reply whole; a reply it has not goes to the reply
// sender with the connection, which hands the WebSocket to a free worker
// once it is sent, so its frames stay in order and no reader holds a worker.
// Nor does fresh audio: a plain paced request's wait is the pacer's
// (RequestPacer), and the request comes back through the listener to be run
// again.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/mutex.h"
#include "web/server/plain_reply.h"
#include "web/server/request_context.h"
#include "web/server/web_host.h"
#include "web/server/worker_buffers.h"

namespace web {

class ReplySender;
class RequestPacer;
struct OpenWebSocket;
class Router;
struct RouteServices;

class RequestWorker : public WorkerBuffers {
 public:
  static constexpr long long kPollSliceMs = 250;
  static constexpr long long kMutexSliceMs = 50;  // a wait for the request mutex looks at the stop this often
  static constexpr const char* kThreadName = "HTTP Worker";

  // What every worker shares with the server (owned by it; filled before
  // any worker starts).
  struct Shared {
    const RouteServices* services = nullptr;
    WebHost* host = nullptr;  // reports; null before the start
    Router* router = nullptr;
    platform::RecursiveTimedMutex* requestMutex = nullptr;
    WebContext* context = nullptr;
    const std::atomic<bool>* stopping = nullptr;
    const std::vector<std::string>* hostNames = nullptr;  // this machine's names (the Host check)
    long long requestMutexWaitMs = 2000;
    long long headTimeoutMs = 10000;
    long long webSocketIdleTimeoutMs = 120000;
    std::function<void()> released;      // a worker became free: wake the listener and the reply sender
    ReplySender* replySender = nullptr;  // finishes plain replies (null in serveOne, which hands them back)
    RequestPacer* pacer = nullptr;       // holds plain paced requests through their wait (null: they wait here)
    ReplyDeadline replyDeadline;
  };

  RequestWorker() = default;
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;

  // Binds the worker to its index and to what the server shares (once).
  void attach(int index, const Shared* shared) {
    index_ = index;
    shared_ = shared;
  }
  // Starts the thread; the worker is busy until it waits for its first connection.
  void start();
  // For the stop (the server's stopping flag set): shuts the connection down
  // so that a blocked receive or send returns, and wakes an idle worker.
  void interrupt();
  // Wakes the worker for the stop and joins it; a connection handed over
  // that it never served is reset.
  void join();

  // Makes an idle worker busy for the caller, who then gives it a
  // connection; false when it is busy. Listener and reply sender alike.
  bool claim() {
    bool idle = false;
    return busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel);
  }
  // Listener thread: gives the claimed worker a connection, its client's
  // IPv4 address (host order) and its head; paced: it has had its wait for
  // fresh audio.
  void take(int socket, std::uint32_t client, const char* head, std::size_t headBytes, bool paced = false);
  // Reply sender: gives the claimed WebSocket worker an open WebSocket for
  // its next frame; false once the worker has ended (the server stops).
  bool takeWebSocket(int socket, const OpenWebSocket& open);

  // Serves one connection on the calling thread and leaves the socket open;
  // the head is read here (regression replay and fuzzing). Returns the reply
  // as the worker would hand it to the reply sender (a WebSocket's is served
  // until a frame's reply is not taken at once, or it ends): the caller
  // sends the rest.
  std::unique_ptr<PlainReply> serveOne(int socket);

  std::atomic<bool> busy{false};

 private:
  enum class Receive { kData, kClosed, kTimeout, kStopping };
  enum class MutexTake { kTaken, kBusy, kStopping };

  void threadProc();
  void serve();
  void recover();
  void closeClient(bool linger);
  // A request that asked to wait for fresh audio goes to the pacer with its
  // connection; false when it asked for nothing.
  bool parkRequest(const RequestContext& ctx);
  // The reply of the request, or of the frame just read, before anything is
  // sent on it.
  void beginReply();
  bool stopping() const { return shared_->stopping->load(std::memory_order_acquire); }
  Receive receiveSome(char* buffer, std::size_t want, std::int64_t deadlineNanos, std::size_t* got);
  Receive receiveExactly(char* buffer, std::size_t count, std::int64_t deadlineNanos);
  bool gatherHead();
  // The connection's request or frames; waitFor: the plain request's wait
  // for fresh audio, if it asked for one.
  void serveConnection(RequestContext& ctx);
  bool upgradeWebSocket(RequestContext& ctx, char* pathEnd);
  // A WebSocket's frames, each once the client has taken the last reply
  // whole; ends with the connection or the hand-over to the reply sender.
  void serveFrames(RequestContext& ctx);
  void readFrame(RequestContext& ctx);
  // Where the frame just read is answered: its own reply, begun once it has
  // arrived (its deadline counts from then).
  ClientSocket frameReply(RequestContext& ctx);
  // The frame's request step, and its wait for fresh audio if it asks for one.
  void runFrame(RequestContext& ctx);
  void requestStep(RequestContext& ctx);
  // The request mutex within the server's wait for it; kStopping (not held)
  // once the server stops.
  MutexTake takeRequestMutex();

  int index_ = 0;
  const Shared* shared_ = nullptr;
  platform::Event wake_;
  std::mutex socketMutex_;  // the worker's close against the stop's shutdown
  int socket_ = -1;
  std::uint32_t client_ = 0;  // the connection's client address
  std::size_t headBytes_ = 0;
  bool headComplete_ = false;          // else the client ended its side after headBytes_
  bool paced_ = false;                 // handed over after its wait for fresh audio
  bool mayPark_ = false;               // handed over by the listener, which takes it back after a wait
  bool resumed_ = false;               // an open WebSocket handed back for its next frame
  bool resumedUpgraded_ = false;
  bool resumedOwnOrigin_ = false;
  bool ended_ = false;                 // under socketMutex_: the thread has ended, nothing is taken
  char* pathEnd_ = nullptr;            // where the path's end was written into the head, and what stood there
  char pathEndChar_ = '\0';
  std::unique_ptr<PlainReply> reply_;  // the request's or the last frame's reply
  // What a failure caught inside a request step left behind.
  bool holdsRequestMutex_ = false;
  bool raisedUseCount_ = false;
  std::thread thread_;
};

}  // namespace web
