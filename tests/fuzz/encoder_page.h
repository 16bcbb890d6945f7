// The encoder's whole settings page over a model without an encoder, built
// once per fuzz process: what the web request parsers answer from.
#pragma once
#include <memory>

#include "params/p_int.h"
#include "params/param_registry.h"
#include "tests/support/still_settings_model.h"

namespace fuzzing {

struct EncoderPage {
  EncoderPage() {
    registry = std::make_unique<ParamRegistry>(&model, &owner);
    owner.registry = registry.get();
    owner.registryReady = true;
    registry->walks().refreshAfterApply(kView);
    // The list's states counted from 0 in every run, so an input that names
    // one replays alike.
    if (PListManager* list = registry->rows().list()) list->setStateOrigin(0);
  }
  static constexpr int kView = 29;
  ParamOwner owner;
  testsupport::StillSettingsModel model{true};
  std::unique_ptr<ParamRegistry> registry;
};

}  // namespace fuzzing
