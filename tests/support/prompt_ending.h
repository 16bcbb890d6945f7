// Judging a call that must end without waiting out a time limit of its own,
// so that a loaded machine makes the test slower, never red.
//
// - endsAtAll: the call waits without a limit unless woken (a stop, an
//   interrupt). It is judged by ending at all; a hang guard far above any
//   scheduling delay tells a lost wake-up from a slow machine.
// - endsBefore: the call would otherwise wait out a short, fixed limit. One
//   try can be preempted for longer than that limit on a busy machine, so it
//   is tried a few times and must end before the limit at least once; a call
//   that really waits never does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/support/sanitizer_slowdown.h"

namespace testsupport {

inline constexpr std::chrono::seconds kHangGuard{60};

// Runs fn on a thread; true when it ended within the hang guard. A call still
// running then is reported and waited for all the same (it holds references
// into the test), so a real hang ends at CTest's time-out.
template <class Fn>
bool endsAtAll(Fn&& fn, std::chrono::milliseconds guard = kHangGuard) {
  std::packaged_task<void()> task(std::forward<Fn>(fn));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool ended = done.wait_for(guard * kSlowdown) == std::future_status::ready;
  if (!ended) ADD_FAILURE() << "the call did not end within the hang guard; waiting for it";
  runner.join();
  done.get();
  return ended;
}

// True when call, made up to `tries` times (each after prepare, untimed),
// ended before `limit` once.
template <class Prepare, class Call>
bool endsBefore(std::chrono::nanoseconds limit, Prepare&& prepare, Call&& call, int tries = 5) {
  for (int i = 0; i < tries; ++i) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    call();
    if (std::chrono::steady_clock::now() - t0 < limit) return true;
  }
  return false;
}

template <class Call>
bool endsBefore(std::chrono::nanoseconds limit, Call&& call, int tries = 5) {
  return endsBefore(limit, [] {}, std::forward<Call>(call), tries);
}

}  // namespace testsupport
