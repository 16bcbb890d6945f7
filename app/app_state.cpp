#include "app/app_state.h"

#include <cstring>

#include "app/soundcard_services.h"
#include "params/param_registry.h"
#include "platform/mutex.h"

AppState::~AppState() {
  std::unique_ptr<ModelCommon> model;
  std::unique_ptr<ParamRegistry> registryOwned;
  takeModel(model, registryOwned);
  model.reset();
  if (registryOwned) registryOwned->destroy();
}

void AppState::createModel(SoundcardServices& soundcards, const ModelOptions& options) {
  model_ = std::make_unique<ModelCommon>(soundcards, options);
  registry_ = std::make_unique<ParamRegistry>(model_.get(), this);
  registry = registry_.get();
  model_->setRegistry(registry_.get());
  registryReady.store(true);
}

void AppState::takeModel(std::unique_ptr<ModelCommon>& model, std::unique_ptr<ParamRegistry>& registryOut) {
  registryReady.store(false);
  if (model_) model_->setRegistry(nullptr);
  registry = nullptr;
  model = std::move(model_);
  registryOut = std::move(registry_);
}

bool AppState::webInterfaceEnableSetting() { return model_ ? model_->webEnabled : true; }

std::size_t AppState::copyAllowListText(char* out, std::size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = '\0';
  if (!model_ || !registry) return 0;
  // The commit writes the text under the settings mutex.
  platform::TimedLock lock(registry->settingsMutex(), kAllowListCopyWaitMs);
  if (!lock.locked()) return 0;
  const std::size_t length = strnlen(model_->webAllowList, capacity - 1);
  std::memcpy(out, model_->webAllowList, length);
  out[length] = '\0';
  return length;
}

bool AppState::settingsLoaded() { return model_ && model_->settingsLoaded.load(); }

bool AppState::saveSettings() {
  if (!model_ || !registry) return false;
  return registry->store().saveSettings(model_->paths().settingsFile.c_str());
}

KovalinkInstanceConfig* AppState::webInstanceConfig() { return model_ ? model_->instanceConfig() : nullptr; }
std::string AppState::webLogFolder() { return model_ ? model_->paths().logFolder : std::string(); }
