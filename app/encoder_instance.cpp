#include "app/encoder_instance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>
#include <cstring>

#include "app/app_paths.h"
#include "app/soundcard_services.h"
#include "app/version.h"
#include "audio/interface_sample_hook.h"
#include "audio/old_samples.h"
#include "control/kovalink_controller.h"
#include "foundation/board_report.h"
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
#define KOVALINK_START_ROW_FIELD(type, name, rowDefault, mirrorStart) destination_row::assign(name[i], mirrorStart);
    KOVALINK_DESTINATION_ROW_FIELDS(KOVALINK_START_ROW_FIELD, KOVALINK_START_ROW_FIELD, KOVALINK_ROW_FIELD_SKIPPED)
#undef KOVALINK_START_ROW_FIELD
    destinationId[i] = kNeverRegistered;
  }
  gpsDeviceName[0] = '\0';
}

EncoderInstance::EncoderInstance(EncoderSettingsBlock* settings, const AppPaths& paths, KovalinkInstanceConfig* config,
                                 SoundcardServices& soundcards, DestinationCommandSink* destinations)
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
    // Aligned through the history's own operator new.
    processedHistory_ = std::shared_ptr<OldSamples>(new OldSamples(1, true));
    rawHistory_ = std::shared_ptr<OldSamples>(new OldSamples(1, false));
    config_->rawInputHook = std::make_shared<InterfaceSampleHook>(rawHistory_);
    config_->processedInputHook = std::make_shared<InterfaceSampleHook>(processedHistory_);
  } catch (...) {
    shutdown();
    throw;
  }
}

EncoderInstance::~EncoderInstance() { shutdown(); }

void EncoderInstance::shutdown(const std::function<void(const char* step)>& step) {
  const auto begin = [&step](const char* name) {
    if (step) step(name);
  };
  if (controller_) {
    begin("stopping the control thread");
    controller_->stopControlThread();
    controller_->joinControlThread();
  }
  if (loggingOn_) {
    begin("stopping the log");
    config_->logger().stop();
    loggingOn_ = false;
  }
  begin("ending the encoder's threads and the packet sender");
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
  // No repeating condition's count is told after this.
  config_->repeats.stop();
  std::int32_t samples = 0;
  const double peak = processedPeakDb(&samples);
  // Info, not trace: trace lines reach the file only ahead of a warning.
  if (samples > 0) config_->logger().log(AsyncLog::kLevelInfo, kProcessedPeakText, peak, samples);
}

double EncoderInstance::processedPeakDb(std::int32_t* samples) {
  if (samples) *samples = 0;
  OldSamples* h = processedHistory_.get();
  if (!h) return -std::numeric_limits<double>::infinity();
  std::vector<float> stored(static_cast<std::size_t>(h->capacity.load()));
  const std::int32_t n =
      h->readBack(kReportViewSlot, h->position.load(), static_cast<std::int32_t>(stored.size()), stored.data());
  float peak = 0.0f;
  std::int32_t counted = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (stored[i] == OldSamples::kUnwrittenSample) continue;
    peak = std::max(peak, std::fabs(stored[i]));
    ++counted;
  }
  if (samples) *samples = counted;
  return 20.0 * std::log10(static_cast<double>(peak) / OldSamples::kFullScale);
}

void EncoderInstance::releaseIdleHookBuffers(int view) {
  if (view < 0 || view >= SampleHistoryState::kViewSlots) return;
  for (OldSamples* h : {processedHistory_.get(), rawHistory_.get()}) {
    if (!h) continue;
    h->commitIfIdle();
    if (!h->prepareGrowth() && !growthFailureReported_.exchange(true)) {
      config_->logger().log(AsyncLog::kLevelCritical, kGrowthFailedText, h->requestedLength.load());
    }
    const std::int32_t newest = h->position.load();
    for (int slot = view; slot <= view + 2 && slot < SampleHistoryState::kViewSlots; ++slot) {
      h->readIndex[slot].store(newest);
    }
  }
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

void EncoderInstance::holdSoundcard(bool held) {
  std::lock_guard<std::mutex> lock(applyMutex_);
  soundcardHeld_ = held;
}

void EncoderInstance::applyLocked() {
  if (!controller_ || !destinations_) return;  // shut down
  EncoderSettingsBlock& b = *settings_;
  InstanceSettings& s = config_->instanceSettings;
  AppliedSettings& a = applied_;

  WantedSettings w;
#define KOVALINK_TAKE_FROM_PAGE(type, name, ...) w.name = b.name;
  KOVALINK_PAGE_SETTINGS(KOVALINK_TAKE_FROM_PAGE)
#undef KOVALINK_TAKE_FROM_PAGE
  w.plusMode = plusModeInEffect(b);
  w.bitRate = bitRateInEffect(b);
  w.variableBitRate = w.plusMode && b.variableBitRate;

  // Error correction: k data packets with m recovery packets; either 0 turns
  // recovery off. A group the erasure code cannot build is refused and the
  // operator told once: no recovery packets while it stands (as at a start
  // with it), so the stream and the limit the page shows follow from the
  // values alone.
  std::int32_t k = b.correctionSize;
  std::int32_t m = b.correctionOverhead;
  if (k <= 0 || m <= 0) k = m = 0;
  if (correctionRefused(b)) {
    if (!correctionRefusalReported_) {
      reportBoardAndLog(*config_, kBoardLevelCorrectionRefused, kBoardKeyCorrectionRefused, AsyncLog::kLevelError,
                        kCorrectionRefusedText, k, m);
      correctionRefusalReported_ = true;
    }
    k = m = 0;
  } else {
    correctionRefusalReported_ = false;
  }
  w.correctionSize = k;
  w.correctionOverhead = m;
  const std::int32_t total = totalStreamRateKbps(b);
  b.totalRate = total;
  // The cap the sender enforces is the one the page shows.
  w.rateLimit = static_cast<std::int32_t>((static_cast<std::int64_t>(total) + b.rateMargin) * kBytesPerSecondPerKbit);

  const bool keyPresent =
      !s.textEmpty(InstanceSettings::kTextActiveStreamKey) || !s.textEmpty(InstanceSettings::kTextPendingStreamKey);
  b.keyPresent = keyPresent;
  w.protectStream = b.protectStream && keyPresent;

  // The device name goes ahead of the device choice, so a reset the choice
  // asks for finds the name in place.
  if (std::strncmp(b.gpsDeviceName, a.gpsDeviceName, AppliedSettings::kGpsDeviceNameChars) != 0) {
    copyText(a.gpsDeviceName, b.gpsDeviceName, AppliedSettings::kGpsDeviceNameChars);
    s.setText(InstanceSettings::kTextGpsDeviceName, a.gpsDeviceName);
    s.gpsResetRequest.store(true);
  }
  // Every value that changed goes into the mirror and the instance settings.
#define KOVALINK_APPLY_PAGE(type, name, pageDefault, instanceDefault, mirrorStart, resetsGps) \
  if (applyField(w.name, a.name, s.name) && (resetsGps)) s.gpsResetRequest.store(true);
#define KOVALINK_APPLY_DERIVED(type, name, ...) applyField(w.name, a.name, s.name);
  KOVALINK_PAGE_SETTINGS(KOVALINK_APPLY_PAGE)
  KOVALINK_DERIVED_SETTINGS(KOVALINK_APPLY_DERIVED)
#undef KOVALINK_APPLY_DERIVED
#undef KOVALINK_APPLY_PAGE

  const bool active = w.bitRate >= 1;
  for (int slot = 0; slot < AppliedSettings::kDestinations; ++slot) applyDestination(slot, active);

  if (b.inputDevice != a.inputDevice || a.inputDeviceKey != b.inputDeviceKey) {
    if (soundcardHeld_) {
      // The source is made now, the card not chosen yet: making it is the
      // heavy part (rings, demodulator, encoder), choosing it is not.
      if (controller_->audioSource() == nullptr) {
        controller_->setAudioSource(
            soundcards_.createSource(controller_->trpSender(), b.inputDevice, b.inputDeviceKey, config_));
        sourceAwaitsCard_ = true;
      }
    } else {
      a.inputDevice = b.inputDevice;
      a.inputDeviceKey = b.inputDeviceKey;
      s.gpsResetRequest.store(true);
      selectSoundcard(b.inputDevice, a.inputDeviceKey);
    }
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

  if (active != a.active && !soundcardHeld_) {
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
    changed = false;
#define KOVALINK_CHANGED_ROW_FIELD(type, name, ...) \
  changed = changed || !destination_row::same(b.name[slot], a.name[slot]);
    KOVALINK_DESTINATION_ROW_FIELDS(KOVALINK_ROW_FIELD_SKIPPED, KOVALINK_CHANGED_ROW_FIELD, KOVALINK_ROW_FIELD_SKIPPED)
#undef KOVALINK_CHANGED_ROW_FIELD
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
  Networking::DestinationCommand add;
#define KOVALINK_SEND_ROW_FIELD(type, name, ...)       \
  destination_row::assign(a.name[slot], b.name[slot]); \
  add.name = a.name[slot];
  KOVALINK_DESTINATION_ROW_FIELDS(KOVALINK_ROW_FIELD_SKIPPED, KOVALINK_SEND_ROW_FIELD, KOVALINK_ROW_FIELD_SKIPPED)
#undef KOVALINK_SEND_ROW_FIELD
  // A row on without an address is refused (one entry naming the row, gone
  // once the row has an address or is off): nothing is sent for it.
  const bool refused = a.enabled[slot] && add.host.find_first_not_of(" \t") == std::string::npos;
  std::unique_ptr<RepeatingReport>& noAddress = noAddress_[slot];
  if (refused && !noAddress) {
    noAddress =
        std::make_unique<RepeatingReport>(config_, board_key::destination(board_key::kDestinationNoAddress, slot, 0));
  }
  if (refused) {
    noAddress->occurred(kBoardLevelNoAddress, AsyncLog::kLevelError, kNoAddressText, slot + 1);
    return;
  }
  if (noAddress) noAddress->withdrawn();
  if (!a.enabled[slot]) return;

  add.qos = 1;
  add.row = slot;
  add.destinationId = destinations_->takeDestinationId();
  add.remove = 0;
  destinations_->queueDestinationCommand(add);
  a.destinationId[slot] = add.destinationId;
}

void EncoderInstance::selectSoundcard(int deviceIndex, const std::string& deviceKey) {
  EncoderSource* source = controller_->audioSource();
  if (source == nullptr) {
    // Not started here: the control thread starts it when the encoder is on.
    controller_->setAudioSource(soundcards_.createSource(controller_->trpSender(), deviceIndex, deviceKey, config_));
    return;
  }
  if (sourceAwaitsCard_ && soundcards_.isSoundcardSource(*source)) {
    // Made while the cards were not listed: pointed at its first card (it has not started).
    sourceAwaitsCard_ = false;
    soundcards_.changeDevice(*source, deviceIndex, deviceKey);
    return;
  }
  AsyncLog::Logger& log = config_->logger();
  if (!soundcards_.isSoundcardSource(*source)) {
    log.log(AsyncLog::kLevelCritical, "Attempt to change audio source mode not allowed for soundcard audio source");
    return;
  }
  log.log(AsyncLog::kLevelInfo, "Changing soundcard to index {}", deviceIndex);
  // The stream reopens on its own thread.
  soundcards_.changeDevice(*source, deviceIndex, deviceKey);
}
