// The record writers of the control elements: switches, sliders, number
// fields, texts, headings, choices, buttons, the message board and the list
// manager. Each applies the write a record carries (values 5 onward), then
// writes the element's record when it wrote, was forced or changed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/list_manager.h"
#include "params/p_int.h"
#include "params/p_orbeck_koek_error.h"
#include "params/param_ids.h"
#include "params/param_interfaces.h"
#include "params/value_param.h"
#include "web/exchange/display_update.h"
#include "web/exchange/number_text.h"
#include "web/exchange/route_head.h"
#include "web/exchange/session_table.h"
#include "web/exchange/typed_keys.h"
#include "web/exchange/update_elements.h"
#include "web/exchange/update_exchange.h"
#include "web/kinds/element_kind.h"
#include "web/server/request_text.h"
#include "web/server/route_services.h"

namespace web {

static_assert(kListOpRemove == ListOperation::kRemove && kListOpActivate == ListOperation::kActivate);

namespace {

constexpr int kTextBytes = 2048;        // a typed text and its terminating zero
constexpr int kDisplayTextBytes = 255;  // the slider's value text is cut here
constexpr int kSliderDrag = 1;
constexpr int kSliderStep = 2;
constexpr int kSliderTyped = 3;

// The typed text of a record: the low byte of each value from `first` on,
// ended early by a zero byte.
void typedText(const UpdateRecord& r, int first, char (&out)[kTextBytes]) {
  int n = 0;
  for (int i = first; i < r.valueCount && n < kTextBytes - 1; ++i) {
    const char c = static_cast<char>(r.values[i] & 0xFF);
    if (c == '\0') break;
    out[n++] = c;
  }
  out[n] = '\0';
}

int flagsWord(const UpdateRecord& r) {
  return (r.element->isActiveInView(r.viewBase) ? 1 : 0) | (r.element->isEditableInView(r.viewBase) ? 2 : 0) |
         (r.refusedOnRows ? kRecordFlagRefusedOnRows : 0) | (r.refusedForNewer ? kRecordFlagNewerInPlace : 0) |
         (r.arrivedAgain ? kRecordFlagAgain : 0) | r.refusedWhole;
}

// Width, height, enabled and flags: the head most payloads begin with;
// moreFlags are added to the flags word.
void payloadHead(const UpdateRecord& r, UpdateReply& w, int moreFlags = 0) {
  w.words(r.width, r.height, r.element->enabled ? 1 : 0, flagsWord(r) | moreFlags);
}

// A write of the common pattern: the unsaved-changes flag, the auto-save
// event and the request's write flag, whether or not the value changed.
void noteWrite(const UpdateRecord& r, bool& wrote) {
  noteSettingWritten(*r.request);
  wrote = true;
}

int textWords(int length) { return (length + 1) / 2; }

// The typed text of a record that carries a number: as typedText, and false
// when it is not the text that was sent (a value that is no byte, which
// typedText would cut to its low byte; a zero byte with more after it).
// Whether the text is a number is the caller's check.
bool typedNumberText(const UpdateRecord& r, int first, char (&out)[kTextBytes]) {
  bool ended = false;
  for (int i = first; i < r.valueCount; ++i) {
    const std::int32_t v = r.values[i];
    if (v < 0 || v > 0xFF || (ended && v != 0)) return false;
    ended = ended || v == 0;
  }
  typedText(r, first, out);
  return true;
}

// A typed number of the form: its text, and false when it is none (refused
// whole, nothing applied), a decimal one among them when it is no finite
// single-precision number ("1e400"), as the JSON API refuses it.
bool typedNumber(const UpdateRecord& r, int first, NumberForm form, char (&out)[kTextBytes]) {
  float finite = 0.0f;
  return typedNumberText(r, first, out) && isNumberText(out, form) &&
         (form != NumberForm::kDecimal || readFiniteFloat(out, &finite));
}

// 32-bit decimal as the number fields read it: blanks, one sign, digits;
// saturating at the 32-bit limits. The text is a number (checked before).
std::int64_t readDecimal32(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (v <= 2147483648LL) v = v * 10 + (*p - '0');
  }
  if (negative) return v > 2147483648LL ? INT32_MIN : -v;
  return v > INT32_MAX ? INT32_MAX : v;
}

// Unsigned 32-bit hexadecimal, optional sign and "0x"; saturates at
// 0xFFFFFFFF, a '-' gives the two's complement. The text is a number
// (checked before).
std::int64_t readHex32(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  std::uint64_t v = 0;
  bool saturated = false;
  for (;; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      break;
    v = v * 16 + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFULL) {
      saturated = true;
      v = 0xFFFFFFFFULL;
    }
  }
  if (!saturated && negative) v = (~v + 1) & 0xFFFFFFFFULL;
  return static_cast<std::int64_t>(v);
}

float floatOfBits(std::int32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

void writeSwitchRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PBool& element) {
  const bool write = r.carriesWrite();
  if (write) {
    if (element.isEditableInView(r.viewBase)) element.setValueRefreshLinked(r.values[5] != 0);
    noteWrite(r, wrote);
  }
  if (!write && !r.forced && !r.changed) return;
  w.envelope(element.style == BoolStyle::Switch ? widget::kBoolSwitch : widget::kBoolCheck, 5, r.id, r.viewIndex);
  payloadHead(r, w);
  w.word(element.get() ? 1 : 0);
}

void writeSliderRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, ParamSlider& slider, ParamTextfield& field,
                       TypedSliderText typed) {
  const bool write = r.carriesWrite();
  int refusedFlags = r.earlierRefusal;
  if (write) {
    const int command = r.values[5];
    const bool typedIn = command == kSliderTyped && typed != TypedSliderText::kNone;
    char text[kTextBytes];
    const NumberForm form = typed == TypedSliderText::kWhole ? NumberForm::kWhole : NumberForm::kDecimal;
    if (typedIn && !typedNumber(r, 6, form, text)) {
      // Nothing applied; the record shows the value as it is.
      refusedFlags = kRecordFlagNotANumber;
    } else if (r.element->isEditableInView(r.viewBase)) {
      if (command == kSliderDrag) {
        slider.moveToPosition(floatOfBits(r.values[6]), r.values[7]);
      } else if (command == kSliderStep) {
        slider.moveBySteps(floatOfBits(r.values[6]), r.values[7]);
      } else if (typedIn) {
        field.enterText(text);
      }
    }
    if (refusedFlags == 0) noteWrite(r, wrote);
  }
  r.toldRefusal = refusedFlags;
  if (!write && !r.forced && !r.changed) return;
  // Both texts are built in the view slot's buffer: copy the first out.
  char display[kDisplayTextBytes + 1] = {};
  int displayLength = 0;
  if (const char* line = r.element->describe(r.viewSlot, 0)) {
    if (const char* bar = std::strchr(line, '|')) {
      displayLength = static_cast<int>(strnlen(bar + 1, kDisplayTextBytes));
      std::memcpy(display, bar + 1, static_cast<std::size_t>(displayLength));
    }
  }
  const char* edit = field.editText(r.viewSlot);
  if (edit == nullptr) edit = "";
  const int editLength = static_cast<int>(strnlen(edit, kDisplayTextBytes));
  const float steps = slider.span();
  const auto whole = [](float x) -> std::int32_t {
    if (!(x > -2147483648.0f && x < 2147483648.0f)) return 0;
    return static_cast<std::int32_t>(x);
  };
  const std::int32_t count = whole(steps);
  const std::int32_t at = whole(steps * slider.position() + 0.5f);
  const std::int32_t target = whole(steps * slider.targetPosition() + 0.5f);
  w.envelope(widget::kSlider, 12 + textWords(displayLength) + textWords(editLength), r.id, r.viewIndex);
  payloadHead(r, w, refusedFlags);
  for (std::int32_t v : {count, at, target}) {
    w.word(static_cast<std::uint32_t>(v) & 0xFFFF);
    w.word(static_cast<std::uint32_t>(v) >> 16);
  }
  w.word(displayLength);
  w.text(display, displayLength);
  w.word(editLength);
  w.text(edit, editLength);
}

void writeNumberRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, ValueParam<long long>& element, bool hex) {
  const bool write = r.carriesWrite();
  int refusedFlags = r.earlierRefusal;
  if (write) {
    bool refused = false;
    char text[kTextBytes];
    if (!typedNumber(r, 6, hex ? NumberForm::kHex : NumberForm::kWhole, text)) {
      // Nothing applied; the record shows the value as it is.
      refused = true;
      refusedFlags = kRecordFlagNotANumber;
    } else if (element.isEditableInView(r.viewBase)) {
      if (r.id == PARAM_WebserverPort) {
        // The interface's own port: never one that locks the operator out,
        // and only one the server has bound. A refused port is answered
        // with the value kept.
        int port = 0;
        refused = !readWebPortText(text, &port) || !r.request->services->server->takeWebPort(port);
        if (!refused) element.setValueRefreshLinked(port);
      } else {
        // The element holds the value within its own limits.
        element.setValueRefreshLinked(hex ? readHex32(text) : readDecimal32(text));
      }
    }
    if (!refused) noteWrite(r, wrote);
  }
  r.toldRefusal = refusedFlags;
  if (!write && !r.forced && !r.changed) return;
  char value[32];
  int n = std::snprintf(value, sizeof value, hex ? "%llX" : "%lld", element.get());
  if (n < 0) n = 0;
  if (n > 31) n = 31;
  w.envelope(hex ? widget::kHex : widget::kDec, 4 + textWords(n), r.id, r.viewIndex);
  payloadHead(r, w, refusedFlags);
  w.text(value, n);
}

void writeTextRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, ParamTextfield& field) {
  const bool write = r.carriesWrite();
  if (write) {
    if (r.element->isEditableInView(r.viewBase)) {
      char text[kTextBytes];
      typedText(r, 6, text);
      field.enterText(text);
    }
    noteWrite(r, wrote);
  }
  if (!write && !r.forced && !r.changed) return;
  const char* text = field.editText(r.viewSlot);
  if (text == nullptr) text = "";
  const int maxLength = field.fieldWidth();
  const int n = static_cast<int>(strnlen(text, maxLength > 0 ? static_cast<std::size_t>(maxLength) : 0));
  w.envelope(widget::kString, 4 + textWords(n), r.id, r.viewIndex);
  payloadHead(r, w);
  w.text(text, n);
}

void writeHeadingRecord(const UpdateRecord& r, UpdateReply& w, bool& /*wrote*/) {
  if (!r.forced && !r.changed) return;
  w.envelope(widget::kHeader, 2, r.id, r.viewIndex);
  w.word(r.element->enabled ? 1 : 0);
  w.word(flagsWord(r));
}

void writeOptionRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, ValueParam<int>& element, int widgetCode) {
  const bool write = r.carriesWrite();
  if (write) {
    const std::int32_t option = r.halves(5);
    if (element.isEditableInView(r.viewBase)) element.setValueRefreshLinked(option);
    noteWrite(r, wrote);
  }
  if (!write && !r.forced && !r.changed) return;
  const auto v = static_cast<std::uint32_t>(element.get());
  w.envelope(widgetCode, 4, r.id, r.viewIndex);
  w.word(r.element->enabled ? 1 : 0);
  w.word(flagsWord(r));
  w.word(v & 0xFFFF);
  w.word(v >> 16);
}

void writeButtonRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PButton& button) {
  const bool write = r.carriesWrite();
  PressAnswer answer;
  if (write) {
    const bool wroteBefore = wrote;
    noteWrite(r, wrote);
    const int sequence = r.values[5];
    SessionTable& sessions = *r.request->services->sessions;
    if (sequence > 0 && sequence != sessions.lastButtonSequence(r.viewSlot)) {
      sessions.setLastButtonSequence(r.viewSlot, sequence);
      // The press acts on what the request wrote before it (a password typed,
      // then "Password to hash" clicked, reach the server together when the
      // page had a request out): those values are committed first, as at the
      // request's end, which also decides whether the button is available.
      if (wroteBefore) completeRequest(*r.request, true);
      // A press that acts on a secret text acts only on one this view typed.
      answer = pressForView(button, r.keys != nullptr ? *r.keys : KeysOfRequest{}, &sessions, r.viewBase, r.viewSlot);
      if (answer.board != nullptr) r.request->services->server->tellOperator(answer.board);
    }
  } else if (r.earlierPress != nullptr) {
    // A second arrival: the page that pressed may have lost the first
    // answer, so it gets the same words (the board was told once).
    answer.text = r.earlierPress;
    answer.done = r.earlierPressDone;
  }
  r.toldPress = answer.text;
  r.toldPressDone = answer.done;
  if (!write && !r.forced && !r.changed) return;
  // The press's answer goes to the page that pressed, after the flags: 1
  // when it made its key (0 when it did nothing), then its text.
  const int answerLength = answer.text != nullptr ? static_cast<int>(std::strlen(answer.text)) : 0;
  w.envelope(widget::kButton, answer.text != nullptr ? 4 + textWords(answerLength) : 2, r.id, r.viewIndex);
  w.word(r.element->enabled && r.element->isEditableInView(r.viewBase) ? 1 : 0);
  w.word(flagsWord(r));
  if (answer.text == nullptr) return;
  w.word(answer.done ? 1 : 0);
  w.word(answerLength);
  w.text(answer.text, answerLength);
}

void writeMessageBoardRecord(const UpdateRecord& r, UpdateReply& w, POrbeckKoekError& board) {
  if (r.carriesWrite()) {
    for (int i = kRecordHeadValues; i < r.valueCount; ++i) {
      const int slot = r.values[i];
      if (slot == POrbeckKoekError::kDismissAll || (slot >= 0 && slot < POrbeckKoekError::kSlots)) {
        board.dismissMessage(slot);
      }
    }
  }
  if (!r.forced && !r.changed) return;
  // A request may name the board thousands of times: it is read and packed
  // once, and again only when the board has been marked since (a dismissal,
  // a new message).
  BoardOfRequest once;
  BoardOfRequest& packed = r.board != nullptr ? *r.board : once;
  ParamOwner* owner = board.owner;
  if (!packed.words || owner == nullptr || packed.viewSlot != r.viewSlot ||
      board.markedSince(r.viewSlot, packed.readAt)) {
    packed.viewSlot = r.viewSlot;
    packed.readAt = owner != nullptr ? owner->takeAnswerTime() : 0;
    int length = 0;
    const std::uint8_t* bytes = board.serializeMessages(r.viewSlot, &length);
    if (bytes == nullptr) length = 0;
    const int words = UpdateReply::kReserveWords + textWords(length);
    auto block = std::make_shared<std::vector<std::uint8_t>>(2 * static_cast<std::size_t>(words));
    UpdateReply text(block->data(), words);
    text.text(reinterpret_cast<const char*>(bytes), length);
    packed.words = std::move(block);
  }
  const int textBytes = static_cast<int>(packed.words->size()) - 2 * UpdateReply::kReserveWords;
  w.envelope(widget::kMessageBoard, 4 + textBytes / 2, r.id, r.viewIndex);
  payloadHead(r, w);
  w.share(packed.words, 2 * UpdateReply::kReserveWords, textBytes);
}

void writeListManagerRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote, PListManager& list) {
  const bool write = r.carriesWrite();
  if (write) {
    // A remove or add names its row (values 6 and 7); one that does not is
    // refused before it reaches here.
    const int op = r.values[5];
    if (r.valueCount >= kListOpValues && (op == kListOpRemove || op == kListOpActivate))
      runListOperation(list, r.viewBase, op, r.halves(6));
    noteWrite(r, wrote);
  }
  if (!write && !r.forced && !r.changed) return;
  char value[32];
  int n = std::snprintf(value, sizeof value, "%lld", list.get());
  if (n < 0) n = 0;
  if (n > 31) n = 31;
  int flags = 0;
  if (RowsOfRequest* rows = r.rows; rows != nullptr && rows->list == &list) {
    if (rows->drawn != 0 && rows->drawn != list.state()) flags |= kListFlagMoved;
    if (rows->refusedUnnamed) flags |= kListFlagMoved;
    if (rows->listOpRefused) flags |= kListFlagRefused;
    rows->shownState = list.state();
  }
  const std::uint32_t state = list.state();
  w.envelope(widget::kListManager, 6 + textWords(n), r.id, r.viewIndex);
  payloadHead(r, w, flags);
  w.word(state & 0xFFFF);
  w.word(state >> 16);
  w.text(value, n);
}

void writeElementRecord(const UpdateRecord& r, UpdateReply& w, bool& wrote) {
  const RecordWriter write = r.request->services->kinds->of(r.element->typeCode).record;
  if (!write) return;
  if (!r.carriesWrite()) {
    write(r, w, wrote);
    return;
  }
  const SettingsWriteHold settings(r.request->registry);
  if (settings.held()) {
    write(r, w, wrote);
    return;
  }
  // Nothing of it is applied: the element answers with its value as it is.
  UpdateRecord asItIs = r;
  asItIs.valueCount = std::min(r.valueCount, kRecordHeadValues);
  asItIs.forced = true;
  write(asItIs, w, wrote);
}

}  // namespace web
