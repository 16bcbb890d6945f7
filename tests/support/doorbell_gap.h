// Puts a producer's work between a doorbell consumer's last look and its
// sleep, where a ring must wait for the sleep or its wake-up is lost. At each
// of the next sleeps for which `at` holds, one for each producer given, the
// consumer, holding the doorbell's lock, starts the producer on a thread of
// its own and stays in that gap until the producer's ring waits for the lock
// (heard: the consumer then sleeps and the ring wakes it) or the producer
// returns (its ring, if it rang, came back while nobody slept: lost). No
// clock decides which: the ring waits or it comes back. A consumer whose
// wake-up was lost looks again instead of sleeping, so the test ends and
// fails at once rather than hang. `at` runs on the consumer under the
// doorbell's lock, as its look does: it reads atomics and takes no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/doorbell.h"
#include "tests/support/sanitizer_slowdown.h"

namespace testsupport {

class RingInTheGap {
 public:
  // A hang guard only: how long the consumer waits in a gap for a producer
  // that neither rings nor returns, and a test for the gaps to come and for
  // the consumer to take what came in them (a wake-up lost runs it out).
  static constexpr std::chrono::seconds kGuard{20 * kSlowdown};

  RingInTheGap(Doorbell& bell, std::function<bool()> at, std::vector<std::function<void()>> producers)
      : bell_(bell), at_(std::move(at)), gaps_(producers.size()) {
    for (std::size_t i = 0; i < gaps_.size(); ++i) gaps_[i].produce = std::move(producers[i]);
    bell_.setBeforeSleep([this] { return beforeSleep(); });
  }
  RingInTheGap(Doorbell& bell, std::function<bool()> at, std::function<void()> produce)
      : RingInTheGap(bell, std::move(at), std::vector<std::function<void()>>{std::move(produce)}) {}
  RingInTheGap(const RingInTheGap&) = delete;
  RingInTheGap& operator=(const RingInTheGap&) = delete;
  ~RingInTheGap() {
    bell_.setBeforeSleep(nullptr);
    for (Gap& gap : gaps_)
      if (gap.producer.joinable()) gap.producer.join();
  }

  // Every producer has run in its gap and the consumer has gone on.
  bool done() const { return done_.load() == gaps_.size(); }
  // Waits for that, at most kGuard; false when the gaps did not all come.
  bool waitUntilDone() {
    std::unique_lock<std::mutex> lock(doneMutex_);
    return doneChanged_.wait_for(lock, kGuard, [this] { return done(); });
  }
  // The producer's ring waited for the consumer's sleep.
  bool heard(std::size_t gap = 0) const { return gaps_[gap].heard.load(); }
  // It came back while the consumer was between its look and its sleep.
  bool lost(std::size_t gap = 0) const { return gaps_[gap].lost.load(); }

 private:
  struct Gap {
    std::function<void()> produce;
    std::thread producer;
    std::atomic<bool> returned{false};
    std::atomic<bool> heard{false};
    std::atomic<bool> lost{false};
  };

  bool beforeSleep() {
    if (next_ == gaps_.size() || !at_()) return true;
    Gap& gap = gaps_[next_++];
    const std::uint64_t waitedBefore = bell_.ringsThatWaited();
    gap.producer = std::thread([&gap] {
      gap.produce();
      gap.returned.store(true);
    });
    const auto guard = std::chrono::steady_clock::now() + kGuard;
    while (bell_.ringsThatWaited() == waitedBefore && !gap.returned.load() && std::chrono::steady_clock::now() < guard)
      std::this_thread::yield();
    const bool heard = bell_.ringsThatWaited() != waitedBefore;
    gap.heard.store(heard);
    gap.lost.store(!heard);
    {
      std::lock_guard<std::mutex> lock(doneMutex_);
      done_.fetch_add(1);
    }
    doneChanged_.notify_all();
    return heard;
  }

  Doorbell& bell_;
  std::function<bool()> at_;
  std::vector<Gap> gaps_;
  std::size_t next_ = 0;  // on the consumer, under the doorbell's lock
  std::atomic<std::size_t> done_{0};
  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
};

}  // namespace testsupport
