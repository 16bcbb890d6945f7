// The guard around the web server's thread bodies and the report it writes:
// a failure that escapes a body (a C++ exception, or a processor fault such
// as an invalid memory access) is reported with the thread's name, the
// process's problem state is marked fatal, and the caller decides whether the
// thread ends or serves again. The encoder process keeps running.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/version.h"

namespace web {

// Exception codes that choose the report's form. Processor faults map onto
// the codes of the platform the reports were first written for.
inline constexpr std::uint32_t kCodeAccessViolation = 0xC0000005;   // SIGSEGV, SIGBUS
inline constexpr std::uint32_t kCodeModuleNotFound = 0xC06D007E;
inline constexpr std::uint32_t kCodeEntryNotFound = 0xC06D007F;
inline constexpr std::uint32_t kCodeIllegalInstruction = 0xC000001D;  // SIGILL
inline constexpr std::uint32_t kCodeArithmetic = 0xC0000094;          // SIGFPE
inline constexpr std::uint32_t kCodeCppException = 0xE06D7363;       // an uncaught C++ exception

inline constexpr const char* kProgramVersion = kovalink::kVersionText;
inline constexpr int kLastProblemBytes = 1024;
inline constexpr int kProblemLevelFatal = 3;
inline constexpr int kProblemLevelCounted = 2;  // the one level the problem count counts

struct ExceptionInfo {
  std::uint32_t code = 0;
  std::uint64_t address = 0;     // where it happened; 0 when unknown
  std::uint64_t parameter0 = 0;  // access violation: 0 read, 1 write, 8 execute
  std::uint64_t parameter1 = 0;  // access violation: the address whose access failed
};

// Writes the report into the last-problem text (at most 1,022 characters) and,
// with a line feed, to the standard error stream. Returns 1.
int reportThreadException(const char* threadName, const ExceptionInfo& info);

// The process-wide last-problem record. problemCount() counts the writes of
// level 2 since the process started; a fatal report does not count.
void setLastProblem(int level, const char* text);
std::string lastProblemText();
int lastProblemLevel();
bool fatalProblem();
std::uint32_t problemCount();
void setFatalProblem();

// True when processor faults are caught (not under a sanitizer, which owns them).
bool faultGuardAvailable();

// Runs body under the guard. True when body returned; false when a failure
// was caught: then it has been reported, the problem state marked fatal and
// onCaught called with the report. A fault leaves body by a jump: objects of
// body's frames are not destroyed, so callers clean up what body held.
bool runGuarded(const char* threadName, const std::function<void()>& body,
                const std::function<void(const std::string& report)>& onCaught = {});

}  // namespace web
