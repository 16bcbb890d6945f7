// Maps the GPS seconds that the NMEA reader receives onto the input sample
// stream: it predicts where each second begins in the samples, checks the
// prediction against the NMEA arrivals with a slow control loop and, once
// locked, hands out per block the second of day that begins inside the block
// and the position of its start. Runs on the encode thread; owns the reader.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "control/exponential_averager.h"
#include "control/gps_nmea_time_reader.h"
#include "foundation/gps_stamp_statistics.h"
#include "platform/clock.h"

class KovalinkInstanceConfig;

class GpsStampSynchronizer {
 public:
  static constexpr int kOffsetAverages = 8;
  static constexpr int kPendingStamps = 4;
  static constexpr double kCorrectionLimit = 1.0 / 19000.0;  // of the rate, per boundary
  static constexpr double kCorrectionGain = 0.0025;
  static constexpr double kMaxPulseOffsetSeconds = 10.0;
  static constexpr std::int32_t kMaxSecondJump = 60;
  static constexpr std::int32_t kSmoothingFirst = 7;  // confirmations before the smoothing window
  static constexpr std::int32_t kSmoothingLast = 30;
  static constexpr std::int32_t kFreeRunBelow = 8;     // below: each second corrected
  static constexpr std::int32_t kLockedFrom = 32;      // from here: corrected again, reported locked
  static constexpr std::int32_t kAcquiringBelow = 20;  // lock state 2 below, 4 above
  static constexpr double kSmoothingDecay = 0.9;
  static constexpr double kAcquireAgeSeconds = 0.5;
  static constexpr std::int32_t kWarmUpFullReset = 6;
  static constexpr std::int32_t kWarmUpAcquire = 5;

  struct PendingStamp {
    std::int32_t code = 0;
    double sentTime = 0.0;  // steady clock, seconds
    bool valid = false;
  };

  explicit GpsStampSynchronizer(KovalinkInstanceConfig* config,
                                const platform::Clock& clock = platform::SystemClock::instance());
  ~GpsStampSynchronizer();
  GpsStampSynchronizer(const GpsStampSynchronizer&) = delete;
  GpsStampSynchronizer& operator=(const GpsStampSynchronizer&) = delete;

  // Starts the reader thread after a full reset; nothing when started.
  void start();
  // Stops the reader (joins it, closes the device); the matching state stays.
  void stop();
  bool started() const { return started_; }
  // Full reset and a new clock estimate in the reader.
  void resynchronize();
  // Destroys the reader (teardown, after stop).
  void deleteReader();

  // Once per block of blockFrames input frames at measuredRate samples per
  // second (0 while unknown). offsetOut (set to -1 by the caller) and codeOut
  // (set to 0) receive the boundary's position in input samples from the
  // block's first frame and its second of the day. True when the block
  // carries a stamp to send.
  bool stamp(std::uint32_t blockFrames, double measuredRate, float& offsetOut, std::uint32_t& codeOut);

  // One measured offset in seconds into the eight averages (beyond +-10 s ignored).
  void addPulseOffset(double offset);
  // Counts a confirmation and, in its window, pulls the second's length.
  void smoothStampOffset(double rate, double interval, double offset);

  // The USB reception delay in whole milliseconds: trunc(seconds x 1000) in
  // single precision (0.0125 s acts as 12 ms).
  static std::int64_t usbDelayMillis(float seconds);

  GpsNmeaTimeReader* reader() { return reader_.get(); }
  // The status record as last published (receivedSecond filled in).
  GpsStampStatistics statistics() const;
  std::int32_t confirmations() const { return confirmations_; }
  double nextBoundary() const { return nextBoundary_; }
  double position() const { return position_; }
  const ExponentialAverager& offsetAverage(int k) const { return offsetAverages_[k]; }
  std::int32_t switchedOffSecond() const { return switchedOffSecond_; }

 private:
  void fullReset();
  void publish();

  KovalinkInstanceConfig* config_;
  const platform::Clock& clock_;
  std::atomic<std::int32_t> receivedSecond_{0};  // written by the reader thread
  std::unique_ptr<GpsNmeaTimeReader> reader_;
  bool needsInit_ = true;
  double nextBoundary_ = 0.0;
  double position_ = 0.0;
  std::int32_t expectedSecond_ = 0;
  std::int32_t lastReceivedSecond_ = 0;
  // Average k has gain 0.001 * 2^k and decay 1 - gain.
  static ExponentialAverager makeOffsetAverage(int k) {
    const double gain = 0.001 * static_cast<double>(1 << k);
    return ExponentialAverager(1.0 - gain, gain, false);
  }
  ExponentialAverager offsetAverages_[kOffsetAverages] = {
      makeOffsetAverage(0), makeOffsetAverage(1), makeOffsetAverage(2), makeOffsetAverage(3),
      makeOffsetAverage(4), makeOffsetAverage(5), makeOffsetAverage(6), makeOffsetAverage(7),
  };
  PendingStamp pending_[kPendingStamps];
  std::int32_t pendingIndex_ = 0;
  bool started_ = false;
  std::int32_t confirmations_ = 0;
  double smoothingWeight_ = 1.0;
  std::int32_t switchedOffSecond_ = -1;
  GpsStampStatistics status_;
};
