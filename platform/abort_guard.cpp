#include "platform/abort_guard.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/guard_frame.h"

namespace platform {

namespace {

struct sigaction gPreviousAction;

void onAbort(int sig, siginfo_t* info, void*) {
  // abort raises the signal on its own thread (tgkill from this process);
  // one sent from outside lands on any thread and is not a library's end.
  const bool raisedHere = info && info->si_code == SI_TKILL && info->si_pid == getpid();
  if (raisedHere) {
    if (guard::Frame* frame = guard::innermost(guard::kAborts)) guard::jumpTo(*frame);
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

}  // namespace

bool runAbortGuarded(const std::function<void()>& body) {
  installAbortHandler();
  guard::Frame frame;
  return guard::runInFrame(body, frame, guard::kAborts, true) == guard::Outcome::kReturned;
}

}  // namespace platform
