#include "params/destination_rows.h"

#include <span>

#include "params/encoder_page.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "params/param_registry.h"
#include "params/settings_model.h"

void DestinationRows::copyInterfaceName(int row) {
  auto* nic = static_cast<PEnum*>(registry_.getById(PARAM_KVLK_Interface_0 + row));
  // "Automatic" names no interface to bind: the destination sends through
  // the system's route (a destination whose named interface is missing
  // sends nothing).
  const char* name = nic->get() == ParamRegistry::kAutomaticInterface ? "" : nic->valueText(0);
  copyBounded(registry_.model()->settingsBlock().interfaceName[row], name, EncoderSettingsBlock::kInterfaceNameChars);
}

int DestinationRows::rowOf(int id) {
  for (const SettingDefinition& d : destinationRowDefinitions())
    if (id >= d.id && id < d.id + ParamRegistry::kDestinationRows) return id - d.id;
  return -1;
}

PListManager* DestinationRows::list() const {
  return dynamic_cast<PListManager*>(registry_.getById(PARAM_KVLK_OUTPUTCOUNT));
}

namespace {

// A row element of the class its definition makes.
bool isRowElement(const SettingDefinition& d, Param* element) {
  switch (d.kind) {
    case ElementKind::Switch:
      return dynamic_cast<PBool*>(element) != nullptr;
    case ElementKind::Text:
      return dynamic_cast<PString*>(element) != nullptr;
    case ElementKind::Port:
      return dynamic_cast<PDec*>(element) != nullptr;
    case ElementKind::ListChoice:
      return dynamic_cast<PEnum*>(element) != nullptr;
    default:
      return false;
  }
}

}  // namespace

void DestinationRows::clearDestinationSlot(long long index) {
  const int n = static_cast<int>(index);
  SettingsModel* model = registry_.model();
  if (n < 0 || n >= ParamRegistry::kDestinationRows || model == nullptr) return;
  const std::span<const SettingDefinition> row = destinationRowDefinitions();
  for (const SettingDefinition& d : row)
    if (!isRowElement(d, registry_.getById(d.id + n))) return;
  // The block's row goes back to its defaults, and each element takes its
  // field's default from it.
  model->settingsBlock().clearDestinationRow(n);
  for (const SettingDefinition& d : row) {
    Param* element = registry_.getById(d.id + n);
    const SettingField& f = d.field;
    switch (d.kind) {
      case ElementKind::Switch:
        static_cast<PBool*>(element)->setValue(f.at<bool>(registry_, *model, n));
        break;
      case ElementKind::Text:
        static_cast<PString*>(element)->setValue(f.text(registry_, *model, n));
        break;
      case ElementKind::Port:
        static_cast<PDec*>(element)->setValue(f.at<std::int32_t>(registry_, *model, n));
        break;
      case ElementKind::ListChoice: {
        // A row that a list edit makes or empties sends through the system's
        // route: its interface is "Automatic", and it shows so, without a
        // name left from an earlier occupant of the row. The file keeps it;
        // read back, a row that holds nothing else counts as unused
        // (holdsSetting).
        auto* choice = static_cast<PEnum*>(element);
        std::int32_t& value = f.at<std::int32_t>(registry_, *model, n);
        if (d.list == RunTimeList::NetworkInterfaces) value = ParamRegistry::kAutomaticInterface;
        const bool textChanged = choice->setNotDetectedText("");
        if (!choice->setValue(value) && textChanged) choice->markChanged(kAllViewSlots);
        break;
      }
      default:
        break;
    }
  }
}

bool DestinationRows::holdsSetting(long long index) {
  const int n = static_cast<int>(index);
  if (n < 0 || n >= ParamRegistry::kDestinationRows) return false;
  for (const SettingDefinition& d : destinationRowDefinitions()) {
    Param* element = registry_.getById(d.id + n);
    if (!isRowElement(d, element)) continue;
    switch (d.kind) {
      case ElementKind::Switch:
        if (static_cast<PBool*>(element)->get()) return true;
        break;
      case ElementKind::Text:
        if (static_cast<PString*>(element)->get()[0] != '\0') return true;
        break;
      case ElementKind::Port:
        if (static_cast<PDec*>(element)->get() != EncoderSettingsBlock::kDefaultPort) return true;
        break;
      case ElementKind::ListChoice: {
        const auto* choice = static_cast<PEnum*>(element);
        const bool none = choice->notDetected && choice->unrecognisedText[0] == '\0';
        if (!none && choice->get() != ParamRegistry::kAutomaticInterface) return true;
        break;
      }
      default:
        break;
    }
  }
  return false;
}

void DestinationRows::copyDestinationSlot(long long fromIndex, long long toIndex) {
  const int from = static_cast<int>(fromIndex);
  const int to = static_cast<int>(toIndex);
  if (from < 0 || from >= ParamRegistry::kDestinationRows || to < 0 || to >= ParamRegistry::kDestinationRows || from == to) return;
  const std::span<const SettingDefinition> row = destinationRowDefinitions();
  for (const SettingDefinition& d : row) {
    Param* source = registry_.getById(d.id + from);
    Param* target = registry_.getById(d.id + to);
    if (source == nullptr || target == nullptr) return;
    if (auto* s = dynamic_cast<PBool*>(source)) {
      static_cast<PBool*>(target)->setValue(s->get());
    } else if (auto* s = dynamic_cast<PString*>(source)) {
      static_cast<PString*>(target)->setValue(s->get());
    } else if (auto* s = dynamic_cast<PEnum*>(source)) {
      static_cast<PEnum*>(target)->copyChoiceFrom(*s);
    } else if (auto* s = dynamic_cast<PDec*>(source)) {
      static_cast<PDec*>(target)->setValue(s->get());
    }
  }
  if (SettingsModel* model = registry_.model()) model->settingsBlock().copyDestinationRow(from, to);
}

void DestinationRows::setDestinationSlotState(long long index, bool active) {
  const int n = static_cast<int>(index);
  if (n < 0 || n >= ParamRegistry::kDestinationRows) return;
  for (const SettingDefinition& d : destinationRowDefinitions()) {
    Param* element = registry_.getById(d.id + n);
    if (element == nullptr) continue;
    element->setActiveUnlessLinked(active);
    element->takeChanged(kOverflowViewSlot);
  }
}
