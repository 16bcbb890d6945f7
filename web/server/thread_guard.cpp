#include "web/server/thread_guard.h"

#include <cstdio>

#include "foundation/last_problem.h"
#include "foundation/version.h"
#include "platform/fault_guard.h"

namespace web {

namespace {

constexpr std::size_t kModuleChars = 260;

ExceptionInfo exceptionOf(const platform::Fault& fault) {
  ExceptionInfo info;
  info.address = fault.address;
  switch (fault.kind) {
    case platform::FaultKind::MemoryAccess:
      info.code = kCodeAccessViolation;
      info.parameter0 = fault.access;
      info.parameter1 = fault.accessAddress;
      break;
    case platform::FaultKind::IllegalInstruction:
      info.code = kCodeIllegalInstruction;
      break;
    case platform::FaultKind::Arithmetic:
      info.code = kCodeArithmetic;
      break;
    case platform::FaultKind::Exception:
    case platform::FaultKind::None:
      info.code = kCodeCppException;
      break;
  }
  return info;
}

}  // namespace

int reportThreadException(const char* threadName, const ExceptionInfo& info) {
  const char* const version = kovalink::kVersionText;
  char module[kModuleChars];
  platform::moduleFileOf(info.address, module, sizeof module);
  // A fixed place in our own code relates run-time addresses to the build.
  const unsigned long long offset = reinterpret_cast<std::uintptr_t>(&reportThreadException);
  const unsigned long long address = info.address;
  char text[LastProblem::kTextBytes];
  const std::size_t size = LastProblem::kTextBytes - 1;
  switch (info.code) {
    case kCodeAccessViolation:
      std::snprintf(text, size,
                    "%s\n(Exception 0x%x at address 0x%llx of %s, read/write=%lld, r/w location=0x%llx)\n"
                    "Offset-info: 0x%llx, version %s.\n",
                    threadName, info.code, address, module, static_cast<long long>(info.parameter0),
                    static_cast<unsigned long long>(info.parameter1), offset, version);
      break;
    case kCodeModuleNotFound:
      std::snprintf(text, size,
                    "%s:\nRequired DLL file not found. Some functions will not work properly.\n"
                    "Address 0x%llx of %s).\nOffset-info: 0x%llx, version %s.\n",
                    threadName, address, module, offset, version);
      break;
    case kCodeEntryNotFound:
      std::snprintf(text, size,
                    "%s:\nDLL version mismatch (an unexpected DLL version was found).\n"
                    "Address 0x%llx of %s).\nOffset-info: 0x%llx, version %s.\n",
                    threadName, address, module, offset, version);
      break;
    default:
      std::snprintf(text, size, "%s\n(Exception 0x%x at address 0x%llx of %s)\nOffset-info: 0x%llx, version %s.\n",
                    threadName, info.code, address, module, offset, version);
      break;
  }
  LastProblem::storeReport(text);
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  return 1;
}

bool runGuarded(const char* threadName, const std::function<void()>& body,
                const std::function<void(const std::string&)>& onCaught) {
  platform::Fault fault;
  if (platform::runFaultGuarded(body, fault)) return true;
  reportThreadException(threadName, exceptionOf(fault));
  LastProblem::markFatal();
  if (onCaught) onCaught(LastProblem::text());
  return false;
}

}  // namespace web
