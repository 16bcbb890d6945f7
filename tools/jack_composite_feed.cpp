// Plays the test composite (a left-only 1 kHz tone with pilot and subcarrier, as
// the real-PortAudio tests feed it) into the JACK server named by
// JACK_DEFAULT_SERVER from an output port "kovalink_feeder:out", for the given
// number of seconds (60 when none is given). Connections are the caller's
// (jack_connect).
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/sanitizer.h"
#include "tests/audio/jack_feeder.h"

#if KOVALINK_THREAD_SANITIZER
// The JACK library is not instrumented, and its own threads share memory
// among themselves (seen: its client open, an mmap on this thread against a
// strcmp on the library's own). The feeder only stands in for a sound card:
// what the library does inside it is not what any check looks at.
extern "C" const char* __tsan_default_suppressions() { return "race:libjack.so.0\n"; }
#endif

namespace {

// A year: more than any soak run asks for, and far inside the clock's range.
constexpr double kMaxSeconds = 366.0 * 24 * 3600;

// The feeding time an argument asks for; false for anything but a number of
// seconds from 0 to kMaxSeconds.
bool parseSeconds(const char* text, std::chrono::nanoseconds& out) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds)
    return false;
  out = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::nanoseconds duration = std::chrono::seconds(60);
  if (argc > 2 || (argc == 2 && !parseSeconds(argv[1], duration))) {
    std::fprintf(stderr, "usage: jack_composite_feed [seconds, 0 to %.0f]\n", kMaxSeconds);
    return 2;
  }
  jacktest::Jack jack;
  if (!jack.loaded() || !jack.startFeeder()) {
    std::fprintf(stderr, "jack_composite_feed: no JACK server\n");
    return 1;
  }
  // The end is a point on the steady clock: a long run is not cut short by
  // the range of a sleep call's argument, nor lengthened by interruptions.
  const auto end = std::chrono::steady_clock::now() + duration;
  std::printf("feeding at %u Hz for %.3f s\n", jack.serverRate(), std::chrono::duration<double>(duration).count());
  std::fflush(stdout);
  std::this_thread::sleep_until(end);
  std::printf("frames %lld xruns %d\n", static_cast<long long>(jack.frames()), jack.xruns());
  return 0;
}
