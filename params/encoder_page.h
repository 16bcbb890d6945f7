// The encoder's settings page as one table of definitions, in page order.
// The registry's builder makes one element per definition (one per row and
// row definition for the destination rows), and every walk visits the same
// table: the status walk, the enable walk and the copy into the model. A
// setting of the page is added by adding its definition here and its field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "params/encoder_settings_block.h"
#include "params/p_enum.h"
#include "params/page_walks.h"
#include "params/param_ids.h"
#include "params/settings_model.h"

class Param;
class ParamRegistry;
struct OptionTable;

// The element class a definition makes.
enum class ElementKind : std::uint8_t {
  Heading,          // PHr: text, size = columns
  Group,            // PSubLevel: labels[0], size = level
  LineBreak,        // PBr: size = columns
  Switch,           // PBool: style
  Text,             // PString: the field's capacity, or size without a field
  Port,             // PDec of five digits, 0..65535
  Choice,           // PEnum over a fixed option table
  ListChoice,       // PEnum over one of the registry's run-time lists
  Integer,          // PInt: minimum, maximum, scale
  Real,             // PFloat: minimum, maximum, scale (slider span), size = decimals
  Gain,             // PFloatDb: as Real, with displayFactor
  Tilt,             // PTilt
  Scope,            // PWave: scope
  Spectrum,         // PMpx of the raw history
  Button,           // PButton running the model's action
  DestinationList,  // PListManager over the destination rows
  MessageList,      // POrbeckKoekError
};

// Groups, line breaks and the message list have no enable rule: the enable
// walk passes them by.
constexpr bool hasEnableRule(ElementKind kind) {
  return kind != ElementKind::Group && kind != ElementKind::LineBreak && kind != ElementKind::MessageList;
}

enum class FieldType : std::uint8_t { None, Bool, Int32, Float, Text };

// Where an element's value lives: a field of the settings block (one per
// destination row for the row definitions), of the model's web fields or of
// the registry's GPS status values.
struct SettingField {
  FieldType type = FieldType::None;
  int chars = 0;  // a text's capacity without its terminator
  void* (*address)(ParamRegistry& registry, SettingsModel& model, int row) = nullptr;

  template <class T>
  T& at(ParamRegistry& registry, SettingsModel& model, int row) const {
    return *static_cast<T*>(address(registry, model, row));
  }
  char* text(ParamRegistry& registry, SettingsModel& model, int row) const {
    return static_cast<char*>(address(registry, model, row));
  }
};

namespace page_field {

template <class T>
struct Traits;
template <>
struct Traits<bool> {
  static constexpr FieldType type = FieldType::Bool;
  static constexpr int chars = 0;
};
template <>
struct Traits<std::int32_t> {
  static constexpr FieldType type = FieldType::Int32;
  static constexpr int chars = 0;
};
template <>
struct Traits<float> {
  static constexpr FieldType type = FieldType::Float;
  static constexpr int chars = 0;
};
template <std::size_t N>
struct Traits<char[N]> {
  static constexpr FieldType type = FieldType::Text;
  static constexpr int chars = static_cast<int>(N) - 1;
};

template <class Owner, auto Member>
using Of = std::remove_cvref_t<decltype(std::declval<Owner&>().*Member)>;

}  // namespace page_field

GpsStatusValues& gpsStatusOf(ParamRegistry& registry);

// A field of the settings block.
template <auto Member>
constexpr SettingField blockField() {
  using T = page_field::Of<EncoderSettingsBlock, Member>;
  return {page_field::Traits<T>::type, page_field::Traits<T>::chars,
          [](ParamRegistry&, SettingsModel& m, int) -> void* { return &(m.settingsBlock().*Member); }};
}

// A field of the settings block with one entry per destination row.
template <auto Member>
constexpr SettingField rowField() {
  using T = std::remove_cvref_t<decltype((std::declval<EncoderSettingsBlock&>().*Member)[0])>;
  return {page_field::Traits<T>::type, page_field::Traits<T>::chars,
          [](ParamRegistry&, SettingsModel& m, int row) -> void* { return &(m.settingsBlock().*Member)[row]; }};
}

// A web-interface field of the model.
template <auto Member>
constexpr SettingField modelField() {
  using T = page_field::Of<SettingsModel, Member>;
  return {page_field::Traits<T>::type, page_field::Traits<T>::chars,
          [](ParamRegistry&, SettingsModel& m, int) -> void* { return &(m.*Member); }};
}

// A GPS status value of the page walks (the read-outs).
template <auto Member>
constexpr SettingField gpsStatusField() {
  using T = page_field::Of<GpsStatusValues, Member>;
  return {page_field::Traits<T>::type, page_field::Traits<T>::chars,
          [](ParamRegistry& r, SettingsModel&, int) -> void* { return &(gpsStatusOf(r).*Member); }};
}

// What a rule sees: the page built so far, the settings block, the row.
struct PageState {
  ParamRegistry& registry;
  EncoderSettingsBlock& block;
  int row;

  bool isOn(int id) const;   // a switch enabled and on
  int choice(int id) const;  // a choice's value
  bool enabled(int id) const;
};
using PageRule = bool (*)(const PageState&);

// Fixed properties set when the element is made and again by every walk.
struct ElementLayout {
  bool readOut = false;      // neither saved nor edited
  bool hidden = false;       // a secret: never shown in clear
  bool fixedSource = false;  // not source-selectable
  bool unsaved = false;      // not saved
  bool locked = false;       // not editable
  bool activeFollowsEnabled = false;
  int width = 0;   // layoutHint1, 0: the element's own
  int height = 0;  // layoutHint2, 0: the element's own
};

// Steps a definition takes beyond the common ones.
enum class DefinitionExtra : std::uint8_t {
  None,
  StoredZero,     // the stored value forced to zero once built
  LimitWithRate,  // shown as margin + the stream's total rate
  StreamKey,      // terminated; taken over when modified; a changed key goes to the model
  InputDevice,    // with none stored, takes the card start-up chose
  InterfaceName,  // the chosen interface's key goes into the block with the choice
  AllowList,      // the web interface's allow-list: a text none of whose entries can be read is no value
};

enum class RunTimeList : std::uint8_t { None, NetworkInterfaces, InputDevices };
enum class HistoryKind : std::uint8_t { Processed, Raw };

struct ScopeShape {
  HistoryKind history = HistoryKind::Processed;
  bool followsTilt = false;  // shows the span of the tilt waveform element
  bool replyFlag = false;
  float span = 0.0f;  // seconds
  bool shortSpanEnabled = false;
  bool fixedWindow = false;
};

// Destinations 0..9 carry the help of their switch, address and port.
inline constexpr int kDestinationsWithHelp = 10;

// An element's help text, and whether the browser is given it.
struct PageHelp {
  const char* text = nullptr;  // null: the element has no help entry
  bool shown = false;
  int rows = 0;               // a row definition: rows 0..rows-1 carry the help
  bool webAddresses = false;  // made at start-up: where this machine serves the page
};

// Where the browser application shows an element. A placement names one
// place: a menu (a meter block or a list manager's rows likewise) by its
// element ID, the title bar of a section whose on-switch the element is, or
// the navigation bar's notification widgets. The elements of one place come
// in page order; the places themselves (pages, sections, menus, the meter
// bar) are the application's layout table in web/.
struct AppPlacement {
  int menu = ID_NONE;
  int sectionSwitch = ID_NONE;
  bool notification = false;
  bool advanced = false;        // hidden until the menu's advanced settings are unfolded
  const char* icon = nullptr;   // drawn as an icon button of this icon class
  const char* group = nullptr;  // one entry with its neighbours of the same group ("simple", "checkbox")
  int spacersAfter = 0;         // empty entries after it

  constexpr bool placed() const { return menu != ID_NONE || sectionSwitch != ID_NONE || notification; }
};

// An element shows in at most two places (the GPS lock: a status line and a
// notification icon).
inline constexpr int kAppPlacesPerElement = 2;

struct SettingDefinition {
  ElementKind kind;
  int id;                         // row 0's for a row definition
  const char* section = nullptr;  // the settings-file section from this element on
  bool perRow = false;            // one element per destination row
  const char* key = "";           // for a row definition a format of the row number
  const char* name = "";          // likewise
  std::array<const char*, 3> labels{};
  const char* text = nullptr;  // a heading's title; a field-less text's value
  double minimum = 0.0;
  double maximum = 0.0;
  double scale = 0.0;
  double value = 0.0;          // the value of an element without a field
  double displayFactor = 1.0;  // Gain
  int size = 0;
  int style = 0;  // BoolStyle
  const OptionTable* options = nullptr;
  int fallback = kNoEnumValue;
  RunTimeList list = RunTimeList::None;
  SettingField field{};
  PageRule enabledRule = nullptr;  // null: always enabled
  PageRule activeRule = nullptr;   // null: the active flag is left alone
  ElementLayout layout{};
  DefinitionExtra extra = DefinitionExtra::None;
  ScopeShape scope{};
  void (SettingsModel::*action)(int view) = nullptr;  // Button
  PageHelp help{};
  AppPlacement app[kAppPlacesPerElement]{};
};

// The page, in order.
std::span<const SettingDefinition> encoderPage();
// The number of elements the page has: one per definition, one per row and
// row definition.
int encoderPageElementCount();
// The definitions of one destination row (a part of the page).
std::span<const SettingDefinition> destinationRowDefinitions();

// Sets the layout's properties on the element (only those the layout names;
// nothing is cleared).
void applyLayout(Param& element, const ElementLayout& layout);

// The stream key's last byte is always its terminator.
inline void terminateStreamKey(EncoderSettingsBlock& block) { block.streamKey[EncoderSettingsBlock::kKeyChars] = '\0'; }
