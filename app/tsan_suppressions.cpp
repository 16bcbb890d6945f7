// Linked into the program and into the test programs that run the real sound
// library, beside their entry point (not into a library, which would hand it
// to every program that links it).
//
// A stop that leaves a library call behind, and a sound library that ended
// itself, end or restart the process without shutting the library down, on
// purpose: the threads the libraries made (a JACK client's, which end when
// their server dies) are then never joined. The thread sanitizer would call
// them leaked at exit and end the process with its own status; these are the
// only threads it is told to let go.
#include "platform/sanitizer.h"

#if KOVALINK_THREAD_SANITIZER
extern "C" const char* __tsan_default_suppressions() {
  return "thread:libjack.so\n"
         "thread:libportaudio.so\n";
}
#endif
