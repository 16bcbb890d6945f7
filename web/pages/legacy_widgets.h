// The widget lines of the legacy settings overview page: for each element one
// script statement that writes the element's box through the page's widget
// script (BoxIn, the widget builder of its kind, BoxOut), with the label and
// value text of its first label line. Every text of an element lands escaped
// for where the builder puts it: markup shows as text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "web/pages/legacy_page_output.h"

class Param;
class PBool;
class PInt;
class PListManager;
class PEnum;
class PTextBase;
class ParamSlider;

namespace web {

class ElementKinds;
class SessionTable;

inline constexpr std::size_t kLegacyLabelChars = 31;
inline constexpr std::size_t kLegacyValueChars = 32;
inline constexpr std::size_t kLegacyStringValueChars = 8192;
inline constexpr std::size_t kLegacyOptionLineChars = 8191;
inline constexpr std::size_t kLegacyCallChars = 32767;

// Appends text for an HTML text or quoted attribute that may also stand in a
// quoted script string: &, <, >, the two quotes and the backslash as
// character references, line feed and carriage return as backslash-n and
// backslash-r. Stops before a replacement that would take out past limit
// characters, so no reference is ever cut. Returns false when it stopped
// early.
bool appendEscapedMarkup(std::string& out, std::string_view text, std::size_t limit);

// The label (before the first "|", at most 31 characters) and the value part
// (after it, further "|" left out, at most 32 characters) of an entry text.
// False when the text holds no "|" (the label is then the text).
bool splitEntryText(const char* text, std::string& label, std::string& value);

// The view slot of a GUI index: 29 for -1 (no session touched), else the
// session's view base (every live session ages), -1 when no session holds it.
int legacyViewSlot(SessionTable& sessions, int guiIndex);

// Writes the widget line of element, as its kind in the table shows it
// (pageElement is the page entry that reached it and gives its box size when
// that is 0 or more). Nothing when the GUI index has no session.
void writeLegacyWidget(PageOutput& out, const ElementKinds& kinds, SessionTable& sessions, Param& element,
                       Param& pageElement, int guiIndex);

class ScriptLinkTarget;

// What the widget call of an element kind is given: the element, its type
// code and view slot, and its entry text's label and value halves, escaped.
struct LegacyWidgetArgs {
  Param& element;
  int code;
  int view;
  const std::string& label;
  const std::string& value;
};

// The widget calls the element kinds' table (web/element_kinds.cpp) picks by type
// code, each handed the element as the class of its kind.
std::string legacyEmptyCall(const LegacyWidgetArgs& a);
std::string legacyBoolCall(const LegacyWidgetArgs& a, PBool& flag);
std::string legacySliderCall(const LegacyWidgetArgs& a, ParamSlider& slider);
std::string legacyHexCall(const LegacyWidgetArgs& a, PInt& number);
std::string legacyDecCall(const LegacyWidgetArgs& a, PInt& number);
// The option list of a choice element, as option elements.
std::string legacyEnumCall(const LegacyWidgetArgs& a, PEnum& choice);
std::string legacyStringCall(const LegacyWidgetArgs& a, PTextBase& text);
// A drawn element: the legacy pages only box it.
std::string legacyCanvasCall(const LegacyWidgetArgs& a);
std::string legacyButtonCall(const LegacyWidgetArgs& a);
std::string legacyOpenButtonCall(const LegacyWidgetArgs& a);
// The list's size in use, as plain text.
std::string legacyListCountCall(const LegacyWidgetArgs& a, PListManager& list);
// A link or upload button: the whole piece, without a box.
std::string legacyLinkPiece(const LegacyWidgetArgs& a, ScriptLinkTarget& link);

}  // namespace web
