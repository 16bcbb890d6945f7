// Entry point. Start-up grows with the application core; for now: the banner,
// logging into the log folder and a clean stop on a stop signal.
#include <portaudio.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/instance_config.h"
#include "foundation/log_sinks.h"
#include "platform/event.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace {

constexpr const char* kVersionText = "4.1.2";
constexpr const char* kProgramName = "Kovalink_Encoder";

// The log folder lies in the home folder, named after the program; without a
// home folder it lies in the current directory.
std::string logFolderPath() {
  const char* home = std::getenv("HOME");
  std::string folder = home && *home ? std::string(home) + "/" : std::string();
  return folder + kProgramName + ".log";
}

}  // namespace

int main() {
  // A shell starts background jobs with SIGINT and SIGQUIT ignored; every
  // stop signal is ours to take, so none stays ignored. Every thread started
  // from here on inherits the blocked stop signals; the signal thread alone
  // takes them.
  for (int stopSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(stopSignal, SIG_DFL);
  platform::blockStopSignals();
  platform::enableFlushToZero();

  std::printf("This is Kovalink %s/build %s.\n", kVersionText, KOVALINK_BUILD_ID);
  std::printf("%s\n\n", Pa_GetVersionText());
  std::fflush(stdout);

  auto config = std::make_shared<KovalinkInstanceConfig>();
  AsyncLog::setupLogging(*config, logFolderPath());
  AsyncLog::Logger& logger = config->logger();
  logger.log(AsyncLog::kLevelInfo, "Starting Kovalink {} / build {}", kVersionText, KOVALINK_BUILD_ID);

  platform::Event stopEvent(true);
  {
    platform::StopSignalThread signals([&](int) {
      logger.log(AsyncLog::kLevelInfo, "Received interrupt signal, shutting down");
      stopEvent.set();
    });
    stopEvent.wait();
  }

  logger.log(AsyncLog::kLevelInfo, "Kovalink stopping.");
  logger.stop();
  config.reset();
  return 0;
}
