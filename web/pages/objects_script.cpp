#include "web/pages/objects_script.h"
#include "web/pages/objects_elements.h"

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
#include "params/param_registry.h"
#include "web/exchange/session_table.h"
#include "web/kinds/element_kind.h"
#include "web/kinds/script_elements.h"
#include "web/pages/help_text_table.h"
#include "web/pages/objects_script_prelude.h"
#include "web/server/output_channel.h"
#include "web/server/reply_texts.h"
#include "web/server/route_services.h"

namespace web {

namespace {

constexpr std::size_t kListBytes = ElementArgs::kListBytes;
constexpr int kHalfChars = 100;  // each side of a label's "|"
constexpr int kEscapedHalfChars = 200;
constexpr int kLabelLines = 4;
constexpr int kBoardSlots = 64;
constexpr int kWideCanvas = ElementWriter::kWideCanvas;
constexpr int kDecDigits = 5;

const char* truth(bool b) { return b ? "true" : "false"; }

// A number the script can read: NaN and the infinities would print as
// identifiers that do not exist.
double scriptNumber(float x) { return std::isfinite(x) ? static_cast<double>(x) : 0.0; }

float clampPosition(float x) {
  if (!(x >= 0.0f)) return 0.0f;  // below 0, or not a number
  return x > 1.0f ? 1.0f : x;
}

std::int32_t low32(long long v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Splits a label line at its first "|": the label half before it, the value
// half after it, each cut to 100 characters.
void splitLabel(const char* text, char* label, char* value) {
  const char* bar = std::strchr(text, '|');
  std::size_t labelChars = bar ? static_cast<std::size_t>(bar - text) : std::strlen(text);
  if (labelChars > kHalfChars) labelChars = kHalfChars;
  std::memcpy(label, text, labelChars);
  label[labelChars] = '\0';
  value[0] = '\0';
  if (bar) {
    std::strncpy(value, bar + 1, kHalfChars);
    value[kHalfChars] = '\0';
  }
}

// Appends one quoted entry to a list, keeping room for the closing quote and
// the empty entries still to come, so the list stays four whole literals.
void appendListEntry(char* list, const char* half, int entriesAfter) {
  appendBounded(list, kListBytes, "\"");
  const int used = static_cast<int>(std::strlen(list));
  int room = static_cast<int>(kListBytes - 1) - used - 1 - 3 * entriesAfter;
  if (room > kEscapedHalfChars) room = kEscapedHalfChars;
  char escaped[kEscapedHalfChars + 1];
  escapeJsString(half, escaped, room);
  appendBounded(list, kListBytes, escaped);
  appendBounded(list, kListBytes, "\"");
}

void buildElementArgs(Param& e, int view, ElementArgs& args) {
  bool enabled = e.enabled;
  if (e.typeCode == ParamType::Button) enabled = enabled && e.isEditableInView(view);
  std::snprintf(args.head, sizeof args.head, "%d,%s,%s", e.id, truth(enabled), truth(e.isActiveInView(view)));
  std::snprintf(args.fixedHead, sizeof args.fixedHead, "%d,true,true", e.id);
  args.labels[0] = '\0';
  args.valueTexts[0] = '\0';
  for (int line = 0; line < kLabelLines; ++line) {
    if (line > 0) {
      appendBounded(args.labels, kListBytes, ",");
      appendBounded(args.valueTexts, kListBytes, ",");
    }
    char label[kHalfChars + 1] = "";
    char value[kHalfChars + 1] = "";
    const char* text = e.describe(view, line);
    if (text != nullptr && text[0] != '\0') splitLabel(text, label, value);
    // A text element's value is its own argument, never a value text.
    if (e.typeCode == ParamType::String) value[0] = '\0';
    appendListEntry(args.labels, label, kLabelLines - 1 - line);
    appendListEntry(args.valueTexts, value, kLabelLines - 1 - line);
  }
}

}  // namespace

ElementWriter::ElementWriter(ScriptOutput& out, Param& e, int view) : out_(out), e_(e), view_(view) {
  buildElementArgs(e, view, args_);
}

const char* ElementWriter::escaped(const char* text) {
  escapeJsString(text ? text : "", text_, kEscapedTextChars);
  return text_;
}

const char* ElementWriter::editable() const { return truth(e_.isEditableInView(view_)); }

void ElementWriter::widgetLine(const char* flags) {
  put("AddWidget(%s,[%s],[%s],%s);\n", args_.head, args_.labels, args_.valueTexts, flags);
}

void ElementWriter::defaultLine() {
  put("AddWidget(%s,[%s],[%s],false,false); // No info available\n", args_.head, args_.labels, args_.valueTexts);
}

void ElementWriter::canvasBlock(const char* type, int width) {
  widgetLine("false,false");
  put("WIDGET[%d].type = WIDGETTYPE.%s;\nWIDGET[%d].background = \"#808080\";\nWIDGET[%d].canvas_max_width = %d;\n",
      e_.id, type, e_.id, e_.id, width);
}

void ElementWriter::put(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(line_, sizeof line_, format, args);
  va_end(args);
  out_.append(line_);
}

void ElementWriter::boolLine(PBool& b) {
  put("AddBool(%s,[%s],[%s],%s,%d,%d,%d);\n", args_.head, args_.labels, args_.valueTexts, editable(), b.get() ? 1 : 0,
      b.style, b.showInverted ? 1 : 0);
}

void ElementWriter::sliderLine(ParamSlider& slider, ParamTextfield& field, bool ownSteps) {
  const float p = clampPosition(slider.position());
  const float q = clampPosition(slider.targetPosition());
  int step = 1, drag = 1, coarse = 10;
  if (ownSteps) slider.stepSizes(&step, &drag, &coarse);
  const char* number = escaped(field.editText(view_));
  put("AddSlider(%s,[%s],[%s],%s,\"%s\",%f,%f,%.1f,%d,%d,%d);\n", args_.head, args_.labels, args_.valueTexts,
      editable(), number, static_cast<double>(p), static_cast<double>(q), scriptNumber(slider.span()), step, drag,
      coarse);
  typedRangeLine(field);
}

// The range of a typed number, for the page to refuse one outside it with
// the range as the reason (the element would refuse it without one); the
// unit it is typed in where the field says it, and the smallest magnitude a
// number is held to, for the page to tell a number held.
void ElementWriter::typedRangeLine(ParamTextfield& field) {
  double low = 0.0, high = 0.0;
  const char* text = field.editText(view_);
  const char* unit = field.typedUnit();
  if (((text == nullptr || text[0] == '\0') && unit[0] == '\0') || !field.typedRange(&low, &high)) return;
  put("WIDGET[%d].typed_range = [%.9g,%.9g];\n", e_.id, low, high);
  if (unit[0] != '\0') put("WIDGET[%d].typed_unit = \"%s\";\n", e_.id, escaped(unit));
  if (field.typedLeast() > 0.0) put("WIDGET[%d].typed_least = %.9g;\n", e_.id, field.typedLeast());
}

void ElementWriter::intSliderLine(ParamSlider& slider, ParamTextfield& field) {
  const float span = slider.span();
  put("AddSlider(%s,[%s],[%s],%s,\"%s\",", args_.head, args_.labels, args_.valueTexts, editable(),
      escaped(field.editText(view_)));
  if (span > 0.0f) {
    put("%f,%f", scriptNumber(slider.position()), scriptNumber(slider.targetPosition()));
  } else {
    out_.append("undefined,undefined");
  }
  put(",%.1f,1,1,1);\n", scriptNumber(span));
  typedRangeLine(field);
}

void ElementWriter::numberLine(PInt& n, const char* function, const char* format) {
  char value[32];
  std::snprintf(value, sizeof value, format, n.get());
  put("%s(%s,[%s],[%s],%s,\"%s\",%d);\n", function, args_.head, args_.labels, args_.valueTexts, editable(), value,
      n.maxDigits);
}

void ElementWriter::enumLine(PEnum& en, int action) {
  put("AddEnum(%s,[%s],[%s],%d,[", args_.head, args_.labels, args_.valueTexts, en.get());
  const int count = en.optionCount();
  for (int i = 0; i < count; ++i) {
    if (i > 0) out_.append(",");
    put("{v:%d,l:%d,t:\"", en.optionValue(i), en.optionTag(i));
    out_.appendEscaped(en.optionLabel(i));
    out_.append("\"}");
  }
  put("],%d);\n", action);
}

void ElementWriter::stringLine(PTextBase& s) {
  // A secret (stream key, password, hash) never reaches the page: its text
  // is left empty. The password flag is another thing, which asks the
  // browser to send a digest in place of the typed text: no element of this
  // program is a password element, so what the operator types arrives.
  put("AddString(%s,[%s],%s,false,\"%s\",%d);\n", args_.head, args_.labels, editable(),
      s.isHidden() ? "" : escaped(s.get()), s.maxLength);
}

void ElementWriter::displayTextLine(PTextBase& s) {
  put("AddDisplayText(%s,[%s],[%s],%s,%s,\"%s\",%d);\n", args_.head, args_.labels, args_.valueTexts, editable(),
      "false", s.isHidden() ? "" : escaped(s.get()), s.maxLength);
}

void ElementWriter::listManagerLine(PListManager& n) {
  put("AddListManager(%s,[%s],[%s],%d,%d,%d);\n", args_.head, args_.labels, args_.valueTexts, low32(n.getValue()),
      low32(n.minimum), low32(n.maximum));
  // The state of the rows this script declares: the page draws them from
  // here until its first update, and names this state with a change to a
  // row made meanwhile.
  put("WIDGET[%d].list_state = %u;\n", e_.id, static_cast<unsigned>(n.state()));
}

void ElementWriter::waveBlock() {
  widgetLine("true,false");
  put("WIDGET[%d].type = WIDGETTYPE.WAVE;\nWIDGET[%d].background = \"#808080\";WIDGET[%d].display_seconds = 0;\n"
      "WIDGET[%d].canvas_max_width = %d;\n",
      e_.id, e_.id, e_.id, e_.id, kWideCanvas);
}

void ElementWriter::boardBlock() {
  widgetLine("false,true");
  const int id = e_.id;
  put("WIDGET[%d].type = WIDGETTYPE.ORBECKKOEKERROR;\n", id);
  put("WIDGET[%d].errors = [];\n", id);
  put("for (let i = 0; i < %d; i++) {\n", kBoardSlots);
  put("  WIDGET[%d].errors[i] = {};\n", id);
  put("  WIDGET[%d].errors[i].text = \"\";\n", id);
  put("  WIDGET[%d].errors[i].id = -1;\n", id);
  put("  WIDGET[%d].errors[i].count = 0;\n", id);
  put("  WIDGET[%d].errors[i].dirty = 0;\n", id);
  out_.append("}\n");
}

void ElementWriter::curveBlock(ScriptPercentageFlag& c) {
  const int id = e_.id;
  widgetLine("false,true");
  put("WIDGET[%d].type = WIDGETTYPE.PEQ;\n", id);
  put("WIDGET[%d].needs_update = true;\nWIDGET[%d].background = \"#808080\";\nWIDGET[%d].is_percentage = %d\n"
      "WIDGET[%d].canvas_max_width = %d;\n",
      id, id, id, static_cast<unsigned>(c.percentageFlag()), id, kWideCanvas);
}

void ElementWriter::headerLine() { put("AddHeader(%s,[%s],[%s]);\n", args_.head, args_.labels, args_.valueTexts); }

void ElementWriter::buttonLine() { put("AddButton(%s,[%s],[%s]);\n", args_.head, args_.labels, args_.valueTexts); }

void ElementWriter::linkLine(ScriptLinkTarget& link) {
  put("AddLink(%s,[%s],[%s],\"%s\",%s);\n", args_.fixedHead, args_.labels, args_.valueTexts,
      escaped(link.linkAddress()), truth(link.linkIsUpload()));
}

void ElementWriter::meterLine(int colour, const char* function) {
  put("%s(%s,[%s],[%s],%d);\n", function, args_.head, args_.labels, args_.valueTexts, colour);
}

void ElementWriter::dbScaleLine(ScriptDbScale& s) {
  put("AddDisplayDbs(%s,%f,%f);\n", args_.head, scriptNumber(s.scaleRange()), scriptNumber(s.scaleTop()));
}

void ElementWriter::write(const ElementKinds& kinds) {
  if (const Declarer declare = kinds.of(e_.typeCode).declare) {
    declare(*this, e_);
  } else {
    defaultLine();
  }
}

int escapeJsString(const char* source, char* destination, int bound) {
  if (bound <= 0) {
    destination[0] = '\0';
    return 0;
  }
  int n = 0;
  for (const char* s = source; *s != '\0'; ++s) {
    char second = 0;
    switch (*s) {
      case '"':
      case '\'':
      case '\\':
        second = *s;
        break;
      case '\n':
        second = 'n';
        break;
      case '\r':
        second = 'r';
        break;
      default:
        break;
    }
    if (second != 0) {
      if (n + 2 > bound) break;
      destination[n++] = '\\';
      destination[n++] = second;
    } else {
      if (n + 1 > bound) break;
      destination[n++] = *s;
    }
  }
  destination[n] = '\0';
  return n;
}

std::size_t escapedLength(const char* source) {
  std::size_t n = 0;
  for (const char* s = source; *s != '\0'; ++s) {
    n += (*s == '"' || *s == '\'' || *s == '\\' || *s == '\n' || *s == '\r') ? 2 : 1;
  }
  return n;
}

std::size_t appendBounded(char* buffer, std::size_t size, const char* text) {
  std::size_t used = std::strlen(buffer);
  if (used + 1 >= size) return 0;
  std::size_t n = std::strlen(text);
  if (n > size - 1 - used) n = size - 1 - used;
  std::memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
  return n;
}

ScriptOutput::ScriptOutput(ClientSocket socket, char* area) : socket_(socket), area_(area) { area_[0] = '\0'; }

void ScriptOutput::send() {
  if (length_ == 0) return;
  sendBytes(socket_, area_, length_);  // a failed connection does not stop the script
  ++sends_;
  length_ = 0;
  area_[0] = '\0';
}

void ScriptOutput::append(const char* text) {
  std::size_t n = std::strlen(text);
  if (length_ + n > kAreaChars) send();
  if (n > kAreaChars) {  // longer than the area itself: it leaves on its own
    sendBytes(socket_, text, n);
    ++sends_;
    return;
  }
  std::memcpy(area_ + length_, text, n + 1);
  length_ += n;
}

void ScriptOutput::appendEscaped(const char* text) {
  if (text == nullptr) return;
  if (length_ + escapedLength(text) > kAreaChars) send();
  length_ += static_cast<std::size_t>(escapeJsString(text, area_ + length_, static_cast<int>(kAreaChars - length_)));
}

void ScriptOutput::endElement() {
  if (length_ > kSendAbove) send();
}

void ScriptOutput::finish() { send(); }

void writeElementDeclaration(ScriptOutput& out, Param& element, int view, const HelpTextTable& help,
                             const ElementKinds& kinds) {
  if (element.id < 0 || element.typeCode == ParamType::Alias) return;
  {
    ElementWriter writer(out, element, view);
    writer.write(kinds);
  }
  const char* text = help.helpText(element.id);
  if (help.isShown(element.id) && text[0] != '\0') {
    char opening[48];
    std::snprintf(opening, sizeof opening, "WIDGET[%d].help = \"", element.id);
    out.append(opening);
    out.appendEscaped(text);
    out.append("\";\n");
  }
}

void writeElementDeclarations(ScriptOutput& out, const ParamRegistry& registry, int view, const HelpTextTable& help,
                              const ElementKinds& kinds) {
  for (const auto& element : registry.elements()) {
    if (element->id < 0 || element->typeCode == ParamType::Alias) continue;
    writeElementDeclaration(out, *element, view, help, kinds);
    out.endElement();
  }
  out.finish();
}

void writeObjectsJs(RequestContext& ctx, int guiIndex) {
  const RouteServices& services = *ctx.services;
  if (ctx.registry == nullptr || ctx.model == nullptr || services.server->stopping()) return;
  SessionTable& sessions = *services.sessions;
  int view = SessionTable::kSessionlessViewBase;
  if (guiIndex == 0) {
    guiIndex = sessions.newSession();
    view = sessions.findSession(guiIndex);
  } else if (guiIndex != SessionTable::kSessionlessGuiIndex) {
    view = sessions.findSession(guiIndex);
    if (view < 0) {
      sendText(ctx.socket, kSessionGoneReply);
      return;
    }
  }
  // The script carries this session's state: never cached.
  sendOkHeader(ctx.socket, kObjectsScriptContentType, false);
  sendText(ctx.socket, "var WEBSOCKETS_SUPPORTED = true ;\n\n");
  // Each load is a page of its own, which its requests name beside their
  // identities; a sessionless page gets none (0). Its declarations are what
  // it draws before its first answer.
  ParamOwner* owner = ctx.registry->owner();
  const std::uint32_t page = sessions.newPage(view, owner != nullptr ? owner->takeAnswerTime() : 0);
  char line[80];
  std::snprintf(line, sizeof line, "var GUI_INDEX = \"%d\";\nvar PAGE_NUMBER = \"%u\";\n\n", guiIndex,
                static_cast<unsigned>(page));
  sendText(ctx.socket, line);
  const std::string_view prelude = objectsScriptPrelude();
  sendBytes(ctx.socket, prelude.data(), prelude.size());
  if (services.server->stopping()) return;
  ScriptOutput out(ctx.socket, services.output->scriptArea(ctx.worker));
  writeElementDeclarations(out, *ctx.registry, view, *services.helpTexts, *services.kinds);
}

}  // namespace web
