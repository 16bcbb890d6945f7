// The GPS time reader: reads NMEA 0183 sentences from a serial receiver on a
// thread of its own, takes the first time-bearing sentence (GGA, RMC or ZDA
// of the talkers GN, GP, GL, GA) of each burst, turns its hhmmss field into a
// second of the day and smooths the burst arrival times on the steady clock
// into an estimated arrival per second. The stamp synchroniser owns it.
//
// Sentences with a "*hh" checksum that does not match, and time fields that
// are not six in-range digits, are dropped: a bad line never becomes second 0.
// The burst of a dropped sentence still counts for the clock, and its second
// is unknown rather than missing: the next second is no discontinuity.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "control/exponential_averager.h"
#include "foundation/board_keys.h"
#include "foundation/repeating_report.h"
#include "foundation/report_gate.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

class KovalinkInstanceConfig;

// Board key of the reader's device messages: a device that will not open or
// read is one repeating condition, one entry, ended when data comes again.
constexpr int kGpsDeviceMessageKey = board_key::kGpsDevice;

struct GpsSecondRecord {
  bool valid = false;
  std::int32_t second = 0;        // second of the day, 0..86,399
  double estimatedArrival = 0.0;  // steady clock, seconds
};

class GpsNmeaTimeReader {
 public:
  static constexpr int kHeaderCount = 12;
  static constexpr int kHeaderChars = 6;
  static constexpr int kLineBytes = 64;  // 63 characters are kept after the header
  static constexpr int kRingEntries = 4;
  static constexpr std::size_t kChunkBytes = 64;
  static constexpr int kReadTimeoutMs = 250;
  static constexpr long long kRetryMs = 1000;
  static constexpr std::int64_t kBurstGapNanos = 150'000'000;  // a longer gap starts a new burst
  static constexpr double kMinIntervalSeconds = 0.5;           // bursts closer or further apart
  static constexpr double kMaxIntervalSeconds = 1.5;           // than this are no second
  static constexpr std::int32_t kSecondsPerDay = 86400;
  static const char* const kHeaders[kHeaderCount];

  // receivedSecond: the owner's status field that takes every accepted second.
  GpsNmeaTimeReader(KovalinkInstanceConfig* config, std::atomic<std::int32_t>* receivedSecond,
                    const platform::Clock& clock = platform::SystemClock::instance());
  virtual ~GpsNmeaTimeReader();
  GpsNmeaTimeReader(const GpsNmeaTimeReader&) = delete;
  GpsNmeaTimeReader& operator=(const GpsNmeaTimeReader&) = delete;

  // Restarts the clock estimate and starts the reader thread (second thread
  // priority of the instance, its affinity mask); nothing when running.
  void start();
  // Ends the thread (at once, also from a read or a retry pause) and closes
  // the device; nothing when not running. Never on the reader thread.
  void stop();
  bool running() const { return running_.load(); }

  // Restarts the clock estimate: the interval averages warm up again and the
  // next update re-anchors the clock base. Any thread.
  void resetClock();

  // Finds the record of `second` in the ring, hands it out and consumes it.
  bool takeStamp(std::int32_t second, GpsSecondRecord& out);
  std::int32_t latestSecond() const { return latestSecond_.load(); }
  // Steady-clock nanoseconds of the burst whose second was decoded last; 0 before.
  std::int64_t latestArrivalNanos() const { return latestArrival_.load(); }
  // Smoothed length of one GPS second in local seconds; 0 while warming up.
  double averageInterval() const;
  // Reads and clears the flag set when a second did not follow its predecessor.
  bool takeDiscontinuity();

  // The sentence assembler, byte by byte: a chunk read at chunkNanos (steady
  // clock). Called by the reader thread; public so tests can drive it.
  void feed(const std::uint8_t* bytes, std::size_t count, std::int64_t chunkNanos);
  void feed(const char* text, std::int64_t chunkNanos);

 private:
  void run();
  void openDevice();
  bool settingsChanged() const;
  void readSettings(int& port, int& baud, std::string& name) const;
  bool waitWhileRunning(long long ms);
  void resetAssembler();
  void feedByte(std::uint8_t c, std::int64_t chunkNanos);
  void decodeLine();
  void reportDroppedSentence(const char* format);
  // A dropped sentence's burst: the clock takes the burst, the second stays unknown.
  void skipUnknownSecond();
  void updateClockLocked();
  void reportReadFailure(const char* format, int error);

  KovalinkInstanceConfig* config_;
  std::atomic<std::int32_t>* receivedSecond_;
  const platform::Clock& clock_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex wakeMutex_;  // with wake_: ends the retry pause when stop() comes
  std::condition_variable wake_;
  platform::SerialPort port_;

  // Shared with the encode thread (the synchroniser), under stateMutex_.
  mutable std::mutex stateMutex_;
  ExponentialAverager firstInterval_{0.999, 0.001, false};
  ExponentialAverager secondInterval_{0.9999, 0.0001, false};
  ExponentialAverager arrivalOffset_{0.999, 0.001, false};
  bool resynchronize_ = true;
  std::int64_t previousBurstNanos_ = 0;
  std::int64_t clockedBurstNanos_ = -1;  // the burst the clock took last
  double estimatedArrival_ = 0.0;
  double clockBase_ = 0.0;
  GpsSecondRecord ring_[kRingEntries];
  std::uint32_t takeCursor_ = 0;
  std::int32_t previousSecond_ = 0;
  bool discontinuity_ = false;
  std::atomic<std::int64_t> latestArrival_{0};
  std::atomic<std::int32_t> latestSecond_{0};

  // Reader thread only: the device in use and the assembler.
  int openedPort_ = -1;
  int openedBaud_ = -1;
  std::string openedName_;
  std::string deviceName_;
  char header_[kHeaderChars] = {};
  int headerLength_ = 0;
  bool collectingHeader_ = false;
  char line_[kLineBytes] = {};
  int lineLength_ = 0;
  int matchedIndex_ = -1;
  bool typeLocked_ = false;
  int lockedIndex_ = -1;
  std::int64_t previousDollarNanos_ = 0;
  std::int64_t currentBurstNanos_ = 0;
  std::uint32_t ringWriteIndex_ = 0;
  // Checksum of the sentence being collected: XOR of everything after '$' up
  // to '*', and the hex digits after '*'.
  std::uint8_t checksum_ = 0;
  bool checksumStarted_ = false;
  int checksumDigits_ = -1;  // -1 until '*'
  std::uint8_t statedChecksum_ = 0;
  bool checksumMalformed_ = false;
  RepeatingReport deviceReport_;  // the device will not open or read
  bool deviceFailing_ = false;    // reader thread
  ReportGate droppedSentenceGate_;
};
