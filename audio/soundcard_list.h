// Which PortAudio devices the encoder offers and which one it takes at start-up.
// A device is usable in a direction when PortAudio accepts one channel of
// 32-bit float at 192,000 Hz on it and it has a channel in that direction.
// When any device belongs to a host API other than MME and DirectSound, the
// devices of those two are neither listed nor chosen.
//
// Keys name a device across re-initialisations of PortAudio: "name (host
// api)", with " #n" added to the n-th device (n from 2) that would otherwise
// carry the same text, so no two devices share a key.
#pragma once
#include <portaudio.h>

#include <string>
#include <vector>

#include "audio/portaudio_wrapper.h"

class KovalinkInstanceConfig;

constexpr int kSoundcardOutput = 0;
constexpr int kSoundcardInput = 1;

// One usable device of a list.
struct SoundcardDevice {
  int index = -1;     // PortAudio device index
  std::string label;  // shown (the key: no host API here has an exclusive mode to note)
  std::string key;    // stored in the settings
};

// True when some device belongs to a host API other than MME and DirectSound.
bool hasNonLegacyHostApi(PortaudioWrapper& wrapper);

// Whether the device is usable in the direction. device and hostApi may be
// null (then they are fetched). The exclusive flags belong to a host API that
// Linux does not have; they are left as the caller set them.
bool probeSoundcard(PortaudioWrapper& wrapper, KovalinkInstanceConfig* config, int direction, int deviceIndex,
                    bool& exclusiveInput, bool& exclusiveOutput, const PortaudioDevice* device,
                    const PortaudioHostApi* hostApi, bool skipLegacy);

// The usable devices of a direction, in device index order.
std::vector<SoundcardDevice> listSoundcards(PortaudioWrapper& wrapper, KovalinkInstanceConfig* config, int direction);

// The default input device when usable, else the usable input device with the
// lowest index, else -1. Reports nothing.
int findInputSoundcard(PortaudioWrapper& wrapper, KovalinkInstanceConfig* config);

// The key of a device; empty when PortAudio does not know it.
std::string soundcardKey(PortaudioWrapper& wrapper, int deviceIndex);
// The device that carries the key now, or -1.
int findSoundcardByKey(PortaudioWrapper& wrapper, const std::string& key);
