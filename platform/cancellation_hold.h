// Code of ours that a library runs on a thread of its own (a stream callback,
// a message hook) runs with that thread's cancellation held off. The JACK
// library ends its client threads with pthread_cancel, asynchronously: the
// cancellation can land at any instruction, inside malloc or a lock of ours,
// and its unwinding must not meet a `catch (...)` of ours (the C library then
// aborts the process: "FATAL: exception not rethrown") nor a noexcept frame or
// any other place that C++ cannot unwind from (std::terminate). Held off, a
// cancellation that comes meanwhile waits, and takes effect when the body has
// returned, on the way back into the library.
//
// Every such entry point is nothing but a call of holdingCancellation:
//   int callback(..., void* user) {
//     int result = paAbort;
//     platform::holdingCancellation([&] { result = ...; });
//     return result;
//   }
// Its frame then needs no unwinding of its own (nothing with a destructor, no
// try), so a cancellation that lands in it before the hold, or as the hold
// ends, passes through into the library's frames. The body must not let an
// exception out: the library's frames are C. Such an entry point, the hold
// and the library's stand-ins in tests are marked KOVALINK_LIBRARY_THREAD_ENTRY.
#pragma once
#include <type_traits>

#include "platform/sanitizer.h"

// The thread sanitizer gives every function it instruments an exception
// cleanup of its own (its record of the call stack), and C++ cannot unwind
// such a frame from an instruction that is not a call: a cancellation landing
// in one before the hold ends in std::terminate. The entry points and the hold
// are left as the plain build has them, frames with nothing to unwind; the
// body runs under the hold and is checked as ever.
#if KOVALINK_THREAD_SANITIZER
#define KOVALINK_LIBRARY_THREAD_ENTRY __attribute__((no_sanitize("thread")))
#else
#define KOVALINK_LIBRARY_THREAD_ENTRY
#endif

namespace platform {

// Runs body(context) with the calling thread's cancellation deferred and
// disabled, then restores the type and state it had; a cancellation that came
// meanwhile may act right there.
KOVALINK_LIBRARY_THREAD_ENTRY void runHoldingCancellation(void (*body)(void*), void* context);

template <class Body>
KOVALINK_LIBRARY_THREAD_ENTRY void holdingCancellation(Body&& body) {
  using Callable = std::remove_reference_t<Body>;
  runHoldingCancellation([](void* context) { (*static_cast<Callable*>(context))(); }, &body);
}

}  // namespace platform
