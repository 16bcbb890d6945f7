#include "control/gps_nmea_time_reader.h"

#include <cstring>

#include "foundation/instance_config.h"
#include "foundation/text.h"
#include "platform/thread.h"

const char* const GpsNmeaTimeReader::kHeaders[kHeaderCount] = {
    "$GNGGA", "$GNRMC", "$GNZDA", "$GPGGA", "$GPRMC", "$GPZDA",
    "$GLGGA", "$GLRMC", "$GLZDA", "$GAGGA", "$GARMC", "$GAZDA",
};

namespace {

int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

GpsNmeaTimeReader::GpsNmeaTimeReader(KovalinkInstanceConfig* config, std::atomic<std::int32_t>* receivedSecond,
                                     const platform::Clock& clock)
    : config_(config),
      receivedSecond_(receivedSecond),
      clock_(clock),
      deviceReport_(config, kGpsDeviceMessageKey, clock) {
  resetClock();
}

GpsNmeaTimeReader::~GpsNmeaTimeReader() { stop(); }

void GpsNmeaTimeReader::start() {
  if (running_.load()) return;
  resetClock();
  resetAssembler();
  running_.store(true);
  const InstanceSettings& s = config_->instanceSettings;
  thread_ = platform::startThread("GPS reader", s.inputPriority.load(), config_->affinityMask, [this] { run(); });
}

void GpsNmeaTimeReader::stop() {
  if (!running_.exchange(false)) return;
  { std::lock_guard<std::mutex> lock(wakeMutex_); }
  wake_.notify_all();
  port_.cancelRead();
  if (thread_.joinable()) thread_.join();
  port_.close();
}

bool GpsNmeaTimeReader::waitWhileRunning(long long ms) {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_.load(); });
  return running_.load();
}

void GpsNmeaTimeReader::resetClock() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  resynchronize_ = true;
  firstInterval_.reset(1.0, 5);
  secondInterval_.clear(5);
  arrivalOffset_.reset(0.0, 10);
  previousSecond_ = 0;
  discontinuity_ = false;
}

double GpsNmeaTimeReader::averageInterval() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return secondInterval_.value();
}

bool GpsNmeaTimeReader::takeDiscontinuity() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  bool was = discontinuity_;
  discontinuity_ = false;
  return was;
}

bool GpsNmeaTimeReader::takeStamp(std::int32_t second, GpsSecondRecord& out) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  for (std::uint32_t k = 0; k < kRingEntries; ++k) {
    std::uint32_t j = (takeCursor_ + k) % kRingEntries;
    if (ring_[j].valid && ring_[j].second == second) {
      out = ring_[j];
      ring_[j].valid = false;
      takeCursor_ = j;
      return true;
    }
  }
  return false;
}

void GpsNmeaTimeReader::readSettings(int& port, int& baud, std::string& name) const {
  const InstanceSettings& s = config_->instanceSettings;
  port = s.gpsDevice.load();
  baud = s.gpsBaudRate.load();
  name = s.text(InstanceSettings::kTextGpsDeviceName);
}

bool GpsNmeaTimeReader::settingsChanged() const {
  int port = 0, baud = 0;
  std::string name;
  readSettings(port, baud, name);
  return port != openedPort_ || baud != openedBaud_ || (port < 0 && name != openedName_);
}

void GpsNmeaTimeReader::openDevice() {
  port_.close();
  resetClock();
  for (;;) {
    readSettings(openedPort_, openedBaud_, openedName_);
    deviceName_ = openedPort_ >= 0 ? "COM" + std::to_string(openedPort_) + ":" : openedName_;
    int error = 0;
    if (port_.open(deviceName_, error)) break;
    if (!running_.load()) return;
    deviceFailing_ = true;
    deviceReport_.occurred(BoardLevel::kError, AsyncLog::kLevelError, "Failed to open NMEA device {}: error #{} ({})",
                           deviceName_.c_str(), error, text::errorText(error));
    if (!waitWhileRunning(kRetryMs)) return;
  }
  if (openedBaud_ > 0) {
    // A port that refuses the settings is read as it is.
    int error = 0;
    port_.configure(openedBaud_, error);
  }
  // Told every time, but once while the device keeps failing.
  deviceReport_.detail(AsyncLog::kLevelInfo, "Successfully opened NMEA device {}", deviceName_.c_str());
}

void GpsNmeaTimeReader::reportReadFailure(const char* format, int error) {
  deviceFailing_ = true;
  deviceReport_.occurred(BoardLevel::kError, AsyncLog::kLevelError, format, deviceName_.c_str(), error,
                         text::errorText(error));
}

void GpsNmeaTimeReader::run() {
  openDevice();
  std::int64_t lastFailureNanos = 0;
  bool failedBefore = false;
  while (running_.load()) {
    std::uint8_t chunk[kChunkBytes];
    platform::SerialReadResult r = port_.read(chunk, sizeof(chunk), kReadTimeoutMs);
    const std::int64_t t = clock_.steadyNanos();
    using Status = platform::SerialReadResult::Status;
    if (r.status == Status::EndOfFile || r.status == Status::Failed) {
      if (r.status == Status::EndOfFile) {
        reportReadFailure("Unexpected EOF for NMEA device {}", 0);
      } else {
        reportReadFailure("Error reading NMEA device {}: #{} ({})", r.error);
      }
      // A device that fails at once after every reopen is retried once a second.
      if (failedBefore && t - lastFailureNanos < kRetryMs * 1'000'000 && !waitWhileRunning(kRetryMs)) break;
      failedBefore = true;
      lastFailureNanos = t;
      openDevice();
    } else if (r.status == Status::Data) {
      if (deviceFailing_) {
        deviceFailing_ = false;
        deviceReport_.ended(BoardLevel::kNotice, AsyncLog::kLevelInfo, "NMEA device {} delivers data again",
                            deviceName_.c_str());
      }
      feed(chunk, r.bytes, t);
    }
    if (running_.load() && settingsChanged()) openDevice();
  }
}

void GpsNmeaTimeReader::resetAssembler() {
  headerLength_ = 0;
  collectingHeader_ = false;
  lineLength_ = 0;
  matchedIndex_ = -1;
  typeLocked_ = false;
  lockedIndex_ = -1;
  previousDollarNanos_ = 0;
  ringWriteIndex_ = 0;
  checksumStarted_ = false;
}

void GpsNmeaTimeReader::feed(const std::uint8_t* bytes, std::size_t count, std::int64_t chunkNanos) {
  for (std::size_t i = 0; i < count; ++i) feedByte(bytes[i], chunkNanos);
}

void GpsNmeaTimeReader::feed(const char* text, std::int64_t chunkNanos) {
  feed(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text), chunkNanos);
}

void GpsNmeaTimeReader::feedByte(std::uint8_t c, std::int64_t chunkNanos) {
  bool sentenceStart = false;
  if (collectingHeader_) {
    header_[headerLength_++] = static_cast<char>(c);
  } else if (c == '$') {
    if (chunkNanos - previousDollarNanos_ > kBurstGapNanos) {
      currentBurstNanos_ = chunkNanos;
      typeLocked_ = false;
    }
    previousDollarNanos_ = chunkNanos;
    if (lineLength_ > 0) decodeLine();
    collectingHeader_ = true;
    matchedIndex_ = -1;
    lineLength_ = 0;
    header_[0] = '$';
    headerLength_ = 1;
    checksum_ = 0;
    checksumStarted_ = true;
    checksumDigits_ = -1;
    checksumMalformed_ = false;
    sentenceStart = true;
  }

  if (checksumStarted_ && !sentenceStart) {
    if (checksumDigits_ < 0) {
      if (c == '*') {
        checksumDigits_ = 0;
        statedChecksum_ = 0;
      } else {
        checksum_ ^= c;
      }
    } else if (checksumDigits_ < 2) {
      int v = hexValue(c);
      if (v < 0) checksumMalformed_ = true;
      statedChecksum_ = static_cast<std::uint8_t>((statedChecksum_ << 4) | (v < 0 ? 0 : v));
      ++checksumDigits_;
    }
  }

  if (matchedIndex_ >= 0) {
    line_[lineLength_] = static_cast<char>(c);
    if (lineLength_ < kLineBytes - 1) ++lineLength_;
  }

  if (headerLength_ == kHeaderChars) {
    for (int e = 0; e < kHeaderCount; ++e) {
      if (std::memcmp(header_, kHeaders[e], kHeaderChars) == 0) {
        if (!typeLocked_ || e == lockedIndex_) {
          matchedIndex_ = e;
          lockedIndex_ = e;
          typeLocked_ = true;
        }
        break;
      }
    }
    collectingHeader_ = false;
    headerLength_ = 0;
  }
}

void GpsNmeaTimeReader::decodeLine() {
  line_[kLineBytes - 1] = 0;
  // A stated checksum must match the sentence (F11).
  const bool checksumStated = checksumDigits_ >= 0;
  if (checksumStated && (checksumDigits_ < 2 || checksumMalformed_ || statedChecksum_ != checksum_)) {
    reportDroppedSentence("NMEA sentence with a wrong checksum dropped: {}{}");
    skipUnknownSecond();
    return;
  }
  // The time field: exactly six digits hhmmss within range (fractions may follow).
  bool timeValid = lineLength_ >= 7 && line_[0] == ',';
  for (int i = 1; timeValid && i <= 6; ++i) timeValid = isDigit(line_[i]);
  if (timeValid && lineLength_ > 7) timeValid = !isDigit(line_[7]);
  std::uint32_t hours = 0, minutes = 0, seconds = 0;
  if (timeValid) {
    hours = static_cast<std::uint32_t>((line_[1] - '0') * 10 + (line_[2] - '0'));
    minutes = static_cast<std::uint32_t>((line_[3] - '0') * 10 + (line_[4] - '0'));
    seconds = static_cast<std::uint32_t>((line_[5] - '0') * 10 + (line_[6] - '0'));
    timeValid = hours < 24 && minutes < 60 && seconds < 60;
  }
  if (!timeValid) {
    reportDroppedSentence("NMEA sentence without a valid time dropped: {}{}");
    skipUnknownSecond();
    return;
  }
  const auto second = static_cast<std::int32_t>(hours * 3600 + minutes * 60 + seconds);

  std::lock_guard<std::mutex> lock(stateMutex_);
  updateClockLocked();
  if (previousSecond_ != 0 && second != (previousSecond_ + 1) % kSecondsPerDay) {
    config_->logger().log(AsyncLog::kLevelWarning, "Unexpected GPS timestamp received, previous {}, new {}",
                          previousSecond_, second);
    discontinuity_ = true;
    resynchronize_ = true;
  }
  ring_[ringWriteIndex_] = GpsSecondRecord{true, second, estimatedArrival_};
  ringWriteIndex_ = (ringWriteIndex_ + 1) % kRingEntries;
  previousSecond_ = second;
  latestSecond_.store(second);
  latestArrival_.store(currentBurstNanos_);
  if (receivedSecond_) receivedSecond_->store(second);
}

void GpsNmeaTimeReader::skipUnknownSecond() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // The burst came, only its second is unknown: the clock follows the burst
  // and the next second is expected one further on, so a single bad sentence
  // costs that second, not the lock. A second bad sentence of the same burst
  // changes nothing more.
  if (clockedBurstNanos_ == currentBurstNanos_) return;
  updateClockLocked();
  if (previousSecond_ != 0) previousSecond_ = (previousSecond_ + 1) % kSecondsPerDay;
}

void GpsNmeaTimeReader::reportDroppedSentence(const char* format) {
  if (!droppedSentenceGate_.open(clock_.steadyNanos())) return;
  char shown[kLineBytes];
  std::memcpy(shown, line_, sizeof(shown));
  shown[std::strcspn(shown, "\r\n")] = 0;
  config_->logger().log(AsyncLog::kLevelWarning, format, kHeaders[matchedIndex_], shown);
}

void GpsNmeaTimeReader::updateClockLocked() {
  const double dt = static_cast<double>(currentBurstNanos_ - previousBurstNanos_) / 1e9;
  if (dt > kMinIntervalSeconds && dt < kMaxIntervalSeconds) {
    firstInterval_.update(dt);
    secondInterval_.update(firstInterval_.value());
  } else if (!resynchronize_) {
    config_->logger().log(AsyncLog::kLevelWarning,
                          "System time offset detected, time difference is {} in NMEA time reader", dt);
  }
  previousBurstNanos_ = currentBurstNanos_;
  clockedBurstNanos_ = currentBurstNanos_;
  const double v = secondInterval_.value();
  if (v <= 0.0) return;
  if (resynchronize_) {
    resynchronize_ = false;
    clockBase_ = (static_cast<double>(clock_.steadyNanos()) - v * 1e9) / 1e9;
  }
  const double w = clockBase_ + v;
  estimatedArrival_ = w + arrivalOffset_.value();
  arrivalOffset_.update((static_cast<double>(currentBurstNanos_) - w * 1e9) / 1e9);
  clockBase_ = w;
}
