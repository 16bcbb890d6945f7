#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

// The process's name as tools that find it by name see it (its main thread's).
std::string processName() {
  std::ifstream file("/proc/self/comm", std::ios::binary);
  std::string name((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The name goes into the note as hexadecimal digits ("-" when empty): it may
// hold blanks, which separate the note's fields.
constexpr char kHexDigits[] = "0123456789abcdef";
std::string hexOf(const std::string& text) {
  if (text.empty()) return "-";
  std::string hex;
  for (const unsigned char c : text) {
    hex.push_back(kHexDigits[c >> 4]);
    hex.push_back(kHexDigits[c & 0xF]);
  }
  return hex;
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
bool textOfHex(const std::string& hex, std::string& text) {
  text.clear();
  if (hex == "-") return true;
  if (hex.empty() || hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    text.push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

// The note's fields: "<pid> <steady nanoseconds> <restarts in a row> <name> <reason>".
struct NoteFields {
  long long pid = 0;
  RestartNote note;
  std::string name;
};
bool parseNote(const char* text, NoteFields& fields) {
  const auto number = [&text](long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != ' ') return false;
    text = end + 1;
    return true;
  };
  long long nanos = 0;
  long long inARow = 0;
  if (!number(fields.pid) || !number(nanos) || !number(inARow)) return false;
  if (fields.pid <= 0 || nanos <= 0 || inARow < 1 || inARow > kMaxRestartsInARow) return false;
  const char* blank = std::strchr(text, ' ');
  if (!textOfHex(std::string(text, blank ? blank : text + std::strlen(text)), fields.name)) return false;
  fields.note.steadyNanos = nanos;
  fields.note.inARow = static_cast<int>(inARow);
  fields.note.reason = blank ? blank + 1 : "";
  return true;
}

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

std::string restartProcess(const std::string& reason, const CarriedTexts& carried, int inARow) {
  std::vector<std::string> arguments = commandLine();
  if (arguments.empty()) return "its command line could not be read";
  // The environment is copied, not changed: other threads may read it meanwhile.
  const std::string note = std::string(kRestartVariable) + "=" + std::to_string(getpid()) + " " +
                           std::to_string(steadyNanos()) + " " +
                           std::to_string(std::clamp(inARow, 1, kMaxRestartsInARow)) + " " +
                           hexOf(processName()) + " " + reason;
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

std::optional<RestartNote> takeRestartNote(std::string* ignored) {
  // The carried texts first, each taken out of the environment.
  CarriedTexts carried;
  std::string carriedNames;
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
  for (const auto& entry : carried) carriedNames += (carriedNames.empty() ? "" : ", ") + carriedVariable(entry.first);
  const char* text = std::getenv(kRestartVariable);
  if (!text) {
    if (ignored) *ignored = carried.empty() ? "" : carriedNames + " (no restart's note came with it)";
    return std::nullopt;
  }
  NoteFields fields;
  std::string why;
  if (!parseNote(text, fields)) {
    why = std::string(kRestartVariable) + " (it is no restart's note)";
  } else if (fields.pid != getpid()) {
    // A restart keeps the process ID: a note naming another process was
    // handed on by someone else (set by hand, or copied from a process's
    // environment).
    why = std::string(kRestartVariable) + " (it names process " + std::to_string(fields.pid) + ", not this one, " +
          std::to_string(getpid()) + ")";
  }
  unsetenv(kRestartVariable);
  if (!why.empty()) {
    if (ignored) *ignored = carriedNames.empty() ? why : why + " and " + carriedNames;
    return std::nullopt;
  }
  if (ignored) ignored->clear();
  // The exec of /proc/self/exe named the process "exe".
  if (!fields.name.empty()) prctl(PR_SET_NAME, fields.name.c_str(), 0, 0, 0);
  fields.note.carried = std::move(carried);
  return fields.note;
}

}  // namespace platform
