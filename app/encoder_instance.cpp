#include "app/encoder_instance.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/app_paths.h"
#include "app/soundcard_services.h"
#include "app/version.h"
#include "audio/old_samples.h"
#include "control/kovalink_controller.h"
#include "foundation/instance_config.h"
#include "foundation/log_sinks.h"
#include "platform/system_check.h"

namespace {

// The controller's packet sender as the destination command sink.
class SenderCommandSink final : public DestinationCommandSink {
 public:
  explicit SenderCommandSink(Networking::Sender& sender) : sender_(sender) {}
  int takeDestinationId() override { return sender_.takeDestinationId(); }
  void queueDestinationCommand(const Networking::DestinationCommand& command) override {
    sender_.queueDestinationCommand(command);
  }

 private:
  Networking::Sender& sender_;
};

// Applies one value: when the block's value differs from the mirror's, it
// goes into the mirror and into the record's field. A NaN always differs.
template <class T>
bool applyField(T value, T& mirror, std::atomic<T>& field) {
  if (value == mirror) return false;
  mirror = value;
  field.store(value);
  return true;
}

// Copies at most chars characters and terminates the copy.
template <std::size_t N>
void copyText(char (&destination)[N], const char* source, std::size_t chars) {
  static_assert(N > 0);
  const std::size_t length = strnlen(source, chars < N - 1 ? chars : N - 1);
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

}  // namespace

AppliedSettings::AppliedSettings() {
  for (int i = 0; i < kDestinations; ++i) {
    enabled[i] = false;
    host[i][0] = '\0';
    interfaceName[i][0] = '\0';
    port[i] = -1;
    destinationId[i] = kNeverRegistered;
  }
  gpsDeviceName[0] = '\0';
}

EncoderInstance::EncoderInstance(EncoderSettingsBlock* settings, const AppPaths& paths,
                                 KovalinkInstanceConfig* config, SoundcardServices& soundcards,
                                 DestinationCommandSink* destinations)
    : config_(config), settings_(settings), soundcards_(soundcards) {
  // Logging first, so the controller's start-up lines are recorded.
  AsyncLog::setupLogging(*config_, paths.logFolder);
  loggingOn_ = true;
  try {
    controller_ = std::make_shared<KovalinkStandaloneEncoderController>(config_, app::kVersionText, app::kBuildId);
    platform::reportSystem();
    if (destinations == nullptr) {
      senderSink_ = std::make_unique<SenderCommandSink>(controller_->trpSender());
      destinations = senderSink_.get();
    }
    destinations_ = destinations;
    controller_->startControllerThread();
    processedHistory_ = std::make_shared<OldSamples>();
    rawHistory_ = std::make_shared<OldSamples>();
  } catch (...) {
    shutdown();
    throw;
  }
}

EncoderInstance::~EncoderInstance() { shutdown(); }

void EncoderInstance::shutdown() {
  if (controller_) {
    controller_->stopControlThread();
    controller_->joinControlThread();
  }
  if (loggingOn_) {
    config_->logger().stop();
    loggingOn_ = false;
  }
  destinations_ = nullptr;
  senderSink_.reset();
  controller_.reset();
  processedHistory_.reset();
  rawHistory_.reset();
}

void EncoderInstance::stopEncoding() {
  if (!controller_) return;
  controller_->stopControlThread();
  controller_->joinControlThread();
  controller_->disable();
}

void EncoderInstance::applySettings() {
  std::lock_guard<std::mutex> lock(applyMutex_);
  applyLocked();
}

void EncoderInstance::setStreamKey(const char* text) {
  std::lock_guard<std::mutex> lock(applyMutex_);
  config_->instanceSettings.setText(InstanceSettings::kTextPendingStreamKey, text ? text : "");
  applyLocked();
}

void EncoderInstance::applyLocked() {
  if (!controller_ || !destinations_) return;  // shut down
  EncoderSettingsBlock& b = *settings_;
  InstanceSettings& s = config_->instanceSettings;
  AppliedSettings& a = applied_;
  AsyncLog::Logger& log = config_->logger();

  applyField(b.encoderMode, a.encoderMode, s.encoderMode);
  const bool plus = b.encoderMode >= 3 && b.plusMode;
  const std::int32_t rate = plus ? b.bitRatePlus : (b.encoderMode == 0 ? b.bitRateV1 : b.bitRate);
  applyField(rate, a.bitRate, s.bitRate);
  applyField(plus, a.plusMode, s.plusMode);
  applyField(plus && b.variableBitRate, a.variableBitRate, s.variableBitRate);
  applyField(b.vbrNoiseLevel, a.vbrNoiseLevel, s.vbrNoiseLevel);
  applyField(b.vbrMaximum, a.vbrMaximum, s.vbrMaximum);

  const bool active = rate >= 1;
  for (int slot = 0; slot < AppliedSettings::kDestinations; ++slot) applyDestination(slot, active);

  if (b.inputDevice != a.inputDevice) {
    a.inputDevice = b.inputDevice;
    s.gpsResetRequest.store(true);
    selectSoundcard(b.inputDevice);
  }
  if (b.sampleRate != a.sampleRate) {
    // The histories of this instance keep every sample (interpolation factor 1).
    for (OldSamples* history : {processedHistory_.get(), rawHistory_.get()}) {
      if (history) history->sampleRate.store(static_cast<float>(b.sampleRate));
    }
    a.sampleRate = b.sampleRate;
    config_->instanceTuning.inputSampleRate.store(b.sampleRate);
    s.gpsResetRequest.store(true);
  }
  applyField(b.tiltEnabled, a.tiltEnabled, s.tiltEnabled);
  applyField(b.tiltTimeConstant, a.tiltTimeConstant, s.tiltTimeConstant);
  applyField(b.inputGain, a.inputGain, s.inputGain);

  // Error correction: k data packets with m recovery packets; either 0 turns
  // recovery off. A group the erasure code cannot build is refused: the
  // correction in effect stays and the operator is told once.
  std::int32_t k = b.correctionSize;
  std::int32_t m = b.correctionOverhead;
  if (k <= 0 || m <= 0) k = m = 0;
  if (k + m > kMaxCorrectionPackets) {
    if (!correctionRefusalReported_) {
      log.log(AsyncLog::kLevelError, kCorrectionRefusedText, k, m);
      config_->messages.add(kBoardLevelCorrectionRefused, kBoardKeyCorrectionRefused, kCorrectionRefusedText, k, m);
      correctionRefusalReported_ = true;
    }
    k = a.correctionSize;
    m = a.correctionOverhead;
  } else {
    correctionRefusalReported_ = false;
  }
  applyField(k, a.correctionSize, s.correctionSize);
  applyField(m, a.correctionOverhead, s.correctionOverhead);

  // Stream rate with the recovery packets, kbit/s rounded up.
  std::int64_t x = static_cast<std::int64_t>(rate) * 1000;
  if (m > 0 && k > 0) x = x * (k + m) / k;
  const std::int64_t total = (x + 999) / 1000;
  b.totalRate = static_cast<std::int32_t>(total);
  // The cap the sender enforces is the one the page shows.
  const std::int64_t limit = (total + b.rateMargin) * kBytesPerSecondPerKbit;
  applyField(static_cast<std::int32_t>(limit), a.rateLimit, s.rateLimit);

  applyField(b.keyframeInterval, a.keyframeInterval, s.keyframeInterval);

  const bool keyPresent = !s.textEmpty(InstanceSettings::kTextActiveStreamKey) ||
                          !s.textEmpty(InstanceSettings::kTextPendingStreamKey);
  b.keyPresent = keyPresent;
  applyField(b.protectStream && keyPresent, a.protectStream, s.protectStream);

  if (applyField(b.gpsEnabled, a.gpsEnabled, s.gpsEnabled)) s.gpsResetRequest.store(true);
  if (std::strncmp(b.gpsDeviceName, a.gpsDeviceName, AppliedSettings::kGpsDeviceNameChars) != 0) {
    copyText(a.gpsDeviceName, b.gpsDeviceName, AppliedSettings::kGpsDeviceNameChars);
    s.setText(InstanceSettings::kTextGpsDeviceName, a.gpsDeviceName);
    s.gpsResetRequest.store(true);
  }
  if (applyField(b.gpsDevice, a.gpsDevice, s.gpsDevice)) s.gpsResetRequest.store(true);
  if (applyField(b.gpsBaudRate, a.gpsBaudRate, s.gpsBaudRate)) s.gpsResetRequest.store(true);
  applyField(b.gpsUsbDelay, a.gpsUsbDelay, s.gpsUsbDelay);

  if (active != a.active) {
    a.active = active;
    controller_->setRequestedEnabled(active);
    // Switched off: the next application pushes every value again.
    if (!active) applied_ = AppliedSettings();
  }
}

void EncoderInstance::applyDestination(int slot, bool active) {
  EncoderSettingsBlock& b = *settings_;
  AppliedSettings& a = applied_;
  bool changed;
  if (!active) {
    changed = a.enabled[slot];  // every destination in use is dropped
  } else if (b.enabled[slot] != a.enabled[slot]) {
    changed = true;
  } else if (!b.enabled[slot]) {
    changed = false;
  } else {
    changed = std::strncmp(b.host[slot], a.host[slot], AppliedSettings::kHostChars) != 0 ||
              std::strncmp(b.interfaceName[slot], a.interfaceName[slot], AppliedSettings::kInterfaceNameChars) != 0 ||
              b.port[slot] != a.port[slot];
  }
  if (!changed) return;

  if (a.destinationId[slot] >= 0) {
    Networking::DestinationCommand removal;
    removal.destinationId = a.destinationId[slot];
    removal.remove = 1;
    destinations_->queueDestinationCommand(removal);
    a.destinationId[slot] = AppliedSettings::kRemovalRequested;
  }
  a.enabled[slot] = active && b.enabled[slot];
  if (!a.enabled[slot]) return;

  copyText(a.host[slot], b.host[slot], AppliedSettings::kHostChars);
  copyText(a.interfaceName[slot], b.interfaceName[slot], AppliedSettings::kInterfaceNameChars);
  a.port[slot] = b.port[slot];
  char portText[16];
  std::snprintf(portText, sizeof portText, "%d", static_cast<int>(b.port[slot]));
  Networking::DestinationCommand add;
  add.host = a.host[slot];
  add.port = portText;
  add.interfaceName = a.interfaceName[slot];
  add.qos = 1;
  add.destinationId = destinations_->takeDestinationId();
  add.remove = 0;
  destinations_->queueDestinationCommand(add);
  a.destinationId[slot] = add.destinationId;
}

void EncoderInstance::selectSoundcard(int deviceIndex) {
  EncoderSource* source = controller_->audioSource();
  if (source == nullptr) {
    // Not started here: the control thread starts it when the encoder is on.
    controller_->setAudioSource(soundcards_.createSource(controller_->trpSender(), deviceIndex, config_));
    return;
  }
  AsyncLog::Logger& log = config_->logger();
  if (!soundcards_.isSoundcardSource(*source)) {
    log.log(AsyncLog::kLevelCritical, "Attempt to change audio source mode not allowed for soundcard audio source");
    return;
  }
  log.log(AsyncLog::kLevelInfo, "Changing soundcard to index {}", deviceIndex);
  // The stream reopens on its own thread.
  soundcards_.changeDevice(*source, deviceIndex);
}
