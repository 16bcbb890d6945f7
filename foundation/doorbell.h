// How one consumer thread sleeps until its producers have given it work, so
// that it wakes only for work and never misses any: the consumer sleeps
// until a test of its own holds (its queue holds a record, its ring a
// window), and a producer that may have made the test hold rings.
//
// A ring costs one atomic operation while the consumer is awake; only when it
// sleeps does the producer take the lock and wake it. The consumer says it
// sleeps before its last test, before every sleep (after a wake that found
// nothing too, so a stop rung after a ring is heard), and both sides mark
// that with a read-modify-write of one flag, so a producer whose work falls
// between that test and the sleep sees the flag and waits on the lock until
// the consumer sleeps: no wake-up is lost. The test runs under the doorbell's lock: it reads what the
// producers wrote through atomics and takes no lock a producer may hold while
// it rings. The first ring of a sleep clears the flag, so the rings after it
// cost nothing and sleeping() is exact for a test that paces on it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class Doorbell {
 public:
  Doorbell() = default;
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // Consumer: returns once ready() holds.
  template <class Ready>
  void waitUntil(Ready ready) {
    sleepUntil(ready, nullptr);
  }
  // Consumer: returns once ready() holds (true) or at the deadline (false).
  template <class Ready>
  bool waitUntil(Ready ready, std::chrono::steady_clock::time_point deadline) {
    return sleepUntil(ready, &deadline);
  }

  // Producer, after giving work (or a stop request) that may make ready() hold.
  void ring() {
    if (asleep_.exchange(0, std::memory_order_acq_rel) == 0) return;
    // The consumer holds the lock from its last test until it sleeps: a ring
    // that finds it held waits for the sleep, whose wake-up it then is.
    if (!mutex_.try_lock()) {
      ringsThatWaited_.fetch_add(1, std::memory_order_relaxed);
      mutex_.lock();
    }
    mutex_.unlock();
    condition_.notify_one();
  }

  // How often the consumer woke from a sleep (rung, at a deadline or spuriously).
  std::uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }
  // Whether the consumer sleeps, or is about to, and nothing has rung since.
  bool sleeping() const { return asleep_.load(std::memory_order_acquire) != 0; }
  // How many rings found the consumer holding its lock (between its last
  // test and its sleep, or just woken) and waited for it: the rings that a
  // doorbell without its lock would lose. A test that rings in that gap
  // knows by it that the ring waits.
  std::uint64_t ringsThatWaited() const { return ringsThatWaited_.load(std::memory_order_relaxed); }

  // For tests: runs on the consumer, under the lock, between its last test
  // and its sleep, where a producer's work must not be lost; it returns
  // whether the consumer sleeps. False looks again instead: a test that found
  // a wake-up lost lets its consumer go on rather than sleep for ever.
  void setBeforeSleep(std::function<bool()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeSleep_ = std::move(hook);
  }

 private:
  template <class Ready>
  bool sleepUntil(Ready& ready, const std::chrono::steady_clock::time_point* deadline) {
    if (ready()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      asleep_.exchange(1, std::memory_order_acq_rel);
      if (ready()) break;
      if (beforeSleep_ && !beforeSleep_()) continue;
      if (deadline) {
        const bool timedOut = condition_.wait_until(lock, *deadline) == std::cv_status::timeout;
        asleep_.store(0, std::memory_order_release);
        wakeups_.fetch_add(1, std::memory_order_relaxed);
        if (timedOut) return ready();
      } else {
        condition_.wait(lock);
        asleep_.store(0, std::memory_order_release);
        wakeups_.fetch_add(1, std::memory_order_relaxed);
      }
      if (ready()) return true;
    }
    asleep_.store(0, std::memory_order_release);
    return true;
  }

  std::mutex mutex_;
  std::condition_variable condition_;
  std::atomic<std::uint32_t> asleep_{0};
  std::atomic<std::uint64_t> wakeups_{0};
  std::atomic<std::uint64_t> ringsThatWaited_{0};
  std::function<bool()> beforeSleep_;  // under mutex_
};
