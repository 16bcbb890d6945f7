// How much slower the code of this build runs than a plain build, the same
// factors as sanitizer_slowdown.bash gives the script tests: a test that waits
// for a running program multiplies its time bounds by kSlowdown.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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

// The process whose tree is the check's own: KOVALINK_CHECK_ROOT when set
// (sanitizer_slowdown.bash sets it to the script test's shell, so the node
// checks and the programs a script starts are its own too), else this
// process.
inline long checkRoot() {
  const char* root = std::getenv("KOVALINK_CHECK_ROOT");
  const long pid = root ? std::atol(root) : 0;
  return pid > 0 ? pid : static_cast<long>(getpid());
}

// The tasks runnable right now on the cores this process may use that are
// not the check's own: every thread in state R whose last core is one of
// them, less those of the check's process tree (checkRoot, its threads and
// its descendants: the program under test it started, its flood threads,
// the thread that counts). A check that counted them would widen its own
// bound by its own load: six of its threads spinning on two cores gave a
// factor of 4, "within 1 s" 4 s. The machine's load average would count the
// other cores' work too: under taskset -c 6,7 on a machine loaded to 30 it
// would give 15 while those two cores are idle. proc: another folder in
// /proc's form, and root another check's, for the count's own check.
inline int runnableOnUsableCores(const std::string& proc = "/proc", long root = checkRoot()) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  std::unordered_map<long, long> parentOf;
  std::vector<long> runnable;  // the process of each task counted
  DIR* processes = opendir(proc.c_str());
  if (!processes) return 0;
  while (const dirent* p = readdir(processes)) {
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    const long pid = std::atol(p->d_name);
    const std::string tasksPath = proc + "/" + p->d_name + "/task";
    DIR* tasks = opendir(tasksPath.c_str());
    if (!tasks) continue;  // ended meanwhile
    while (const dirent* t = readdir(tasks)) {
      if (t->d_name[0] < '0' || t->d_name[0] > '9') continue;
      std::ifstream in(tasksPath + "/" + t->d_name + "/stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      // The name may hold spaces and parentheses: the fields follow its last ')'.
      const std::size_t end = stat.rfind(')');
      if (end == std::string::npos) continue;
      std::istringstream fields(stat.substr(end + 1));
      std::string field;
      char state = 0;
      int cpu = -1;
      // The state is field 3, the parent field 4 (a thread's is its process's), the last core field 39.
      for (int n = 3; fields >> field; ++n) {
        if (n == 3) state = field[0];
        if (n == 4) parentOf[pid] = std::atol(field.c_str());
        if (n == 39) {
          cpu = std::atoi(field.c_str());
          break;
        }
      }
      if (state == 'R' && cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set)) runnable.push_back(pid);
    }
    closedir(tasks);
  }
  closedir(processes);
  // A process is the check's own when its line of parents reaches the root.
  std::unordered_map<long, bool> own;
  const auto isOwn = [&](long pid) {
    std::vector<long> line;
    bool verdict = false;
    for (long p = pid; line.size() <= parentOf.size();) {
      if (p == root) {
        verdict = true;
        break;
      }
      if (const auto known = own.find(p); known != own.end()) {
        verdict = known->second;
        break;
      }
      line.push_back(p);
      const auto up = parentOf.find(p);
      if (up == parentOf.end() || up->second <= 0) break;
      p = up->second;
    }
    for (const long p : line) own[p] = verdict;
    return verdict;
  };
  int others = 0;
  for (const long pid : runnable) others += isOwn(pid) ? 0 : 1;
  return others;
}

// How far the cores this process may use are oversubscribed right now by
// the load that is not the check's own: the tasks runnable on them
// (runnableOnUsableCores, the mean of kLoadLooks looks kLoadLookGapMs apart:
// one look catches a moment) over usableCores, rounded up; 1 with cores to
// spare. sanitizer_slowdown.bash and load_factor.mjs count the same. A test
// that measures timing on a busy machine widens its tolerance by it, and
// prints it beside its verdict (loadFactorText).
inline constexpr int kLoadLooks = 4;
inline constexpr int kLoadLookGapMs = 5;
inline int loadFactorNow(const std::string& proc = "/proc", long root = checkRoot()) {
  int runnable = 0;
  for (int i = 0; i < kLoadLooks; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kLoadLookGapMs));
    runnable += runnableOnUsableCores(proc, root);
  }
  const double factor = std::ceil(static_cast<double>(runnable) / kLoadLooks / usableCores());
  return factor > 1.0 ? static_cast<int>(factor) : 1;
}

// loadFactorNow, as the tests ask for it in their loops (a guard for each
// byte read) while a look reads the state of every task on the machine (a
// tenth of a second and more on a loaded one): a look within the last half
// second on the same affinity answers.
inline int machineLoadFactor() {
  using Clock = std::chrono::steady_clock;
  static std::mutex mutex;
  static Clock::time_point lookedAt;
  static cpu_set_t lookedOn;
  static int last = 0;
  cpu_set_t now;
  CPU_ZERO(&now);
  if (sched_getaffinity(0, sizeof now, &now) != 0) return 1;
  std::lock_guard<std::mutex> lock(mutex);
  if (last > 0 && CPU_EQUAL(&now, &lookedOn) && Clock::now() - lookedAt < std::chrono::milliseconds(500)) return last;
  last = loadFactorNow();
  lookedOn = now;
  lookedAt = Clock::now();
  return last;
}

// The factor as a test prints it where it judges by it.
inline std::string loadFactorText(int factor) {
  return "load factor " + std::to_string(factor) + " (tasks runnable on the " + std::to_string(usableCores()) +
         " cores of this process's affinity, the check's own left out)";
}

}  // namespace testsupport
