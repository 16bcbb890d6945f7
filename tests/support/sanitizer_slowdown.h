// How much slower the code of this build runs than a plain build, the same
// factors as sanitizer_slowdown.bash gives the script tests: a test that waits
// for a running program multiplies its time bounds by kSlowdown.
#pragma once

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 8;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif

}  // namespace testsupport
