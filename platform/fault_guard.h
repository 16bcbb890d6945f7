// Runs a body so that a failure escaping it (a C++ exception, or a processor
// fault: invalid memory access, illegal instruction, arithmetic trap) comes
// back to the caller as a description instead of ending the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

enum class FaultKind { None, Exception, MemoryAccess, IllegalInstruction, Arithmetic };

struct Fault {
  FaultKind kind = FaultKind::None;
  std::uint64_t address = 0;        // the faulting instruction; 0 when unknown
  std::uint64_t access = 0;         // memory access: 0 read, 1 write, 8 execute
  std::uint64_t accessAddress = 0;  // memory access: the address whose access failed
};

// True when processor faults are caught (not under a sanitizer, which owns them).
bool faultGuardAvailable();

// True when body returned. Otherwise fault says what escaped it. A processor
// fault leaves body by a jump: objects of body's frames are not destroyed and
// locks they held stay held, so the caller releases what body held.
bool runFaultGuarded(const std::function<void()>& body, Fault& fault);

// Leaves the innermost guarded body that runs on the calling thread (and any
// abort-guarded call inside it) as a caught processor fault does, by a jump,
// with fault as what escaped it; also where
// processor faults are not caught (under a sanitizer), so tests can drive the
// path after a fault everywhere. Returns only when no guarded body runs.
void leaveGuardedBody(const Fault& fault);

// The file of the loaded module that holds address, or of the program itself
// when none does; "-" when neither is known. Cut to capacity - 1 characters.
void moduleFileOf(std::uint64_t address, char* out, std::size_t capacity);

}  // namespace platform
