#include "platform/abort_guard.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace platform {

namespace {

// The guard frame of the calling thread; the handler jumps back into it.
struct AbortFrame {
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
};

thread_local AbortFrame* tFrame = nullptr;
struct sigaction gPreviousAction;

void onAbort(int sig, siginfo_t* info, void*) {
  AbortFrame* frame = tFrame;
  // abort raises the signal on its own thread (tgkill from this process);
  // one sent from outside lands on any thread and is not a library's end.
  const bool raisedHere = info && info->si_code == SI_TKILL && info->si_pid == getpid();
  if (frame && frame->armed && raisedHere) {
    frame->armed = 0;
    siglongjmp(frame->jump, 1);
  }
  // Not ours: the disposition it had before, and the signal again, taken
  // once this handler returns (it is blocked until then).
  sigaction(sig, &gPreviousAction, nullptr);
  raise(sig);
}

void installAbortHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onAbort;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, &gPreviousAction);
  });
}

// The jump target lives in this frame alone, so no local of the caller is
// live across the jump.
bool runWithAbortGuard(const std::function<void()>& body, AbortFrame* frame) {
  AbortFrame* const outer = tFrame;
  if (sigsetjmp(frame->jump, 1) != 0) {
    tFrame = outer;
    return false;
  }
  tFrame = frame;
  frame->armed = 1;
  try {
    body();
  } catch (...) {
    frame->armed = 0;
    tFrame = outer;
    throw;
  }
  frame->armed = 0;
  tFrame = outer;
  return true;
}

}  // namespace

bool runAbortGuarded(const std::function<void()>& body) {
  installAbortHandler();
  AbortFrame frame;
  return runWithAbortGuard(body, &frame);
}

}  // namespace platform
