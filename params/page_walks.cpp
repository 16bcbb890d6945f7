// Each walk loops over the page's table of definitions, the one the builder
// made the elements from, and finds each element by its page position.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/instance_config.h"
#include "params/destination_rows.h"
#include "params/encoder_page.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/page_walk.h"
#include "params/page_walks.h"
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

  Param* next() { return registry.elements()[static_cast<size_t>(context.position++)].get(); }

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
          if (holdsNoSoundcard(*device) && b.inputDevice >= 0 && offers(registry.inputDevices(), b.inputDevice))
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
    // The margin is shown as the limit itself: margin + stream rate, from the
    // values of the elements before it in the walk (bit rates, recovery), as
    // they are now.
    if (d.extra == DefinitionExtra::LimitWithRate)
      static_cast<PInt*>(element)->setDisplayOffset(static_cast<long long>(totalStreamRateKbps(b)));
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

void PageWalks::walkDefinitions(DefinitionWalkContext& context, WalkKind kind) {
  context.position = 0;
  if (!registry_.isEncoderPage() || context.model == nullptr) return;
  platform::TimedLock lock(registry_.guard().mutex(), registry_.guard().waitMs());
  const bool read = kind == WalkKind::Read;
  DefinitionWalker walker{registry_, context, *context.model, kind == WalkKind::Refresh, read};
  walkEncoderPage(
      context, [&](const SettingDefinition& d, int row) { return walker.visit(d, row); },
      [](const PListManager* list) {
        return list->maximum < ParamRegistry::kDestinationRows ? static_cast<int>(list->maximum)
                                                                : ParamRegistry::kDestinationRows;
      },
      [&](const SettingDefinition& r, int row, bool changed) {
        if ((changed || read) && r.extra == DefinitionExtra::InterfaceName) registry_.rows().copyInterfaceName(row);
      });
}

void PageWalks::syncStatusElements(DefinitionWalkContext& context) { walkDefinitions(context, WalkKind::Status); }

DefinitionWalkContext PageWalks::freshContext() const {
  DefinitionWalkContext context;
  context.model = registry_.model();
  context.position = 0;
  return context;
}

void PageWalks::syncStatusElements() {
  DefinitionWalkContext context = freshContext();
  syncStatusElements(context);
}

void PageWalks::refreshElements(DefinitionWalkContext& context) { walkDefinitions(context, WalkKind::Refresh); }

void PageWalks::readSections(DefinitionWalkContext& context) { walkDefinitions(context, WalkKind::Read); }

void PageWalks::readSections() {
  DefinitionWalkContext context = freshContext();
  readSections(context);
}

void PageWalks::commitSettings() {
  SettingsModel* model = registry_.model();
  if (model == nullptr) return;
  // One commit at a time: the copy and the application belong together.
  platform::TimedLock lock(registry_.guard().mutex(), registry_.guard().waitMs());
  readSections();
  model->applySettings();
}

void PageWalks::refreshAll() {
  platform::TimedLock lock(registry_.guard().mutex(), registry_.guard().waitMs());
  for (int pass = 0; pass < 3; ++pass) {
    DefinitionWalkContext context = freshContext();
    refreshElements(context);
  }
}

void PageWalks::refreshAfterApply(int view) {
  SettingsModel* model = registry_.model();
  if (model == nullptr) return;
  syncStatusElements();
  formatStatusTexts();
  // Outside the settings mutex: it may wait for the histories for seconds.
  model->releaseIdleHookBuffers(view);
  if (ParamOwner* owner = registry_.owner()) owner->waveTimeOffset = 0.0f;
  refreshAll();
}

void PageWalks::finishWebRequest(bool changedValues) {
  refreshAll();
  if (!changedValues) return;
  SettingsGuard& guard = registry_.guard();
  guard.setWebProcessing(true);
  if (!guard.importing()) syncStatusElements();
  guard.setWebProcessing(false);
  commitSettings();
  refreshAll();
}

void PageWalks::formatStatusTexts() {
  if (!registry_.isEncoderPage()) return;
  platform::TimedLock lock(registry_.guard().mutex(), registry_.guard().waitMs());
  KovalinkInstanceConfig* config = registry_.model()->instanceConfig();
  const GpsStampStatistics s = config != nullptr ? config->gpsStatistics() : GpsStampStatistics{};
  gps_.nmeaData = s.nmeaData;
  gps_.gpsLock = s.lockState == 1;
  static_cast<PBool*>(registry_.getById(NOSAVEPARAM_has_nmea_timestamps))->setValue(gps_.nmeaData);

  // The NMEA second is shown matched when it lies within 5 s after the
  // stamped one (across midnight too).
  const long long d =
      ((static_cast<long long>(s.latestNmeaSecond) - s.stampedSecond) % kSecondsPerDay + kSecondsPerDay) %
      kSecondsPerDay;
  const unsigned t = static_cast<unsigned>(d < kPulseMatchSeconds ? s.stampedSecond : s.latestNmeaSecond);
  std::snprintf(gps_.nmeaTimeText, sizeof gps_.nmeaTimeText,
                d < kPulseMatchSeconds ? "%u:%02u:%02u" : "%u:%02u:%02u (not matched to pulse)", t / 3600,
                (t / 60) % 60, t % 60);
  static_cast<PString*>(registry_.getById(NOSAVEPARAM_has_nmea_timestamps_timestamp))->setValue(gps_.nmeaTimeText);
  static_cast<PBool*>(registry_.getById(NOSAVEPARAM_has_gps_lock))->setValue(gps_.gpsLock);
  std::snprintf(gps_.remainingOffsetText, sizeof gps_.remainingOffsetText, "%.3f seconds",
                static_cast<double>(s.remainingOffset));
  static_cast<PString*>(registry_.getById(NOSAVEPARAM_has_gps_encoderOffset))->setValue(gps_.remainingOffsetText);
  if (gps_.nmeaData)
    std::snprintf(gps_.samplesBetweenNmeaText, sizeof gps_.samplesBetweenNmeaText, "%.1f samples",
                  static_cast<double>(s.averageSamplesBetweenNmea));
  else
    gps_.samplesBetweenNmeaText[0] = '\0';
  static_cast<PString*>(registry_.getById(NOSAVEPARAM_gpsStatus_stamperSampleRate))->setValue(gps_.samplesBetweenNmeaText);
}
