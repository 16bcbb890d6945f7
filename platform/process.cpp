#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/clock.h"
#include "platform/sanitizer.h"

extern char** environ;

namespace platform {

namespace {

// Marks every descriptor above standard error close-on-exec; a kernel without
// close_range's flag has each open one marked by name.
void closeOnExecAboveStandardError() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(folder);
}

// The arguments the process was started with, as the kernel keeps them.
std::vector<std::string> commandLine() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return arguments;
}

// The note's entry or a carried text's ("KOVALINK_RESTARTED=..." or
// "KOVALINK_RESTARTED_<NAME>=...").
bool isRestartEntry(const char* entry) {
  const std::size_t n = std::strlen(kRestartVariable);
  return std::strncmp(entry, kRestartVariable, n) == 0 && (entry[n] == '=' || entry[n] == '_');
}

std::string carriedVariable(const std::string& name) { return std::string(kRestartVariable) + "_" + name; }

}  // namespace

void endProcessNow(int status) {
#if KOVALINK_THREAD_SANITIZER
  // The sanitizer's own _exit reports every thread that finished unjoined as
  // leaked and ends with its status instead: the stop that gives up on its
  // threads would look like a failure. The system call ends the process alike.
  syscall(SYS_exit_group, status);
#endif
  _exit(status);
}

std::string restartProcess(const std::string& reason, const CarriedTexts& carried) {
  std::vector<std::string> arguments = commandLine();
  if (arguments.empty()) return "its command line could not be read";
  // The environment is copied, not changed: other threads may read it meanwhile.
  const std::string note = std::string(kRestartVariable) + "=" + std::to_string(steadyNanos()) + " " + reason;
  std::vector<char*> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!isRestartEntry(*entry)) environment.push_back(*entry);
  }
  environment.push_back(const_cast<char*>(note.c_str()));
  std::vector<std::string> texts;
  texts.reserve(carried.size());
  for (const auto& [name, text] : carried) texts.push_back(carriedVariable(name) + "=" + text);
  for (std::string& entry : texts) environment.push_back(entry.data());
  environment.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  closeOnExecAboveStandardError();
  execve("/proc/self/exe", argv.data(), environment.data());
  return std::strerror(errno);
}

std::optional<RestartNote> takeRestartNote() {
  // The carried texts first, each taken out of the environment.
  CarriedTexts carried;
  const std::size_t prefix = std::strlen(kRestartVariable) + 1;
  for (bool found = true; found;) {
    found = false;
    for (char** entry = environ; entry && *entry; ++entry) {
      const char* equals = std::strchr(*entry, '=');
      if (!equals || !isRestartEntry(*entry) || (*entry)[prefix - 1] != '_') continue;
      const std::string name(static_cast<const char*>(*entry) + prefix, equals);
      carried[name] = equals + 1;
      unsetenv(carriedVariable(name).c_str());
      found = true;  // the environment changed under the loop: look again
      break;
    }
  }
  const char* text = std::getenv(kRestartVariable);
  if (!text) return std::nullopt;
  RestartNote note;
  note.carried = std::move(carried);
  char* end = nullptr;
  errno = 0;
  const long long nanos = std::strtoll(text, &end, 10);
  const bool valid = errno == 0 && end != text && (*end == ' ' || *end == '\0');
  if (valid) {
    note.steadyNanos = nanos;
    note.reason = *end == ' ' ? end + 1 : "";
  }
  unsetenv(kRestartVariable);
  if (!valid) return std::nullopt;
  return note;
}

}  // namespace platform
