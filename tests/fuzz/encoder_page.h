// The encoder's whole settings page over a model without an encoder, built
// once per fuzz process: what the web request parsers answer from.
#pragma once
#include <memory>

#include "foundation/sample_history_state.h"
#include "params/encoder_settings_block.h"
#include "params/param_registry.h"
#include "params/settings_model.h"

namespace fuzzing {

class Model final : public SettingsModel {
 public:
  EncoderSettingsBlock& settingsBlock() override { return block; }
  int interfaceCount() override { return 1; }
  NetworkInterfaceInfo interfaceEntry(int) override { return {"lo", "127.0.0.1", "::1", 1}; }
  SampleHistoryState* processedHistory() override { return &processed; }
  SampleHistoryState* rawHistory() override { return &raw; }
  void applySettings() override {}
  void setStreamKey(const char*) override {}
  void releaseIdleHookBuffers(int) override {}
  void passwordToHash(int) override {}
  void activateHash(int) override {}
  KovalinkInstanceConfig* instanceConfig() override { return nullptr; }

  EncoderSettingsBlock block;
  SampleHistoryState processed;
  SampleHistoryState raw;
};

struct EncoderPage {
  EncoderPage() {
    registry = std::make_unique<ParamRegistry>(&model, &owner);
    owner.registry = registry.get();
    owner.registryReady = true;
    registry->refreshAfterApply(kView);
  }
  static constexpr int kView = 29;
  ParamOwner owner;
  Model model;
  std::unique_ptr<ParamRegistry> registry;
};

}  // namespace fuzzing
