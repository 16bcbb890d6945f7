// Calls that a library makes into something of ours from its own threads (a
// stream callback, a message hook), and the end of what they reach. Nothing of
// the library orders such a call before that end when the library is left as
// it is (a sound server that died ends no stream properly): close() lets no
// call in from then on and waits until the calls inside have left, so whatever
// they did comes before what the closer does next.
//
// A call goes in and out on a thread whose cancellation is held off (see
// platform/cancellation_hold.h): a call cancelled inside would never leave.
#pragma once
#include <atomic>
#include <thread>

namespace platform {

// Steps is for tests: Steps::between() runs between enter()'s two steps.
struct NoEntrySteps {
  static void between() noexcept {}
};

template <class Steps = NoEntrySteps>
class BasicEntryGate {
 public:
  // False once closed: the call must not go on. After true, leave() follows.
  // It counts itself in before it looks: a close() that has not seen it
  // counted finds the gate closed.
  bool enter() noexcept {
    inside_.fetch_add(1, std::memory_order_seq_cst);
    Steps::between();
    if (!closed_.load(std::memory_order_seq_cst)) return true;
    leave();
    return false;
  }
  void leave() noexcept { inside_.fetch_sub(1, std::memory_order_release); }

  // Any thread but one inside. A call is short: the wait is too.
  void close() noexcept {
    closed_.store(true, std::memory_order_seq_cst);
    while (inside_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  // Lets calls in again.
  void reopen() noexcept { closed_.store(false, std::memory_order_seq_cst); }
  bool closed() const noexcept { return closed_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<bool> closed_{false};
};

using EntryGate = BasicEntryGate<>;

}  // namespace platform
