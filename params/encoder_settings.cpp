// Builds the encoder's settings page from its table of definitions
// (encoder_page.cpp), each element from the model's value at the time.

#include "params/encoder_page.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_float_db.h"
#include "params/p_int.h"
#include "params/p_layout.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/page_walk.h"
#include "params/param_registry.h"
#include "params/settings_model.h"

namespace {

constexpr int kPortDigits = 5;
constexpr long long kHighestPort = 65535;
// Every slider of the page moves linearly.
constexpr float kLinearCurve = 1.0f;
constexpr float kGainReferenceLevel = 1.0f;

ParamLabelList labelsOf(const SettingDefinition& d) {
  return ParamLabelList().set(d.labels[0], d.labels[1], d.labels[2]);
}

}  // namespace

// One creation step per definition: construct, post-construct, register,
// advance the position.
struct DefinitionBuilder {
  ParamRegistry& registry;
  DefinitionWalkContext& context;
  SettingsModel& model;
  ParamOwner* owner;
  char* area;

  std::unique_ptr<Param> make(const SettingDefinition& d, int row) {
    const SettingField& f = d.field;
    const int id = d.perRow ? d.id + row : d.id;
    const ParamKey key(d.perRow ? registry.formatScratch(d.key, row) : d.key);
    const ParamNameRecord name(d.perRow ? registry.formatScratch(d.name, row) : d.name);
    const ParamNameRecord& section = context.section;
    const ParamLabelList labels = labelsOf(d);
    const auto value = [&]<class T>(T fixed) -> T {
      return f.address != nullptr ? f.at<T>(registry, model, row) : fixed;
    };
    switch (d.kind) {
      case ElementKind::Heading:
        return std::make_unique<PHr>(owner, area, id, d.text, d.size);
      case ElementKind::Group:
        return std::make_unique<PSubLevel>(owner, area, id, d.size, ParamLabelList(d.labels[0]));
      case ElementKind::LineBreak:
        return std::make_unique<PBr>(owner, area, d.size);
      case ElementKind::Switch:
        return std::make_unique<PBool>(owner, area, id, value(false), d.style, key, section, name, labels);
      case ElementKind::Text: {
        const char* text = f.address != nullptr ? f.text(registry, model, row) : d.text;
        const int chars = f.address != nullptr ? f.chars : d.size;
        return std::make_unique<PString>(owner, area, id, chars, text, key, section, name, labels);
      }
      case ElementKind::Port: {
        auto element =
            std::make_unique<PDec>(owner, area, id, kPortDigits, value(std::int32_t{0}), key, section, name, labels);
        element->setRange(0, kHighestPort);
        return element;
      }
      case ElementKind::Choice:
        return std::make_unique<PEnum>(owner, area, id, *d.options, false, value(std::int32_t{0}), key, section, name,
                                       labels, d.fallback);
      case ElementKind::ListChoice: {
        // A stored choice that is not offered is kept as not detected.
        const std::vector<EnumOption>& list =
            d.list == RunTimeList::InputDevices ? registry.inputDevices() : registry.networkInterfaces();
        auto element = std::make_unique<PEnum>(owner, area, id, list.data(), true, static_cast<int>(list.size()),
                                               static_cast<int>(d.scale), value(std::int32_t{0}), key, section, name,
                                               labels);
        if (d.list == RunTimeList::NetworkInterfaces) {
          element->emptyTextValue = ParamRegistry::kAutomaticInterface;
          element->listOf = "network interface";
        }
        return element;
      }
      case ElementKind::Integer:
        return std::make_unique<PInt>(owner, area, id, static_cast<long long>(d.minimum),
                                      static_cast<long long>(d.maximum), static_cast<long long>(d.scale),
                                      value(std::int32_t{0}), key, section, name, labels);
      case ElementKind::Real:
        return std::make_unique<PFloat>(owner, area, id, static_cast<float>(d.minimum), static_cast<float>(d.maximum),
                                        static_cast<float>(d.scale), value(0.0f), d.size, kLinearCurve, key, section,
                                        name, labels, static_cast<float>(d.displayFactor));
      case ElementKind::Gain:
        return std::make_unique<PFloatDb>(owner, area, id, static_cast<float>(d.minimum), static_cast<float>(d.maximum),
                                          static_cast<float>(d.scale), value(0.0f), d.size, kLinearCurve,
                                          kGainReferenceLevel, static_cast<float>(d.displayFactor), key, section, name,
                                          labels);
      case ElementKind::Tilt:
        return std::make_unique<PTilt>(owner, area, id, value(0.0f), key, section, name, labels);
      case ElementKind::Scope: {
        SampleHistoryState* history =
            d.scope.history == HistoryKind::Raw ? model.rawHistory() : model.processedHistory();
        return std::make_unique<PWave>(owner, area, id, history, d.scope.followsTilt ? registry.getTiltWave() : nullptr,
                                       d.scope.replyFlag, d.scope.span, d.scope.shortSpanEnabled, d.scope.fixedWindow,
                                       key, section, name);
      }
      case ElementKind::Spectrum:
        return std::make_unique<PMpx>(owner, area, model.rawHistory());
      case ElementKind::Button: {
        SettingsModel* m = &model;
        const auto action = d.action;
        return std::make_unique<PButton>(
            owner, area, id, [m, action](int view) { (m->*action)(view); }, labels);
      }
      case ElementKind::DestinationList:
        return std::make_unique<PListManager>(
            owner, area, id, static_cast<long long>(d.minimum), static_cast<long long>(d.maximum),
            static_cast<long long>(d.scale), static_cast<long long>(d.value), key, section, name, labels, 0,
            [r = &registry.rows()](long long n) { r->clearDestinationSlot(n); },
            [r = &registry.rows()](long long from, long long to) { r->copyDestinationSlot(from, to); },
            [r = &registry.rows()](long long n, bool active) { r->setDestinationSlotState(n, active); },
            [r = &registry.rows()](long long n) { return r->holdsSetting(n); });
      case ElementKind::MessageList:
        return std::make_unique<POrbeckKoekError>(owner, area, id);
    }
    return nullptr;
  }

  Param* add(const SettingDefinition& d, int row) {
    if (d.extra == DefinitionExtra::StreamKey) terminateStreamKey(model.settingsBlock());
    std::unique_ptr<Param> element = make(d, row);
    element->postConstruct();
    Param* raw = registry.add(std::move(element));
    ++context.position;
    PageState state{registry, model.settingsBlock(), row};
    if (d.activeRule != nullptr) raw->setActiveUnlessLinked(d.activeRule(state));
    applyLayout(*raw, d.layout);
    if (d.extra == DefinitionExtra::StoredZero) static_cast<PEnum*>(raw)->forceStoredZero();
    if (d.extra == DefinitionExtra::AllowList) static_cast<PString*>(raw)->allowList = true;
    if (d.extra == DefinitionExtra::LimitWithRate)
      static_cast<PInt*>(raw)->setDisplayOffset(totalStreamRateKbps(model.settingsBlock()));
    return raw;
  }
};

void ParamRegistry::buildEncoderSettings() {
  DefinitionWalkContext context = walks_.freshContext();
  DefinitionBuilder builder{*this, context, *model_, owner(), textArea()};
  walkEncoderPage(
      context, [&](const SettingDefinition& d, int row) { return builder.add(d, row); },
      [](const PListManager*) { return kDestinationRows; },
      [&](const SettingDefinition& r, int row, bool changed) {
        if (changed && r.extra == DefinitionExtra::InterfaceName) rows_.copyInterfaceName(row);
      });
  // Every row is built active; the list takes in the rows its count names, as
  // reading a file does (a start without a settings file reads none).
  if (PListManager* list = rows_.list()) list->setValue(list->get());
}
