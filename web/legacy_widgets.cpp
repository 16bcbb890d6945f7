#include "web/legacy_widgets.h"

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
#include "params/param_interfaces.h"
#include "web/objects_script.h"
#include "web/session_table.h"

namespace web {

namespace {

// Choice elements that stand for commands of the settings menu, not settings.
constexpr int kHiddenChoiceIds[] = {10371, 10372, 10373, 10375, 10376};
constexpr int kNotDetectedValue = -9999;

enum class Widget { Empty, Bool, Slider, Hex, Dec, Enum, String, Html5, Button, OpenButton, Link, ListCount, Unknown };

struct Kind {
  Widget widget;
  bool describes;  // the entry text comes from the element's first label line
  const char* style;
  int textAlign;
};

Kind kindOf(int code) {
  switch (code) {
    case ParamType::Empty:
      return {Widget::Empty, false, "panel2", 0};
    case ParamType::Bool:
      return {Widget::Bool, true, "panel2", 2};
    case ParamType::Float:
    case ParamType::FloatDb:
    case ParamType::FloatCoarse:
    case ParamType::FloatOwnSteps:
    case ParamType::Tilt:
    case ParamType::Int:
      return {Widget::Slider, true, "panel2", -2};
    case ParamType::Hex:
      return {Widget::Hex, true, "panel2", 0};
    case ParamType::Dec:
      return {Widget::Dec, true, "panel2", 0};
    case ParamType::Enum:
    case ParamType::EnumPlain:
    case ParamType::EnumAction:
    case ParamType::EnumList:
      return {Widget::Enum, true, "panel2", -1};
    case ParamType::String:
      return {Widget::String, true, "panel2", -1};
    case ParamType::Curve:
    case ParamType::MeterOne:
    case ParamType::MeterTwo:
    case ParamType::Wave:
    case ParamType::Wave2:
    case ParamType::Mpx:
    case ParamType::Canvas24:
    case ParamType::Canvas25:
    case ParamType::Bands:
    case ParamType::Canvas27:
    case ParamType::Canvas28:
    case ParamType::Canvas31:
    case ParamType::Canvas32:
    case ParamType::Rf:
    case ParamType::Spectrum:
    case ParamType::Receiver:
      return {Widget::Html5, false, "panel2", 0};
    case ParamType::Button:
      return {Widget::Button, true, "panel2", 3};
    case ParamType::Hr:
      return {Widget::OpenButton, true, "closed", 0};
    case ParamType::Link:
      return {Widget::Link, true, nullptr, 0};
    case ParamType::ListManager:
      return {Widget::ListCount, true, "panel2", 0};
    default:
      return {Widget::Unknown, false, "empty", 0};
  }
}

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
std::string enumCall(Param& element, int code) {
  std::string call = format("WidgetEnum(%d, '", element.id);
  auto* choice = dynamic_cast<PEnum*>(&element);
  const int entries = choice ? choice->entryCount : 0;
  const bool notDetected = choice && choice->notDetected;
  for (int k = 0; k < entries + (notDetected ? 1 : 0); ++k) {
    const bool extra = notDetected && k == entries;
    const char* text = extra ? choice->notDetectedText : choice->entries[k].label.c_str();
    std::string line;
    if (code == ParamType::EnumAction && text[0] == '\0') {
      line = "<option>";
    } else {
      const int value = extra ? kNotDetectedValue : choice->entries[k].value;
      const bool selected = notDetected ? extra : k == choice->current;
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
const char* currentText(Param& element, int view) {
  if (auto* text = dynamic_cast<PTextBase*>(&element)) {
    const char* shown = text->editText(view);
    return shown ? shown : "";
  }
  return "";
}

long long wholeValue(Param& element) {
  if (auto* number = dynamic_cast<PInt*>(&element)) return number->get();
  return 0;
}

int digitsOf(Param& element) {
  if (auto* number = dynamic_cast<PInt*>(&element)) return number->maxDigits;
  return 0;
}

std::string linkPiece(Param& element, const std::string& label) {
  auto* link = dynamic_cast<ScriptLinkTarget*>(&element);
  std::string target = escaped(link ? link->linkAddress() : "", kLegacyCallChars);
  if (link && link->linkIsUpload()) {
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

}  // namespace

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

void writeLegacyWidget(PageOutput& out, SessionTable& sessions, Param& element, Param& pageElement, int guiIndex) {
  const int view = legacyViewSlot(sessions, guiIndex);
  if (view < 0) return;
  const int code = element.typeCode;
  const Kind kind = kindOf(code);
  if (kind.widget == Widget::Enum) {
    for (int id : kHiddenChoiceIds) {
      if (element.id == id) return;
    }
  }

  const char* entry = kind.describes ? element.describe(view, 0) : " | ";
  std::string labelText;
  std::string valueText;
  if (!splitEntryText(entry, labelText, valueText)) {
    std::fprintf(stderr, "Missing split in entry \"%s\"\n", entry ? entry : "(null)");
  }
  const std::string label = escaped(labelText, kLegacyCallChars);
  const std::string value = escaped(valueText, kLegacyCallChars);

  if (kind.widget == Widget::Link) {
    out.put(linkPiece(element, label));
    return;
  }

  std::string call;
  switch (kind.widget) {
    case Widget::Empty:
      call = "''";
      break;
    case Widget::Bool: {
      auto* flag = dynamic_cast<PBool*>(&element);
      const bool on = flag && flag->get();
      const bool inverted = flag && flag->showInverted;
      std::string style = inverted != on ? "on" : "off";
      if (!element.enabled) style += "-disabled";
      call = format("WidgetBool(%d, %d, '%s', \"%s\", %d)", element.id, on ? 0 : 1, style.c_str(), label.c_str(),
                    inverted ? 1 : 0);
      break;
    }
    case Widget::Slider: {
      ParamSlider* slider = sliderOf(&element);
      const float position = slider ? slider->position() : 0.0f;
      const float steps = slider ? slider->span() : 0.0f;
      const float step = steps != 0.0f ? 1.0f / steps : 0.0f;  // no steps: no step size
      call = format("WidgetSlider(%d, %f, %f, '%s', '%s', %d)", element.id, scriptNumber(position), scriptNumber(step),
                    value.c_str(), label.c_str(), element.enabled ? 1 : 0);
      break;
    }
    case Widget::Hex:
      call = format("WidgetHex(%d, '%04llX', %d)", element.id, wholeValue(element), digitsOf(element));
      break;
    case Widget::Dec:
      call = format("WidgetDec(%d, '%lld', %d)", element.id, wholeValue(element), digitsOf(element));
      break;
    case Widget::Enum:
      call = enumCall(element, code);
      break;
    case Widget::String:
      call = format("WidgetString(%d, '%s')", element.id,
                    escaped(currentText(element, view), kLegacyStringValueChars).c_str());
      break;
    case Widget::Html5:
      call = format("Html5(%d)", element.id);
      break;
    case Widget::Button:
      call = format("WidgetClickableButton(%d)", element.id);
      break;
    case Widget::OpenButton:
      call = format("WidgetOpenButton(%d, 0)", element.id);
      break;
    case Widget::ListCount:
      // The list's size in use, as plain text: the rows of the list follow it.
      call = format("'<div class=\"oldstyle\" id=\"%d\"><div class=\"content-dec\">%lld</div></div>'", element.id,
                    wholeValue(element));
      break;
    default:
      call = format("'%s Unknown type %d'", label.c_str(), code);
      break;
  }
  const int widthPercent = pageElement.layoutHint1 >= 0 ? pageElement.layoutHint1 : element.layoutHint1;
  const int heightPercent = pageElement.layoutHint2 >= 0 ? pageElement.layoutHint2 : element.layoutHint2;
  const std::string box =
      format("BoxIn(%d, '%s', \"%s\", %d, '%s', %s, %d, %d)", element.id, kind.style, label.c_str(), kind.textAlign,
             element.enabled ? "enabled" : "disabled", "false", widthPercent, heightPercent);
  out.put("<script type=\"text/javascript\">document.write(");
  out.put(box);
  out.put(" + ");
  out.put(call);
  out.put(" + ");
  out.put("BoxOut()");
  // A list's rows start on a line of their own, so its columns stay aligned.
  if (kind.widget == Widget::ListCount) out.put(" + '<div class=\"newline\"></div>'");
  out.put(");</script>");
}

}  // namespace web
