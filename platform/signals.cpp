#include "platform/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace {
// Blocked with the stop signals, as ever: a stray one ends nothing.
constexpr int kFormerWakeSignal = SIGUSR2;

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}
}  // namespace

void blockStopSignals() {
  sigset_t set = stopSet();
  sigaddset(&set, kFormerWakeSignal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool stopSignalPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  const sigset_t stops = stopSet();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&stops, sig) == 1 && sigismember(&pending, sig) == 1) return true;
  }
  return false;
}

StopSignalThread::StopSignalThread(std::function<void(int)> onSignal) {
  blockStopSignals();
  // The thread waits until a signal is pending without taking it, so that it
  // takes one only under its lock: a restart decided meanwhile leaves it there.
  const sigset_t set = stopSet();
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd_ < 0 || !wake_.open()) {
    const int error = errno;
    if (signalFd_ >= 0) ::close(signalFd_);
    throw std::system_error(error, std::generic_category(), "the stop signals cannot be watched");
  }
  thread_ = std::thread([this, onSignal = std::move(onSignal)] {
    pthread_setname_np(pthread_self(), "Signals");
    run(onSignal);
  });
}

StopSignalThread::~StopSignalThread() {
  if (thread_.joinable()) {
    wake_.wake();
    thread_.join();
  }
  ::close(signalFd_);
}

void StopSignalThread::run(const std::function<void(int)>& onSignal) {
  for (;;) {
    pollfd watched[2] = {{signalFd_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) continue;  // EINTR
    if (watched[1].revents != 0) return;
    if (watched[0].revents == 0) continue;
    signalfd_siginfo info{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) {
        // Not taken: it stays pending for the new start of the program.
        leftPending_ = true;
        return;
      }
      if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      taken_ = true;
    }
    onSignal(static_cast<int>(info.ssi_signo));
  }
}

bool StopSignalThread::closeForRestart() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  return !taken_;
}

bool StopSignalThread::leftOnePending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return leftPending_;
}

}  // namespace platform
