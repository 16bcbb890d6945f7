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
// An escape RFC 8259 does not write (the request is no JSON), or a string
// no element's text can hold: a lone surrogate, a zero character; or a
// control character written raw, which RFC 8259 requires escaped.
constexpr const char* kUnreadableText = "ERROR_INVALID_ESCAPE";
constexpr const char* kRawControlCharacter = "ERROR_UNESCAPED_CONTROL_CHARACTER";
// A request that is not one JSON object in UTF-8, or that names an element
// by a number not written plainly ("04417", " 4417"), is refused whole.
constexpr const char* kInvalidUtf8 = "ERROR_INVALID_UTF8";
constexpr const char* kTextBeforeObject = "ERROR_TEXT_BEFORE_OBJECT";
constexpr const char* kTextAfterObject = "ERROR_TEXT_AFTER_OBJECT";
constexpr const char* kIdNotPlain = "ERROR_ID_NOT_PLAIN_DIGITS: ";
// The faults of the syntax, each refusing the request whole: the texts the
// scan of the older interface gave, and those of the faults it let pass.
constexpr const char* kTooManyOpening = "ERROR_TOO_MANY_OPENING_BRACKETS";
constexpr const char* kTooManyClosing = "ERROR_TOO_MANY_CLOSING_BRACKETS";
constexpr const char* kBracketsNotMatched = "ERROR_NOT_ALL_BRACKETS_MATCHED";
constexpr const char* kUnclosedString = "ERROR_REACHED_END_WITHOUT_CLOSING_QUITE";
constexpr const char* kNoIdSent = "ERROR_NO_ID_SENT";
constexpr const char* kColonWithoutKey = "ERROR_SEMICOLON_FOUND_WITHOUT_KEY";
constexpr const char* kCommaBeforeValue = "ERROR_COMMA_FOUND_BEFORE_VALUE_FOR_KEY";
constexpr const char* kNoKeySent = "ERROR_NO_KEY_SENT";
constexpr const char* kMissingColon = "ERROR_MISSING_COLON";
constexpr const char* kMissingComma = "ERROR_MISSING_COMMA";
constexpr const char* kTrailingComma = "ERROR_TRAILING_COMMA";
constexpr const char* kValueMissing = "ERROR_VALUE_MISSING";
constexpr const char* kNoValue = "ERROR_INVALID_VALUE";
// An element given as an array, a string, a number or a literal: its own
// error, the rest of the request is read.
constexpr const char* kNotAnObject = "ERROR_ELEMENT_NOT_AN_OBJECT";
constexpr const char* kUnknownId = "ERROR_UNKNOWN_ID";
// A write that did not get the settings mutex within its wait.
constexpr const char* kSettingsBusy = "ERROR_SETTINGS_BUSY";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Why a new value is refused before it is read as a number of the form: the
// element's error for a text that is no number; null when it is one (or
// when there is no new value).
const char* notANumber(const char* newValue, NumberForm form) {
  return newValue != nullptr && !isNumberText(newValue, form) ? notANumberError(form) : nullptr;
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
  bool badEscape = false;         // an escape RFC 8259 does not write: the text is no JSON
};

// Decodes the string whose text begins at p (after its opening quote) in
// place, ending it with a zero: every escape of RFC 8259 (\" \\ \/ \b \f \n
// \r \t \uXXXX, a surrogate pair as one character in UTF-8). The decoded
// text is never longer than the escaped one. An escape that is none of these
// (a backslash at the text's end, a \u cut short, included) makes the text no
// JSON: reading stops there. A surrogate without its partner and \u0000 (both
// JSON, but no element's text can hold them) make the string unreadable, and
// so does a control character (U+0001 to U+001F) written raw; it still ends
// at its closing quote.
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
      read.badEscape = true;
      return read;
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
      read.badEscape = true;
      return read;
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

// A number as RFC 8259 writes it.
bool isJsonNumber(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// A number or a literal (true, false, null).
bool isJsonScalar(std::string_view t) { return t == "true" || t == "false" || t == "null" || isJsonNumber(t); }

// The characters of a number or a literal, and those run into one ("01x").
bool isScalarCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
}

// One field of an element's object. Any flag refuses the element's write.
struct FieldRead {
  const char* key = nullptr;
  const char* value = nullptr;       // its value when that is a string
  bool repeated = false;             // its name was given before in the same object
  bool notText = false;              // its value is no string where text is expected
  const char* unreadable = nullptr;  // why its name or value cannot be read
};

// One member of the request's object: an element named by its ID.
struct ElementRead {
  const char* id = nullptr;
  const char* idRefusal = nullptr;  // why the ID cannot be read; null when it can
  bool object = false;              // given as an object (not an array, a string, a number or a literal)
  std::size_t firstField = 0;       // its fields in the request's list of fields
  std::size_t fieldCount = 0;
};

// A request read whole, as RFC 8259 writes JSON, before anything of it is
// applied: one object whose members are the elements, each an object of
// fields. Strings are decoded in place. Reading stops at the first fault of
// the syntax (a missing colon or comma, a trailing comma, an unclosed
// string, an escape JSON does not write, a missing bracket, a token that is
// no value) or at an element
// named by a number not written plainly; the request is then refused whole.
// What one element cannot take (a string that cannot be read, a field named
// twice, a value that is no text, an element that is no object) is no fault
// of the request: that element's answer says it.
class RequestReader {
 public:
  // Reads the object that opens at p (the first character that is no
  // blank). False when the request is refused: fault() says why.
  bool read(char* p) {
    p_ = p;
    if (*p_ == '}') return fail(kTooManyClosing);
    if (*p_ != '{') return fail(kTextBeforeObject, false);
    return object(1) && afterObject();
  }
  const std::string& fault() const { return fault_; }
  // Whether the fault is one of the syntax, after which the brackets the
  // text leaves open are told too.
  bool faultOfSyntax() const { return faultOfSyntax_; }
  const std::vector<ElementRead>& elements() const { return elements_; }
  const FieldRead& field(std::size_t k) const { return fields_[k]; }

 private:
  // Where a missing value, name or bracket was looked for.
  enum class Expected { kValueAfterColon, kValueInArray, kValueAfterComma };

  bool fail(const std::string& why, bool ofSyntax = true) {
    fault_ = why;
    faultOfSyntax_ = ofSyntax;
    return false;
  }
  void blanks() {
    while (isJsonBlank(*p_)) ++p_;
  }
  bool afterObject() {
    blanks();
    return *p_ == '\0' || fail(kTextAfterObject, false);
  }

  // A string at p_ (its opening quote); its text decoded in place.
  bool string(const char** text, const char** refusal) {
    const StringRead read = readString(p_ + 1);
    if (read.badEscape) return fail(kUnreadableText);
    if (read.next == nullptr) return fail(kUnclosedString);
    *text = p_ + 1;
    *refusal = read.refusal;
    p_ = read.next;
    return true;
  }

  // What stands where a value belongs and is none.
  bool noValue(Expected expected) {
    switch (*p_) {
      case '\0':
        return fail(kBracketsNotMatched);
      case ',':
        return fail(kCommaBeforeValue);
      case ':':
        return fail(kColonWithoutKey);
      case '}':
      case ']':
        if (expected == Expected::kValueAfterComma) return fail(kTrailingComma);
        // "{"a":}" misses its value; "{"a":]" and "[}" close what they did not open.
        return fail(expected == Expected::kValueAfterColon && *p_ == '}' ? kValueMissing : kBracketsNotMatched);
      default:
        return fail(kNoValue);
    }
  }

  // One value inside an object or array at depth. A string's text and its
  // refusal, when it is one; whether it is an object or an array.
  bool value(int depth, Expected expected, bool* nested, const char** text, const char** refusal) {
    blanks();
    const char c = *p_;
    if (c == '{' || c == '[') {
      *nested = true;
      if (depth >= kMaxDepth) return fail(kTooManyOpening);
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') return string(text, refusal);
    const char* start = p_;
    while (isScalarCharacter(*p_)) ++p_;
    if (p_ == start) return noValue(expected);
    return isJsonScalar(std::string_view(start, static_cast<std::size_t>(p_ - start))) || fail(kNoValue);
  }

  // After a value of an object or array: the comma before the next, or the
  // bracket that closes it. True with *more when a comma was read.
  bool next(char closing, bool* more) {
    blanks();
    *more = *p_ == ',';
    if (*more || *p_ == closing) {
      ++p_;
      return true;
    }
    if (*p_ == '\0' || *p_ == '}' || *p_ == ']') return fail(kBracketsNotMatched);
    return fail(kMissingComma);
  }

  bool array(int depth) {
    ++p_;
    Expected expected = Expected::kValueInArray;
    for (bool more = true; more;) {
      blanks();
      if (expected == Expected::kValueInArray && *p_ == ']') {
        ++p_;
        return true;
      }
      bool nested = false;
      const char* text = nullptr;
      const char* refusal = nullptr;
      if (!value(depth, expected, &nested, &text, &refusal) || !next(']', &more)) return false;
      expected = Expected::kValueAfterComma;
    }
    return true;
  }

  // An object at depth: 1 the request's (its members the elements), 2 an
  // element's (its members the fields), deeper ones read by no element.
  bool object(int depth) {
    ++p_;
    blanks();
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    if (depth == 2) fieldNames_.clear();
    for (bool more = true; more;) {
      blanks();
      if (*p_ != '"') return noName(depth);
      const char* name = nullptr;
      const char* nameRefusal = nullptr;
      if (!string(&name, &nameRefusal)) return false;
      if (!member(depth, name, nameRefusal)) return false;
      blanks();
      if (*p_ != ':') return fail(*p_ == '\0' ? kBracketsNotMatched : kMissingColon);
      ++p_;
      bool nested = false;
      const char* text = nullptr;
      const char* refusal = nullptr;
      const bool element = depth == 1;
      if (element) {
        blanks();
        elements_.back().object = *p_ == '{';
        elements_.back().firstField = fields_.size();
      }
      if (!value(depth, Expected::kValueAfterColon, &nested, &text, &refusal)) return false;
      if (element) {
        elements_.back().fieldCount = fields_.size() - elements_.back().firstField;
      } else if (depth == 2) {
        FieldRead& f = fields_.back();
        // A new value is text: a number or a literal is no more one than an
        // array is (13 written without its quotes is a slip, never applied).
        f.notText = nested || (text == nullptr && f.key != nullptr && std::strcmp(f.key, "new_value") == 0);
        f.value = text;
        if (f.unreadable == nullptr) f.unreadable = refusal;
      }
      if (!next('}', &more)) return false;
    }
    return true;
  }

  // Where a member's name belongs (after the opening bracket or a comma):
  // what stands there instead.
  bool noName(int depth) {
    switch (*p_) {
      case '\0':
      case ']':
        return fail(kBracketsNotMatched);
      case '}':
        return fail(kTrailingComma);
      case ',':
        return fail(kCommaBeforeValue);
      case ':':
        return fail(kColonWithoutKey);
      default:
        return fail(depth == 1 ? kNoIdSent : kNoKeySent);
    }
  }

  // A member's name read at depth: an element's ID or a field's key. False
  // when it refuses the request: an ID that reads as a number not written
  // plainly.
  bool member(int depth, const char* name, const char* refusal) {
    if (depth == 1) {
      if (refusal == nullptr && readsAsNumber(name) && !isPlainId(name))
        return fail(std::string(kIdNotPlain) + name, false);
      ElementRead& e = elements_.emplace_back();
      e.id = name;
      e.idRefusal = refusal;
    } else if (depth == 2) {
      FieldRead& f = fields_.emplace_back();
      f.key = name;
      f.unreadable = refusal;
      if (refusal == nullptr && !fieldNames_.insert(name).second) f.repeated = true;
    }
    return true;
  }

  char* p_ = nullptr;
  std::string fault_;
  bool faultOfSyntax_ = false;
  std::vector<ElementRead> elements_;
  std::vector<FieldRead> fields_;
  // The names of the fields of the element object being read.
  std::unordered_set<std::string_view> fieldNames_;
};

// One request's reading and answer.
class JsonScan {
 public:
  JsonScan(ParamRegistry& registry, const ElementKinds& kinds, int view, JsonRequestServices& services,
           JsonAnswerSink& out)
      : registry_(registry), kinds_(kinds), answer_(view, services, out), out_(out) {}

  bool run(char* text) {
    out_.append("{ ");
    char* start = text;
    while (isJsonBlank(*start)) ++start;
    if (!text::isValidUtf8(text)) {
      answer_.error(kInvalidUtf8);
    } else if (*start != '\0') {  // a text of blanks alone asks for nothing
      // Read before the reader decodes the strings in place.
      const bool open = leavesObjectOpen(text);
      RequestReader request;
      if (request.read(start)) {
        // The elements run under the settings mutex, had once for them all:
        // a save never falls between two of them, and a request that does
        // not get it within the wait (a save on a slow card holds it)
        // applies nothing, each write saying so.
        const SettingsWriteHold settings(&registry_);
        settingsBusy_ = !settings.held();
        for (const ElementRead& e : request.elements()) answerElement(request, e);
      } else {
        answer_.error(request.fault());
        // The brackets the text leaves open are told after what stopped it.
        if (request.faultOfSyntax() && open && request.fault() != kBracketsNotMatched)
          answer_.error(kBracketsNotMatched);
      }
    }
    answer_.finish();
    out_.append(" }\n");
    return answer_.wrote();
  }

 private:
  // The element's member of the answer. An element named again is not
  // served a second time (its member would repeat, and its first answer
  // would no longer show what it holds); an unknown ID is keyed by the text
  // the request gave. A field named twice, a value that is no string where
  // text is expected and a text no element holds refuse the element's write: nothing of it is
  // applied, and the element's answer says why; so does a string RFC 8259
  // refuses, and an element given as no object.
  void answerElement(const RequestReader& request, const ElementRead& e) {
    const std::string given = e.id;
    if (e.idRefusal != nullptr) {
      answer_.error(e.idRefusal);
      return;
    }
    // A number not written plainly refused the request whole: only plain
    // digits name an element.
    const int id = isPlainId(given.c_str()) ? parsePathNumber(given.c_str()) : -1;
    Param* element = id >= 0 ? registry_.getById(id) : nullptr;
    // An unknown ID is answered as given (JsonAnswer::escaped reads back the same).
    std::string name = element != nullptr ? std::to_string(id) : given;
    if (name == kErrorMember) {
      answer_.error("ERROR_UNKNOWN_ID: " + given);
      return;
    }
    if (!names_.insert(name).second) {
      answer_.error("ERROR_ID_REPEATED: " + given);
      return;
    }
    answer_.beginElement();
    if (!e.object) {
      if (element == nullptr) answer_.elementError(kNotAnObject);
      answer_.elementMember(element == nullptr ? given : name, element == nullptr ? kUnknownId : kNotAnObject);
      return;
    }
    const char* newValue = nullptr;
    bool refused = false;
    for (std::size_t k = e.firstField; k < e.firstField + e.fieldCount; ++k) {
      const FieldRead& f = request.field(k);
      refused = refused || f.repeated || f.notText || f.unreadable != nullptr;
      const char* key = f.key != nullptr ? f.key : "";
      if (f.unreadable != nullptr) {
        answer_.elementError(f.unreadable);
        continue;
      }
      if (f.repeated) {
        answer_.elementError(std::string("ERROR_KEY_REPEATED: ") + key);
      } else if (std::strcmp(key, "new_value") == 0) {
        newValue = f.value;
      } else if (std::strcmp(key, "forced") != 0) {
        answer_.elementError(std::string("UNKNOWN_KEY_RECEIVED: ") + key);
      }
      if (f.notText) answer_.elementError(std::string("ERROR_VALUE_NOT_TEXT: ") + key);
    }
    if (refused) newValue = nullptr;
    if (element == nullptr) {
      answer_.elementMember(given, kUnknownId);
    } else if (const JsonServer serve = kinds_.of(element->typeCode).json) {
      if (settingsBusy_ && newValue != nullptr) {
        answer_.elementError(kSettingsBusy);
        newValue = nullptr;
      }
      // A value written here is newer than any a page drew before it.
      const char* held = newValue != nullptr ? element->valueText(0) : nullptr;
      const std::string before = held != nullptr ? held : "";
      serve(answer_, *element, newValue);
      SessionTable* sessions = answer_.services().sessions();
      const char* now = newValue != nullptr ? element->valueText(0) : nullptr;
      if (sessions != nullptr && registry_.owner() != nullptr && now != nullptr && before != now)
        sessions->noteWrite(element->id, -1, 0, registry_.owner()->markClock.load());
    } else {
      answer_.unsupported(element->id);
    }
  }

  ParamRegistry& registry_;
  const ElementKinds& kinds_;
  JsonAnswer answer_;
  JsonAnswerSink& out_;
  // The member names answered so far.
  std::unordered_set<std::string> names_;
  // The request did not have the settings mutex within its wait.
  bool settingsBusy_ = false;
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
  if (newValue != nullptr && refusal == nullptr && !readFiniteFloat(newValue, &v)) refusal = kValueRefused;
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
  // one written earlier in this request. What the press did is its answer:
  // its "error" when it did nothing, its "done" when it made its key.
  PressAnswer pressed;
  if (newValue != nullptr) {
    if (a.wrote()) a.services().commitWrites();
    pressed = pressForView(e, a.keys(), nullptr, a.view(), a.view());
    if (pressed.board != nullptr) a.services().tellOperator(pressed.board);
  }
  a.openAnswer(e.id);
  a.flags(e, e.enabled && shown);
  a.textField("text", a.labelText(e));
  if (pressed.text != nullptr && pressed.done) a.textField("done", pressed.text);
  if (pressed.text != nullptr && !pressed.done) a.elementError(pressed.text);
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
  // The answer is written as it grows, the elements under the settings
  // mutex, into the request's reply, which never waits on its reader.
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
