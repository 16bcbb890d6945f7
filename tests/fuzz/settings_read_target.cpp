// The settings-file reader and the import into the whole encoder page. The
// first input byte picks where the text lies: the file itself, its ".bak"
// beside an unreadable file, or both (the rest split in two); the text is
// read, reported on, and imported into a registry of every element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "params/settings_file.h"
#include "tests/fuzz/memory_file_system.h"
#include "tests/params/settings_test_support.h"

namespace {
constexpr const char* kFile = "/settings/kovalink.ini";

struct WholePage {
  WholePage() : soundcards(testSoundcards()), registry(&model, &owner, soundcards) {
    model.adapters = testAdapters();
    model.config = std::make_unique<KovalinkInstanceConfig>();
    owner.registry = &registry;
    owner.registryReady = true;
  }
  ParamOwner owner;
  FakeSettingsModel model;
  FixedSoundcardList soundcards;
  ParamRegistry registry;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static WholePage* page = new WholePage();
  const std::string name(kFile);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzzing::MemoryFileSystem fs;
  switch (data[0] % 3) {
    case 0:
      fs.files[name] = rest;
      break;
    case 1:
      fs.refused.insert(name);
      fs.files[name + ".bak"] = rest;
      break;
    default:
      fs.files[name] = rest.substr(0, rest.size() / 2);
      fs.files[name + ".bak"] = rest.substr(rest.size() / 2);
      break;
  }
  SettingsMap map;
  SettingsReadReport report;
  const bool taken = readIniFile(kFile, map, fs, &report);
  if (!taken && !map.empty()) std::abort();  // a refused read leaves the map alone
  if (taken && report.taken.empty()) std::abort();
  page->registry.store().setFileSystem(&fs);
  page->registry.store().importSettingsFile(kFile);
  page->registry.store().setFileSystem(nullptr);
  return 0;
}
