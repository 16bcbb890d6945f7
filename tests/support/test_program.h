// Runs this test program again in a child process, for a test that must see
// a process of its own from its start to its end (a restart in place, which
// replaces the program, and whatever follows it).
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// Starts the test program (/proc/self/exe) with argv[0] firstArgument (empty:
// the program file's name), "--gtest_filter=" and test, and this process's
// environment plus setting ("NAME=value"); does not wait for it. Returns its
// process ID, or -1 when it could not be started.
inline pid_t startTestProgramAgain(const std::string& test, const std::string& setting,
                                   const std::string& firstArgument = "") {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  std::string argument0 = firstArgument.empty() ? std::string(self) : firstArgument;
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {argument0.data(), filter.data(), nullptr};
  std::vector<char*> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  std::string added = setting;
  environment.push_back(added.data());
  environment.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, self, nullptr, nullptr, argv, environment.data()) != 0) return -1;
  return child;
}

// The same, waiting for it: its wait status, or -1 when it could not be started.
inline int runTestProgramAgain(const std::string& test, const std::string& setting,
                               const std::string& firstArgument = "") {
  const pid_t child = startTestProgramAgain(test, setting, firstArgument);
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return status;
}

}  // namespace testsupport
