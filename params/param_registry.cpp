#include "params/param_registry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "params/encoder_page.h"
#include "params/p_enum.h"
#include "params/settings_model.h"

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

ParamRegistry::ParamRegistry(ParamOwner* owner)
    : ElementTable(owner), store_(*this, guard_, nullptr), walks_(*this), rows_(*this) {}

ParamRegistry::ParamRegistry(SettingsModel* model, ParamOwner* owner, SoundcardListProvider& soundcards)
    : ElementTable(owner), model_(model), store_(*this, guard_, model), walks_(*this), rows_(*this) {
  if (model_ == nullptr) return;
  buildNetworkInterfaceList();
  inputDevices_ = buildSoundcardOptions(soundcards.listSoundcards(SoundcardListProvider::kInput));
  buildEncoderSettings();
}

ParamRegistry::~ParamRegistry() = default;

void ParamRegistry::setInputDevices(const std::vector<SoundcardEntry>& devices) {
  // The old list stays until every choice points at the new one.
  std::vector<EnumOption> old = std::exchange(inputDevices_, buildSoundcardOptions(devices));
  for (const SettingDefinition& d : encoderPage()) {
    if (d.kind != ElementKind::ListChoice || d.list != RunTimeList::InputDevices) continue;
    if (auto* choice = dynamic_cast<PEnum*>(getById(d.id)))
      choice->replaceEntries(inputDevices_.data(), static_cast<int>(inputDevices_.size()));
  }
}

void ParamRegistry::buildNetworkInterfaceList() {
  networkInterfaces_.clear();
  EnumOption automatic;
  automatic.value = kAutomaticInterface;
  automatic.key = "Automatic";
  automatic.label = "Automatic";
  networkInterfaces_.push_back(automatic);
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
    networkInterfaces_.push_back(std::move(option));
  }
}

bool ParamRegistry::isEncoderPage() const { return model_ != nullptr && elementCount() == encoderPageElementCount(); }

void ParamRegistry::destroy() {
  clearElements();
  inputDevices_.clear();
  networkInterfaces_.clear();
}

void refreshLinkedById(ParamRegistry* registry, int id) {
  if (registry == nullptr) return;
  if (Param* linked = registry->getById(id)) linked->setState(true);
}
