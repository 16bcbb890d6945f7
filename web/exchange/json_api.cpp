#include "web/exchange/json_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/utf8.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_float.h"
#include "params/p_int.h"
#include "params/p_orbeck_koek_error.h"
#include "params/p_string.h"
#include "params/p_wave.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "web/exchange/json_answer.h"
#include "web/exchange/number_text.h"
#include "web/exchange/route_head.h"
#include "web/exchange/session_table.h"
#include "web/kinds/element_kind.h"
#include "web/server/reply_texts.h"
#include "web/server/request_text.h"
#include "web/server/route_services.h"

namespace web {

namespace {

constexpr int kJsonPrefixChars = 5;  // "/json"
constexpr int kMaxDepth = 7;         // an eighth "{" is an error
// Peak window of a waveform answer, and the rate its length is given at.
constexpr int kWavePeakSamples = 1024;
constexpr float kWavePeakReferenceRate = 192000.0f;
constexpr float kSampleFullScale = 32768.0f;
constexpr float kLowestWaveLevel = 0.000001f;  // -120 dB
constexpr float kLn10 = 2.3025851f;
// A message text is answered with at most this many of its characters.
constexpr int kMessageAnswerChars = POrbeckKoekError::kTextChars;
// The member that holds the errors that belong to no element, and an
// element's own.
constexpr const char* kErrorMember = JsonAnswer::kErrorMember;
constexpr const char* kValueRefused = "ERROR_VALUE_REFUSED";
// A string that cannot be read: a bad escape, a lone surrogate, a zero
// character; or a control character written raw, which RFC 8259 requires
// escaped.
constexpr const char* kUnreadableText = "ERROR_INVALID_ESCAPE";
constexpr const char* kRawControlCharacter = "ERROR_UNESCAPED_CONTROL_CHARACTER";
// A request that is not one JSON object in UTF-8, or that names an element
// by a number not written plainly ("04417", " 4417"), is refused whole.
constexpr const char* kInvalidUtf8 = "ERROR_INVALID_UTF8";
constexpr const char* kTextBeforeObject = "ERROR_TEXT_BEFORE_OBJECT";
constexpr const char* kTextAfterObject = "ERROR_TEXT_AFTER_OBJECT";
constexpr const char* kIdNotPlain = "ERROR_ID_NOT_PLAIN_DIGITS: ";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// The text a JSON parser reads back from JsonAnswer::escaped's answer of a
// request's text (valid UTF-8, or the request was refused): a carriage
// return reads as a line feed. Two member names are the same name when these
// are equal.
std::string textReadBack(const std::string& text) {
  std::string read = text;
  std::replace(read.begin(), read.end(), '\r', '\n');
  return read;
}

// Why a new value is refused before it is read as a number of the form: the
// element's error for a text that is no number; null when it is one (or
// when there is no new value).
const char* notANumber(const char* newValue, NumberForm form) {
  return newValue != nullptr && !isNumberText(newValue, form) ? notANumberError(form) : nullptr;
}

// A decimal number's text as strtod reads it, in single precision; false
// when it is not a finite single-precision number (the caller has checked
// that it is a number).
bool readFloat(const char* text, float* value) {
  const double d = std::strtod(text, nullptr);
  if (!std::isfinite(d)) return false;
  const float f = static_cast<float>(d);
  if (!std::isfinite(f)) return false;
  *value = f;
  return true;
}

// The end of the string whose text begins at p (after its opening quote): its
// closing quote, or the end of the text. A backslash takes the character after
// it along, so an escaped quote never ends a string.
const char* stringEnd(const char* p) {
  while (*p != '\0' && *p != '"') {
    if (*p == '\\' && p[1] != '\0') ++p;
    ++p;
  }
  return p;
}

// True when the text, read as the scan reads it (strings skipped whole, a
// closing bracket with none open counts nothing), leaves an object or an
// array open: the brackets do not match, whatever else stopped the scan. Read
// before the scan decodes its strings.
bool leavesObjectOpen(const char* p) {
  int depth = 0;
  for (; *p != '\0'; ++p) {
    if (*p == '"') {
      p = stringEnd(p + 1);
      if (*p == '\0') break;
    } else if (*p == '{' || *p == '[') {
      ++depth;
    } else if ((*p == '}' || *p == ']') && depth > 0) {
      --depth;
    }
  }
  return depth > 0;
}

// Four hex digits at p as a UTF-16 code unit; false when they are not.
bool readCodeUnit(const char* p, unsigned* unit) {
  unsigned u = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = p[k];
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;  // the text's end included
    u = u * 16 + static_cast<unsigned>(hexDigit(c));
  }
  *unit = u;
  return true;
}

char* appendUtf8(char* out, unsigned cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

constexpr bool isHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool isLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// A string read in place.
struct StringRead {
  char* next = nullptr;           // after its closing quote; null when it is not closed
  const char* refusal = nullptr;  // why it cannot be read (the first reason met); null: it can
};

// Decodes the string whose text begins at p (after its opening quote) in
// place, ending it with a zero: every escape of RFC 8259 (\" \\ \/ \b \f \n
// \r \t \uXXXX, a surrogate pair as one character in UTF-8). The decoded
// text is never longer than the escaped one. An escape that is none of these,
// a surrogate without its partner, and \u0000 (which no element's text can
// hold) make the string unreadable, and so does a control character (U+0001
// to U+001F) written raw; it still ends at its closing quote.
StringRead readString(char* p) {
  StringRead read;
  auto refuse = [&read](const char* why) {
    if (read.refusal == nullptr) read.refusal = why;
  };
  char* out = p;
  const char* in = p;
  while (*in != '\0' && *in != '"') {
    if (*in != '\\') {
      if (static_cast<unsigned char>(*in) < 0x20) refuse(kRawControlCharacter);
      *out++ = *in++;
      continue;
    }
    const char e = in[1];
    if (e == '\0') {
      ++in;
      break;
    }
    in += 2;
    static constexpr char kNamed[] = "\"\\/bfnrt";
    static constexpr char kMeant[] = "\"\\/\b\f\n\r\t";
    if (const char* named = e != 'u' ? std::strchr(kNamed, e) : nullptr) {
      *out++ = kMeant[named - kNamed];
      continue;
    }
    unsigned unit = 0;
    if (e != 'u' || !readCodeUnit(in, &unit)) {
      refuse(kUnreadableText);
      continue;
    }
    in += 4;
    unsigned cp = unit;
    if (isHighSurrogate(unit)) {
      unsigned low = 0;
      if (in[0] != '\\' || in[1] != 'u' || !readCodeUnit(in + 2, &low) || !isLowSurrogate(low)) {
        refuse(kUnreadableText);
        continue;
      }
      in += 6;
      cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (isLowSurrogate(unit) || unit == 0) {
      refuse(kUnreadableText);
      continue;
    }
    out = appendUtf8(out, cp);
  }
  read.next = *in == '"' ? const_cast<char*>(in) + 1 : nullptr;
  *out = '\0';
  return read;
}

// The end of the array or object that opens at p: after the bracket that
// closes it (brackets of either kind counted alike, strings skipped whole),
// or the end of the text.
char* skipNested(char* p) {
  int depth = 0;
  for (; *p != '\0'; ++p) {
    if (*p == '"') {
      p += stringEnd(p + 1) - p;
      if (*p == '\0') break;
    } else if (*p == '[' || *p == '{') {
      ++depth;
    } else if ((*p == ']' || *p == '}') && --depth == 0) {
      return p + 1;
    }
  }
  return p;
}

// JSON's white space between its tokens.
bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An element ID is its number written plainly: digits, no leading zero.
bool isPlainId(const char* text) {
  if (text[0] == '0') return text[1] == '\0';
  const char* p = text;
  while (*p >= '0' && *p <= '9') ++p;
  return p != text && *p == '\0';
}

// A text a number reader would take a number from (white space, a sign, a
// digit), so that it looks like an element's ID.
bool readsAsNumber(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') ++p;
  return *p >= '0' && *p <= '9';
}

// Why the request is refused whole, before anything of it is applied; empty
// when it is not. It must be valid UTF-8 and one object: blanks before and
// after it only (a second object is text after it); and every element it
// names by a number must be named plainly ("04417" and " 4417" are not
// 4417). A text that opens no object, or whose object is never closed, is
// left to the scan, which answers with its bracket errors.
std::string wholeRefusal(const char* text) {
  if (!text::isValidUtf8(text)) return kInvalidUtf8;
  const char* start = text;
  while (isJsonBlank(*start)) ++start;
  if (*start == '\0' || *start == '}') return {};
  if (*start != '{') return kTextBeforeObject;
  // The strings are decoded in place: on a copy, for the scan reads the text
  // after this.
  std::string copy(start);
  char* p = copy.data();
  int depth = 0;
  const char* id = nullptr;  // the last string read at depth 1: the ID of the object that opens next
  while (*p != '\0') {
    const char c = *p;
    if (c == '"') {
      const StringRead read = readString(p + 1);
      if (read.next == nullptr) return {};
      if (depth == 1) id = read.refusal == nullptr ? p + 1 : nullptr;
      p = read.next;
      continue;
    }
    if (c == '[') {
      p = skipNested(p);
      continue;
    }
    ++p;
    if (c == '{') {
      if (depth == 1 && id != nullptr && readsAsNumber(id) && !isPlainId(id)) return kIdNotPlain + std::string(id);
      ++depth;
    } else if (c == '}' && --depth == 0) {
      while (isJsonBlank(*p)) ++p;
      return *p == '\0' ? std::string() : kTextAfterObject;
    }
  }
  return {};
}

// One request's scan and answer.
class JsonScan {
 public:
  JsonScan(ParamRegistry& registry, const ElementKinds& kinds, int view, JsonRequestServices& services,
           JsonAnswerSink& out)
      : registry_(registry), kinds_(kinds), answer_(view, services, out), out_(out) {}

  bool run(char* text) {
    out_.append("{ ");
    if (const std::string refusal = wholeRefusal(text); !refusal.empty()) {
      answer_.error(refusal);
    } else {
      clearFields();
      levels_[0] = Level{};
      const bool open = leavesObjectOpen(text);
      scan(text);
      // A request whose brackets match is answered with what stopped it only.
      if (open) answer_.error("ERROR_NOT_ALL_BRACKETS_MATCHED");
    }
    answer_.finish();
    out_.append(" }\n");
    return answer_.wrote();
  }

 private:
  struct Level {
    int item = 0;
    bool afterColon = false;
  };
  // One field of an element's object. Any flag refuses the element's write.
  struct KeyPair {
    const char* key = nullptr;
    const char* value = nullptr;
    bool repeated = false;             // its name was given before in the same object
    bool notText = false;              // its value is an array or an object
    const char* unreadable = nullptr;  // why its name or value cannot be read
  };

  void scan(char* p) {
    while (*p != '\0') {
      const char c = *p;
      if (c == '"') {
        char* start = p + 1;
        const StringRead read = readString(start);
        if (read.next == nullptr) {
          answer_.error("ERROR_REACHED_END_WITHOUT_CLOSING_QUITE");
          return;
        }
        takeString(start, read.refusal);
        p = read.next;
        continue;
      }
      if (c == '[') {
        // An array is read by no element: skipped whole, and as the value
        // of a field it refuses the element's write.
        if (depth_ == 2 && levels_[2].afterColon) pair().notText = true;
        p = skipNested(p);
        continue;
      }
      ++p;
      if (c == '{') {
        if (depth_ == 2 && levels_[2].afterColon) pair().notText = true;
        if (++depth_ > kMaxDepth) {
          answer_.error("ERROR_TOO_MANY_OPENING_BRACKETS");
          depth_ = kMaxDepth;
          return;
        }
        levels_[depth_] = Level{};
        if (depth_ == 2) clearFields();
      } else if (c == '}') {
        if (--depth_ < 0) {
          answer_.error("ERROR_TOO_MANY_CLOSING_BRACKETS");
          depth_ = 0;
          return;
        }
        if (depth_ == 1 && !answerElement()) return;
      } else if (c == ',') {
        Level& l = levels_[depth_];
        if (!l.afterColon) {
          answer_.error("ERROR_COMMA_FOUND_BEFORE_VALUE_FOR_KEY");
          return;
        }
        ++l.item;
        l.afterColon = false;
      } else if (c == ':') {
        Level& l = levels_[depth_];
        if (l.afterColon) {
          answer_.error("ERROR_SEMICOLON_FOUND_WITHOUT_KEY");
          return;
        }
        l.afterColon = true;
      }
    }
  }

  void clearFields() {
    keys_.clear();
    fieldNames_.clear();
  }

  // The field the depth-2 level is at.
  KeyPair& pair() {
    const auto item = static_cast<std::size_t>(levels_[2].item);
    if (keys_.size() <= item) keys_.resize(item + 1);
    return keys_[item];
  }

  // refusal: why the string cannot be read; null when it can.
  void takeString(const char* s, const char* refusal) {
    if (depth_ == 1) {
      id_ = s;
      idRefusal_ = refusal;
    } else if (depth_ == 2) {
      const bool isValue = levels_[2].afterColon;
      KeyPair& field = pair();
      (isValue ? field.value : field.key) = s;
      if (field.unreadable == nullptr) field.unreadable = refusal;
      if (!isValue && refusal == nullptr && !fieldNames_.insert(s).second) field.repeated = true;
    }
  }

  // False when the scan ends here. An element named again is not served a
  // second time (its member would repeat, and its first answer would no
  // longer show what it holds); an unknown ID is keyed by the text the
  // request gave. A field named twice, an array or object given as a value
  // and a bad escape refuse the element's write: nothing of it is applied,
  // and the element's answer says why; so does a string RFC 8259 refuses.
  bool answerElement() {
    if (id_ == nullptr) {
      answer_.error("ERROR_NO_ID_SENT");
      return false;
    }
    const std::string given = id_;
    id_ = nullptr;
    if (idRefusal_ != nullptr) {
      answer_.error(idRefusal_);
      return true;
    }
    // A number not written plainly refused the request whole: only plain
    // digits name an element.
    const int id = isPlainId(given.c_str()) ? parsePathNumber(given.c_str()) : -1;
    Param* element = id >= 0 ? registry_.getById(id) : nullptr;
    std::string name = element != nullptr ? std::to_string(id) : textReadBack(given);
    if (name == kErrorMember) {
      answer_.error("ERROR_UNKNOWN_ID: " + given);
      return true;
    }
    if (!names_.insert(std::move(name)).second) {
      answer_.error("ERROR_ID_REPEATED: " + given);
      return true;
    }
    answer_.beginElement();
    const char* newValue = nullptr;
    bool refused = false;
    for (const KeyPair& k : keys_) {
      refused = refused || k.repeated || k.notText || k.unreadable != nullptr;
      const char* key = k.key != nullptr ? k.key : "";
      if (k.unreadable != nullptr) {
        answer_.elementError(k.unreadable);
        continue;
      }
      if (k.repeated) {
        answer_.elementError(std::string("ERROR_KEY_REPEATED: ") + key);
      } else if (std::strcmp(key, "new_value") == 0) {
        newValue = k.value;
      } else if (k.key != nullptr && std::strcmp(key, "forced") != 0) {
        answer_.elementError(std::string("UNKNOWN_KEY_RECEIVED: ") + key);
      }
      if (k.notText) answer_.elementError(std::string("ERROR_VALUE_NOT_TEXT: ") + key);
    }
    if (refused) newValue = nullptr;
    if (element == nullptr) {
      answer_.elementMember(given, "ERROR_UNKNOWN_ID");
    } else {
      if (const JsonServer serve = kinds_.of(element->typeCode).json) {
        const auto settings = holdSettingsForWrite(&registry_);
        serve(answer_, *element, newValue);
      } else {
        answer_.unsupported(element->id);
      }
    }
    return true;
  }

  ParamRegistry& registry_;
  const ElementKinds& kinds_;
  JsonAnswer answer_;
  JsonAnswerSink& out_;
  int depth_ = 0;
  Level levels_[kMaxDepth + 1];
  // The fields of the element object being read, by position, and their
  // names.
  std::vector<KeyPair> keys_;
  std::unordered_set<std::string_view> fieldNames_;
  const char* id_ = nullptr;
  const char* idRefusal_ = nullptr;
  // The member names answered so far.
  std::unordered_set<std::string> names_;
};

template <class T>
void setRefreshLinked(ValueParam<T>& element, T value) {
  if (element.setValue(value) && element.linkedId != -1)
    refreshLinkedById(element.owner != nullptr ? element.owner->registry : nullptr, element.linkedId);
}

}  // namespace

void answerJsonSwitch(JsonAnswer& a, ValueParam<bool>& e, const char* newValue) {
  const char* refusal = notANumber(newValue, NumberForm::kWhole);
  if (newValue != nullptr && refusal == nullptr) {
    if (e.isEditableInView(a.view())) setRefreshLinked(e, parsePathNumber(newValue) != 0);
    a.markWrite();
  }
  a.openAnswer(e.id);
  a.flags(e, e.enabled);
  a.field("value", e.get() ? 1 : 0);
  a.textField("text", a.labelText(e));
  if (refusal != nullptr) a.elementError(refusal);
  a.closeAnswer();
}

void answerJsonFloat(JsonAnswer& a, PFloat& e, const char* newValue) {
  float v = 0.0f;
  const char* refusal = notANumber(newValue, NumberForm::kDecimal);
  // Not a finite single-precision number (1e39): refused.
  if (newValue != nullptr && refusal == nullptr && !readFloat(newValue, &v)) refusal = kValueRefused;
  if (newValue != nullptr && refusal == nullptr) {
    if (e.isEditableInView(a.view())) setRefreshLinked<float>(e, v);
    a.markWrite();
  }
  a.openAnswer(e.id);
  a.flags(e, e.enabled);
  a.floatField("value", e.get());
  a.textField("text", a.labelText(e));
  if (refusal != nullptr) a.elementError(refusal);
  a.closeAnswer();
}

namespace {

void answerWholeNumber(JsonAnswer& a, PInt& e, const char* newValue, bool writable) {
  const bool shown = e.isEditableInView(a.view());
  const char* refusal = nullptr;
  if (newValue != nullptr && writable) {
    refusal = notANumber(newValue, NumberForm::kWhole);
    // A number beyond 32 bits saturates; the element holds it in its range.
    long long value = parsePathNumber(newValue);
    if (refusal == nullptr && e.id == PARAM_WebserverPort) {
      // The interface's own port: never one that locks the operator out,
      // and only one the server has bound.
      int port = 0;
      if (!readWebPortText(newValue, &port) || (shown && !a.services().takeWebPort(port))) refusal = kValueRefused;
      value = port;
    }
    if (refusal == nullptr) {
      if (shown) setRefreshLinked<long long>(e, value);
      a.markWrite();
    }
  }
  a.openAnswer(e.id);
  a.flags(e, e.enabled);
  a.field("value", e.get());
  a.textField("text", a.labelText(e));
  if (refusal != nullptr) a.elementError(refusal);
  a.closeAnswer();
}

}  // namespace

void answerJsonInt(JsonAnswer& a, PInt& e, const char* newValue) { answerWholeNumber(a, e, newValue, true); }

// A list's count changes only through its list operations (they keep the
// destination rows packed).
void answerJsonListCount(JsonAnswer& a, PInt& e, const char* newValue) { answerWholeNumber(a, e, newValue, false); }

namespace {

// The text without the blanks after it, as a choice reads its keys.
std::string_view trimmedChoiceText(const char* text) {
  std::string_view t(text);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// True when the text names an entry of the choice by its key, or is the
// choice the element holds while not detected (a device absent now, as the
// JSON answer gives it back).
bool namesChoice(PEnum& e, const char* text) {
  const std::string_view t = trimmedChoiceText(text);
  for (int i = 0; i < e.entryCount; ++i)
    if (e.entries[i].key == t) return true;
  return e.notDetected && t == trimmedChoiceText(e.valueText(0));
}

}  // namespace

// One rule for choices: JSON names an entry by its key, the text JSON
// answers as the choice's value and the settings file stores; "/update"
// names it by its entry value, the number the pages send. Each path takes
// back what it answers, so the key and the entry value of an entry choose
// that entry. A text that is no key is refused, nothing applied: an entry
// value is not read over JSON ("1" is Version 1, as JSON answers it; over
// "/update" 1 is Version 2's entry value).
void answerJsonChoice(JsonAnswer& a, PEnum& e, const char* newValue) {
  const bool refused = newValue != nullptr && !namesChoice(e, newValue);
  if (newValue != nullptr && !refused) {
    // The choice held while not detected is written back unchanged.
    if (!e.notDetected || trimmedChoiceText(newValue) != trimmedChoiceText(e.valueText(0)))
      e.setFromText(0, newValue);
    a.markWrite();
  }
  a.openAnswer(e.id);
  a.flags(e, e.enabled);
  a.textField("value", e.valueText(0));
  a.textField("text", a.labelText(e));
  if (refused) a.elementError(kValueRefused);
  a.closeAnswer();
}

void answerJsonText(JsonAnswer& a, PTextBase& e, const char* newValue) {
  if (newValue != nullptr) {
    if (e.isEditableInView(a.view())) {
      setRefreshLinked<const char*>(e, newValue);
      // A secret text a press acts on: a press later in this request acts on it, no page's view does.
      noteTypedText(e.id, a.keys(), a.services().sessions(), -1, -1);
    }
    a.markWrite();
  }
  a.openAnswer(e.id);
  a.flags(e, e.enabled);
  // A secret is never answered; writing it works all the same.
  a.textField("value", e.isHidden() ? "" : e.get());
  a.textField("text", a.labelText(e));
  a.closeAnswer();
}

void answerJsonWave(JsonAnswer& a, PWave& e, const char* /*newValue*/) {
  const float level = a.services().wavePeak(e) / kSampleFullScale;
  const float db = 20.0f * std::log(std::max(level, kLowestWaveLevel)) / kLn10;
  a.openAnswer(e.id);
  a.flags(e, e.enabled);
  a.floatField("value", level);
  a.floatField("value_db", db);
  a.closeAnswer();
}

void answerJsonButton(JsonAnswer& a, PButton& e, const char* newValue) {
  const bool shown = e.isEditableInView(a.view());
  // Only a request that asks for it presses: a read never runs an action.
  // It acts on what the request wrote before it (a password, then
  // "Password to hash"); a press that acts on a secret text acts only on
  // one written earlier in this request.
  if (newValue != nullptr) {
    if (a.wrote()) a.services().commitWrites();
    const char* typeFirst = nullptr;
    if (pressMayAct(e.id, a.keys(), nullptr, a.view(), a.view(), &typeFirst))
      e.press(a.view());
    else if (e.enabled && shown)
      a.services().tellOperator(typeFirst);
  }
  a.openAnswer(e.id);
  a.flags(e, e.enabled && shown);
  a.textField("text", a.labelText(e));
  a.closeAnswer();
}

void answerJsonBoard(JsonAnswer& a, POrbeckKoekError& e, const char* newValue) {
  // The slot to dismiss (-1: all) is a number: "abc" dismisses nothing.
  const char* refusal = notANumber(newValue, NumberForm::kWhole);
  if (newValue != nullptr && refusal == nullptr) e.dismissMessage(parsePathNumber(newValue));
  a.openAnswer(e.id);
  char text[POrbeckKoekError::kTextChars + 1];
  for (int slot = 0; slot < POrbeckKoekError::kSlots; ++slot) {
    const int count = e.copyMessage(slot, text);
    if (count == 0) continue;
    char head[64];
    std::snprintf(head, sizeof head, "\"%d\": { \"count\": %d, \"text\": \"", slot, count);
    a.objectMember();
    a.out().append(head);
    a.escaped(text, kMessageAnswerChars);
    a.out().append("\" }");
  }
  if (refusal != nullptr) a.elementError(refusal);
  a.closeAnswer();
}

namespace {

// The worker's output buffer; framed as one text message on a WebSocket.
class WorkerOutputSink final : public JsonAnswerSink {
 public:
  explicit WorkerOutputSink(RequestContext& ctx) : ctx_(ctx), out_(ctx.services->output->output(ctx.worker)) {}
  void append(const char* text) override { out_.append(ctx_.upgraded, ctx_.socket, text); }
  void flush() { out_.flush(ctx_.upgraded, ctx_.socket, true); }

 private:
  RequestContext& ctx_;
  WorkerOutput& out_;
};

class ServerServices final : public JsonRequestServices {
 public:
  explicit ServerServices(RequestContext& ctx) : ctx_(ctx) {}
  void noteSettingWritten() override { ctx_.services->server->markSettingsChanged(ctx_.instanceIndex); }
  bool takeWebPort(int port) override { return ctx_.services->server->takeWebPort(port); }
  void commitWrites() override { completeRequest(ctx_, true); }
  SessionTable* sessions() override { return ctx_.services->sessions; }
  void tellOperator(const char* text) override { ctx_.services->server->tellOperator(text); }
  float wavePeak(Param& wave) override {
    auto* w = dynamic_cast<PWave*>(&wave);
    if (w == nullptr || w->history == nullptr) return 0.0f;
    return w->history->recentPeak(kWavePeakSamples, kWavePeakReferenceRate);
  }

 private:
  RequestContext& ctx_;
};

// The shared route head: the GUI index, the session (409 when it is gone),
// the pacing wait and the refresh for the view. -1 when the request already
// has its reply.
int takeJsonRouteHead(RequestContext& ctx) {
  const RouteHead head = takeRouteHead(ctx, kJsonRouteChars);
  return head.served ? head.viewBase : -1;
}

}  // namespace

void urlDecodeInPlace(char* text) {
  char* out = text;
  const char* in = text;
  while (*in != '\0') {
    char c = *in++;
    if (c == '%') {
      if (*in == '\0') {
        *out++ = '%';
        break;
      }
      int v = 16 * hexDigit(*in++);
      if (*in != '\0') v += hexDigit(*in++);
      if (v == 0) break;  // a decoded zero ends the text
      *out++ = static_cast<char>(v);
      continue;
    }
    *out++ = c == '+' ? ' ' : c;
  }
  *out = '\0';
}

char* jsonTextOfPath(char* path) {
  char* p = path;
  if (std::strncmp(p, "/json", kJsonPrefixChars) == 0) p += kJsonPrefixChars;
  while (*p != '\0' && *p != '/') ++p;
  return *p == '/' ? p + 1 : p;
}

bool answerJsonText(char* text, ParamRegistry& registry, const ElementKinds& kinds, int viewSlot,
                    JsonRequestServices& services, JsonAnswerSink& out) {
  JsonScan scan(registry, kinds, viewSlot, services, out);
  return scan.run(text);
}

void serveJson(RequestContext& ctx) {
  if (ctx.registry == nullptr) {
    ctx.services->output->sendNotFound(ctx);
    return;
  }
  const int viewBase = takeJsonRouteHead(ctx);
  if (viewBase < 0) return;
  WorkerOutput& output = ctx.services->output->output(ctx.worker);
  output.length = WorkerOutput::kReserve;
  if (!ctx.webSocketMode) sendText(ctx.socket, kJsonReplyHeader);
  char* text = jsonTextOfPath(ctx.path);
  urlDecodeInPlace(text);
  WorkerOutputSink sink(ctx);
  ServerServices services(ctx);
  const bool wrote = answerJsonText(text, *ctx.registry, *ctx.services->kinds, viewBase, services, sink);
  sink.flush();
  ctx.registry->walks().finishWebRequest(wrote);
}

}  // namespace web
