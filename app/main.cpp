// Entry point: the banner, the stop-signal thread, then the application's
// start-up, main loop and shut-down. There are no command-line options.
#include <portaudio.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "app/application.h"
#include "app/version.h"
#include "foundation/last_problem.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/thread.h"

int main() {
  // A shell starts background jobs with SIGINT and SIGQUIT ignored; every
  // stop signal is ours to take, so none stays ignored. Every thread started
  // from here on inherits the blocked stop signals; the signal thread alone
  // takes them.
  for (int stopSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(stopSignal, SIG_DFL);
  // A reader that goes away (build/kovalink | head) must not end the encoder:
  // a failing console write switches the console log off instead.
  std::signal(SIGPIPE, SIG_IGN);
  platform::loadTimeZone();
  platform::blockStopSignals();
  platform::enableFlushToZero();
  LastProblem::clear();

  std::printf("This is Kovalink %s/build %s.\n", app::kVersionText, app::kBuildId);
  std::printf("%s\n\n", Pa_GetVersionText());
  std::fflush(stdout);

  Application application;
  // Declared after the application, so it is joined before the application goes.
  platform::StopSignalThread signals([&application](int) { application.interruptStop(); });
  try {
    return application.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kovalink could not start: %s\n", e.what());
    application.interruptStop();
    return 1;
  }
}
