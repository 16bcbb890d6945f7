#include "web/pages/objects_script_prelude.h"

#include <array>
#include <string>
#include <string_view>

#include "params/widget_codes.h"
#include "web/pages/legacy_pieces.h"

namespace web {

namespace {

// The widget codes as the browsers' WIDGETTYPE, one line per code, made from
// the code table while compiling: "WIDGETTYPE.<name padded to 17>= <code>;".
constexpr std::string_view kCodesHead = "var WIDGETTYPE = [];\n";
constexpr std::string_view kCodeLineStart = "WIDGETTYPE.";
constexpr std::size_t kCodeNameWidth = 17;

constexpr std::size_t digitCount(int v) {
  std::size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

constexpr std::size_t codeLineLength(const WidgetCodeName& c) {
  const std::size_t name = std::string_view(c.name).size();
  return kCodeLineStart.size() + (name < kCodeNameWidth ? kCodeNameWidth : name) + 2 + digitCount(c.code) + 2;
}


// The widget code lines, made from the code table while compiling.
constexpr std::size_t codesLength() {
  std::size_t n = kCodesHead.size();
  for (const WidgetCodeName& c : kWidgetCodeNames) n += codeLineLength(c);
  return n;
}

constexpr std::array<char, codesLength()> makeCodes() {
  std::array<char, codesLength()> text{};
  std::size_t at = 0;
  auto put = [&](std::string_view part) {
    for (char ch : part) text[at++] = ch;
  };
  put(kCodesHead);
  for (const WidgetCodeName& c : kWidgetCodeNames) {
    const std::string_view name(c.name);
    put(kCodeLineStart);
    put(name);
    for (std::size_t k = name.size(); k < kCodeNameWidth; ++k) put(" ");
    put("= ");
    char digits[12] = {};
    const std::size_t count = digitCount(c.code);
    int v = c.code;
    for (std::size_t k = count; k > 0; --k, v /= 10) digits[k - 1] = static_cast<char>('0' + v % 10);
    put(std::string_view(digits, count));
    put(";\n");
  }
  return text;
}

constexpr auto kCodes = makeCodes();

}  // namespace

// The functions come from web/legacy/pieces/objects.js; joined once, on first
// use, so the script still goes out as one piece.
std::string_view objectsScriptPrelude() {
  static const std::string text =
      std::string(kCodes.data(), kCodes.size()) + std::string(legacyPiece("objects.js/functions"));
  return text;
}

}  // namespace web
