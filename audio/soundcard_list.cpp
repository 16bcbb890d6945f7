#include "audio/soundcard_list.h"

#include <map>

#include "audio/audio_log.h"

namespace {

bool legacyHostApi(PaHostApiTypeId type) { return type == paDirectSound || type == paMME; }

std::string baseKey(const PortaudioDevice& device, const PortaudioHostApi& hostApi) {
  return device.name + " (" + hostApi.name + ")";
}

// Keys of every device by index ("" where PortAudio has no record).
std::vector<std::string> allKeys(PortaudioWrapper& wrapper, int upTo = -1) {
  int n = wrapper.getDeviceCount();
  if (upTo >= 0 && upTo + 1 < n) n = upTo + 1;
  std::vector<std::string> keys(n > 0 ? n : 0);
  std::map<std::string, int> seen;
  for (int i = 0; i < n; ++i) {
    std::optional<PortaudioDevice> device = wrapper.getDeviceInfo(i);
    if (!device) continue;
    std::optional<PortaudioHostApi> hostApi = wrapper.getHostApiInfo(device->hostApi);
    if (!hostApi) continue;
    std::string key = baseKey(*device, *hostApi);
    int ordinal = ++seen[key];
    keys[i] = ordinal == 1 ? key : key + " #" + std::to_string(ordinal);
  }
  return keys;
}

}  // namespace

bool hasNonLegacyHostApi(PortaudioWrapper& wrapper) {
  int n = wrapper.getDeviceCount();
  for (int i = 0; i < n; ++i) {
    std::optional<PortaudioDevice> device = wrapper.getDeviceInfo(i);
    if (!device) continue;
    std::optional<PortaudioHostApi> hostApi = wrapper.getHostApiInfo(device->hostApi);
    if (!hostApi) continue;
    if (!legacyHostApi(hostApi->type)) return true;
  }
  return false;
}

bool probeSoundcard(PortaudioWrapper& wrapper, KovalinkInstanceConfig* config, int direction, int deviceIndex,
                    bool& exclusiveInput, bool& exclusiveOutput, const PortaudioDevice* device,
                    const PortaudioHostApi* hostApi, bool skipLegacy) {
  std::optional<PortaudioDevice> fetchedDevice;
  if (!device) {
    fetchedDevice = wrapper.getDeviceInfo(deviceIndex);
    if (!fetchedDevice) {
      audioLog(config, AsyncLog::kLevelWarning, "Unknown audio device {:d}", deviceIndex);
      return false;
    }
    device = &*fetchedDevice;
  }
  std::optional<PortaudioHostApi> fetchedHostApi;
  if (!hostApi) {
    fetchedHostApi = wrapper.getHostApiInfo(device->hostApi);
    if (!fetchedHostApi) {
      audioLog(config, AsyncLog::kLevelWarning, "Unknown host api {} for device {}", device->hostApi, deviceIndex);
      return false;
    }
    hostApi = &*fetchedHostApi;
  }
  if (skipLegacy && legacyHostApi(hostApi->type)) return false;

  // No host-API block: the WASAPI exclusive-mode test has no counterpart here,
  // so both exclusive flags stay as the caller set them.
  (void)exclusiveInput;
  (void)exclusiveOutput;
  PaStreamParameters parameters{};
  parameters.device = deviceIndex;
  parameters.channelCount = 1;
  parameters.sampleFormat = paFloat32;
  parameters.suggestedLatency = 0.0;
  const bool input = direction == kSoundcardInput;
  bool supported = (input ? wrapper.isFormatSupported(&parameters, nullptr)
                          : wrapper.isFormatSupported(nullptr, &parameters)) == paFormatIsSupported;
  return supported && (input ? device->maxInputChannels : device->maxOutputChannels) != 0;
}

std::vector<SoundcardDevice> listSoundcards(PortaudioWrapper& wrapper, KovalinkInstanceConfig* config, int direction) {
  std::vector<SoundcardDevice> list;
  int n = wrapper.getDeviceCount();
  bool hidden = hasNonLegacyHostApi(wrapper);
  std::vector<std::string> keys = allKeys(wrapper);
  for (int i = 0; i < n; ++i) {
    std::optional<PortaudioDevice> device = wrapper.getDeviceInfo(i);
    if (!device) {
      audioLog(config, AsyncLog::kLevelWarning, "Unknown audio device {:d}", i);
      continue;
    }
    std::optional<PortaudioHostApi> hostApi = wrapper.getHostApiInfo(device->hostApi);
    if (!hostApi) {
      audioLog(config, AsyncLog::kLevelWarning, "Unknown host api {} for device {}", device->hostApi, i);
      continue;
    }
    if (hidden && legacyHostApi(hostApi->type)) continue;
    bool exclusiveInput = true;
    bool exclusiveOutput = true;
    if (!probeSoundcard(wrapper, config, direction, i, exclusiveInput, exclusiveOutput, &*device, &*hostApi, hidden)) {
      continue;
    }
    SoundcardDevice entry;
    entry.index = i;
    entry.key = i < static_cast<int>(keys.size()) && !keys[i].empty() ? keys[i] : baseKey(*device, *hostApi);
    entry.label = entry.key;
    list.push_back(std::move(entry));
  }
  return list;
}

int findInputSoundcard(PortaudioWrapper& wrapper, KovalinkInstanceConfig*) {
  // The search reports nothing itself (no default device is no news: the
  // caller says what it means), so the probes get no report target.
  bool hidden = hasNonLegacyHostApi(wrapper);
  bool scratchInput = true;
  bool scratchOutput = true;
  int defaultDevice = wrapper.getDefaultInputDevice();
  if (probeSoundcard(wrapper, nullptr, kSoundcardInput, defaultDevice, scratchInput, scratchOutput, nullptr, nullptr,
                     hidden)) {
    return defaultDevice;
  }
  int n = wrapper.getDeviceCount();
  for (int i = 0; i < n; ++i) {
    if (probeSoundcard(wrapper, nullptr, kSoundcardInput, i, scratchInput, scratchOutput, nullptr, nullptr, hidden)) {
      return i;
    }
  }
  return -1;
}

std::string soundcardKey(PortaudioWrapper& wrapper, int deviceIndex) {
  if (deviceIndex < 0) return {};
  std::vector<std::string> keys = allKeys(wrapper, deviceIndex);
  return deviceIndex < static_cast<int>(keys.size()) ? keys[deviceIndex] : std::string();
}

int findSoundcardByKey(PortaudioWrapper& wrapper, const std::string& key) {
  if (key.empty()) return -1;
  std::vector<std::string> keys = allKeys(wrapper);
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
    if (keys[i] == key) return i;
  }
  return -1;
}
