#include "control/gps_stamp_synchronizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/instance_config.h"
#include "platform/clock.h"

namespace {
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr float kMillisPerSecond = 1000.0f;
}  // namespace

GpsStampSynchronizer::GpsStampSynchronizer(KovalinkInstanceConfig* config, const platform::Clock& clock)
    : config_(config), clock_(clock) {
  reader_ = std::make_unique<GpsNmeaTimeReader>(config, &receivedSecond_, clock);
  fullReset();
  reader_->resetClock();
}

GpsStampSynchronizer::~GpsStampSynchronizer() {
  stop();
  deleteReader();
}

void GpsStampSynchronizer::fullReset() {
  needsInit_ = true;
  nextBoundary_ = 0.0;
  position_ = 0.0;
  expectedSecond_ = 0;
  lastReceivedSecond_ = 0;
  for (ExponentialAverager& a : offsetAverages_) a.clear(kWarmUpFullReset);
  pendingIndex_ = 0;
  confirmations_ = 0;
  smoothingWeight_ = 1.0;
  switchedOffSecond_ = -1;
  for (PendingStamp& p : pending_) p.valid = false;
}

void GpsStampSynchronizer::start() {
  if (started_ || !reader_) return;
  fullReset();
  reader_->resetClock();
  started_ = true;
  reader_->start();
}

void GpsStampSynchronizer::stop() {
  if (reader_) reader_->stop();
  started_ = false;
}

void GpsStampSynchronizer::resynchronize() {
  fullReset();
  if (reader_) reader_->resetClock();
}

void GpsStampSynchronizer::deleteReader() { reader_.reset(); }

GpsStampStatistics GpsStampSynchronizer::statistics() const {
  GpsStampStatistics s = status_;
  s.latestNmeaSecond = receivedSecond_.load();
  return s;
}

void GpsStampSynchronizer::publish() {
  const GpsStampStatistics s = statistics();
  if (auto status = config_->status()) {
    status->publishStatistics(s);
  } else {
    config_->setGpsStatistics(s);
  }
}

std::int64_t GpsStampSynchronizer::usbDelayMillis(float seconds) {
  const float ms = seconds * kMillisPerSecond;
  // A value no setting can hold counts as no delay rather than an undefined conversion.
  if (!(std::fabs(ms) < 1e15f)) return 0;
  return static_cast<std::int64_t>(ms);
}

void GpsStampSynchronizer::addPulseOffset(double offset) {
  if (offset > kMaxPulseOffsetSeconds || offset < -kMaxPulseOffsetSeconds) {
    config_->logger().log(AsyncLog::kLevelWarning, "Large pulse offset: {}, ignoring pulse", offset);
    return;
  }
  for (ExponentialAverager& a : offsetAverages_) a.update(offset);
}

void GpsStampSynchronizer::smoothStampOffset(double rate, double interval, double offset) {
  const std::int32_t c = confirmations_++;
  if (c < kSmoothingFirst || c > kSmoothingLast) return;
  const double w = smoothingWeight_;
  nextBoundary_ = (rate * (interval + offset) * w + nextBoundary_) / (1.0 + w);
  smoothingWeight_ = w * kSmoothingDecay;
}

bool GpsStampSynchronizer::stamp(std::uint32_t blockFrames, double measuredRate, float& offsetOut,
                                 std::uint32_t& codeOut) {
  AsyncLog::Logger& log = config_->logger();
  const std::int64_t now = clock_.steadyNanos();
  const double r = measuredRate;
  const double interval = reader_ ? reader_->averageInterval() : 0.0;
  const std::int64_t arrival = reader_ ? reader_->latestArrivalNanos() : 0;

  if (!(r > 0.0) || !(interval > 0.0) || arrival <= 0) {
    status_.nmeaData = false;
    status_.lockState = 0;
    publish();
    return false;
  }

  const std::int64_t usbMs = usbDelayMillis(config_->instanceSettings.gpsUsbDelay.load());
  const double n = static_cast<double>(blockFrames);
  const double end = position_ + n;

  if (needsInit_) {
    const auto intervalMs = static_cast<std::int64_t>(interval * 1000.0);
    needsInit_ = false;
    const std::int64_t dt = arrival + intervalMs * kNanosPerMilli - usbMs * kNanosPerMilli - now;
    nextBoundary_ = position_ + r * static_cast<double>(dt) / platform::kNanosPerSecond;
  }

  if (nextBoundary_ > end) {
    position_ = end;
    return false;
  }

  if (reader_->takeDiscontinuity()) {
    status_.nmeaData = false;
    status_.lockState = 0;
    fullReset();
    reader_->resetClock();
    return false;
  }

  position_ = end;
  const std::int32_t latest = reader_->latestSecond();
  status_.stampedSecond = latest;
  std::int32_t expected = expectedSecond_;
  const std::int32_t d = std::abs(latest - expected);

  bool acquire = false;
  if (d > kMaxSecondJump && expected != 0) {
    if (latest == switchedOffSecond_) return false;
    log.log(AsyncLog::kLevelError,
            "GPS pulse: expected {}, received {}, offset more than 60 seconds - switching off until good pulses "
            "arrive again",
            expected, latest);
    fullReset();
    reader_->resetClock();
    switchedOffSecond_ = latest;
    return false;
  } else if (d > kMaxSecondJump) {
    acquire = latest != lastReceivedSecond_;
  } else if (d > 1 && latest != lastReceivedSecond_) {
    if (expected != 0) {
      log.log(AsyncLog::kLevelError, "GPS pulses out of sync, expected {}, received {}", expected, latest);
      fullReset();
      reader_->resetClock();
      return false;
    }
    acquire = true;
  }

  status_.nmeaData = true;
  if (acquire) {
    status_.lockState = 0;
    const std::int32_t latestAgain = reader_->latestSecond();
    const double age = static_cast<double>(now - reader_->latestArrivalNanos()) / platform::kNanosPerSecond;
    expected = age > kAcquireAgeSeconds ? (latestAgain + 1) % GpsNmeaTimeReader::kSecondsPerDay : latestAgain;
    for (PendingStamp& p : pending_) p.valid = false;
    for (ExponentialAverager& a : offsetAverages_) a.clear(kWarmUpAcquire);
  } else {
    status_.lockState = confirmations_ < kAcquiringBelow ? 2 : confirmations_ < kLockedFrom ? 4 : 1;
  }
  lastReceivedSecond_ = latest;

  // Stamps sent before their sentence had arrived, oldest first.
  for (int k = 1; k <= kPendingStamps; ++k) {
    PendingStamp& p = pending_[(pendingIndex_ + k) % kPendingStamps];
    GpsSecondRecord record;
    if (!p.valid || !reader_->takeStamp(p.code, record)) continue;
    const double offset = ((record.estimatedArrival - p.sentTime) * 1000.0 - static_cast<double>(usbMs)) / 1000.0;
    addPulseOffset(offset);
    smoothStampOffset(r, interval, offset);
    log.log(AsyncLog::kLevelDebug, "Already sent but seen now {} {}", offset, p.code);
    p.valid = false;
  }

  offsetOut = static_cast<float>(nextBoundary_ - (end - n));
  position_ = end - nextBoundary_;

  double sum = 0.0;
  for (const ExponentialAverager& a : offsetAverages_) sum += a.value();
  const double remaining = 0.125 * sum;
  status_.remainingOffset = static_cast<float>(remaining);

  if (confirmations_ < kFreeRunBelow || confirmations_ >= kLockedFrom) {
    const double limit = r * kCorrectionLimit;
    const double c = std::clamp(kCorrectionGain * r * remaining, -limit, limit);
    nextBoundary_ = r * interval + c;
  }
  status_.averageSamplesBetweenNmea = static_cast<float>(r);

  GpsSecondRecord record;
  if (reader_->takeStamp(expected, record)) {
    const double offset =
        ((record.estimatedArrival * 1000.0 - static_cast<double>(usbMs)) * 1e6 - static_cast<double>(now)) /
        platform::kNanosPerSecond;
    addPulseOffset(offset);
    smoothStampOffset(r, interval, offset);
    log.log(AsyncLog::kLevelDebug, "Sending out stamp that's already received through NMEA {} {}", offset, expected);
  } else {
    pendingIndex_ = (pendingIndex_ + 1) % kPendingStamps;
    pending_[pendingIndex_] = PendingStamp{expected, static_cast<double>(now) / platform::kNanosPerSecond, true};
    log.log(AsyncLog::kLevelDebug, "Sending out stamp that's not yet arrived {}, next expected {}", expected, expected);
  }

  codeOut = static_cast<std::uint32_t>(expected);
  expectedSecond_ = (expected + 1) % GpsNmeaTimeReader::kSecondsPerDay;
  log.log(AsyncLog::kLevelDebug, "Stamped code {}, latest received {}", expected, reader_->latestSecond());
  publish();
  return confirmations_ > kLockedFrom;
}
