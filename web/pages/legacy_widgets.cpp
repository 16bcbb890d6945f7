#include "web/pages/legacy_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "params/param.h"
#include "params/param_ids.h"
#include "params/param_interfaces.h"
#include "web/exchange/session_table.h"
#include "web/kinds/element_kind.h"
#include "web/kinds/script_elements.h"

namespace web {

namespace {

// Choice elements that stand for commands of the settings menu, not settings.
constexpr int kHiddenChoiceIds[] = {ID_ENUMACTION_RESET, ID_ENUMACTION_LOAD, ID_ENUMACTION_SAVE, ID_ENUMACTION_ABOUT,
                                    ID_ENUMACTION_HELP};
constexpr int kNotDetectedValue = -9999;

std::string escaped(std::string_view text, std::size_t limit) {
  std::string out;
  appendEscapedMarkup(out, text, limit);
  return out;
}

// A number the script reads: no "inf" or "nan" identifiers.
double scriptNumber(double x) { return std::isfinite(x) ? x : 0.0; }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

constexpr std::string_view kOptionEnd = "</option>";
constexpr std::string_view kCallEnd = "')";

// The option list of a choice element, as option elements.
std::string enumCall(Param& element, int code, PEnum& choice) {
  std::string call = format("WidgetEnum(%d, '", element.id);
  const int entries = choice.entryCount;
  const bool notDetected = choice.notDetected;
  for (int k = 0; k < entries + (notDetected ? 1 : 0); ++k) {
    const bool extra = notDetected && k == entries;
    const char* text = extra ? choice.notDetectedText : choice.entries[k].label.c_str();
    std::string line;
    if (code == ParamType::EnumAction && text[0] == '\0') {
      line = "<option>";
    } else {
      const int value = extra ? kNotDetectedValue : choice.entries[k].value;
      const bool selected = notDetected ? extra : k == choice.current;
      line = format("<option value=\"%d\"%s>", value, selected ? " selected" : "");
    }
    // The text as far as it fits with the closing tag, which is never cut.
    appendEscapedMarkup(line, text, kLegacyOptionLineChars - kOptionEnd.size());
    line += kOptionEnd;
    // Only whole options, and always the closing of the call.
    if (call.size() + line.size() + kCallEnd.size() > kLegacyCallChars) break;
    call += line;
  }
  call += kCallEnd;
  return call;
}

// The current text of a text element as a browser may see it (a secret is masked).
const char* currentText(PTextBase& text, int view) {
  const char* shown = text.editText(view);
  return shown ? shown : "";
}

}  // namespace

std::string legacyLinkPiece(const LegacyWidgetArgs& a, ScriptLinkTarget& link) {
  Param& element = a.element;
  const std::string& label = a.label;
  std::string target = escaped(link.linkAddress(), kLegacyCallChars);
  if (link.linkIsUpload()) {
    const int id = element.id;
    return format(
        "<div style=\"float: left;\" ><form name=\"%d\" action=\"%s\" enctype=\"multipart/form-data\" "
        "method=\"post\"><input type=\"file\" name=\"selectedFile%d\" id=\"selectedFile%d\" "
        "style=\"display: none;\" onchange=\"form.submit()\"/><input type=\"submit\" value=\"%s\" "
        "onclick=\"event.preventDefault(); document.getElementById('selectedFile%d').click();\" "
        "/></form></div>",
        id, target.c_str(), id, id, label.c_str(), id);
  }
  return format("<div style=\"float: left;\" >\"&nbsp;<a href=\"%s\"><font size=2 color=#FFFFFF>%s</font></a></div>\"",
                target.c_str(), label.c_str());
}

std::string legacyEmptyCall(const LegacyWidgetArgs&) { return "''"; }

std::string legacyBoolCall(const LegacyWidgetArgs& a, PBool& flag) {
  Param& element = a.element;
  const bool on = flag.get();
  const bool inverted = flag.showInverted;
  std::string style = inverted != on ? "on" : "off";
  if (!element.enabled) style += "-disabled";
  return format("WidgetBool(%d, %d, '%s', \"%s\", %d)", element.id, on ? 0 : 1, style.c_str(), a.label.c_str(),
                inverted ? 1 : 0);
}

std::string legacySliderCall(const LegacyWidgetArgs& a, ParamSlider& slider) {
  Param& element = a.element;
  const float position = slider.position();
  const float steps = slider.span();
  const float step = steps != 0.0f ? 1.0f / steps : 0.0f;  // no steps: no step size
  return format("WidgetSlider(%d, %f, %f, '%s', '%s', %d)", element.id, scriptNumber(position), scriptNumber(step),
                a.value.c_str(), a.label.c_str(), element.enabled ? 1 : 0);
}

std::string legacyHexCall(const LegacyWidgetArgs& a, PInt& number) {
  return format("WidgetHex(%d, '%04llX', %d)", a.element.id, number.get(), number.maxDigits);
}

std::string legacyDecCall(const LegacyWidgetArgs& a, PInt& number) {
  return format("WidgetDec(%d, '%lld', %d)", a.element.id, number.get(), number.maxDigits);
}

std::string legacyEnumCall(const LegacyWidgetArgs& a, PEnum& choice) { return enumCall(a.element, a.code, choice); }

std::string legacyStringCall(const LegacyWidgetArgs& a, PTextBase& text) {
  return format("WidgetString(%d, '%s')", a.element.id,
                escaped(currentText(text, a.view), kLegacyStringValueChars).c_str());
}

std::string legacyCanvasCall(const LegacyWidgetArgs& a) { return format("Html5(%d)", a.element.id); }

std::string legacyButtonCall(const LegacyWidgetArgs& a) { return format("WidgetClickableButton(%d)", a.element.id); }

std::string legacyOpenButtonCall(const LegacyWidgetArgs& a) { return format("WidgetOpenButton(%d, 0)", a.element.id); }

std::string legacyListCountCall(const LegacyWidgetArgs& a, PListManager& list) {
  // The list's size in use, as plain text: the rows of the list follow it.
  // It carries the state of the rows the page is built with, which a change
  // to a row made before the page's first update names.
  return format("'<div class=\"oldstyle\" id=\"%d\" data-state=\"%u\"><div class=\"content-dec\">%lld</div></div>'",
                a.element.id, static_cast<unsigned>(list.state()), list.get());
}

bool appendEscapedMarkup(std::string& out, std::string_view text, std::size_t limit) {
  for (char c : text) {
    const char* replacement = nullptr;
    switch (c) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        replacement = "&#34;";
        break;
      case '\'':
        replacement = "&#39;";
        break;
      case '\\':
        replacement = "&#92;";
        break;
      case '\n':
        replacement = "\\n";
        break;
      case '\r':
        replacement = "\\r";
        break;
      default:
        break;
    }
    const std::size_t n = replacement ? std::strlen(replacement) : 1;
    if (out.size() + n > limit) return false;
    if (replacement) {
      out += replacement;
    } else {
      out += c;
    }
  }
  return true;
}

bool splitEntryText(const char* text, std::string& label, std::string& value) {
  label.clear();
  value.clear();
  if (text == nullptr) return false;
  const char* bar = std::strchr(text, '|');
  if (bar == nullptr) {
    label.assign(text, std::min(std::strlen(text), kLegacyLabelChars));
    return false;
  }
  label.assign(text, std::min(static_cast<std::size_t>(bar - text), kLegacyLabelChars));
  for (const char* p = bar + 1; *p && value.size() < kLegacyValueChars; ++p) {
    if (*p != '|') value += *p;
  }
  return true;
}

int legacyViewSlot(SessionTable& sessions, int guiIndex) {
  if (guiIndex == SessionTable::kSessionlessGuiIndex) return SessionTable::kSessionlessViewBase;
  return sessions.findSession(guiIndex);
}

void writeLegacyWidget(PageOutput& out, const ElementKinds& kinds, SessionTable& sessions, Param& element,
                       Param& pageElement, int guiIndex) {
  const int view = legacyViewSlot(sessions, guiIndex);
  if (view < 0) return;
  const int code = element.typeCode;
  const LegacyLook& look = kinds.of(code).legacy;
  if (look.settingsCommands) {
    for (int id : kHiddenChoiceIds) {
      if (element.id == id) return;
    }
  }

  const char* entry = look.describes ? element.describe(view, 0) : " | ";
  std::string labelText;
  std::string valueText;
  if (!splitEntryText(entry, labelText, valueText)) {
    std::fprintf(stderr, "Missing split in entry \"%s\"\n", entry ? entry : "(null)");
  }
  const std::string label = escaped(labelText, kLegacyCallChars);
  const std::string value = escaped(valueText, kLegacyCallChars);
  const LegacyWidgetArgs args{element, code, view, label, value};

  if (look.style == nullptr) {
    out.put(look.call(args));
    return;
  }

  const std::string call = look.call ? look.call(args) : format("'%s Unknown type %d'", label.c_str(), code);
  const int widthPercent = pageElement.layoutHint1 >= 0 ? pageElement.layoutHint1 : element.layoutHint1;
  const int heightPercent = pageElement.layoutHint2 >= 0 ? pageElement.layoutHint2 : element.layoutHint2;
  const std::string box =
      format("BoxIn(%d, '%s', \"%s\", %d, '%s', %s, %d, %d)", element.id, look.style, label.c_str(), look.textAlign,
             element.enabled ? "enabled" : "disabled", "false", widthPercent, heightPercent);
  out.put("<script type=\"text/javascript\">document.write(");
  out.put(box);
  out.put(" + ");
  out.put(call);
  out.put(" + ");
  out.put("BoxOut()");
  // A list's rows start on a line of their own, so its columns stay aligned.
  if (look.rowsFollow) out.put(" + '<div class=\"newline\"></div>'");
  out.put(");</script>");
}

}  // namespace web
