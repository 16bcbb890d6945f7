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
// exception out: the library's frames are C.
#pragma once
#include <type_traits>

namespace platform {

// Runs body(context) with the calling thread's cancellation deferred and
// disabled, then restores the type and state it had; a cancellation that came
// meanwhile may act right there.
void runHoldingCancellation(void (*body)(void*), void* context);

template <class Body>
void holdingCancellation(Body&& body) {
  using Callable = std::remove_reference_t<Body>;
  runHoldingCancellation([](void* context) { (*static_cast<Callable*>(context))(); }, &body);
}

}  // namespace platform
