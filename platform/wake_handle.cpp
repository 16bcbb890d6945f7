#include "platform/wake_handle.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

bool WakeHandle::open() {
  if (fd_ < 0) fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ >= 0;
}

void WakeHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void WakeHandle::wake() {
  if (fd_ < 0) return;
  std::uint64_t one = 1;
  ssize_t n = ::write(fd_, &one, sizeof one);
  (void)n;  // a full counter already wakes the loop
}

void WakeHandle::drain() {
  std::uint64_t count;
  ssize_t n = ::read(fd_, &count, sizeof count);
  (void)n;
}

}  // namespace platform
