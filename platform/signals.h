// Stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are blocked in every thread and
// taken by one signal thread with sigwait, in place of a console control handler.
#pragma once
#include <functional>
#include <thread>

namespace platform {

// Blocks the stop signals in the calling thread; call on the main thread before
// any other thread starts so every thread inherits the mask.
void blockStopSignals();

class StopSignalThread {
 public:
  // onSignal runs on the signal thread with the signal number.
  explicit StopSignalThread(std::function<void(int)> onSignal);
  ~StopSignalThread();  // wakes and joins the thread
  StopSignalThread(const StopSignalThread&) = delete;
  StopSignalThread& operator=(const StopSignalThread&) = delete;

 private:
  std::thread thread_;
};

}  // namespace platform
