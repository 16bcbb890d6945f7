// Plays the test composite (a left-only 1 kHz tone with pilot and subcarrier, as
// the real-PortAudio tests feed it) into the JACK server named by
// JACK_DEFAULT_SERVER from an output port "kovalink_feeder:out", for the given
// number of seconds. Connections are the caller's (jack_connect).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/audio/jack_feeder.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  jacktest::Jack jack;
  if (!jack.loaded() || !jack.startFeeder()) {
    std::fprintf(stderr, "jack_composite_feed: no JACK server\n");
    return 1;
  }
  std::printf("feeding at %u Hz\n", jack.serverRate());
  std::fflush(stdout);
  usleep(static_cast<useconds_t>(seconds * 1e6));
  std::printf("frames %lld xruns %d\n", static_cast<long long>(jack.frames()), jack.xruns());
  return 0;
}
