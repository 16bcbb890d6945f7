// Entry point. Start-up grows with the application core; for now: banner,
// logging into the log folder and a clean stop on a signal.
#include <portaudio.h>

#include <atomic>
#include <cstdio>

#include "platform/event.h"
#include "platform/signals.h"
#include "platform/thread.h"

int main() {
  platform::enableFlushToZero();
  platform::Event stopEvent(true);
  platform::StopSignalThread signals([&](int) {
    std::printf("Received interrupt signal, shutting down\n");
    std::fflush(stdout);
    stopEvent.set();
  });
  std::printf("This is Kovalink 4.1.2/build %s.\n%s\n", KOVALINK_BUILD_ID, Pa_GetVersionText());
  std::fflush(stdout);
  stopEvent.wait();
  return 0;
}
