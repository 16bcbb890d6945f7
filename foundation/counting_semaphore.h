// The wake-up primitive between worker threads: producers add to a count, one
// consumer sleeps until enough units are there, an owner stopping the consumer
// interrupts it.
//
// interrupt() is sticky: when no waiter is asleep at that moment, the next
// wait() or waitAll() returns at once instead, so a stop request made while
// the consumer is between two waits is never lost. The stop protocol stays:
// clear the thread's running flag, interrupt, then join.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CountingSemaphore {
 public:
  CountingSemaphore() = default;
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  // Adds n units and wakes the waiter (notified after unlocking).
  void release(int n = 1);
  // Drops every unit and makes the current or the next wait return without
  // taking anything.
  void interrupt();
  // Returns having taken exactly n units, or on an interrupt (taking nothing).
  // The caller looks at its own stop flag after every return.
  void wait(int n = 1);
  // As wait, but gives up after timeoutSeconds: true when the n units were
  // taken, false on a time-out or an interrupt (taking nothing).
  bool waitFor(int n, double timeoutSeconds);
  // Returns as soon as the count is above 0, taking every unit; or on an
  // interrupt; or after timeoutSeconds (0 or less: at once).
  void waitAll(double timeoutSeconds);

  // Forgets a pending interrupt and every unit (for an owner that restarts its thread).
  void reset();

  int count() const;
  bool interruptPending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::int32_t count_ = 0;
  bool waiting_ = false;
  bool interruptRequested_ = false;
};
