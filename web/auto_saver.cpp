#include "web/auto_saver.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/thread.h"
#include "web/server/http_server_report.h"
#include "web/server/thread_guard.h"

namespace web {

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
}  // namespace

void AutoSaver::start(WebHost* host, WebContext* context, Timing timing) {
  host_ = host;
  context_ = context;
  timing_ = timing;
  stopping_.store(false);
  changed_[0].store(false);
  thread_ = platform::startThread(kThreadName, platform::kPriorityLowest, 0, [this] { threadProc(); });
}

void AutoSaver::beginStop() {
  stopping_.store(true);
  bell_.ring();
}

void AutoSaver::stop() {
  beginStop();
  if (thread_.joinable()) thread_.join();
}

void AutoSaver::setChanged(int instance) {
  std::lock_guard<std::mutex> lock(timesMutex_);
  std::int64_t now = platform::steadyNanos();
  if (!changed_[instance].load()) firstUnsavedNanos_ = now;
  lastChangeNanos_ = now;
  changed_[instance].store(true);
  changes_.fetch_add(1);
}

void AutoSaver::markChanged(int instance) {
  if (instance < 0 || instance >= kInstanceCount) return;
  setChanged(instance);
  bell_.ring();
}

bool AutoSaver::unsaved(int instance) const {
  return instance >= 0 && instance < kInstanceCount && changed_[instance].load();
}

void AutoSaver::threadProc() {
  runGuarded(
      kThreadName, [this] { loop(); },
      [this](const std::string&) {
        reportToHost(host_, AsyncLog::kLevelCritical, kBoardKey,
                     "Web interface auto-save failed; settings changed in the web interface are saved at exit");
      });
}

// A failed save stays pending and is tried again after the delay.
void AutoSaver::loop() {
  const std::int64_t delay = timing_.delayMs * kNanosPerMilli;
  const std::int64_t latest = timing_.latestMs * kNanosPerMilli;
  bool failing = false;
  while (!stopping_.load()) {
    long long waitMs = -1;  // nothing unsaved: until a change or the stop
    bool due = false;
    std::uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> lock(timesMutex_);
      seen = changes_.load();
      if (changed_[0].load()) {
        std::int64_t deadline = std::min(lastChangeNanos_ + delay, firstUnsavedNanos_ + latest);
        std::int64_t left = deadline - platform::steadyNanos();
        due = left <= 0;
        waitMs = due ? 0 : (left + kNanosPerMilli - 1) / kNanosPerMilli;
      }
    }
    if (!due) {
      // A change moves the deadline; a time-out is looked at on the next pass.
      const auto news = [&] { return stopping_.load() || changes_.load() != seen; };
      if (waitMs < 0) {
        bell_.waitUntil(news);
      } else {
        bell_.waitUntil(news, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs));
      }
      continue;
    }
    if (stopping_.load()) return;
    changed_[0].store(false);  // a change during the save is saved by a later pass
    bool saved = true;
    if (context_) {
      context_->useCount.fetch_add(1);
      if (context_->registry.load() && context_->model.load() && host_ && host_->settingsLoaded()) {
        saved = host_->saveSettings();
      }
      context_->useCount.fetch_sub(1);
    }
    if (!saved) {
      setChanged(0);
      if (!failing) {
        reportToHost(host_, AsyncLog::kLevelError, kBoardKey,
                     "Saving the settings changed in the web interface failed; trying again in {} s",
                     timing_.delayMs / 1000);
      }
      failing = true;
    } else if (failing) {
      reportToHost(host_, AsyncLog::kLevelInfo, kBoardKey, "The settings changed in the web interface are saved again");
      failing = false;
    }
  }
}

}  // namespace web
