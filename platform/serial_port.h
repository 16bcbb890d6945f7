// A serial device opened for reading, as the GPS receiver needs it: exclusive,
// raw 8N1 at a chosen baud rate (any rate, standard constant or not), reads
// that wait a bounded time for the first byte, and the device's previous
// settings put back on close. A read can be cancelled from another thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct SerialReadResult {
  enum class Status {
    Data,       // bytes > 0
    TimedOut,   // nothing arrived within the time-out
    Cancelled,  // cancelRead() was called
    EndOfFile,  // the device reported its end (a hang-up)
    Failed,     // error holds the errno value
  };
  Status status = Status::TimedOut;
  std::size_t bytes = 0;
  int error = 0;
};

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();  // close()
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The device path of a port name: "COMn" or "COMn:" (n >= 1) is /dev/ttyS(n-1);
  // any other name is taken as a path. Empty for "COM0" and other COM names
  // without a valid number.
  static std::string devicePath(std::string_view name);

  // Opens the named device read-only and exclusively; it must be a terminal.
  // On failure returns false and sets errorNumber (errno; ENOTTY for a file
  // that is not a terminal, ENODEV for a COM name without a device).
  bool open(std::string_view name, int& errorNumber);
  bool isOpen() const { return fd_ >= 0; }

  // Raw mode, 8 data bits, no parity, one stop bit at baud (> 0). The settings
  // found are kept for close(). False when the device refused (errno kept in
  // errorNumber); the device then keeps its settings.
  bool configure(int baud, int& errorNumber);
  int currentBaud() const;  // 0 when unknown or closed

  // Waits at most timeoutMs for the first byte, then returns what is there
  // (up to capacity) at once.
  SerialReadResult read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs);

  // Makes the read in progress, or the next one, return Cancelled. Any thread.
  void cancelRead();

  // Puts back the settings configure() found, then closes. Safe when closed.
  void close();

 private:
  struct SavedSettings;
  int fd_ = -1;
  int wakeFd_ = -1;  // eventfd that cancelRead signals
  std::unique_ptr<SavedSettings> saved_;
};

}  // namespace platform
