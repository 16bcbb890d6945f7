#include "platform/cancellation_hold.h"

#include <pthread.h>

namespace platform {

// Both the type and the state: pthread_cancel of a thread whose cancellation
// is asynchronous sends it a signal, and the C library's handler of that
// signal acts on the type alone (glibc 2.36), so a cancellation sent just
// before the hold would act inside it if only the state were disabled. Made
// deferred first, such a signal only marks the thread, and the cancellation
// acts as the type comes back. No object with a destructor and no try here:
// a cancellation that acts at any of these calls unwinds through this frame
// as through the library's.
KOVALINK_LIBRARY_THREAD_ENTRY void runHoldingCancellation(void (*body)(void*), void* context) {
  int previousType = PTHREAD_CANCEL_DEFERRED;
  int previousState = PTHREAD_CANCEL_ENABLE;
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &previousType);
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previousState);
  body(context);
  pthread_setcancelstate(previousState, nullptr);
  pthread_setcanceltype(previousType, nullptr);
}

}  // namespace platform
