// Stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are blocked in every thread and
// taken by one signal thread, in place of a console control handler.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/wake_handle.h"

namespace platform {

// Blocks the stop signals in the calling thread; call on the main thread before
// any other thread starts so every thread inherits the mask.
void blockStopSignals();

// Whether a stop signal waits, pending for the process or the calling thread
// (blocked, and taken by no one).
bool stopSignalPending();

class StopSignalThread {
 public:
  // onSignal runs on the signal thread with the signal number.
  explicit StopSignalThread(std::function<void(int)> onSignal);
  ~StopSignalThread();  // wakes and joins the thread
  StopSignalThread(const StopSignalThread&) = delete;
  StopSignalThread& operator=(const StopSignalThread&) = delete;

  // The process is to be replaced by a new start of itself: from now on no
  // stop signal is taken, one that comes stays pending (stopSignalPending)
  // for whatever runs next. True when none was taken before; false when one
  // was (onSignal has been or is being told): the process is to end instead.
  // A signal is taken under the same lock, so none is taken and lost between.
  bool closeForRestart();
  // Whether a stop signal came after closeForRestart and was left pending.
  bool leftOnePending();

 private:
  void run(const std::function<void(int)>& onSignal);

  int signalFd_ = -1;
  WakeHandle wake_;
  std::mutex mutex_;
  bool taken_ = false;
  bool closed_ = false;
  bool leftPending_ = false;
  std::thread thread_;
};

}  // namespace platform
