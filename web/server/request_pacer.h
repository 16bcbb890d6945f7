// The paced requests' wait for fresh audio, without a worker. A paced route
// (the update exchange, the JSON API) waits for the next block of processed
// input of its client's view slot, at most 150 ms, before it reads the state
// it answers with. That wait would hold a request worker, and ten workers
// held 150 ms each serve barely 70 requests a second; so the worker parks the
// request here instead (its connection and its head, nothing sent yet) and
// serves the next one. One thread per view slot in use waits for that view's
// next block (the history's own wait) and then hands every request parked on
// the view back, to be run again, past the wait, by whichever worker is free:
// each request has waited for the view's next block, or at most one wait.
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
  // Ends the threads; the requests still parked are reset (their replies
  // never came), and later parks are refused.
  void stop();

 private:
  void viewLoop(int view);

  Done done_;
  std::mutex mutex_;
  bool running_ = false;
  std::array<std::vector<PacedRequest>, kViews> parked_;
  std::array<std::condition_variable, kViews> arrived_;
  std::array<std::thread, kViews> threads_;  // started for a view at its first park
};

}  // namespace web
