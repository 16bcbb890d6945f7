// The hub of one encoder instance: the settings in effect, the working
// constants, the logger, the message board, the sample hooks, the controller,
// the status object, the affinity mask, the reception statistics and the
// latest GPS statistics. Built first by the model and held through a
// std::shared_ptr; everything else keeps a plain pointer and never outlives it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/doorbell.h"
#include "foundation/gps_stamp_statistics.h"
#include "foundation/kovalink_status.h"
#include "foundation/logger.h"
#include "foundation/reception_tracker.h"
#include "foundation/repeat_timer.h"
#include "foundation/setting_fields.h"
#include "foundation/stream_constants.h"
#include "foundation/user_message_list.h"
#include "platform/clock.h"

class SampleHook;                           // audio tap (audio/)
class KovalinkStandaloneEncoderController;  // the encoder controller (control/)

// The settings in effect for the running encoder (the settings fields come
// from the lists of setting_fields.h). The settings application is the only
// writer of the settings fields; readers on other threads take the
// values as they find them (each field is read and written whole).
class InstanceSettings {
 public:
  // Indices of the four texts.
  static constexpr int kTextUnused = 0;
  static constexpr int kTextActiveStreamKey = 1;   // the stream key in use (sender's protection)
  static constexpr int kTextPendingStreamKey = 2;  // a new key waiting to be taken over
  static constexpr int kTextGpsDeviceName = 3;     // the NMEA device name
  static constexpr int kTextCount = 4;

  InstanceSettings() = default;
  InstanceSettings(const InstanceSettings&) = delete;
  InstanceSettings& operator=(const InstanceSettings&) = delete;

#define KOVALINK_INSTANCE_FIELD(type, name, instanceDefault, ...) std::atomic<type> name{instanceDefault};
#define KOVALINK_INSTANCE_PAGE_FIELD(type, name, pageDefault, instanceDefault, ...) \
  KOVALINK_INSTANCE_FIELD(type, name, instanceDefault)
  KOVALINK_PAGE_SETTINGS(KOVALINK_INSTANCE_PAGE_FIELD)
  KOVALINK_DERIVED_SETTINGS(KOVALINK_INSTANCE_FIELD)
#undef KOVALINK_INSTANCE_PAGE_FIELD
#undef KOVALINK_INSTANCE_FIELD
  std::atomic<std::int32_t> servicePriority{0};  // normal
  std::atomic<std::int32_t> inputPriority{1};    // above normal
  std::atomic<std::int32_t> encodePriority{2};   // highest
  std::atomic<bool> gpsResetRequest{false};      // set by the settings application, cleared by the encode thread
  std::atomic<bool> singleBlock{false};

  // The texts are handed between threads whole, under a lock of their own.
  void setText(int index, std::string_view value);
  std::string text(int index) const;
  bool textEmpty(int index) const;
  // Replaces text index with value and returns what it held, in one step
  // (how the sender takes a pending key over).
  std::string exchangeText(int index, std::string_view value);

 private:
  mutable std::mutex textMutex_;
  std::string texts_[kTextCount];
};

// Working constants of the instance.
struct InstanceTuning {
  static constexpr std::int32_t kPeakWindowSamples = stream::kInputRateHz;  // one second
  static constexpr std::int32_t kChannelRateHz = 38400;
  static constexpr std::int32_t kLogFolderLimitMiB = 4096;

  std::atomic<std::int32_t> inputSampleRate{stream::kInputRateHz};  // rewritten by the settings application
  std::int32_t peakWindow = kPeakWindowSamples;
  std::int32_t channelRate = kChannelRateHz;
  std::int32_t logFolderLimit = kLogFolderLimitMiB;  // MiB; the oldest log files go beyond it
  float soundcardWait = 1.0f;                        // seconds
  float callbackWatchdog = 5.0f;                     // seconds
};

class KovalinkInstanceConfig {
 public:
  explicit KovalinkInstanceConfig(const platform::Clock& clock = platform::SystemClock::instance());
  ~KovalinkInstanceConfig();
  KovalinkInstanceConfig(const KovalinkInstanceConfig&) = delete;
  KovalinkInstanceConfig& operator=(const KovalinkInstanceConfig&) = delete;

  InstanceSettings instanceSettings;
  InstanceTuning instanceTuning;

 private:
  AsyncLog::Logger logger_;  // thread running, logging off until setupLogging

 public:
  AsyncLog::Logger& logger() { return logger_; }

  UserMessageList messages;
  // Set by the encoder instance before the audio source starts; read per block.
  std::shared_ptr<SampleHook> rawInputHook;
  std::shared_ptr<SampleHook> processedInputHook;
  // Set by the audio callback when the tilt filter refused a sample (out of
  // range or not a number); the application takes it and records the problem
  // text off the audio thread, since recording takes a lock.
  std::atomic<bool> tiltInputRefused{false};
  // News for the application's run thread, which sleeps until some comes:
  // the sound library failed, a call to it was given up on or came back, a
  // tilt input was first refused. Counted, then its bell (the application's,
  // once set) rung.
  void tellNews() {
    news.fetch_add(1);
    if (Doorbell* bell = newsBell.load()) bell->ring();
  }
  std::atomic<std::uint64_t> news{0};
  std::atomic<Doorbell*> newsBell{nullptr};
  std::atomic<KovalinkStandaloneEncoderController*> controller{nullptr};

  // A new share of the status object; empty until the model sets it.
  std::shared_ptr<KovalinkStatus> status() const;
  void setStatus(std::shared_ptr<KovalinkStatus> status);

  std::uint64_t affinityMask = 0;  // 0: no thread gets an affinity
  // Amplitude of the 19 kHz pilot, sqrt(2 x pilot power), published by the
  // demodulator thread after every cycle.
  std::atomic<float> pilotLevel{0.0f};
  // The raw RDS level 2 sqrt(2 P) of the RDS recovery, stored once per block
  // by the encode thread.
  std::atomic<float> rdsLevel{0.0f};
  ReceptionTracker receptionTracker;
  // Tells the counts of the repeating conditions reported through this
  // instance on time. After the logger and the board, so it goes first.
  RepeatTimer repeats;

  // The latest GPS statistics, copied whole under a lock.
  GpsStampStatistics gpsStatistics() const;
  void setGpsStatistics(const GpsStampStatistics& statistics);

 private:
  mutable std::mutex statusMutex_;
  std::shared_ptr<KovalinkStatus> status_;
  mutable std::mutex gpsMutex_;
  GpsStampStatistics gpsStatistics_;
};
