// Save then read: whatever map a text reads to is written as a file, the
// file read back gives the same map, and writing that map gives the same
// file byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "params/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SettingsMap first;
  parseSettingsText(text, first);
  const std::string saved = formatSettingsText(first);
  SettingsMap second;
  parseSettingsText(saved, second);
  if (second.sections != first.sections) std::abort();
  if (formatSettingsText(second) != saved) std::abort();
  return 0;
}
