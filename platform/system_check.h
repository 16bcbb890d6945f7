// The start-up check of the system. The processor's instruction-set choice is
// the one answer of platform/processor_level.h; this check fixes it before any
// thread that reads it exists.
#pragma once

namespace platform {

// Determines the process's processor answer (CPUID read once, the
// KOVALINK_CODE_LEVEL cap applied). There is no operating-system query to fail
// on this platform, so nothing is printed.
void reportSystem();

}  // namespace platform
