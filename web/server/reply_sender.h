// The reply sender: one thread that finishes the replies the request
// workers hand over, so a worker is free as soon as it has written its reply
// and never waits on a reader. It sends what each client takes as its socket
// has room (reading a file body on as it goes), resets a connection whose
// reply is not taken by its deadline (so no buffer waits on for that client),
// and ends a finished plain one as a worker would: its sending side shut, the
// client's close awaited briefly (what it still sends drained), then the
// socket closed once. A WebSocket whose frame's reply it finishes goes back
// to a free WebSocket worker for its next frame (none is read meanwhile, so
// the connection's frames stay in order); one that finds no worker free
// within kWorkerWaitMs is closed, as a page's new WebSocket would be turned
// away, and its page goes on over HTTP.
//
// It holds up to capacity replies whose client has not taken them yet (a
// reply the kernel holds whole only awaits its client's close, for at most
// PlainReply::kLingerMs, and always finds a place), and the program keeps
// at most a bound of bytes of such replies, counted while the workers write
// them too (ReplyBytes). When a new one would exceed the count, room is made
// from the client address that holds the most such replies, the new one
// counted with its own; past the bytes, from the address that keeps the most
// bytes in all (in the replies here and in those the workers are writing)
// among those with a reply here: that address's oldest reply (the earliest
// handed over) is reset. So clients that never read, from any number of
// connections, cost the others nothing but their own older replies, and the
// program's memory does not grow with them. A reply that alone keeps more
// than the bound fails.
//
// When the program is out of file handles, the listener may ask it to let go
// of the replies sent whole that only wait for their client's close: they
// are closed at once (what the client still sent drained first), as nothing
// of them is lost then, and their handles go to the clients still waiting
// for an answer.
//
// Should its loop fail (a fault caught in a reply's body, a failed poll), it
// resets or closes every connection it was serving, each once, and serves
// again.
#pragma once
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/wake_handle.h"
#include "web/server/plain_reply.h"
#include "web/server/web_host.h"

namespace web {

// What a WebSocket worker needs to serve an open WebSocket's next frame.
struct OpenWebSocket {
  std::uint32_t client = 0;  // IPv4, host order
  bool upgraded = true;      // else the header-less test mode
  bool ownOrigin = true;     // the upgrade request named no foreign origin
};

class ReplySender {
 public:
  static constexpr long long kFailurePauseMs = 1000;  // after a failure, before serving again
  // A reply's turn in one cycle: each has its turn, so a client that takes
  // much (or a body that takes long to read) keeps no other waiting.
  static constexpr std::size_t kTurnBytes = PlainReply::kSourcePieceBytes;
  // Once this many replies were being sent at once, their buffers' memory is
  // given back to the system when none is being sent any more.
  static constexpr int kCrowdReplies = 32;
  // How long a WebSocket whose reply was sent waits for a free worker.
  static constexpr long long kWorkerWaitMs = 1000;
  static constexpr const char* kThreadName = "HTTP Sender";

  // Hands an open WebSocket to a free WebSocket worker, which owns its socket
  // from then on; false when none is free (or the server stops).
  using GiveBack = std::function<bool(int socket, const OpenWebSocket& open)>;

  ReplySender() = default;
  ~ReplySender();
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;

  // Starts the thread; false when the system gives no wake handle.
  bool start(WebHost* host, int capacity, std::size_t boundBytes, GiveBack giveBack = {},
             std::function<void()> letGone = {});
  // Where the replies count the bytes they keep for their clients.
  ReplyBytes* total() { return &bytes_; }
  // Tells the thread to end without waiting for it; replies handed over
  // from now on wait for stop.
  void beginStop();
  // Closes every connection in hand and ends the thread.
  void stop();
  // Takes the reply and its socket; false only when the sender is not
  // running (the caller keeps both). Never waits on a client. webSocket: the
  // reply is a frame's, and the WebSocket goes on once it is sent.
  bool take(std::unique_ptr<PlainReply>& reply, const OpenWebSocket* webSocket = nullptr);
  // How many replies take has taken since the start (a test waits for its own).
  std::size_t takenCount() const { return taken_.load(std::memory_order_acquire); }
  // A worker became free: a WebSocket waiting for one is given to it.
  void workerFreed();
  // Out of handles (any thread): the replies sent whole that only wait for
  // their client's close are closed in the thread's next cycle, and then
  // letGone (given to start) is called. False, and nothing asked, when none
  // waits so.
  bool letGoFinished();

 private:
  struct Entry {
    std::unique_ptr<PlainReply> reply;
    std::uint64_t order = 0;  // hand-over order: the oldest has the lowest
    bool sending = false;     // the client has not taken it all: counted against the capacity
    bool lingering = false;   // sent: waits for the client's close
    bool closed = false;      // its socket is closed or given back; the entry goes at the next compaction
    bool webSocket = false;   // a frame's reply: the WebSocket goes on once it is sent
    bool waiting = false;     // a WebSocket whose reply was sent, waiting for a free worker
    OpenWebSocket open;
    std::int64_t lingerUntilNanos = 0;  // lingering: the close's end; waiting: the wait's
    std::size_t drained = 0;
  };

  void threadProc();
  // False when poll failed.
  bool loop();
  // Moves the handed-over replies into the thread's own list, making room.
  void admitIncoming();
  // Resets the oldest reply being sent of the client address that holds the
  // most of them (bytes: the most bytes in all); false when none is being
  // sent.
  bool makeRoom(bool bytes);
  // Shuts the sending side of a finished reply and starts its linger.
  void finish(Entry& e, std::int64_t now);
  // What letGoFinished asked: every lingering entry closed, letGone told.
  void letGoLingering();
  // Reads what a lingering entry's client still sends: true once it has
  // ended (or sent the most a linger drains), false when nothing more waits.
  static bool drainClient(Entry& e);
  // A WebSocket whose reply was sent goes back to a worker, or waits for one
  // until its wait ends: then it is closed.
  void giveBack(Entry& e, std::int64_t now);
  void stopSending(Entry& e);
  // Marks the entry closed, then closes (or resets) its socket: once.
  void close(Entry& e, bool reset);
  void serve(Entry& e, short revents, std::int64_t now);
  // Removes the closed entries; after serving, so a failure inside a serve
  // leaves no entry moved from.
  void compact();
  // Every connection of the thread's own list not closed yet: a reply being
  // sent is reset, a finished one closed. Then the list is empty.
  void closeEverything();
  bool pause(long long ms);

  WebHost* host_ = nullptr;
  int capacity_ = 0;
  GiveBack giveBack_;
  std::function<void()> letGone_;
  std::atomic<int> lingering_{0};       // entries lingering, handed over or in the thread's own list
  std::atomic<bool> letGoAsked_{false};  // letGoFinished asked, the thread has not answered yet
  std::atomic<std::size_t> taken_{0};   // replies taken since the start
  std::atomic<int> waitingForWorker_{0};  // entries waiting: a freed worker wakes the thread
  platform::WakeHandle wake_;  // new replies, the stop and a reply past the bytes' bound wake the thread
  ReplyBytes bytes_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Entry> incoming_;  // under mutex_
  bool running_ = false;         // under mutex_
  // The thread's own.
  std::vector<Entry> active_;
  std::vector<pollfd> fds_;
  std::uint64_t nextOrder_ = 0;
  int sending_ = 0;      // entries that count against the capacity
  int sendingPeak_ = 0;  // the most since memory was last given back
  std::unordered_map<std::uint32_t, std::size_t> held_;  // makeRoom's count per client address
  std::thread thread_;
};

}  // namespace web
