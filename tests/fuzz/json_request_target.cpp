// The JSON request text over the encoder's whole page: any text (URL-decoded
// first, as the route does; strings with JSON escapes, arrays, fields named
// twice, raw control characters) is answered from "{ " to " }\n" with one
// object that a JSON parser takes (strings closed and escaped, every error a
// member, no member named twice, valid UTF-8). A text that is not valid
// UTF-8, or does not open with its object, writes nothing. And strings are
// read strictly: no more elements are written than the text holds writes a
// strict reader takes, a "new_value" field and its value each a string RFC
// 8259 reads (its escapes valid, no control character written raw). A lax
// read (one that takes a value up to a raw control character, or a bad
// escape as it stands) writes where the strict one cannot. And a request
// whose syntax is not JSON's (a colon, comma or bracket missing, a trailing
// comma, a string not closed, a token that is no value) writes nothing, not
// even the elements before its fault.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/utf8.h"
#include "tests/fuzz/encoder_page.h"
#include "tests/support/json_check.h"
#include "web/element_kinds.h"
#include "web/exchange/json_api.h"

namespace {

class Collect final : public web::JsonAnswerSink {
 public:
  void append(const char* text) override { out += text; }
  std::string out;
};

// The strings of the text as the scan finds them: from a quote to the next
// quote that no backslash takes along. Each is read strictly (RFC 8259's
// string grammar: only its escapes, \uXXXX among them, and no character
// below U+0020 written raw; bytes from 0x80 are taken as they stand), its
// decoded text kept for the names; and what lies between it and the next.
struct Lexed {
  bool strict = true;
  std::string decoded;
  std::string after;  // up to the next string
};

std::vector<Lexed> lexStrings(const char* p) {
  std::vector<Lexed> strings;
  while (*p != '\0' && *p != '"') ++p;
  while (*p == '"') {
    Lexed s;
    ++p;
    for (; *p != '\0' && *p != '"'; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20) s.strict = false;
      if (c != '\\') {
        s.decoded += static_cast<char>(c);
        continue;
      }
      const char e = *++p;
      if (e == '\0') {
        s.strict = false;
        break;
      }
      static constexpr char kNamed[] = "\"\\/bfnrt";
      static constexpr char kMeant[] = "\"\\/\b\f\n\r\t";
      const char* named = std::strchr(kNamed, e);
      if (e != 'u' && named != nullptr) {
        s.decoded += kMeant[named - kNamed];
        continue;
      }
      unsigned unit = 0;
      int digits = 0;
      for (; e == 'u' && digits < 4 && std::isxdigit(static_cast<unsigned char>(p[1 + digits])); ++digits) {
        const char d = p[1 + digits];
        unit = unit * 16 + static_cast<unsigned>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
      }
      if (e != 'u' || digits < 4) {
        s.strict = false;
        continue;
      }
      p += 4;
      s.decoded += unit < 0x80 ? static_cast<char>(unit) : '\x80';  // only ASCII names are compared
    }
    if (*p != '"') s.strict = false;  // never closed
    if (*p == '"') ++p;
    while (*p != '\0' && *p != '"') s.after += *p++;
    strings.push_back(std::move(s));
  }
  return strings;
}

// The writes a strict reader could take: a "new_value" name read strictly,
// a colon after it, and the next string, the value, read strictly too.
int strictWrites(const char* text) {
  const std::vector<Lexed> strings = lexStrings(text);
  int writes = 0;
  for (std::size_t i = 0; i + 1 < strings.size(); ++i) {
    const Lexed& name = strings[i];
    if (name.strict && name.decoded == "new_value" && name.after.find(':') != std::string::npos &&
        strings[i + 1].strict) {
      ++writes;
    }
  }
  return writes;
}

// The text with the inside of every string taken out (the strings found as
// above: an unclosed one stays unclosed): the syntax alone, which a strict
// JSON parser takes when the request is one JSON object.
std::string syntaxOf(const char* p) {
  std::string out;
  while (*p != '\0') {
    if (*p != '"') {
      out += *p++;
      continue;
    }
    for (++p; *p != '\0' && *p != '"'; ++p)
      if (*p == '\\' && p[1] != '\0') ++p;
    if (*p != '"') return out + '"';
    out += "\"\"";
    ++p;
  }
  return out;
}

class Services final : public web::JsonRequestServices {
 public:
  void noteSettingWritten() override { ++writes; }
  float wavePeak(Param&) override { return 12345.0f; }
  // The web port is taken or refused by its last digit, so both paths run.
  bool takeWebPort(int port) override { return port % 2 == 0; }
  int writes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzing::EncoderPage page;
  std::string text(reinterpret_cast<const char*>(data), size);
  web::urlDecodeInPlace(text.data());
  // Read before the scan, which decodes the strings in place.
  const int strict = strictWrites(text.c_str());
  const bool syntaxOfJson = jsoncheck::validJson(syntaxOf(text.c_str()));
  Collect out;
  Services services;
  const bool wrote =
      web::answerJsonText(text.data(), *page.registry, web::elementKinds(), fuzzing::EncoderPage::kView, services, out);
  if (out.out.compare(0, 2, "{ ") != 0) std::abort();
  if (out.out.size() < 5 || out.out.compare(out.out.size() - 3, 3, " }\n") != 0) std::abort();
  // The answer parses as one JSON object, in valid UTF-8, and names no
  // member twice.
  if (!jsoncheck::validJsonUniqueNames(out.out)) std::abort();
  if (wrote != (services.writes > 0)) std::abort();
  if (services.writes > strict) std::abort();
  if (services.writes > 0 && !syntaxOfJson) std::abort();
  // A request that is not one object in UTF-8 writes nothing: nothing is
  // written unless the text is valid UTF-8 and opens with its object.
  const std::string_view read(text.c_str());
  const std::size_t first = read.find_first_not_of(" \t\r\n");
  if (services.writes > 0 && (!text::isValidUtf8(read) || first == std::string_view::npos || read[first] != '{'))
    std::abort();
  return 0;
}
