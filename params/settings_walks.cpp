// The definition walks over the encoder's page: the status walk, the enable
// walk and the copy into the model. Each loops over the page's table of
// definitions, the one the builder made the elements from, and finds each
// element by its page position. Also the destination rows' list callbacks and
// the GPS status texts.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/instance_config.h"
#include "params/encoder_page.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/page_walk.h"
#include "params/param_registry.h"
#include "params/settings_model.h"

namespace {

constexpr int kSecondsPerDay = 86400;
// An NMEA second this far from the stamped one is shown as not matched.
constexpr int kPulseMatchSeconds = 5;

// True when the input-device element names no sound card: nothing stored, or
// the "no sound cards" entry stored.
bool holdsNoSoundcard(const PEnum& device) {
  if (device.get() == kNoSoundcardValue) return true;
  if (!device.notDetected) return false;
  return device.unrecognisedText[0] == '\0' || std::strcmp(device.unrecognisedText, kNoSoundcardsText) == 0;
}

bool offers(const std::vector<EnumOption>& list, int value) {
  for (const EnumOption& option : list)
    if (option.value == value) return true;
  return false;
}

}  // namespace

// One step of a walk over one definition: the enabled flag by its rule (the
// enable walk), the active flag by its rule, the fixed properties, and for the
// copy into the model the element's value into its field.
struct DefinitionWalker {
  ParamRegistry& registry;
  DefinitionWalkContext& context;
  SettingsModel& model;
  bool refresh;
  bool read;

  Param* next() { return registry.elements[static_cast<size_t>(context.position++)].get(); }

  Param* visit(const SettingDefinition& d, int row) {
    EncoderSettingsBlock& b = model.settingsBlock();
    // The key text stays terminated; a key that changed since the walk
    // began goes to the encoder at once.
    char keySeen[EncoderSettingsBlock::kKeyChars + 1];
    if (d.extra == DefinitionExtra::StreamKey) {
      copyBounded(keySeen, b.streamKey, EncoderSettingsBlock::kKeyChars);
      terminateStreamKey(b);
    }
    Param* element = next();
    const PageState state{registry, b, row};
    if (refresh && hasEnableRule(d.kind)) element->setEnabled(d.enabledRule == nullptr || d.enabledRule(state));
    if (d.activeRule != nullptr) element->setActiveUnlessLinked(d.activeRule(state));
    applyLayout(*element, d.layout);
    switch (d.extra) {
      case DefinitionExtra::StreamKey: {
        auto* key = static_cast<PString*>(element);
        if (read && key->modified) {
          copyBounded(b.streamKey, key->get(), EncoderSettingsBlock::kKeyChars);
          key->modified = false;
        }
        if (std::strncmp(keySeen, b.streamKey, EncoderSettingsBlock::kKeyChars) != 0) {
          model.setStreamKey(b.streamKey);
          terminateStreamKey(b);
        }
        return element;
      }
      case DefinitionExtra::InputDevice:
        if (read) {
          // With no card stored the element takes the card start-up
          // chose, so a fresh installation opens a card.
          auto* device = static_cast<PEnum*>(element);
          if (holdsNoSoundcard(*device) && b.inputDevice >= 0 && offers(registry.inputDevices, b.inputDevice))
            device->setValue(b.inputDevice);
          // A card stored but not detected keeps its key for the input to look for.
          std::snprintf(b.inputDeviceKey, sizeof b.inputDeviceKey, "%s",
                        device->notDetected ? device->unrecognisedText : "");
        }
        break;
      default:
        break;
    }
    if (read) copyIntoField(d, *element, row);
    // The margin is shown as the limit itself: margin + stream rate.
    if (d.extra == DefinitionExtra::LimitWithRate)
      static_cast<PInt*>(element)->setDisplayOffset(static_cast<long long>(b.totalRate));
    return element;
  }

  void copyIntoField(const SettingDefinition& d, Param& element, int row) {
    const SettingField& f = d.field;
    if (f.address == nullptr || d.layout.readOut) return;
    ParamRegistry& r = registry;
    switch (d.kind) {
      case ElementKind::Switch:
        f.at<bool>(r, model, row) = static_cast<PBool&>(element).get();
        break;
      case ElementKind::Text: {
        // Only a text edited since the last copy goes over: the model's
        // field may have been written elsewhere since, and an unedited
        // element must not put the old text back.
        auto& text = static_cast<PString&>(element);
        if (text.modified) {
          copyBounded(f.text(r, model, row), text.get(), f.chars);
          text.modified = false;
        }
        break;
      }
      case ElementKind::Port:
      case ElementKind::Integer:
        f.at<std::int32_t>(r, model, row) = static_cast<std::int32_t>(static_cast<PInt&>(element).get());
        break;
      case ElementKind::Choice:
      case ElementKind::ListChoice:
        f.at<std::int32_t>(r, model, row) = static_cast<PEnum&>(element).get();
        break;
      case ElementKind::Real:
      case ElementKind::Gain:
      case ElementKind::Tilt:
        f.at<float>(r, model, row) = static_cast<PFloat&>(element).get();
        break;
      default:
        break;
    }
  }
};

void ParamRegistry::walkDefinitions(DefinitionWalkContext& context, WalkKind kind) {
  context.position = 0;
  if (!isEncoderPage() || context.model == nullptr) return;
  platform::TimedLock lock(settingsMutex_, settingsLockWaitMs);
  const bool read = kind == WalkKind::Read;
  DefinitionWalker walker{*this, context, *context.model, kind == WalkKind::Refresh, read};
  walkEncoderPage(
      context, [&](const SettingDefinition& d, int row) { return walker.visit(d, row); },
      [](const PListManager* list) {
        return list->maximum < kDestinationRows ? static_cast<int>(list->maximum) : kDestinationRows;
      },
      [&](const SettingDefinition& r, int row, bool changed) {
        if ((changed || read) && r.extra == DefinitionExtra::InterfaceName) copyInterfaceName(row);
      });
}

void ParamRegistry::syncStatusElements(DefinitionWalkContext& context) { walkDefinitions(context, WalkKind::Status); }

void ParamRegistry::syncStatusElements() {
  DefinitionWalkContext context = freshContext();
  syncStatusElements(context);
}

void ParamRegistry::refreshElements(DefinitionWalkContext& context) { walkDefinitions(context, WalkKind::Refresh); }

void ParamRegistry::readSections(DefinitionWalkContext& context) { walkDefinitions(context, WalkKind::Read); }

void ParamRegistry::readSections() {
  DefinitionWalkContext context = freshContext();
  readSections(context);
}

void ParamRegistry::commitSettings() {
  if (model_ == nullptr) return;
  // One commit at a time: the copy and the application belong together.
  platform::TimedLock lock(settingsMutex_, settingsLockWaitMs);
  readSections();
  model_->applySettings();
}

void ParamRegistry::refreshAll() {
  platform::TimedLock lock(settingsMutex_, settingsLockWaitMs);
  for (int pass = 0; pass < 3; ++pass) {
    DefinitionWalkContext context = freshContext();
    refreshElements(context);
  }
}

void ParamRegistry::refreshAfterApply(int view) {
  if (model_ == nullptr) return;
  syncStatusElements();
  formatStatusTexts();
  // Outside the settings mutex: it may wait for the histories for seconds.
  model_->releaseIdleHookBuffers(view);
  if (owner != nullptr) owner->waveTimeOffset = 0.0f;
  refreshAll();
}

void ParamRegistry::finishWebRequest(bool changedValues) {
  refreshAll();
  if (!changedValues) return;
  webProcessing = true;
  if (!importing) syncStatusElements();
  webProcessing = false;
  commitSettings();
  refreshAll();
}

void ParamRegistry::copyInterfaceName(int row) {
  auto* nic = static_cast<PEnum*>(getById(PARAM_KVLK_Interface_0 + row));
  copyBounded(model_->settingsBlock().interfaceName[row], nic->valueText(0), EncoderSettingsBlock::kInterfaceNameChars);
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

void ParamRegistry::clearDestinationSlot(long long index) {
  const int n = static_cast<int>(index);
  if (n < 0 || n >= kDestinationRows || model_ == nullptr) return;
  const std::span<const SettingDefinition> row = destinationRowDefinitions();
  for (const SettingDefinition& d : row)
    if (!isRowElement(d, getById(d.id + n))) return;
  // The block's row goes back to its defaults, and each element takes its
  // field's default from it.
  model_->settingsBlock().clearDestinationRow(n);
  for (const SettingDefinition& d : row) {
    Param* element = getById(d.id + n);
    const SettingField& f = d.field;
    switch (d.kind) {
      case ElementKind::Switch:
        static_cast<PBool*>(element)->setValue(f.at<bool>(*this, *model_, n));
        break;
      case ElementKind::Text:
        static_cast<PString*>(element)->setValue(f.text(*this, *model_, n));
        break;
      case ElementKind::Port:
        static_cast<PDec*>(element)->setValue(f.at<std::int32_t>(*this, *model_, n));
        break;
      case ElementKind::ListChoice: {
        // No entry carries the default: the choice is held as "no choice",
        // without a name left from an earlier occupant of the row.
        auto* choice = static_cast<PEnum*>(element);
        const bool textChanged = choice->setNotDetectedText("");
        if (!choice->setValue(f.at<std::int32_t>(*this, *model_, n)) && textChanged) choice->markChanged(kAllViewSlots);
        break;
      }
      default:
        break;
    }
  }
}

void ParamRegistry::copyDestinationSlot(long long fromIndex, long long toIndex) {
  const int from = static_cast<int>(fromIndex);
  const int to = static_cast<int>(toIndex);
  if (from < 0 || from >= kDestinationRows || to < 0 || to >= kDestinationRows || from == to) return;
  const std::span<const SettingDefinition> row = destinationRowDefinitions();
  for (const SettingDefinition& d : row) {
    Param* source = getById(d.id + from);
    Param* target = getById(d.id + to);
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
  if (model_ == nullptr) return;
  model_->settingsBlock().copyDestinationRow(from, to);
}

void ParamRegistry::setDestinationSlotState(long long index, bool active) {
  const int n = static_cast<int>(index);
  if (n < 0 || n >= kDestinationRows) return;
  for (const SettingDefinition& d : destinationRowDefinitions()) {
    Param* element = getById(d.id + n);
    if (element == nullptr) continue;
    element->setActiveUnlessLinked(active);
    element->takeChanged(kOverflowViewSlot);
  }
}

void ParamRegistry::formatStatusTexts() {
  if (!isEncoderPage()) return;
  platform::TimedLock lock(settingsMutex_, settingsLockWaitMs);
  KovalinkInstanceConfig* config = model_->instanceConfig();
  const GpsStampStatistics s = config != nullptr ? config->gpsStatistics() : GpsStampStatistics{};
  nmeaData = s.nmeaData;
  gpsLock = s.lockState == 1;
  static_cast<PBool*>(getById(NOSAVEPARAM_has_nmea_timestamps))->setValue(nmeaData);

  // The NMEA second is shown matched when it lies within 5 s after the
  // stamped one (across midnight too).
  const long long d =
      ((static_cast<long long>(s.latestNmeaSecond) - s.stampedSecond) % kSecondsPerDay + kSecondsPerDay) %
      kSecondsPerDay;
  const unsigned t = static_cast<unsigned>(d < kPulseMatchSeconds ? s.stampedSecond : s.latestNmeaSecond);
  std::snprintf(nmeaTimeText, sizeof nmeaTimeText,
                d < kPulseMatchSeconds ? "%u:%02u:%02u" : "%u:%02u:%02u (not matched to pulse)", t / 3600,
                (t / 60) % 60, t % 60);
  static_cast<PString*>(getById(NOSAVEPARAM_has_nmea_timestamps_timestamp))->setValue(nmeaTimeText);
  static_cast<PBool*>(getById(NOSAVEPARAM_has_gps_lock))->setValue(gpsLock);
  std::snprintf(remainingOffsetText, sizeof remainingOffsetText, "%.3f seconds",
                static_cast<double>(s.remainingOffset));
  static_cast<PString*>(getById(NOSAVEPARAM_has_gps_encoderOffset))->setValue(remainingOffsetText);
  if (nmeaData)
    std::snprintf(samplesBetweenNmeaText, sizeof samplesBetweenNmeaText, "%.1f samples",
                  static_cast<double>(s.averageSamplesBetweenNmea));
  else
    samplesBetweenNmeaText[0] = '\0';
  static_cast<PString*>(getById(NOSAVEPARAM_gpsStatus_stamperSampleRate))->setValue(samplesBetweenNmeaText);
}
