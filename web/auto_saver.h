// The automatic save of settings changed through the web: its own thread
// writes the settings file 30 s after the last change, and at the latest
// 5 minutes after the first unsaved one; with nothing unsaved it sleeps
// until a change (on a doorbell: a change counted and rung). The request
// workers only mark a change; the save never takes the request mutex.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/board_keys.h"
#include "foundation/doorbell.h"
#include "web/server/web_host.h"

namespace web {

class AutoSaver {
 public:
  static constexpr int kInstanceCount = 1;  // only instance 0 exists
  static constexpr const char* kThreadName = "HTTP AutoSave";
  static constexpr int kBoardKey = board_key::kWebAutoSave;

  struct Timing {
    long long delayMs = 30000;    // after the last change...
    long long latestMs = 300000;  // ...and at the latest after the first unsaved one
  };

  AutoSaver() = default;
  AutoSaver(const AutoSaver&) = delete;
  AutoSaver& operator=(const AutoSaver&) = delete;
  ~AutoSaver() { stop(); }

  // Clears the flag of instance 0 and starts the thread.
  void start(WebHost* host, WebContext* context, Timing timing);
  // Ends the wait without waiting for the thread.
  void beginStop();
  // Ends the wait and joins the thread; a save under way is completed first.
  void stop();

  void markChanged(int instance);
  bool unsaved(int instance) const;
  // The doorbell the thread sleeps on (for tests that ring in its gap).
  Doorbell& bell() { return bell_; }

 private:
  void threadProc();
  void loop();
  void setChanged(int instance);

  WebHost* host_ = nullptr;
  WebContext* context_ = nullptr;
  Timing timing_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> changed_[kInstanceCount] = {};
  std::mutex timesMutex_;
  std::int64_t firstUnsavedNanos_ = 0;
  std::int64_t lastChangeNanos_ = 0;
  std::atomic<std::uint64_t> changes_{0};  // counted at each change, under timesMutex_
  Doorbell bell_;  // rung by a change and the stop
  std::thread thread_;
};

}  // namespace web
