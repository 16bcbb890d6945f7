// The application record: the first object of the process and the owner that
// every settings element points to. It links the elements to the model and
// the registry, and it is what the web server knows of the application.
#pragma once
#include <memory>

#include "app/model_common.h"
#include "params/param.h"
#include "web/server/web_host.h"

class ParamRegistry;
class SoundcardServices;

class AppState final : public ParamOwner, public WebHost {
 public:
  // How long a web connection waits for a consistent copy of the allow-list.
  static constexpr long long kAllowListCopyWaitMs = 1000;

  AppState() = default;
  ~AppState() override;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Builds the model, then the registry with every element of the settings
  // page (this record as their owner), then marks the registry ready. The
  // input-device list stays empty: nothing here waits on the sound library;
  // the sound cards come once it answers (ParamRegistry::setInputDevices).
  void createModel(SoundcardServices& soundcards, const ModelOptions& options = {});
  // Hands the model and the registry over for destruction and unlinks them.
  void takeModel(std::unique_ptr<ModelCommon>& model, std::unique_ptr<ParamRegistry>& registry);

  ModelCommon* model() const { return model_.get(); }

  int contextValue = 0;  // the third field of the web context

  // --- WebHost -----------------------------------------------------------------
  ParamRegistry* webRegistry() override { return registry; }
  ModelCommon* webModel() override { return model_.get(); }
  int webContextValue() override { return contextValue; }
  bool webInterfaceEnableSetting() override;
  // Empty (only the loopback address admitted) when no consistent copy can be
  // had in time: a connection is never admitted on a half-written list.
  std::size_t copyAllowListText(char* out, std::size_t capacity) override;
  bool settingsLoaded() override;
  bool saveSettings() override;
  KovalinkInstanceConfig* webInstanceConfig() override;
  std::string webLogFolder() override;

 private:
  std::unique_ptr<ModelCommon> model_;
  std::unique_ptr<ParamRegistry> registry_;
};
