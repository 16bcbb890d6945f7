// The load factor that widens the time bounds of the checks counts the load
// of the cores a test may use that is not the check's own: busy loops
// pinned to a core outside this process's affinity leave it low, busy loops
// of another process tree on the affinity's cores raise it, and busy loops
// of the check's own tree there (its threads, its children, their children,
// a node or shell check's own threads and subshells) leave it as it was.
// The same for the three forms of it (the test binaries', the node scripts'
// and the shell scripts'), each run on the cores of this process, the node
// and shell forms named this test's process as their check's. Every loop is
// started here and stopped by its PID.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/sanitizer_slowdown.h"

namespace {

// The name of every loop forked here: a parser that took the fields after
// the first ')' of a task's stat line would read it as sleeping.
constexpr char kLoopName[] = "x) S 1 1 (";

[[noreturn]] void spinForever(const cpu_set_t* cores) {
  if (cores) ::sched_setaffinity(0, sizeof *cores, cores);
  ::prctl(PR_SET_NAME, kLoopName, 0, 0, 0);
  volatile unsigned long turns = 0;
  for (;;) turns = turns + 1;
}

// count processes that spin on the given cores until killed; with
// grandchildren, they are the children of one idle child of this process
// that ends once they have.
struct OwnLoops {
  std::vector<pid_t> loops;
  pid_t parent = -1;
};
OwnLoops spinOwn(int count, bool grandchildren) {
  OwnLoops own;
  int pipeFds[2] = {-1, -1};
  if (!grandchildren) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) spinForever(nullptr);
      if (pid > 0) own.loops.push_back(pid);
    }
    return own;
  }
  if (::pipe(pipeFds) != 0) return own;
  own.parent = ::fork();
  if (own.parent == 0) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) spinForever(nullptr);
      if (pid > 0) (void)!::write(pipeFds[1], &pid, sizeof pid);
    }
    ::close(pipeFds[1]);
    while (::wait(nullptr) > 0) {
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  // As many as were asked for: the loops hold the pipe's end too, so it never ends.
  pid_t pid;
  while (own.parent > 0 && own.loops.size() < static_cast<std::size_t>(count) &&
         ::read(pipeFds[0], &pid, sizeof pid) == sizeof pid) {
    own.loops.push_back(pid);
  }
  ::close(pipeFds[0]);
  return own;
}

void stop(OwnLoops& own) {
  for (const pid_t pid : own.loops) ::kill(pid, SIGKILL);
  if (own.parent > 0) {
    ::waitpid(own.parent, nullptr, 0);  // it ends once its loops have
  } else {
    for (const pid_t pid : own.loops) ::waitpid(pid, nullptr, 0);
  }
  own = {};
}

// count busy loops of another process tree: the children of a process whose
// parent ended as soon as it started it (so its parent is the machine's
// reaper, not this test), which ends once they have. Stopped by their PIDs;
// its end awaited through a handle on it (it is not this test's child).
class OutsideLoops {
 public:
  OutsideLoops(int count, const cpu_set_t& cores) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    const pid_t middle = ::fork();
    if (middle == 0) {
      if (::fork() == 0) {
        for (int i = 0; i < count; ++i) {
          const pid_t pid = ::fork();
          if (pid == 0) spinForever(&cores);
          if (pid > 0) (void)!::write(pipeFds[1], &pid, sizeof pid);
        }
        ::close(pipeFds[1]);
        while (::wait(nullptr) > 0) {
        }
      }
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    if (middle > 0) ::waitpid(middle, nullptr, 0);
    pid_t pid;  // as many as were asked for: the loops hold the pipe's end too
    while (loops_.size() < static_cast<std::size_t>(count) && ::read(pipeFds[0], &pid, sizeof pid) == sizeof pid) {
      loops_.push_back(pid);
    }
    ::close(pipeFds[0]);
    // The loops' parent has written them all and waits for them: the first
    // loop's parent is it.
    if (!loops_.empty()) parent_ = parentOf(loops_.front());
    if (parent_ > 0) handle_ = static_cast<int>(::syscall(SYS_pidfd_open, parent_, 0));
  }
  ~OutsideLoops() {
    for (const pid_t pid : loops_) ::kill(pid, SIGKILL);
    if (handle_ >= 0) {
      pollfd ended{handle_, POLLIN, 0};
      while (::poll(&ended, 1, -1) < 0) {
      }
      ::close(handle_);
    }
  }
  OutsideLoops(const OutsideLoops&) = delete;
  OutsideLoops& operator=(const OutsideLoops&) = delete;
  std::size_t size() const { return loops_.size(); }
  bool outsideThisTree() const { return parent_ > 0 && handle_ >= 0 && parentOf(parent_) != ::getpid(); }

 private:
  static pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) return -1;
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
  }
  std::vector<pid_t> loops_;
  pid_t parent_ = -1;
  int handle_ = -1;
};

// count threads of this process that spin until the object ends.
class OwnThreads {
 public:
  explicit OwnThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~OwnThreads() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The first line a command prints, as a number (-1: none).
int numberFrom(const std::string& command) {
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return -1;
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  return got ? std::atoi(line) : -1;
}

const std::string kSupport = std::string(KOVALINK_SOURCE_DIR) + "/tests/support";

// The node and shell forms as a check of this test's process tree asks.
std::string asThisCheck() { return "KOVALINK_CHECK_ROOT=" + std::to_string(::getpid()) + " "; }
int nodeFactor(const std::string& env = asThisCheck()) {
  return numberFrom(env + "node --input-type=module -e \"import { loadFactorNow } from '" + kSupport +
                    "/load_factor.mjs'; console.log(loadFactorNow());\"");
}
int shellFactor(const std::string& env = asThisCheck()) {
  return numberFrom(env + "bash -c 'build=/nonexistent; source \"" + kSupport +
                    "/sanitizer_slowdown.bash\"; current_load_factor'");
}

struct Factors {
  std::optional<int> binary, node, shell;
};
Factors factorsNow() { return {testsupport::loadFactorNow(), nodeFactor(), shellFactor()}; }

std::string text(const std::optional<int>& f) { return f ? std::to_string(*f) : "-"; }

// The busy loops on the cores within in each case: twelve to a core of two
// (the machine's other work, which the factor counts too, may move by a few
// between two looks; the loops' share stays well above that).
constexpr int kNear = 24;

// A node check of no root of its own whose kNear worker threads spin, and a
// shell check whose kNear subshells do (ended by their PIDs): each its own
// factor with them.
const std::string kNodeOwnThreads =
    "import { Worker } from 'node:worker_threads'; "
    "const up = Array.from({ length: " +
    std::to_string(kNear) +
    " }, () => new Promise((r) => "
    "new Worker('import { parentPort } from \\\"node:worker_threads\\\"; parentPort.postMessage(1); for (;;) {}', "
    "{ eval: true }).once('message', r))); "
    "await Promise.all(up); console.log(loadFactorNow()); process.exit(0);";
int nodeFactorWithItsOwnThreads() {
  return numberFrom("env -u KOVALINK_CHECK_ROOT node --input-type=module -e \"import { loadFactorNow } from '" +
                    kSupport + "/load_factor.mjs'; " + kNodeOwnThreads + "\"");
}
int shellFactorWithItsOwnSubshells() {
  return numberFrom("env -u KOVALINK_CHECK_ROOT bash -c 'build=/nonexistent; source \"" + kSupport +
                    "/sanitizer_slowdown.bash\"; pids=(); for i in $(seq " + std::to_string(kNear) +
                    "); do (while :; do :; done) & pids+=($!); done; current_load_factor; kill \"${pids[@]}\"; wait'");
}

// The cores this process may run on, lowest first; its affinity is put back
// when the check ends, whatever the check set.
struct OwnAffinity {
  cpu_set_t mine;
  std::vector<int> cores;
  OwnAffinity() {
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &mine)) cores.push_back(c);
    }
  }
  ~OwnAffinity() { ::sched_setaffinity(0, sizeof mine, &mine); }
  OwnAffinity(const OwnAffinity&) = delete;
  OwnAffinity& operator=(const OwnAffinity&) = delete;
};

TEST(LoadFactor, CountsTheTasksOfTheAffinitysCoresOnly) {
  const OwnAffinity affinity;
  const std::vector<int>& cores = affinity.cores;
  ASSERT_GE(cores.size(), 2u) << "needs two cores: one to run on, one outside";
  // This process on the two last (the last, on a machine of two); the core
  // before them is outside.
  const int on = cores.size() >= 3 ? 2 : 1;
  cpu_set_t within, outside;
  CPU_ZERO(&within);
  CPU_ZERO(&outside);
  for (int c = 1; c <= on; ++c) CPU_SET(cores[cores.size() - c], &within);
  CPU_SET(cores[cores.size() - on - 1], &outside);
  ASSERT_EQ(::sched_setaffinity(0, sizeof within, &within), 0);
  ASSERT_EQ(testsupport::usableCores(), on);

  // 24 busy loops of another tree on one core outside: the machine's load
  // rises by 24, which over two cores would be a factor of 12 and more.
  constexpr int kOutside = 24;
  OutsideLoops far(kOutside, outside);
  ASSERT_EQ(far.size(), static_cast<std::size_t>(kOutside));
  ASSERT_TRUE(far.outsideThisTree());
  const Factors quiet = factorsNow();
  // kNear busy loops of another tree on the cores within.
  Factors others;
  {
    OutsideLoops near(kNear, within);
    ASSERT_EQ(near.size(), static_cast<std::size_t>(kNear));
    ASSERT_TRUE(near.outsideThisTree());
    others = factorsNow();
  }
  // As many busy loops of this check's own on the cores within, of each kind.
  struct Own {
    const char* what;
    Factors with;
  };
  std::vector<Own> own;
  {
    OwnThreads threads(kNear);
    own.push_back({"threads of this test", factorsNow()});
  }
  for (const bool grandchildren : {false, true}) {
    OwnLoops loops = spinOwn(kNear, grandchildren);
    ASSERT_EQ(loops.loops.size(), static_cast<std::size_t>(kNear));
    own.push_back({grandchildren ? "children of a child of this test" : "children of this test", factorsNow()});
    stop(loops);
  }
  own.push_back({"worker threads of a node check", {std::nullopt, nodeFactorWithItsOwnThreads(), std::nullopt}});
  own.push_back({"subshells of a shell check", {std::nullopt, std::nullopt, shellFactorWithItsOwnSubshells()}});

  std::printf(
      "on %d core(s), the load factors of the test binaries', the node scripts' and the shell scripts' forms:\n"
      "  beside %d busy loops of another process tree on a core outside: %s, %s, %s\n"
      "  with %d more on those: %s, %s, %s\n",
      on, kOutside, text(quiet.binary).c_str(), text(quiet.node).c_str(), text(quiet.shell).c_str(), kNear,
      text(others.binary).c_str(), text(others.node).c_str(), text(others.shell).c_str());
  for (const Own& o : own) {
    std::printf("  with %d %s on those instead: %s, %s, %s\n", kNear, o.what, text(o.with.binary).c_str(),
                text(o.with.node).c_str(), text(o.with.shell).c_str());
  }
  using Form = std::optional<int> Factors::*;
  for (const auto& [what, form] : {std::pair<const char*, Form>{"the test binaries'", &Factors::binary},
                                   std::pair<const char*, Form>{"the node scripts'", &Factors::node},
                                   std::pair<const char*, Form>{"the shell scripts'", &Factors::shell}}) {
    SCOPED_TRACE(what);
    const int q = *(quiet.*form), o = *(others.*form);
    EXPECT_GE(q, 1);
    // Counted, the loops outside would add kOutside / 2 to what the
    // machine's other work puts on the idle cores within.
    EXPECT_LT(q, kOutside / 2) << "the loops outside the affinity were counted";
    EXPECT_GE(o, kNear / 2) << "the loops of another tree on the affinity's cores were not counted";
    // Counted, the check's own loops would give as much as the other tree's;
    // left out, half as much at most beside the machine's other work.
    for (const Own& x : own) {
      if (!(x.with.*form)) continue;
      EXPECT_GE(*(x.with.*form), 1) << x.what;
      EXPECT_LE(*(x.with.*form) + kNear / 4, o) << x.what << " were counted as load";
    }
  }
}

// One count in the three forms, to the task: a folder in /proc's form whose
// tasks are fixed, counted on one core of this process's affinity with the
// check's root at process 100. Left out: the root's tasks and threads, its
// child and grandchild, a task on another core, one asleep, one whose file
// cannot be read (as a task that ends between its file's opening and its
// reading: awk ended there), a process without tasks; counted, 4: two
// threads of another process, its child, and one more, two of them named so
// that fields read after the name's first ')' would not say they run.
TEST(LoadFactor, TheThreeFormsCountAFixedTreeAlike) {
  const OwnAffinity affinity;
  const std::vector<int>& cores = affinity.cores;
  ASSERT_GE(cores.size(), 2u) << "needs two cores: one to count on, one outside";
  const int in = cores.back(), out = cores.front();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(in, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);

  char folder[] = "/tmp/kovalink_proc_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string proc = folder;
  struct Task {
    int pid, tid;
    const char* name;
    char state;
    int parent, core;
  };
  const std::vector<Task> tasks = {
      {100, 100, "check", 'R', 1, in},     {100, 101, "check", 'R', 1, in},  // the root, a thread of it
      {110, 110, "program", 'R', 100, in},                                   // its child
      {120, 120, kLoopName, 'R', 110, in},                                   // and grandchild
      {200, 200, "other", 'R', 1, in},     {200, 201, "other", 'R', 1, in},  // counted
      {200, 202, "other", 'S', 1, in},                                       // asleep
      {210, 210, kLoopName, 'R', 200, in},                                   // counted
      {220, 220, "other", 'R', 1, out},                                      // on another core
      {250, 250, "a (b) c", 'R', 1, in},                                     // counted
  };
  std::vector<std::string> made;  // to be removed, the deepest first
  const auto folderOf = [&](const std::string& path) {
    ::mkdir(path.c_str(), 0700);
    made.push_back(path);
  };
  for (const Task& t : tasks) {
    folderOf(proc + "/" + std::to_string(t.pid));
    folderOf(proc + "/" + std::to_string(t.pid) + "/task");
    folderOf(proc + "/" + std::to_string(t.pid) + "/task/" + std::to_string(t.tid));
    const std::string stat = proc + "/" + std::to_string(t.pid) + "/task/" + std::to_string(t.tid) + "/stat";
    std::FILE* f = std::fopen(stat.c_str(), "w");
    ASSERT_NE(f, nullptr) << stat;
    // Fields 5 to 38 zero, the last core field 39, then the rest.
    std::fprintf(f, "%d (%s) %c %d", t.tid, t.name, t.state, t.parent);
    for (int field = 5; field <= 38; ++field) std::fputs(" 0", f);
    std::fprintf(f, " %d 0 0 0 0 0 0 0 0 0 0 0 0 0\n", t.core);
    std::fclose(f);
    made.push_back(stat);
  }
  for (const std::string& path :
       {proc + "/230", proc + "/230/task", proc + "/230/task/230", proc + "/230/task/230/stat", proc + "/240"}) {
    folderOf(path);  // a stat that is a folder: its reading fails; a process without tasks
  }
  const std::string cache = proc + "/CMakeCache.txt";  // the shell form's build folder too
  std::fclose(std::fopen(cache.c_str(), "w"));
  made.push_back(cache);

  const int binary = testsupport::loadFactorNow(proc, 100);
  const int node = numberFrom("KOVALINK_CHECK_ROOT=100 node --input-type=module -e \"import { loadFactorNow } from '" +
                              kSupport + "/load_factor.mjs'; console.log(loadFactorNow('" + proc + "'));\"");
  const int shell = numberFrom("KOVALINK_CHECK_ROOT=100 bash -c 'set -euo pipefail; build=" + proc + "; source \"" +
                               kSupport + "/sanitizer_slowdown.bash\"; current_load_factor " + proc + "'");
  for (auto at = made.rbegin(); at != made.rend(); ++at) ::remove(at->c_str());
  ::rmdir(folder);
  std::printf(
      "a fixed tree of %zu tasks on one core, 4 of them runnable and not the check's own: load factors %d, "
      "%d, %d (the test binaries', the node scripts', the shell scripts')\n",
      tasks.size() + 1, binary, node, shell);
  EXPECT_EQ(binary, 4);
  EXPECT_EQ(node, 4);
  EXPECT_EQ(shell, 4);
}

// The shell form is sourced by scripts run with errexit and pipefail: a task
// that ends while the count reads the tasks' states must not end the script
// that asks (it once did so silently, through a cat that failed for the file
// of a task that had ended: a test failed in no time with no output; the
// count now reads each file itself and passes over one that is gone). A cat
// that reads every file and then fails stands first on the script's path, as
// that one did; the script must print its factor.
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
