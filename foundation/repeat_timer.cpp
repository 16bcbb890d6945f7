#include "foundation/repeat_timer.h"

#include <algorithm>
#include <chrono>

#include "foundation/repeating_report.h"
#include "platform/thread.h"

void RepeatTimer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RepeatTimer::add(RepeatingReport* report) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back(report);
  if (!thread_.joinable() && !stopping_ && report->onSystemClock()) {
    thread_ = platform::startThread("Repeat reports", platform::kPriorityNormal, 0, [this] { run(); });
  }
}

void RepeatTimer::remove(RepeatingReport* report) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.erase(std::remove(reports_.begin(), reports_.end(), report), reports_.end());
}

void RepeatTimer::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void RepeatTimer::runDue() {
  std::lock_guard<std::mutex> lock(mutex_);
  runDueLocked(false);
}

std::int64_t RepeatTimer::runDueLocked(bool systemClockOnly) {
  std::int64_t next = -1;
  for (RepeatingReport* report : reports_) {
    if (systemClockOnly && !report->onSystemClock()) continue;
    const std::int64_t left = report->summariseIfDue();
    if (left >= 0 && (next < 0 || left < next)) next = left;
  }
  return next;
}

void RepeatTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    woken_ = false;
    const std::int64_t next = runDueLocked(true);
    const auto ready = [this] { return woken_ || stopping_; };
    if (next < 0) {
      changed_.wait(lock, ready);
    } else {
      changed_.wait_for(lock, std::chrono::nanoseconds(next), ready);
    }
  }
}
