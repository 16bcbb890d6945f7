// The model object: the program's one ModelCommon. It owns what the running
// encoder keeps for the life of the process: the data and log paths, the
// web-interface settings, the operator's settings block, the instance
// configuration, the status object, the encoder instance and the list of
// network interfaces. Building it starts the PortAudio worker and turns the
// encoder on; destroying it stops every thread of the encoder.
#pragma once
#include <atomic>
#include <memory>

#include "app/app_paths.h"
#include "app/encoder_instance.h"
#include "net/network_interface_list.h"
#include "params/settings_model.h"

class KovalinkInstanceConfig;
class KovalinkStatus;
class ParamRegistry;
class SoundcardServices;

// What a model is built from besides the process's own values (tests).
struct ModelOptions {
  const PathEnvironment* pathEnvironment = nullptr;            // null: $HOME, /etc/kovalink, /proc/self/exe
  const AppPaths* resolvedPaths = nullptr;                     // a restart's: the first start's record, taken as it is
  DestinationCommandSink* destinations = nullptr;              // null: the controller's packet sender
  const InterfaceAddressSource* interfaceAddresses = nullptr;  // null: the system's
};

class ModelCommon final : public SettingsModel {
 public:
  explicit ModelCommon(SoundcardServices& soundcards, const ModelOptions& options = {});
  // Shuts the encoder instance down (control thread joined, logger stopped,
  // controller released), then frees the settings block, the interface list,
  // the configuration and the status object.
  ~ModelCommon() override;
  ModelCommon(const ModelCommon&) = delete;
  ModelCommon& operator=(const ModelCommon&) = delete;

  // --- SettingsModel ---------------------------------------------------------
  EncoderSettingsBlock& settingsBlock() override { return *settings_; }
  int interfaceCount() override;
  NetworkInterfaceInfo interfaceEntry(int index) override;
  SampleHistoryState* processedHistory() override;
  SampleHistoryState* rawHistory() override;
  void applySettings() override;
  void setStreamKey(const char* key) override;
  // Completes the histories' growths no view holds back and moves the read
  // positions of the view's slots on (see EncoderInstance).
  void releaseIdleHookBuffers(int view) override;
  void passwordToHash(int view) override;
  void activateHash(int view) override;
  KovalinkInstanceConfig* instanceConfig() override { return config_.get(); }

  // --- the model's own -------------------------------------------------------
  const AppPaths& paths() const { return *paths_; }
  std::shared_ptr<KovalinkInstanceConfig> config() const { return config_; }
  std::shared_ptr<KovalinkStatus> status() const { return status_; }
  EncoderInstance* encoderInstance() { return encoderInstance_.get(); }
  // The registry whose elements the key actions update; set once it exists.
  void setRegistry(ParamRegistry* registry) { registry_.store(registry); }

  // Set by the run thread once the settings file has been imported; the
  // automatic save writes only after that.
  std::atomic<bool> settingsLoaded{false};

 private:
  // After a key was made and the settings applied: stores the key text in the
  // block and its element and empties the typed text (block and element).
  void finishKeyAction(const std::string& key, char* typedText, int typedElementId);

  SoundcardServices& soundcards_;
  std::unique_ptr<AppPaths> paths_;
  std::shared_ptr<KovalinkInstanceConfig> config_;
  std::shared_ptr<KovalinkStatus> status_;
  std::unique_ptr<EncoderSettingsBlock> settings_;
  std::unique_ptr<EncoderInstance> encoderInstance_;
  std::unique_ptr<NetworkInterfaceList> interfaces_;
  std::atomic<ParamRegistry*> registry_{nullptr};
};
