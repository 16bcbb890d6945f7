// A model for building the encoder's whole registry in tests: the settings
// block, injected network adapters and sound cards, two sample histories and
// an application stand-in that writes the two read-outs back the way the
// settings application does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sample_history_state.h"
#include "foundation/instance_config.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "params/settings_model.h"
#include "tests/support/temp_folder.h"

class FakeSettingsModel : public SettingsModel {
 public:
  EncoderSettingsBlock& settingsBlock() override { return block; }
  int interfaceCount() override { return static_cast<int>(adapters.size()); }
  NetworkInterfaceInfo interfaceEntry(int index) override {
    if (index < 0 || index >= static_cast<int>(adapters.size())) return {"Invalid index", "0.0.0.0", "::0", -1};
    return adapters[static_cast<size_t>(index)];
  }
  SampleHistoryState* processedHistory() override { return &processed; }
  SampleHistoryState* rawHistory() override { return &raw; }

  // Writes totalRate and keyPresent with the settings application's own
  // rate rules.
  void applySettings() override {
    ++applyCount;
    block.totalRate = totalStreamRateKbps(block);
    block.keyPresent = !activeKey.empty();
  }
  void setStreamKey(const char* key) override {
    keysSet.push_back(key);
    activeKey = key;
    applySettings();
  }
  void releaseIdleHookBuffers(int view) override { releasedViews.push_back(view); }
  void passwordToHash(int view) override {
    passwordViews.push_back(view);
    passwordsHashed.emplace_back(block.newPassword);
    takeTypedText(block.newPassword, NOSAVEPARAM_KVLK_Password);
  }
  void activateHash(int view) override {
    hashViews.push_back(view);
    hashKeysFound.emplace_back(block.newHashKey);
    // A key is 32 hexadecimal digits; any other text stays in its field.
    const std::string typed = block.newHashKey;
    if (typed.size() == 32 && typed.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
      takeTypedText(block.newHashKey, NOSAVEPARAM_KVLK_Hash);
  }
  KovalinkInstanceConfig* instanceConfig() override { return config.get(); }

  EncoderSettingsBlock block;
  std::vector<NetworkInterfaceInfo> adapters;
  SampleHistoryState processed;
  SampleHistoryState raw;
  std::unique_ptr<KovalinkInstanceConfig> config;
  int applyCount = 0;
  std::string activeKey;
  std::vector<std::string> keysSet;
  std::vector<int> releasedViews;
  std::vector<int> passwordViews;
  std::vector<std::string> passwordsHashed;  // the password each press found
  std::vector<int> hashViews;
  std::vector<std::string> hashKeysFound;  // the key text each press found
  // Set: a press that makes its key empties the field it took the text from
  // (the block's and the element's), as the application does.
  ParamRegistry* takesTypedTexts = nullptr;

 private:
  void takeTypedText(char* text, int elementId) {
    if (takesTypedTexts == nullptr) return;
    text[0] = '\0';
    if (Param* element = takesTypedTexts->getById(elementId)) element->setFromText(0, "");
  }
};

// Two adapters with IPv4 addresses and one without.
inline std::vector<NetworkInterfaceInfo> testAdapters() {
  return {{"eth0", "10.0.0.1", "", 2}, {"wlan0", "", "fe80::1", 3}, {"eth1", "192.168.1.2", "", 4}};
}

// Two input devices of the test machine.
inline std::vector<SoundcardEntry> testSoundcards() {
  return {{3, "Line In (Test Card) (ALSA)", "Line In (Test Card) (ALSA)"},
          {5, "Loopback (JACK Audio Connection Kit)", "Loopback (JACK Audio Connection Kit)"}};
}

// The whole encoder page over a fake model.
struct EncoderPageFixture : ::testing::Test {
  explicit EncoderPageFixture(std::vector<SoundcardEntry> cards = {}) : soundcards(std::move(cards)) {
    model.adapters = testAdapters();
    build();
  }
  void build() {
    registry.reset();
    registry = std::make_unique<ParamRegistry>(&model, &owner, soundcards);
    owner.registry = registry.get();
    owner.registryReady = true;
  }
  template <class T>
  T* element(int id) {
    return dynamic_cast<T*>(registry->getById(id));
  }

  ParamOwner owner;
  FakeSettingsModel model;
  FixedSoundcardList soundcards;
  std::unique_ptr<ParamRegistry> registry;
};

using testsupport::TempFolder;
