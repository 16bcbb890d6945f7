#include "params/param_registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "params/encoder_page.h"
#include "params/p_layout.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/settings_model.h"
#include "params/value_param.h"

namespace {

constexpr int kAddressTextChars = 65;

}  // namespace

bool parseAddress(int family, const char* text, unsigned char out[16]) {
  if (text == nullptr || (family != AF_INET && family != AF_INET6)) return false;
  char buffer[kAddressTextChars + 1];
  copyBounded(buffer, text, kAddressTextChars);
  if (family == AF_INET6) {
    // A link-local address may carry its scope; the address is what counts.
    if (char* scope = std::strchr(buffer, '%')) *scope = '\0';
  }
  unsigned char bytes[16];
  if (inet_pton(family, buffer, bytes) != 1) return false;
  std::memcpy(out, bytes, family == AF_INET ? 4 : 16);
  return true;
}

ParamRegistry::ParamRegistry(ParamOwner* owner_)
    : owner(owner_),
      viewTextArea(new char[static_cast<size_t>(kViewSlotCount) * kViewTextBytes]()),
      fileSystem_(&PosixSettingsFileSystem::instance()),
      formatBuffers_(new char[static_cast<size_t>(kFormatBuffers) * kViewTextBytes]()) {
  for (int& position : idTable) position = -1;
  for (bool& flag : pageLayoutDirty) flag = true;
}

ParamRegistry::ParamRegistry(SettingsModel* model, ParamOwner* owner_, SoundcardListProvider& soundcards)
    : ParamRegistry(owner_) {
  model_ = model;
  if (model_ == nullptr) return;
  buildNetworkInterfaceList();
  inputDevices = buildSoundcardOptions(soundcards.listSoundcards(SoundcardListProvider::kInput));
  formatIndex_ = 0;
  buildSettingsTree();
}

ParamRegistry::~ParamRegistry() = default;

void ParamRegistry::buildNetworkInterfaceList() {
  networkInterfaces.clear();
  EnumOption automatic;
  automatic.value = 0;
  automatic.key = "Automatic";
  automatic.label = "Automatic";
  networkInterfaces.push_back(automatic);
  const int n = model_->interfaceCount();
  for (int i = 0; i < n; ++i) {
    const NetworkInterfaceInfo adapter = model_->interfaceEntry(i);
    // Only adapters with an IPv4 address are offered.
    if (adapter.ipv4Text.empty()) continue;
    unsigned char bytes[16];
    std::uint32_t address = 0;
    if (parseAddress(AF_INET, adapter.ipv4Text.c_str(), bytes))
      address = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                std::uint32_t{bytes[3]};
    EnumOption option;
    option.value = static_cast<int>(address);  // the 32-bit pattern in host order
    option.key = adapter.friendlyName;
    option.label = adapter.friendlyName;
    networkInterfaces.push_back(std::move(option));
  }
}

void ParamRegistry::addOwned(std::unique_ptr<Param> element) {
  const int position = static_cast<int>(elements.size());
  const int id = element->id;
  const bool indexed = id != ID_NONE && element->typeCode != ParamType::Alias &&
                       static_cast<unsigned>(id) < static_cast<unsigned>(ID_IDCOUNT);
  elements.push_back(std::move(element));
  if (indexed) idTable[id] = position;
  elementCount = static_cast<int>(elements.size());
}

Param* ParamRegistry::getById(int id) const {
  if (static_cast<unsigned>(id) >= static_cast<unsigned>(ID_IDCOUNT)) return nullptr;
  const int position = idTable[id];
  if (position < 0 || position >= static_cast<int>(elements.size())) return nullptr;
  return elements[static_cast<size_t>(position)].get();
}

bool ParamRegistry::isEncoderPage() const { return model_ != nullptr && elementCount == encoderPageElementCount(); }

PString* ParamRegistry::getStringById(int id) const { return dynamic_cast<PString*>(getById(id)); }

PWave* ParamRegistry::getTiltWave() const { return dynamic_cast<PWave*>(getById(INPUT_WAVE2)); }

void ParamRegistry::markViewDirty(int view) { raiseViewSlots(pageLayoutDirty, view); }

const char* ParamRegistry::formatScratch(const char* format, int value) {
  char* buffer = formatBuffers_.get() + static_cast<size_t>(formatIndex_) * kViewTextBytes;
  std::snprintf(buffer, kViewTextBytes, format, value);
  formatIndex_ = (formatIndex_ + 1) % kFormatBuffers;
  return buffer;
}

bool ParamRegistry::groupRange(int group, int* first, int* end) const {
  *first = 0;
  *end = 0;
  if (group == ID_SAVE_TOTALINI) {
    *end = elementCount;
    return true;
  }
  const auto* level = dynamic_cast<const PSubLevel*>(getById(group));
  if (level == nullptr) return false;
  const int p = idTable[group];
  *first = p + 1;
  *end = elementCount;
  for (int i = p + 1; i < elementCount; ++i) {
    const auto* next = dynamic_cast<const PSubLevel*>(elements[static_cast<size_t>(i)].get());
    if (next != nullptr && next->level <= level->level) {
      *end = i;
      break;
    }
  }
  return true;
}

Param* ParamRegistry::findNextChild(int sectionId, int afterId, int* resume) const {
  const auto* section = dynamic_cast<const PSubLevel*>(getById(sectionId));
  if (section == nullptr || getById(afterId) == nullptr) return nullptr;
  const int start = (*resume >= 0 ? *resume : idTable[afterId]) + 1;
  for (int p = start; p < static_cast<int>(elements.size()); ++p) {
    Param* entry = elements[static_cast<size_t>(p)].get();
    const bool alias = entry->typeCode == ParamType::Alias;
    Param* candidate = alias ? getById(entry->id) : entry;
    if (candidate == nullptr || candidate->typeCode != ParamType::SubLevel) continue;
    const auto* group = dynamic_cast<const PSubLevel*>(candidate);
    if (group == nullptr) continue;
    if (group->level <= section->level) return nullptr;
    if (group->level != section->level + 1) continue;
    if (!entry->passesOverviewTest() || !entry->listedInOverview) continue;
    *resume = alias ? p : -1;
    return candidate;
  }
  return nullptr;
}

void ParamRegistry::destroy() {
  for (auto& element : elements) element.reset();
  elements.clear();
  elementCount = 0;
  for (int& position : idTable) position = -1;
  inputDevices.clear();
  networkInterfaces.clear();
}

DefinitionWalkContext ParamRegistry::freshContext() const {
  DefinitionWalkContext context;
  context.model = model_;
  context.position = 0;
  return context;
}

void ParamRegistry::setFileSystem(SettingsFileSystem* fs) {
  fileSystem_ = fs != nullptr ? fs : &PosixSettingsFileSystem::instance();
}

void ParamRegistry::report(int logLevel, BoardLevel boardLevel, int boardKey, const std::string& text) {
  KovalinkInstanceConfig* config = model_ != nullptr ? model_->instanceConfig() : nullptr;
  reportReplacingAndLog(config, boardLevel, boardKey, logLevel, "{}", text);
}

void refreshLinkedById(ParamRegistry* registry, int id) {
  if (registry == nullptr) return;
  if (Param* linked = registry->getById(id)) linked->setState(true);
}
