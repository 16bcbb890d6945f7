// The clock of the repeating conditions' summaries: one per encoder instance.
// A condition that keeps happening has its count told once a minute whether
// or not it happens again, so something other than the next occurrence must
// notice that the minute is up. This timer's thread wakes when the earliest
// summary of its reports is due and has each due report tell its count.
//
// Only reports on the system clock are looked at by the thread: a test that
// drives a clock of its own drives the summaries too (runDue), so what is
// said never depends on when a thread happened to wake.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class RepeatingReport;

class RepeatTimer {
 public:
  RepeatTimer() = default;
  // Stops and joins the thread; every report has left by then.
  ~RepeatTimer() { stop(); }
  RepeatTimer(const RepeatTimer&) = delete;
  RepeatTimer& operator=(const RepeatTimer&) = delete;

  // A report joins at its construction and leaves at its destruction. The
  // thread starts with the first report on the system clock.
  void add(RepeatingReport* report);
  void remove(RepeatingReport* report);
  // A report has a summary pending: the thread looks at the reports again.
  void wake();
  // Tells every summary that is due now, each by its report's own clock.
  void runDue();
  // The thread ends (and does not start again): nothing is told on time any
  // more, so the program's last log line stays its own.
  void stop();

 private:
  // Tells the due summaries; returns the nanoseconds until the next one is
  // due (by each report's clock), or a negative value when none is pending.
  std::int64_t runDueLocked(bool systemClockOnly);
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RepeatingReport*> reports_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};
