#include "web/thread_guard.h"

#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace web {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFaultGuard = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kFaultGuard = false;
#else
constexpr bool kFaultGuard = true;
#endif
#else
constexpr bool kFaultGuard = true;
#endif

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr std::size_t kAltStackBytes = 64 * 1024;

struct ProblemRecord {
  std::mutex mutex;
  char text[kLastProblemBytes] = {};
  int level = 0;
  std::uint32_t count = 0;
  bool fatal = false;
};

ProblemRecord& problems() {
  static ProblemRecord record;
  return record;
}

// The guard frame of the calling thread; the fault handler jumps back into it.
struct GuardFrame {
  sigjmp_buf jump;
  volatile sig_atomic_t armed = 0;
  ExceptionInfo info;
};

thread_local GuardFrame* tGuard = nullptr;
struct sigaction gPreviousAction[NSIG];

void onFault(int sig, siginfo_t* si, void* context) {
  GuardFrame* frame = tGuard;
  if (!frame || !frame->armed) {
    // Not inside a guarded body: give the fault back to whoever had it before.
    sigaction(sig, &gPreviousAction[sig], nullptr);
    return;
  }
  frame->armed = 0;
  ExceptionInfo& info = frame->info;
  info = ExceptionInfo{};
  info.code = sig == SIGILL ? kCodeIllegalInstruction : sig == SIGFPE ? kCodeArithmetic : kCodeAccessViolation;
  info.parameter1 = reinterpret_cast<std::uintptr_t>(si->si_addr);
  info.address = info.parameter1;
#if defined(__x86_64__)
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  info.address = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  std::uint64_t error = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
  if (info.code == kCodeAccessViolation) info.parameter0 = (error & 0x10) ? 8 : (error & 0x2) ? 1 : 0;
#else
  (void)context;
#endif
  siglongjmp(frame->jump, 1);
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

void moduleOf(std::uint64_t address, char* out, std::size_t capacity) {
  Dl_info dl;
  if (address != 0 && dladdr(reinterpret_cast<void*>(address), &dl) != 0 && dl.dli_fname && dl.dli_fname[0]) {
    std::snprintf(out, capacity, "%s", dl.dli_fname);
    return;
  }
  ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
  if (n > 0) {
    out[n] = '\0';
  } else {
    std::snprintf(out, capacity, "-");
  }
}

}  // namespace

int reportThreadException(const char* threadName, const ExceptionInfo& info) {
  char module[260];
  moduleOf(info.address, module, sizeof module);
  // A fixed place in our own code relates run-time addresses to the build.
  unsigned long long offset = reinterpret_cast<std::uintptr_t>(&reportThreadException);
  ProblemRecord& p = problems();
  std::lock_guard<std::mutex> lock(p.mutex);
  const unsigned long long address = info.address;
  switch (info.code) {
    case kCodeAccessViolation:
      std::snprintf(p.text, kLastProblemBytes - 1,
                    "%s\n(Exception 0x%x at address 0x%llx of %s, read/write=%lld, r/w location=0x%llx)\n"
                    "Offset-info: 0x%llx, version %s.\n",
                    threadName, info.code, address, module, static_cast<long long>(info.parameter0),
                    static_cast<unsigned long long>(info.parameter1), offset, kProgramVersion);
      break;
    case kCodeModuleNotFound:
      std::snprintf(p.text, kLastProblemBytes - 1,
                    "%s:\nRequired DLL file not found. Some functions will not work properly.\n"
                    "Address 0x%llx of %s).\nOffset-info: 0x%llx, version %s.\n",
                    threadName, address, module, offset, kProgramVersion);
      break;
    case kCodeEntryNotFound:
      std::snprintf(p.text, kLastProblemBytes - 1,
                    "%s:\nDLL version mismatch (an unexpected DLL version was found).\n"
                    "Address 0x%llx of %s).\nOffset-info: 0x%llx, version %s.\n",
                    threadName, address, module, offset, kProgramVersion);
      break;
    default:
      std::snprintf(p.text, kLastProblemBytes - 1,
                    "%s\n(Exception 0x%x at address 0x%llx of %s)\nOffset-info: 0x%llx, version %s.\n",
                    threadName, info.code, address, module, offset, kProgramVersion);
      break;
  }
  p.text[kLastProblemBytes - 1] = '\0';
  std::fprintf(stderr, "%s\n", p.text);
  std::fflush(stderr);
  return 1;
}

namespace {
// Runs f on the record under its lock.
template <class F>
auto withProblems(F f) {
  ProblemRecord& p = problems();
  std::lock_guard<std::mutex> lock(p.mutex);
  return f(p);
}
}  // namespace

void setLastProblem(int level, const char* text) {
  withProblems([&](ProblemRecord& p) {
    std::snprintf(p.text, kLastProblemBytes, "%s", text ? text : "");
    p.level = level;
    // Only the level-2 reports are counted; the start-up reset and the other
    // levels leave the count alone.
    if (level == kProblemLevelCounted) ++p.count;
  });
}

std::string lastProblemText() { return withProblems([](ProblemRecord& p) { return std::string(p.text); }); }
int lastProblemLevel() { return withProblems([](ProblemRecord& p) { return p.level; }); }
bool fatalProblem() { return withProblems([](ProblemRecord& p) { return p.fatal; }); }
std::uint32_t problemCount() { return withProblems([](ProblemRecord& p) { return p.count; }); }

void setFatalProblem() {
  withProblems([](ProblemRecord& p) {
    p.level = kProblemLevelFatal;
    p.fatal = true;
  });
}

bool faultGuardAvailable() { return kFaultGuard; }

namespace {

enum GuardOutcome { kReturned, kThrew, kFaulted };

// The jump target lives in this frame alone, so no local of the caller is
// live across the jump.
GuardOutcome runWithFaultGuard(const std::function<void()>& body, GuardFrame* frame) {
  GuardFrame* const outer = tGuard;
  if (sigsetjmp(frame->jump, 1) != 0) {
    tGuard = outer;
    return kFaulted;
  }
  tGuard = frame;
  frame->armed = 1;
  GuardOutcome outcome = kReturned;
  try {
    body();
  } catch (...) {
    outcome = kThrew;
  }
  frame->armed = 0;
  tGuard = outer;
  return outcome;
}

}  // namespace

bool runGuarded(const char* threadName, const std::function<void()>& body,
                const std::function<void(const std::string&)>& onCaught) {
  ExceptionInfo info;
  GuardOutcome outcome = kReturned;
  if constexpr (kFaultGuard) {
    installFaultHandler();
    AltStack altStack;
    GuardFrame frame;
    outcome = runWithFaultGuard(body, &frame);
    if (outcome == kFaulted) info = frame.info;
  } else {
    try {
      body();
    } catch (...) {
      outcome = kThrew;
    }
  }
  if (outcome == kReturned) return true;
  if (outcome == kThrew) info.code = kCodeCppException;
  reportThreadException(threadName, info);
  setFatalProblem();
  if (onCaught) onCaught(lastProblemText());
  return false;
}

}  // namespace web
