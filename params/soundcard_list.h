// The sound cards the input-device choice offers: from a provider that the
// audio input fills, asked when the registry is built, or handed in later
// (ParamRegistry::setInputDevices) once the sound system lists them. The option
// list is sorted so that the entries of one device stand together, their host
// APIs in a fixed order.
#pragma once

#include <string>
#include <vector>

#include "params/enum_option.h"

struct SoundcardEntry {
  int deviceIndex = -1;
  std::string label;  // shown: "name (host api)", on WASAPI with the exclusive-mode note
  std::string key;    // saved: "name (host api)"
};

class SoundcardListProvider {
 public:
  static constexpr int kInput = 1;
  static constexpr int kOutput = 0;

  virtual ~SoundcardListProvider() = default;
  // The devices usable in that direction, in device order.
  virtual std::vector<SoundcardEntry> listSoundcards(int direction) = 0;
};

// Offers no device (until the audio input provides the real list).
class NoSoundcards final : public SoundcardListProvider {
 public:
  std::vector<SoundcardEntry> listSoundcards(int) override { return {}; }
  static NoSoundcards& instance();
};

// A list given in advance (tests, or a list the caller enumerated itself).
class FixedSoundcardList final : public SoundcardListProvider {
 public:
  explicit FixedSoundcardList(std::vector<SoundcardEntry> entries) : entries_(std::move(entries)) {}
  std::vector<SoundcardEntry> listSoundcards(int) override { return entries_; }

 private:
  std::vector<SoundcardEntry> entries_;
};

// The entry that stands for "no device" in an empty list.
constexpr const char* kNoSoundcardsText = "No sound cards found";
constexpr int kNoSoundcardValue = -1;

// The option list of one direction: one entry per device (value = device
// index, key and label as given), or the single "No sound cards found" entry
// with value -1; sorted with sortDevicesByHostApi.
std::vector<EnumOption> buildSoundcardOptions(const std::vector<SoundcardEntry>& devices);

// Sorts by label, with "Microsoft" labels first, the host-API tags WASAPI,
// Kernel Streaming, MME and DirectSound ranked in that order and "()" and the
// VLC stream late. Stable (equal keys keep their order).
void sortDevicesByHostApi(std::vector<EnumOption>& list);
