#include "foundation/repeat_timer.h"

#include <algorithm>
#include <chrono>

#include "foundation/repeating_report.h"
#include "platform/thread.h"

void RepeatTimer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // What is held back is told at the stop, not lost; after this every report is silent.
  std::unique_lock<std::mutex> lock(mutex_);
  tellEach(lock, false, true);
}

bool RepeatTimer::add(RepeatingReport* report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  reports_.push_back(report);
  if (!thread_.joinable() && report->onSystemClock()) {
    thread_ = platform::startThread("Repeat reports", platform::kPriorityNormal, 0, [this] { run(); });
  }
  return true;
}

void RepeatTimer::remove(RepeatingReport* report) {
  std::unique_lock<std::mutex> lock(mutex_);
  reports_.erase(std::remove(reports_.begin(), reports_.end(), report), reports_.end());
  told_.wait(lock, [&] { return std::find(beingTold_.begin(), beingTold_.end(), report) == beingTold_.end(); });
}

void RepeatTimer::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void RepeatTimer::runDue() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!stopping_) tellEach(lock, false, false);
}

std::int64_t RepeatTimer::tellEach(std::unique_lock<std::mutex>& lock, bool systemClockOnly, bool stopping) {
  const std::vector<RepeatingReport*> reports = reports_;
  std::int64_t next = -1;
  for (RepeatingReport* report : reports) {
    // One that left while another was told is not called.
    if (std::find(reports_.begin(), reports_.end(), report) == reports_.end()) continue;
    if (systemClockOnly && !report->onSystemClock()) continue;
    beingTold_.push_back(report);
    lock.unlock();
    std::int64_t left = -1;
    if (stopping) {
      report->stopTelling();
    } else {
      left = report->tellIfDue();
    }
    lock.lock();
    beingTold_.erase(std::find(beingTold_.begin(), beingTold_.end(), report));
    told_.notify_all();
    if (left >= 0 && (next < 0 || left < next)) next = left;
  }
  return next;
}

void RepeatTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    woken_ = false;
    const std::int64_t next = tellEach(lock, true, false);
    const auto ready = [this] { return woken_ || stopping_; };
    if (next < 0) {
      changed_.wait(lock, ready);
    } else {
      changed_.wait_for(lock, std::chrono::nanoseconds(next), ready);
    }
  }
}
