// The widget lines of the legacy settings overview page: for each element one
// script statement that writes the element's box through the page's widget
// script (BoxIn, the widget builder of its kind, BoxOut), with the label and
// value text of its first label line. Every text of an element lands escaped
// for where the builder puts it: markup shows as text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "web/legacy_page_output.h"

class Param;

namespace web {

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

// Writes the widget line of element (pageElement is the page entry that
// reached it and gives its box size when that is 0 or more). Nothing when the
// GUI index has no session.
void writeLegacyWidget(PageOutput& out, SessionTable& sessions, Param& element, Param& pageElement, int guiIndex);

}  // namespace web
