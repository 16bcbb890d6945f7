// The reply sender: one thread that finishes the plain replies the request
// workers hand over, so a worker is free as soon as it has written its reply.
// It sends what each client takes as its socket has room (reading a file body
// on as it goes), resets a connection whose reply is not taken by its deadline
// (so no buffer waits on for that client), and ends a finished one as a worker
// would: its sending side shut, the client's close awaited briefly (what it
// still sends drained), then the socket closed once.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "web/plain_reply.h"
#include "web/wake_handle.h"
#include "web/web_host.h"

namespace web {

class ReplySender {
 public:
  static constexpr long long kPollMs = 250;
  static constexpr const char* kThreadName = "HTTP Sender";

  ReplySender() = default;
  ~ReplySender();
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;

  // Starts the thread; false when the system gives no wake handle. It holds
  // up to capacity replies at once, finishing or awaiting their client's
  // close; a worker that finds no room finishes its reply itself.
  bool start(WebHost* host, int capacity);
  // Closes every connection in hand and ends the thread.
  void stop();
  // Takes the reply and its socket; false when the sender is full or not
  // running (the caller keeps both).
  bool take(std::unique_ptr<PlainReply>& reply);

 private:
  struct Entry {
    std::unique_ptr<PlainReply> reply;
    bool lingering = false;  // sent: waits for the client's close
    std::int64_t lingerUntilNanos = 0;
    std::size_t drained = 0;
  };

  void threadProc();
  void loop();
  // Shuts the sending side of a finished reply and starts its linger.
  static void finish(Entry& e, std::int64_t now);
  // True when the entry is done and its socket closed.
  bool serve(Entry& e, short revents, std::int64_t now);

  WebHost* host_ = nullptr;
  int capacity_ = 0;
  WakeHandle wake_;  // new replies and the stop wake the thread
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Entry> incoming_;  // under mutex_
  int count_ = 0;                // incoming and active, under mutex_
  bool running_ = false;         // under mutex_
  std::vector<Entry> active_;    // the thread's own
  std::thread thread_;
};

}  // namespace web
