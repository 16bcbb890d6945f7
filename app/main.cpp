// Entry point: the command line, the banner, the stop-signal thread, then the
// application's start-up, main loop and shut-down. The only options are
// --version and --help; they answer and end before anything starts.
#include <portaudio.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "app/application.h"
#include "app/version.h"
#include "foundation/last_problem.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace {

constexpr int kUsageExitCode = 2;

void printVersionLine(std::FILE* out) {
  std::fprintf(out, "This is Kovalink %s/build %s.\n", app::kVersionText, app::kBuildId);
}

// The options, answered before anything starts (no thread, no log, no port).
// Returns the exit code when the process ends here, -1 to run the encoder.
int answerCommandLine(int argc, char** argv) {
  if (argc < 2) return -1;
  const char* option = argv[1];
  if (argc == 2 && std::strcmp(option, "--version") == 0) {
    printVersionLine(stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(option, "--help") == 0) {
    std::printf(
        "Usage: kovalink [--version | --help]\n"
        "Runs the Kovalink encoder in the foreground; it is configured through its web interface\n"
        "(http://127.0.0.1:8080/ by default) and $HOME/Kovalink_Encoder.ini, and logs to\n"
        "$HOME/Kovalink_Encoder.log/. SIGINT or SIGTERM stops it.\n"
        "  --version  print the version line and exit\n"
        "  --help     print this text and exit\n");
    return 0;
  }
  const char* unknown = std::strcmp(option, "--version") == 0 || std::strcmp(option, "--help") == 0 ? argv[2] : option;
  std::fprintf(stderr, "kovalink: unknown argument '%s' (try --help)\n", unknown);
  return kUsageExitCode;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = answerCommandLine(argc, argv); code >= 0) {
    std::fflush(stdout);
    return std::ferror(stdout) ? 1 : code;
  }
  // A shell starts background jobs with SIGINT and SIGQUIT ignored; every
  // stop signal is ours to take, so none stays ignored. Every thread started
  // from here on inherits the blocked stop signals; the signal thread alone
  // takes them.
  for (int stopSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(stopSignal, SIG_DFL);
  // A reader that goes away (build/kovalink | head) must not end the encoder:
  // a failing console write switches the console log off instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: the note a restart left in the environment.
  ApplicationOptions options;
  options.restartedAfter = platform::takeRestartNote(&options.restartNoteIgnored);
  if (options.restartedAfter && platform::stopSignalPending()) {
    // A stop signal came during the restart (the mask and the pending
    // signal pass through the exec): the process ends as asked.
    Application::stopInsteadOfRestart(options.restartedAfter->carried);
  }
  platform::loadTimeZone();
  platform::blockStopSignals();
  platform::enableFlushToZero();
  LastProblem::clear();

  printVersionLine(stdout);
  std::printf("%s\n\n", Pa_GetVersionText());
  std::fflush(stdout);

  Application application(std::move(options));
  try {
    application.takeStopSignals();
    return application.finish(application.run());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kovalink could not start: %s\n", e.what());
    application.interruptStop();
    return 1;
  }
}
