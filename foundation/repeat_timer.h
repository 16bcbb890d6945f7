// The clock of the repeating conditions' summaries: one per encoder instance.
// A condition that keeps happening has its count told once a minute whether
// or not it happens again, and a condition that ends by falling quiet is over
// a quiet interval after its last occurrence, so something other than the
// next occurrence must notice that the time is up. This timer's thread wakes
// when the earliest of these is due and has each due report tell it.
//
// A report tells (logs and posts) outside the timer's lock: reports joining,
// leaving or asking to be looked at never wait behind another's line. A report
// that leaves while it is being told waits for that one report only.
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
  // thread starts with the first report on the system clock. add returns
  // false once the timer has stopped: that report tells nothing.
  bool add(RepeatingReport* report);
  // Returns once the timer is not telling this report.
  void remove(RepeatingReport* report);
  // A report has something pending: the thread looks at the reports again.
  void wake();
  // Tells every summary and quiet end that is due now, each by its report's own clock.
  void runDue();
  // The thread ends (and does not start again); every report tells what it
  // holds back, then neither the timer nor any report tells anything more,
  // so the program's last log line stays its own.
  void stop();

 private:
  // Has each report tell what is due (or, at the stop, what it holds back),
  // the timer's lock released around each; returns the nanoseconds until the
  // next is due (by each report's clock), or a negative value when none is pending.
  std::int64_t tellEach(std::unique_lock<std::mutex>& lock, bool systemClockOnly, bool stopping);
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable told_;             // a report is no longer being told
  std::vector<RepeatingReport*> reports_;
  std::vector<RepeatingReport*> beingTold_;  // by the thread, runDue or stop, outside the lock
  bool woken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};
