// The frames of the guarded bodies running on a thread, the fault guard's and
// the abort guard's in one chain, innermost first. A signal handler jumps back
// into the innermost frame that catches its signal; every frame inside that
// one goes with the jump, so a jump out of one guard leaves no frame of the
// other armed on a stack that is gone.
#pragma once
#include <setjmp.h>
#include <signal.h>

#include <functional>

#include "platform/fault_guard.h"

namespace platform::guard {

// What a frame catches.
inline constexpr unsigned kFaults = 1u;  // processor faults (and leaveGuardedBody)
inline constexpr unsigned kAborts = 2u;  // an abort of the calling thread

struct Frame {
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
  unsigned catches = 0;
  Frame* outer = nullptr;
  Fault fault;  // what the jump into this frame carried
};

enum class Outcome { kReturned, kThrew, kJumped };

// Runs body with frame as the calling thread's innermost frame. An exception
// leaving body passes on when passExceptions is set, else it is kThrew. When
// it returns, frame is out of the chain however body was left.
Outcome runInFrame(const std::function<void()>& body, Frame& frame, unsigned catches, bool passExceptions);

// The innermost armed frame of the calling thread that catches any of what;
// null when none. Safe in a signal handler.
Frame* innermost(unsigned what);

// Leaves every frame inside frame and jumps back into it: its runInFrame
// returns kJumped. Safe in a signal handler.
[[noreturn]] void jumpTo(Frame& frame);

// The innermost frame linked into the calling thread's chain, armed or not;
// null when no guarded body runs on it. For tests: a frame whose call has
// ended must be out of the chain (its stack is gone).
const Frame* innermostLinked();

}  // namespace platform::guard
