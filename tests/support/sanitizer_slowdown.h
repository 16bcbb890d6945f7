// How much slower the code of this build runs than a plain build, the same
// factors as sanitizer_slowdown.bash gives the script tests: a test that waits
// for a running program multiplies its time bounds by kSlowdown.
#pragma once

#include <cmath>
#include <fstream>
#include <thread>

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

// How far the machine's cores are oversubscribed right now (the one-minute
// load average over the core count, rounded up; 1 on a machine with cores to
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
  const unsigned cores = std::thread::hardware_concurrency();
  const double factor = cores > 0 ? std::ceil(load / cores) : 1.0;
  return factor > 1.0 ? static_cast<int>(factor) : 1;
}

}  // namespace testsupport
