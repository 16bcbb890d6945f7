// The encoder instance: the object through which the model runs the encoder.
// Building it turns logging on, builds the encoder controller (with its
// packet sender and control thread) and the two sample histories of the web
// displays. Its applySettings is the one road by which the operator's
// settings reach the running encoder: it compares the settings block with a
// mirror of what it last applied and pushes only what changed.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/board_keys.h"
#include "foundation/repeating_report.h"
#include "foundation/setting_fields.h"
#include "foundation/user_message_list.h"
#include "net/destination_command.h"
#include "params/encoder_settings_block.h"

class AppPaths;
class KovalinkInstanceConfig;
class KovalinkStandaloneEncoderController;
class SoundcardServices;
class TRPSender;
struct OldSamples;

// Where the settings application queues destination changes: the
// controller's packet sender in production.
class DestinationCommandSink {
 public:
  virtual ~DestinationCommandSink() = default;
  // A new destination ID; IDs are never reused.
  virtual int takeDestinationId() = 0;
  // Queues a command; never loses one (a full ring makes it wait).
  virtual void queueDestinationCommand(const Networking::DestinationCommand& command) = 0;
};

// The mirror of what was last applied. Initial values are either ones the
// settings never produce (so the first application writes the field) or the
// instance settings' own defaults (so skipping the write changes nothing);
// those of the settings fields come from setting_fields.h.
struct AppliedSettings {
  static constexpr int kDestinations = EncoderSettingsBlock::kDestinationCount;
  static constexpr int kGpsDeviceNameChars = EncoderSettingsBlock::kGpsDeviceNameChars;
  static constexpr std::int32_t kNeverRegistered = -1;  // or adding failed
  static constexpr std::int32_t kRemovalRequested = -2;

  AppliedSettings();

  bool active = false;  // encoder on: the bit rate in effect is at least 1
#define KOVALINK_MIRROR_FIELD(type, name, instanceDefault, mirrorStart) type name = mirrorStart;
#define KOVALINK_MIRROR_PAGE_FIELD(type, name, pageDefault, instanceDefault, mirrorStart, resetsGps) \
  KOVALINK_MIRROR_FIELD(type, name, instanceDefault, mirrorStart)
  KOVALINK_PAGE_SETTINGS(KOVALINK_MIRROR_PAGE_FIELD)
  KOVALINK_DERIVED_SETTINGS(KOVALINK_MIRROR_FIELD)
#undef KOVALINK_MIRROR_PAGE_FIELD
#undef KOVALINK_MIRROR_FIELD
  // The destination rows' fields that reach the sender.
#define KOVALINK_MIRROR_ROW_FIELD(type, name, rowDefault, mirrorStart) type name[kDestinations];
  KOVALINK_DESTINATION_ROW_FIELDS(KOVALINK_MIRROR_ROW_FIELD, KOVALINK_MIRROR_ROW_FIELD, KOVALINK_ROW_FIELD_SKIPPED)
#undef KOVALINK_MIRROR_ROW_FIELD
  std::int32_t destinationId[kDestinations];
  char gpsDeviceName[kGpsDeviceNameChars + 1];
  std::int32_t inputDevice = -2;
  std::string inputDeviceKey;
  std::int32_t sampleRate = -1;
};

// The values the settings application brings the encoder to, derived from the
// settings block (the derived ones by the application's rules).
struct WantedSettings {
#define KOVALINK_WANTED_FIELD(type, name, ...) type name;
  KOVALINK_PAGE_SETTINGS(KOVALINK_WANTED_FIELD)
  KOVALINK_DERIVED_SETTINGS(KOVALINK_WANTED_FIELD)
#undef KOVALINK_WANTED_FIELD
};

class EncoderInstance {
 public:
  // The sender's rate limit is in bytes per second: kbit/s x 125.
  static constexpr std::int32_t kBytesPerSecondPerKbit = 125;
  static constexpr int kBoardKeyCorrectionRefused = board_key::kCorrectionRefused;
  static constexpr BoardLevel kBoardLevelCorrectionRefused = BoardLevel::kError;
  static constexpr BoardLevel kBoardLevelNoAddress = BoardLevel::kError;
  static constexpr const char* kNoAddressText = "destination {} is on but has no address";
  static constexpr const char* kCorrectionRefusedText =
      "Error correction of {} data packets with {} recovery packets refused: together at most 256 packets";
  // Written when the encoder stops: what the processed-input history last held.
  static constexpr const char* kProcessedPeakText = "Processed input history: peak {:.2f} dBFS over {} samples";
  static constexpr const char* kGrowthFailedText = "Sample history cannot grow to {} samples: out of memory";
  // The view slot the stop report reads through (the web server has stopped by then).
  static constexpr int kReportViewSlot = 30;

  // Turns logging on (into paths' log folder), builds and starts the
  // controller, the histories and the hooks. destinations: null sends the
  // destination commands to the controller's packet sender.
  EncoderInstance(EncoderSettingsBlock* settings, const AppPaths& paths, KovalinkInstanceConfig* config,
                  SoundcardServices& soundcards, DestinationCommandSink* destinations = nullptr);
  // Runs shutdown.
  ~EncoderInstance();
  EncoderInstance(const EncoderInstance&) = delete;
  EncoderInstance& operator=(const EncoderInstance&) = delete;

  // Brings the running encoder to the settings block; writes the block's
  // totalRate and keyPresent. Applications are serialised.
  void applySettings();
  // Makes text the pending stream key, then applies the settings.
  void setStreamKey(const char* text);
  // While held, the settings application chooses no sound card and does not
  // switch the encoder on: the sound system has not listed the cards yet.
  // The card's source is made all the same (for the choice as it stands,
  // not started), so the application that chooses the card, the first after
  // the hold is let go, only points it at the card and switches it on.
  void holdSoundcard(bool held);

  // The encoder falls silent: the control thread is stopped and joined, the
  // audio source stopped (its stream closed) and the repeat timer stopped,
  // so the encoder's threads log nothing after the caller's last line. The
  // logger keeps running.
  void stopEncoding();
  // Stops and joins the control thread, stops the logger (the teardown after
  // it leaves no log lines), releases the controller, then the histories.
  // Harmless when called again. step is told each step as it begins (the
  // stop's report names the one it was stuck in).
  void shutdown(const std::function<void(const char* step)>& step = {});

  // For each history, the processed-input one first: completes a growth no
  // view slot holds back, prepares one a display has asked for (off the audio
  // thread), and sets the read positions of view slots view, view + 1 and
  // view + 2 (those below 31) to the newest position.
  void releaseIdleHookBuffers(int view);
  // The peak of what the processed-input history holds, in dB of full scale
  // (-inf when empty), and the samples it was taken over.
  double processedPeakDb(std::int32_t* samples = nullptr);

  KovalinkStandaloneEncoderController* controller() { return controller_.get(); }
  OldSamples* processedHistory() { return processedHistory_.get(); }
  OldSamples* rawHistory() { return rawHistory_.get(); }
  // The mirror, for reports and tests (read it while no application runs).
  const AppliedSettings& applied() const { return applied_; }

 private:
  void applyLocked();
  void applyDestination(int slot, bool active);
  // deviceKey: the stored key of a card not detected now (else empty).
  void selectSoundcard(int deviceIndex, const std::string& deviceKey);

  KovalinkInstanceConfig* config_;
  EncoderSettingsBlock* settings_;
  SoundcardServices& soundcards_;
  std::shared_ptr<OldSamples> rawHistory_;
  std::shared_ptr<OldSamples> processedHistory_;
  AppliedSettings applied_;
  std::shared_ptr<KovalinkStandaloneEncoderController> controller_;
  std::unique_ptr<DestinationCommandSink> senderSink_;
  DestinationCommandSink* destinations_ = nullptr;
  bool loggingOn_ = false;  // the logging scope: on until shutdown stops the logger
  bool correctionRefusalReported_ = false;
  bool soundcardHeld_ = false;     // under applyMutex_
  bool sourceAwaitsCard_ = false;  // made while held, no card chosen yet (under applyMutex_)
  // A row on without an address, per row (made when first needed).
  std::unique_ptr<RepeatingReport> noAddress_[AppliedSettings::kDestinations];
  std::atomic<bool> growthFailureReported_{false};
  std::mutex applyMutex_;
};
