#include "platform/fault_guard.h"

#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/guard_frame.h"
#include "platform/sanitizer.h"

namespace platform {

namespace {

constexpr bool kFaultGuard = !(KOVALINK_ADDRESS_SANITIZER || KOVALINK_THREAD_SANITIZER);

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kAltStackBytes = 64 * 1024;
// Page-fault error code bits of the processor: a write, an instruction fetch.
constexpr std::uint64_t kPageFaultWrite = 0x2;
constexpr std::uint64_t kPageFaultFetch = 0x10;

struct sigaction gPreviousAction[NSIG];

void onFault(int sig, siginfo_t* si, void* context) {
  guard::Frame* frame = guard::innermost(guard::kFaults);
  if (!frame) {
    // Not inside a guarded body: give the fault back to whoever had it before.
    sigaction(sig, &gPreviousAction[sig], nullptr);
    return;
  }
  Fault& fault = frame->fault;
  fault = Fault{};
  fault.kind = sig == SIGILL   ? FaultKind::IllegalInstruction
               : sig == SIGFPE ? FaultKind::Arithmetic
                               : FaultKind::MemoryAccess;
  fault.accessAddress = reinterpret_cast<std::uintptr_t>(si->si_addr);
  fault.address = fault.accessAddress;
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  fault.address = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  const auto error = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
  if (fault.kind == FaultKind::MemoryAccess)
    fault.access = (error & kPageFaultFetch) ? 8 : (error & kPageFaultWrite) ? 1 : 0;
#else
  (void)context;
#endif
  guard::jumpTo(*frame);
}

void installFaultHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kFaultSignals) {
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_sigaction = onFault;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, &gPreviousAction[sig]);
    }
  });
}

// An alternate signal stack for the calling thread while it runs a guarded
// body, so that even a stack overflow reaches the handler.
class AltStack {
 public:
  AltStack() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    memory_ = std::malloc(kAltStackBytes);
    if (!memory_) return;
    stack_t ss;
    ss.ss_sp = memory_;
    ss.ss_size = kAltStackBytes;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) {
      std::free(memory_);
      memory_ = nullptr;
    }
  }
  ~AltStack() {
    if (!memory_) return;
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory_);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  void* memory_ = nullptr;
};

}  // namespace

bool faultGuardAvailable() { return kFaultGuard; }

bool runFaultGuarded(const std::function<void()>& body, Fault& fault) {
  fault = Fault{};
  guard::Outcome outcome = guard::Outcome::kReturned;
  guard::Frame frame;
  if constexpr (kFaultGuard) {
    installFaultHandler();
    AltStack altStack;
    outcome = guard::runInFrame(body, frame, guard::kFaults, false);
  } else {
    // The sanitizer owns processor faults: only leaveGuardedBody jumps back.
    outcome = guard::runInFrame(body, frame, guard::kFaults, false);
  }
  if (outcome == guard::Outcome::kJumped) fault = frame.fault;
  if (outcome == guard::Outcome::kThrew) fault.kind = FaultKind::Exception;
  return outcome == guard::Outcome::kReturned;
}

void leaveGuardedBody(const Fault& fault) {
  guard::Frame* frame = guard::innermost(guard::kFaults);
  if (!frame) return;
  frame->fault = fault;
  guard::jumpTo(*frame);
}

void moduleFileOf(std::uint64_t address, char* out, std::size_t capacity) {
  if (capacity == 0) return;
  Dl_info dl;
  if (address != 0 && dladdr(reinterpret_cast<void*>(address), &dl) != 0 && dl.dli_fname && dl.dli_fname[0]) {
    std::snprintf(out, capacity, "%s", dl.dli_fname);
    return;
  }
  const ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
  if (n > 0) {
    out[n] = '\0';
  } else {
    std::snprintf(out, capacity, "-");
  }
}

}  // namespace platform
