#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {
constexpr unsigned kMxcsrFlushToZero = 0x8000;
constexpr unsigned kMxcsrDenormalsAreZero = 0x0040;
constexpr std::size_t kMaxThreadNameChars = 15;
std::atomic<bool> priorityRefusalReported{false};
}  // namespace

void setCurrentThreadName(const std::string& name) {
  std::string shortName = name.substr(0, kMaxThreadNameChars);
  pthread_setname_np(pthread_self(), shortName.c_str());
}

bool setCurrentThreadPriority(int priority) {
  int niceValue = 0;
  switch (priority) {
    case kPriorityLowest:
      niceValue = 10;
      break;
    case kPriorityNormal:
      niceValue = 0;
      break;
    case kPriorityAboveNormal:
      niceValue = -5;
      break;
    default:
      niceValue = priority >= kPriorityHighest ? -10 : 0;
      break;
  }
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceValue) == 0) return true;
  int err = errno;
  if ((err == EPERM || err == EACCES) && !priorityRefusalReported.exchange(true)) {
    std::fprintf(stderr, "Thread priority %d not granted (%s); threads keep the normal priority\n", priority,
                 std::strerror(err));
  }
  return false;
}

bool setCurrentThreadAffinity(std::uint64_t mask) {
  if (mask == 0) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (mask & (std::uint64_t{1} << cpu)) CPU_SET(cpu, &set);
  }
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

void setIeeeDefaultFloatMode() { _mm_setcsr(_mm_getcsr() & ~(kMxcsrFlushToZero | kMxcsrDenormalsAreZero)); }

void enableFlushToZero() { _mm_setcsr(_mm_getcsr() | kMxcsrFlushToZero | kMxcsrDenormalsAreZero); }

bool flushToZeroEnabled() { return (_mm_getcsr() & (kMxcsrFlushToZero | kMxcsrDenormalsAreZero)) != 0; }

std::thread startThread(std::string name, int priority, std::uint64_t affinityMask, std::function<void()> body) {
  return std::thread([name = std::move(name), priority, affinityMask, body = std::move(body)] {
    setIeeeDefaultFloatMode();
    setCurrentThreadName(name);
    setCurrentThreadPriority(priority);
    setCurrentThreadAffinity(affinityMask);
    body();
  });
}

}  // namespace platform
