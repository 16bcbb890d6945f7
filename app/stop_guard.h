// The bound on the whole stop. Armed when a stop is requested; when the stop
// has not finished by the bound, the guard's own thread runs the action it was
// given (which logs what was left, saves the settings and ends the process).
// A stop that finishes in time disarms it and the action never runs.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class StopGuard {
 public:
  explicit StopGuard(std::function<void()> atBound) : atBound_(std::move(atBound)) {}
  // Disarms and joins.
  ~StopGuard() { finish(); }
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;

  // Starts the count-down of seconds; a second arm changes nothing.
  void arm(double seconds);
  // The stop finished: the action will not run (unless it already does).
  void disarm();
  // Disarms and joins the guard's thread (while its action runs, until the
  // action has ended the process): a process that ends at once afterwards,
  // without its teardown, leaves no thread of the guard behind.
  void finish();

 private:
  std::function<void()> atBound_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool armed_ = false;
  bool finished_ = false;
  std::thread thread_;
};
