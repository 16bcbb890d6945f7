// How much slower the code of this build runs than a plain build, the same
// factors as sanitizer_slowdown.bash gives the script tests: a test that waits
// for a running program multiplies its time bounds by kSlowdown.
#pragma once

#include <sched.h>

#include <cmath>
#include <fstream>

#include "platform/sanitizer.h"

namespace testsupport {

#if KOVALINK_THREAD_SANITIZER
inline constexpr int kSlowdown = 8;
#elif KOVALINK_ADDRESS_SANITIZER
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif

// How long a test waits for the log to write what it was given: a hang guard,
// not a judgement (a starved log thread on a busy machine takes its time).
inline constexpr long long kLogIdleGuardMs = 60000LL * kSlowdown;

// The cores this process may run on (its affinity, as nproc counts them),
// not the machine's: under taskset or a container's cpuset they are fewer.
inline int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// How far the cores this process may use are oversubscribed right now (the
// one-minute load average over usableCores, rounded up; 1 with cores to
// spare), as sanitizer_slowdown.bash multiplies into the script tests' bounds.
// A test that measures timing on a busy machine widens its tolerance by it.
inline int machineLoadFactor() {
  // The one-minute average lags a machine that has just become busy, so the
  // tasks running right now ("running/total", less this one) count too.
  double load = 0.0;
  double fiveMinutes = 0.0;
  double fifteenMinutes = 0.0;
  double running = 0.0;
  std::ifstream("/proc/loadavg") >> load >> fiveMinutes >> fifteenMinutes >> running;
  if (running - 1.0 > load) load = running - 1.0;
  const double factor = std::ceil(load / usableCores());
  return factor > 1.0 ? static_cast<int>(factor) : 1;
}

}  // namespace testsupport
