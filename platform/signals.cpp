#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace platform {

namespace {
// Sent to our own signal thread to end it; not one of the stop signals.
constexpr int kWakeSignal = SIGUSR2;

sigset_t stopSet(bool withWake) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  if (withWake) sigaddset(&set, kWakeSignal);
  return set;
}
}  // namespace

void blockStopSignals() {
  sigset_t set = stopSet(true);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalThread::StopSignalThread(std::function<void(int)> onSignal) {
  blockStopSignals();
  thread_ = std::thread([onSignal = std::move(onSignal)] {
    pthread_setname_np(pthread_self(), "Signals");
    sigset_t set = stopSet(true);
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == kWakeSignal) return;
      onSignal(sig);
    }
  });
}

StopSignalThread::~StopSignalThread() {
  if (thread_.joinable()) {
    pthread_kill(thread_.native_handle(), kWakeSignal);
    thread_.join();
  }
}

}  // namespace platform
