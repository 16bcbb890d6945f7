// The load factor that widens the time bounds of the checks counts the load
// of the cores a test may use, not the machine's: busy loops pinned to a
// core outside this process's affinity leave it low, busy loops on the
// affinity's cores raise it. The same for the three forms of it (the test
// binaries', the node scripts' and the shell scripts'), each run on the
// cores of this process. The loops are started and stopped here by PID.
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/sanitizer_slowdown.h"

namespace {

// count processes that spin on the given cores until killed.
std::vector<pid_t> spin(int count, const cpu_set_t& cores) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::sched_setaffinity(0, sizeof cores, &cores);
      volatile unsigned long turns = 0;
      for (;;) turns = turns + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void stop(std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) ::kill(pid, SIGKILL);
  for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  pids.clear();
}

// The first line a command prints, as a number (-1: none).
int numberFrom(const std::string& command) {
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return -1;
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  return got ? std::atoi(line) : -1;
}

struct Factors {
  int binary, node, shell;
};

Factors factorsNow() {
  const std::string support = std::string(KOVALINK_SOURCE_DIR) + "/tests/support";
  return Factors{
      testsupport::machineLoadFactor(),
      numberFrom("node --input-type=module -e \"import { machineLoadFactor } from '" + support +
                 "/load_factor.mjs'; console.log(machineLoadFactor());\""),
      numberFrom("bash -c 'build=/nonexistent; source \"" + support +
                 "/sanitizer_slowdown.bash\"; current_load_factor'"),
  };
}

TEST(LoadFactor, CountsTheTasksOfTheAffinitysCoresOnly) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &mine)) cores.push_back(c);
  }
  ASSERT_GE(cores.size(), 3u) << "needs three cores: two to run on, one outside";
  // This process on the two last; the third from the end is outside.
  cpu_set_t two, outside;
  CPU_ZERO(&two);
  CPU_ZERO(&outside);
  CPU_SET(cores[cores.size() - 1], &two);
  CPU_SET(cores[cores.size() - 2], &two);
  CPU_SET(cores[cores.size() - 3], &outside);
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  struct Restore {
    cpu_set_t set;
    ~Restore() { ::sched_setaffinity(0, sizeof set, &set); }
  } restore{mine};
  ASSERT_EQ(testsupport::usableCores(), 2);

  // 24 busy loops on one core outside: the machine's load rises by 24, which
  // over two cores would be a factor of 12 and more.
  constexpr int kOutside = 24;
  std::vector<pid_t> far = spin(kOutside, outside);
  ASSERT_EQ(far.size(), static_cast<std::size_t>(kOutside));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // running
  const Factors quiet = factorsNow();
  // 6 busy loops on the two cores: three to a core at least.
  std::vector<pid_t> near = spin(6, two);
  ASSERT_EQ(near.size(), 6u);
  // Running, and past the half second a look of the test binaries' answers for.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const Factors busy = factorsNow();
  stop(near);
  stop(far);
  std::printf(
      "on 2 cores beside %d busy loops on a third: load factors %d, %d, %d (the test binaries', the node "
      "scripts', the shell scripts'); with 6 more on the two: %d, %d, %d\n",
      kOutside, quiet.binary, quiet.node, quiet.shell, busy.binary, busy.node, busy.shell);
  for (const auto& [what, q, b] : {std::tuple{"the test binaries'", quiet.binary, busy.binary},
                                   std::tuple{"the node scripts'", quiet.node, busy.node},
                                   std::tuple{"the shell scripts'", quiet.shell, busy.shell}}) {
    SCOPED_TRACE(what);
    EXPECT_GE(q, 1);
    EXPECT_LT(q, 6) << "the loops outside the affinity were counted";
    EXPECT_GE(b, 3) << "the loops on the affinity's cores were not counted";
  }
}

// The shell form is sourced by scripts run with errexit and pipefail: a task
// that ends while the count reads the tasks' states makes cat fail for its
// file, and that must not end the script that asks (it did so silently: a
// test failed in no time with no output). A cat that reads every file and
// then fails, as one does when a task ended meanwhile, stands first on the
// script's path; the script must print its factor.
TEST(LoadFactor, TheShellFormOutlivesATaskThatEndsWhileItLooks) {
  char folder[] = "/tmp/kovalink_load_factor_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string cache = std::string(folder) + "/CMakeCache.txt";
  const std::string cat = std::string(folder) + "/cat";
  for (const auto& [path, text] :
       {std::pair{cache, std::string()}, std::pair{cat, std::string("#!/bin/sh\n/bin/cat \"$@\"\nexit 1\n")}}) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  ::chmod(cat.c_str(), 0755);
  const std::string script = "PATH=" + std::string(folder) +
                             ":$PATH bash -c 'set -euo pipefail; build=" + std::string(folder) + "; source \"" +
                             KOVALINK_SOURCE_DIR + "/tests/support/sanitizer_slowdown.bash\"; echo \"$slowdown\"'";
  const int factor = numberFrom(script);
  std::remove(cat.c_str());
  std::remove(cache.c_str());
  ::rmdir(folder);
  EXPECT_GE(factor, 1) << "the script ended while the factor was counted";
}

}  // namespace
