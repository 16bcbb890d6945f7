// Runs a call into a library that may end the process from inside itself
// (a failed assertion: abort) so that such an end comes back to the caller
// instead. Only an abort of the calling thread inside the body is taken; an
// abort anywhere else, and SIGABRT sent from outside, keep their usual effect
// (the process ends with SIGABRT).
#pragma once
#include <functional>

namespace platform {

// True when body returned; false when it called abort (or raised SIGABRT on
// its own thread). Then body was left by a jump: objects of its frames are not
// destroyed and locks it held stay held; what the library was doing is in an
// unknown state, so the caller must not call into it again. It nests with the
// fault guard (platform/fault_guard.h): each guard's jump leaves the frames of
// both kinds inside it.
bool runAbortGuarded(const std::function<void()>& body);

}  // namespace platform
