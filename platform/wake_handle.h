// The handle a poll loop watches so that other threads can wake it (stop,
// new work): an eventfd that any thread may signal; the loop drains it once
// it has woken.
#pragma once

namespace platform {

class WakeHandle {
 public:
  WakeHandle() = default;
  ~WakeHandle() { close(); }
  WakeHandle(const WakeHandle&) = delete;
  WakeHandle& operator=(const WakeHandle&) = delete;

  // False when the system gives no handle. Opening an open handle keeps it.
  bool open();
  void close();
  int fd() const { return fd_; }
  // Any thread; nothing when the handle is closed.
  void wake();
  // The polling thread, after the handle woke it.
  void drain();

 private:
  int fd_ = -1;
};

}  // namespace platform
