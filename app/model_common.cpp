#include "app/model_common.h"

#include <cstring>
#include <string>

#include "app/soundcard_services.h"
#include "audio/old_samples.h"
#include "foundation/instance_config.h"
#include "foundation/kovalink_status.h"
#include "net/stream_key_actions.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "platform/mutex.h"

ModelCommon::ModelCommon(SoundcardServices& soundcards, const ModelOptions& options) : soundcards_(soundcards) {
  paths_ = std::make_unique<AppPaths>();
  paths_->instance = 0;
  if (options.resolvedPaths) {
    *paths_ = *options.resolvedPaths;
  } else if (options.pathEnvironment) {
    paths_->resolveDataPath(*options.pathEnvironment);
  } else {
    paths_->resolveDataPath();
  }
  config_ = std::make_shared<KovalinkInstanceConfig>();
  status_ = std::make_shared<StandaloneKovalinkStatus>(config_.get());
  config_->setStatus(status_);
  soundcards_.startWorker(config_.get());
  try {
    settings_ = std::make_unique<EncoderSettingsBlock>();
    encoderInstance_ =
        std::make_unique<EncoderInstance>(settings_.get(), *paths_, config_.get(), soundcards_, options.destinations);
    interfaces_ = options.interfaceAddresses ? std::make_unique<NetworkInterfaceList>(*options.interfaceAddresses)
                                             : std::make_unique<NetworkInterfaceList>();
  } catch (...) {
    encoderInstance_.reset();
    soundcards_.detachWorker(config_.get());
    throw;
  }
}

ModelCommon::~ModelCommon() {
  if (encoderInstance_) {
    encoderInstance_->shutdown();
    encoderInstance_.reset();
  }
  settings_.reset();
  interfaces_.reset();
  // The PortAudio worker outlives the model: it must not report through the
  // configuration once that is gone.
  soundcards_.detachWorker(config_.get());
  config_.reset();
  status_.reset();
}

int ModelCommon::interfaceCount() { return interfaces_->count(); }

NetworkInterfaceInfo ModelCommon::interfaceEntry(int index) { return interfaces_->entry(static_cast<unsigned>(index)); }

SampleHistoryState* ModelCommon::processedHistory() {
  return encoderInstance_ ? encoderInstance_->processedHistory() : nullptr;
}

SampleHistoryState* ModelCommon::rawHistory() { return encoderInstance_ ? encoderInstance_->rawHistory() : nullptr; }

void ModelCommon::applySettings() {
  if (encoderInstance_) encoderInstance_->applySettings();
}

void ModelCommon::setStreamKey(const char* key) {
  if (encoderInstance_) encoderInstance_->setStreamKey(key);
}

void ModelCommon::releaseIdleHookBuffers(int view) {
  if (encoderInstance_) encoderInstance_->releaseIdleHookBuffers(view);
}

void ModelCommon::passwordToHash(int) {
  const std::string password(settings_->newPassword,
                             strnlen(settings_->newPassword, EncoderSettingsBlock::kPasswordChars));
  // Shows the key on the board and makes it the pending key; empty on failure (reported).
  const std::string key = StreamKey::deriveKeyFromPassword(password, *config_, settings_->protectStream);
  // Applied whether or not a key was made: this also recomputes the protection switch.
  applySettings();
  if (!key.empty()) finishKeyAction(key, settings_->newPassword, NOSAVEPARAM_KVLK_Password);
}

void ModelCommon::activateHash(int) {
  const std::string typed(settings_->newHashKey, strnlen(settings_->newHashKey, EncoderSettingsBlock::kKeyChars));
  // A refused text changes nothing: it stays in its field for the operator to correct.
  if (!StreamKey::activateStreamKeyText(*config_, typed, settings_->protectStream)) return;
  applySettings();
  finishKeyAction(typed, settings_->newHashKey, NOSAVEPARAM_KVLK_Hash);
}

void ModelCommon::finishKeyAction(const std::string& key, char* typedText, int typedElementId) {
  ParamRegistry* registry = registry_.load();
  // Saves must see the block and the elements change together.
  std::unique_lock<platform::RecursiveTimedMutex> lock;
  if (registry) {
    lock = std::unique_lock<platform::RecursiveTimedMutex>(registry->settingsMutex(), std::defer_lock);
    lock.try_lock_for(std::chrono::milliseconds(SettingsGuard::kDefaultWaitMs));
  }
  std::strncpy(settings_->streamKey, key.c_str(), EncoderSettingsBlock::kKeyChars);
  settings_->streamKey[EncoderSettingsBlock::kKeyChars] = '\0';
  if (registry) {
    if (Param* element = registry->getById(PARAM_KVLK_Key)) element->setFromText(0, settings_->streamKey);
  }
  typedText[0] = '\0';
  if (registry) {
    if (Param* element = registry->getById(typedElementId)) element->setFromText(0, "");
  }
}
