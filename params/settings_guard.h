// What keeps the settings consistent between threads: the settings mutex that
// saving, importing and the walks take, how long each of them waits for it,
// and the flags that keep a settings import and a web request apart.
#pragma once

#include <atomic>

#include "platform/mutex.h"

class SettingsGuard {
 public:
  static constexpr long long kDefaultWaitMs = 10000;

  platform::RecursiveTimedMutex& mutex() { return mutex_; }
  // How long a taker waits for the mutex (per attempt).
  long long waitMs() const { return waitMs_; }
  void setWaitMs(long long ms) { waitMs_ = ms; }

  // Raised while a settings import runs, and while a web request applies a
  // change; each side raises its own before it looks at the other's.
  bool importing() const { return importing_; }
  void setImporting(bool on) { importing_ = on; }
  bool webProcessing() const { return webProcessing_; }
  void setWebProcessing(bool on) { webProcessing_ = on; }

 private:
  platform::RecursiveTimedMutex mutex_;
  long long waitMs_ = kDefaultWaitMs;
  std::atomic<bool> importing_{false};
  std::atomic<bool> webProcessing_{false};
};
