// What the parameter registry needs of the model object: the web-interface
// fields and the settings block that the commit fills, the network adapters
// the interface choices list, the sample histories the displays show, the
// instance configuration for reports, and the operations the walkers and the
// buttons call. The application core's model implements it.
#pragma once

#include <cstdint>

#include "foundation/network_interface_info.h"
#include "params/encoder_settings_block.h"

class KovalinkInstanceConfig;
struct SampleHistoryState;

class SettingsModel {
 public:
  static constexpr int kWebAllowListChars = 1024;
  static constexpr int kDefaultWebPort = 8080;

  virtual ~SettingsModel() = default;

  // --- fields the commit writes -----------------------------------------
  bool webEnabled = true;  // kept in step with its setting; nothing acts on it
  std::int32_t webPort = kDefaultWebPort;
  // Empty by default: only the loopback address is admitted until the
  // operator writes an allow-list.
  char webAllowList[kWebAllowListChars + 1] = {};

  virtual EncoderSettingsBlock& settingsBlock() = 0;

  // --- what the registry asks while it is built ------------------------
  // Number of network adapters (builds the list on the first call).
  virtual int interfaceCount() = 0;
  // A copy of adapter record index; a placeholder outside the list.
  virtual NetworkInterfaceInfo interfaceEntry(int index) = 0;
  // The encoder instance's histories (input after and before tilt
  // correction and gain); null while there are none.
  virtual SampleHistoryState* processedHistory() = 0;
  virtual SampleHistoryState* rawHistory() = 0;

  // --- operations -------------------------------------------------------
  // Brings the running encoder to the settings block and writes totalRate
  // and keyPresent back into it.
  virtual void applySettings() = 0;
  // Hands a new stream-key text to the stream protection, then applies.
  virtual void setStreamKey(const char* key) = 0;
  // Frees the history buffers no view uses and moves the view's read
  // positions on (the web refresh of one view slot).
  virtual void releaseIdleHookBuffers(int view) = 0;
  // The actions of the "Password to hash" and "Activate hash" buttons.
  virtual void passwordToHash(int view) = 0;
  virtual void activateHash(int view) = 0;
  // Logger, message board and GPS statistics; null: nothing is reported
  // and the GPS read-outs show an idle receiver.
  virtual KovalinkInstanceConfig* instanceConfig() = 0;
};
