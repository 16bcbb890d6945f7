#include "platform/serial_port.h"

// termios2 (not <termios.h>, whose struct of the same name conflicts) lets any
// baud rate through BOTHER, also those without a B-constant such as 56000.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

struct SerialPort::SavedSettings {
  struct termios2 settings;
};

SerialPort::SerialPort() { wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

SerialPort::~SerialPort() {
  close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string SerialPort::devicePath(std::string_view name) {
  if (name.size() < 3 || name.substr(0, 3) != "COM") return std::string(name);
  std::string_view digits = name.substr(3);
  if (!digits.empty() && digits.back() == ':') digits.remove_suffix(1);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string(name);  // not a COM name: a path
  }
  if (digits.empty() || digits.size() > 6) return {};
  long number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  if (number < 1) return {};
  return "/dev/ttyS" + std::to_string(number - 1);
}

bool SerialPort::open(std::string_view name, int& errorNumber) {
  close();
  std::string path = devicePath(name);
  if (path.empty()) {
    errorNumber = ENODEV;
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    errorNumber = errno;
    return false;
  }
  if (!isatty(fd)) {
    ::close(fd);
    errorNumber = ENOTTY;
    return false;
  }
  // Nobody else may open it while we hold it (the root user still can).
  ioctl(fd, TIOCEXCL);
  fd_ = fd;
  // A cancel meant for an earlier device must not end the first read.
  std::uint64_t drained = 0;
  if (wakeFd_ >= 0 && ::read(wakeFd_, &drained, sizeof(drained)) < 0) drained = 0;
  return true;
}

bool SerialPort::configure(int baud, int& errorNumber) {
  if (fd_ < 0) {
    errorNumber = EBADF;
    return false;
  }
  if (baud <= 0) {
    errorNumber = EINVAL;
    return false;
  }
  struct termios2 t {};
  if (ioctl(fd_, TCGETS2, &t) != 0) {
    errorNumber = errno;
    return false;
  }
  if (!saved_) saved_ = std::make_unique<SavedSettings>(SavedSettings{t});
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd_, TCSETS2, &t) != 0) {
    errorNumber = errno;
    return false;
  }
  return true;
}

int SerialPort::currentBaud() const {
  if (fd_ < 0) return 0;
  struct termios2 t {};
  if (ioctl(fd_, TCGETS2, &t) != 0) return 0;
  return static_cast<int>(t.c_ispeed);
}

SerialReadResult SerialPort::read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
  SerialReadResult result;
  if (fd_ < 0) {
    result.status = SerialReadResult::Status::Failed;
    result.error = EBADF;
    return result;
  }
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  int ready = poll(fds, wakeFd_ >= 0 ? 2 : 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) return result;  // counts as a time-out; the caller loops
    result.status = SerialReadResult::Status::Failed;
    result.error = errno;
    return result;
  }
  if (wakeFd_ >= 0 && (fds[1].revents & POLLIN)) {
    std::uint64_t count = 0;
    if (::read(wakeFd_, &count, sizeof(count)) < 0) count = 0;
    result.status = SerialReadResult::Status::Cancelled;
    return result;
  }
  if (ready == 0 || fds[0].revents == 0) return result;
  if (fds[0].revents & POLLNVAL) {
    result.status = SerialReadResult::Status::Failed;
    result.error = EBADF;
    return result;
  }
  ssize_t n = ::read(fd_, buffer, capacity);
  if (n > 0) {
    result.status = SerialReadResult::Status::Data;
    result.bytes = static_cast<std::size_t>(n);
  } else if (n == 0) {
    result.status = SerialReadResult::Status::EndOfFile;
  } else if (errno == EAGAIN || errno == EINTR) {
    // Woken without data: a time-out as far as the caller is concerned.
  } else {
    result.status = SerialReadResult::Status::Failed;
    result.error = errno;
  }
  return result;
}

void SerialPort::cancelRead() {
  if (wakeFd_ < 0) return;
  std::uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof(one)) < 0) {
    // The counter is already signalled; the read returns either way.
  }
}

void SerialPort::close() {
  if (fd_ < 0) {
    saved_.reset();
    return;
  }
  if (saved_) {
    // Only settings that were really taken are put back; a refusal is of no
    // consequence once the device is closed.
    ioctl(fd_, TCSETS2, &saved_->settings);
    saved_.reset();
  }
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
