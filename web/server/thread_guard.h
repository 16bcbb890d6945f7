// The guard around the web server's thread bodies and the report it writes:
// a failure that escapes a body is reported with the thread's name into the
// process's last-problem record and onto the standard error stream, the
// problem state is marked fatal, and the caller decides whether the thread
// ends or serves again. The encoder process keeps running.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace web {

// The exception codes the report prints; each failure the guard catches is
// given the code of its kind. The two library-loading codes choose their own
// report texts.
inline constexpr std::uint32_t kCodeAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kCodeModuleNotFound = 0xC06D007E;
inline constexpr std::uint32_t kCodeEntryNotFound = 0xC06D007F;
inline constexpr std::uint32_t kCodeIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kCodeArithmetic = 0xC0000094;
inline constexpr std::uint32_t kCodeCppException = 0xE06D7363;  // an uncaught C++ exception

struct ExceptionInfo {
  std::uint32_t code = 0;
  std::uint64_t address = 0;     // where it happened; 0 when unknown
  std::uint64_t parameter0 = 0;  // access violation: 0 read, 1 write, 8 execute
  std::uint64_t parameter1 = 0;  // access violation: the address whose access failed
};

// Writes the report into the last-problem text (at most 1,022 characters) and,
// with a line feed, to the standard error stream. Returns 1.
int reportThreadException(const char* threadName, const ExceptionInfo& info);

// Runs body under the guard. True when body returned; false when a failure
// was caught: then it has been reported, the problem state marked fatal and
// onCaught called with the report. A processor fault leaves body by a jump:
// objects of body's frames are not destroyed, so callers release what body held.
bool runGuarded(const char* threadName, const std::function<void()>& body,
                const std::function<void(const std::string& report)>& onCaught = {});

}  // namespace web
