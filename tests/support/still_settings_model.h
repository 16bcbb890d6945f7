// A settings model with no encoder behind it: the settings block, one
// loopback adapter at most and two histories; applying, keys and hook
// requests do nothing. What fuzz targets and benchmarks build a page over.
#pragma once

#include "foundation/sample_history_state.h"
#include "params/encoder_settings_block.h"
#include "params/settings_model.h"

namespace testsupport {

class StillSettingsModel : public SettingsModel {
 public:
  explicit StillSettingsModel(bool loopbackAdapter = false) : loopbackAdapter_(loopbackAdapter) {}

  EncoderSettingsBlock& settingsBlock() override { return block; }
  int interfaceCount() override { return loopbackAdapter_ ? 1 : 0; }
  NetworkInterfaceInfo interfaceEntry(int index) override {
    if (loopbackAdapter_ && index == 0) return {"lo", "127.0.0.1", "::1", 1};
    return {"Invalid index", "0.0.0.0", "::0", -1};
  }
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

 private:
  bool loopbackAdapter_;
};

}  // namespace testsupport
