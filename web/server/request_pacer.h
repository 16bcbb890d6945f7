// The paced requests' wait for fresh audio. A paced route (the update
// exchange, the JSON API) waits for the next block of processed input of its
// client's view slot, at most 150 ms, before it reads the state it answers
// with. That wait would hold a request worker, and ten workers held 150 ms
// each serve barely 70 requests a second; so the worker parks the request
// here instead (its connection and its head, nothing sent yet) and serves the
// next one. One thread per view slot in use waits for that view's next block
// (the history's own wait) and then hands every request parked on the view
// back, to be run again, past the wait, by whichever worker is free: each
// request has waited for the view's next block, or at most one wait.
// A WebSocket's frame keeps its worker (the connection is that worker's) but
// waits here too, in the same round as the view's parked requests: the stop
// ends its wait at once, where the history's own wait could not be cut short.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sample_history_state.h"

namespace web {

// A request that waits for fresh audio: its connection, its client's IPv4
// address (host order) and its head as it arrived.
struct PacedRequest {
  int socket = -1;
  std::uint32_t client = 0;
  std::string head;
  SampleHistoryState* history = nullptr;
  int view = -1;
};

class RequestPacer {
 public:
  static constexpr int kViews = SampleHistoryState::kViewSlots;
  static constexpr const char* kThreadName = "HTTP Pacer";

  // done takes each request whose wait is over (on a pacer thread); it owns
  // the connection from then on.
  using Done = std::function<void(PacedRequest&&)>;

  RequestPacer() = default;
  ~RequestPacer();
  RequestPacer(const RequestPacer&) = delete;
  RequestPacer& operator=(const RequestPacer&) = delete;

  void start(Done done);
  // Parks a request until its view's next block; false when it cannot wait
  // here (a view outside the slots, no history, or the pacer stopped): the
  // caller keeps it. Never waits.
  bool park(PacedRequest&& request);
  // Waits on the calling thread until the view's next block, as a request
  // parked now would; false at once when the pacer has stopped, or as soon
  // as the stop begins. Without a thread for the view (or a view outside
  // the slots) it waits on the history itself.
  bool waitForView(SampleHistoryState* history, int view);
  // Refuses later parks and waits, ends the waits of the calling threads and
  // tells the view threads to end, without waiting for them (a thread inside
  // its view's wait ends after it).
  void beginStop();
  // Ends and joins the threads; the requests still parked are reset (their
  // replies never came), and later parks are refused.
  void stop();

 private:
  struct View {
    std::vector<PacedRequest> parked;
    int waiting = 0;                        // threads in waitForView for the round under way
    SampleHistoryState* history = nullptr;  // theirs
    std::uint64_t rounds = 0;               // the view's waits that have ended
    std::condition_variable arrived;        // the view's thread: a request or a waiter came
    std::condition_variable ended;          // the waiting threads: a round ended, or the stop
    std::thread thread;                     // started at the view's first park or wait
  };

  // The view's thread, started when it has none yet; false when none can be had.
  bool haveThread(int view);  // under mutex_
  void viewLoop(int view);

  Done done_;
  std::mutex mutex_;
  bool running_ = false;
  std::array<View, kViews> views_;
};

}  // namespace web
