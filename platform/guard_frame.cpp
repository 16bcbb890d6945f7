#include "platform/guard_frame.h"

#include <atomic>

namespace platform::guard {

namespace {
thread_local Frame* tInnermost = nullptr;
}  // namespace

// The jump target lives in this frame alone, so no local of the caller is
// live across the jump. A handler on this thread may run between any two
// steps: a frame counts only once it is in the chain and armed.
Outcome runInFrame(const std::function<void()>& body, Frame& frame, unsigned catches, bool passExceptions) {
  frame.catches = catches;
  frame.outer = tInnermost;
  if (sigsetjmp(frame.jump, 1) != 0) return Outcome::kJumped;  // jumpTo left the chain at frame.outer
  tInnermost = &frame;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  frame.armed = 1;
  try {
    body();
  } catch (...) {
    frame.armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tInnermost = frame.outer;
    if (passExceptions) throw;
    return Outcome::kThrew;
  }
  frame.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tInnermost = frame.outer;
  return Outcome::kReturned;
}

Frame* innermost(unsigned what) {
  for (Frame* frame = tInnermost; frame; frame = frame->outer) {
    if (frame->armed && (frame->catches & what) != 0) return frame;
  }
  return nullptr;
}

const Frame* innermostLinked() { return tInnermost; }

void jumpTo(Frame& frame) {
  frame.armed = 0;
  tInnermost = frame.outer;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  siglongjmp(frame.jump, 1);
}

}  // namespace platform::guard
