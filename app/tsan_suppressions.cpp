// Linked into the program, into the test programs that run the real sound
// library and into the tools that feed a JACK server, beside their entry point (not into a library, which would hand it
// to every program that links it).
//
// A stop that leaves a library call behind, and a sound library that ended
// itself, end or restart the process without shutting the library down, on
// purpose: the threads the libraries made (a JACK client's, which end when
// their server dies) are then never joined. The thread sanitizer would call
// them leaked at exit and end the process with its own status; these are the
// only threads it is told to let go.
//
// The JACK library is not instrumented, and its own threads share memory
// among themselves (seen: a client's open, the library's mmap on the calling
// thread against a strcmp on its own thread). The sanitizer sees that only
// through the C library calls the JACK library makes, and those are let go:
// our code on the library's threads is instrumented and checked as ever.
#include "platform/sanitizer.h"

#if KOVALINK_THREAD_SANITIZER
extern "C" const char* __tsan_default_suppressions() {
  return "thread:libjack.so\n"
         "thread:libportaudio.so\n"
         "called_from_lib:libjack.so.0\n";
}
#endif
