// An auto-reset event whose signalling side takes no lock: the audio callback
// signals 31 of them after every block. Setting costs one atomic exchange, and
// a system call only when a thread sleeps on the event; a wait takes the
// signal (resetting the event) or gives up at its time limit.
#pragma once
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

class ViewEvent {
 public:
  ViewEvent() = default;
  ViewEvent(const ViewEvent&) = delete;
  ViewEvent& operator=(const ViewEvent&) = delete;

  void set() noexcept {
    if (signalled_.exchange(1) == 0 && sleepers_.load() > 0) futex(FUTEX_WAKE_PRIVATE, 1, nullptr);
  }

  // True when the signal was taken within timeoutMs.
  bool wait(long long timeoutMs) noexcept {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      std::uint32_t expected = 1;
      if (signalled_.compare_exchange_strong(expected, 0)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      timespec limit{static_cast<std::time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      sleepers_.fetch_add(1);
      // Sleeps only while the event is still clear; a set() in between makes it return at once.
      futex(FUTEX_WAIT_PRIVATE, 0, &limit);
      sleepers_.fetch_sub(1);
    }
  }

  bool isSet() const noexcept { return signalled_.load() != 0; }

 private:
  long futex(int op, std::uint32_t value, const timespec* limit) noexcept {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&signalled_), op, value, limit, nullptr, 0);
  }

  std::atomic<std::uint32_t> signalled_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};
