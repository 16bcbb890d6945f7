#include "params/soundcard_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr int kSortKeyBytes = 128;
constexpr int kHostApiRankPosition = 31;

struct SortKey {
  unsigned char bytes[kSortKeyBytes] = {};
};

// Rewrites the first occurrence of `text` (if any): the byte at `offset`
// within it becomes `replacement`; a rank above 0 goes to position 31.
void rewrite(SortKey& key, const char* text, int offset, unsigned char replacement, unsigned char rank) {
  const char* base = reinterpret_cast<const char*>(key.bytes);
  const char* found = std::strstr(base, text);
  if (found == nullptr) return;
  key.bytes[found - base + offset] = replacement;
  if (rank != 0) key.bytes[kHostApiRankPosition] = rank;
}

SortKey sortKeyOf(const EnumOption& option) {
  SortKey key;
  const size_t length = std::min<size_t>(option.label.size(), kSortKeyBytes - 1);
  std::memcpy(key.bytes, option.label.data(), length);
  // strstr stops at the first NUL, like the texts the key is made of.
  rewrite(key, "Microsoft", 0, 0x01, 0);
  rewrite(key, "()", 1, 0xFF, 0);
  rewrite(key, "(WASAPI", 1, '0', 1);
  rewrite(key, "(Kernel Streaming", 1, '1', 2);
  rewrite(key, "(MME", 1, '2', 3);
  rewrite(key, "(DirectSound", 1, '3', 4);
  rewrite(key, "Stream (via VLC)", 0, 0xFF, 0);
  key.bytes[kSortKeyBytes - 1] = 0;
  return key;
}

// NUL-terminated comparison of at most 127 bytes, as unsigned values.
bool greater(const SortKey& a, const SortKey& b) {
  for (int i = 0; i < kSortKeyBytes - 1; ++i) {
    if (a.bytes[i] != b.bytes[i]) return a.bytes[i] > b.bytes[i];
    if (a.bytes[i] == 0) return false;
  }
  return false;
}

}  // namespace

NoSoundcards& NoSoundcards::instance() {
  static NoSoundcards none;
  return none;
}

void sortDevicesByHostApi(std::vector<EnumOption>& list) {
  std::vector<SortKey> keys;
  keys.reserve(list.size());
  for (const EnumOption& option : list) keys.push_back(sortKeyOf(option));
  // Bubble sort: whole passes until one makes no swap; equal keys stay.
  bool swapped = true;
  while (swapped && list.size() > 1) {
    swapped = false;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      if (greater(keys[i], keys[i + 1])) {
        std::swap(keys[i], keys[i + 1]);
        std::swap(list[i], list[i + 1]);
        swapped = true;
      }
    }
  }
}

std::vector<EnumOption> buildSoundcardOptions(const std::vector<SoundcardEntry>& devices) {
  std::vector<EnumOption> options;
  options.reserve(devices.size() + 1);
  for (const SoundcardEntry& device : devices) {
    EnumOption option;
    option.value = device.deviceIndex;
    option.key = device.key;
    option.label = device.label;
    options.push_back(std::move(option));
  }
  if (options.empty()) {
    EnumOption none;
    none.value = kNoSoundcardValue;
    none.key = kNoSoundcardsText;
    none.label = kNoSoundcardsText;
    options.push_back(std::move(none));
  }
  sortDevicesByHostApi(options);
  return options;
}
