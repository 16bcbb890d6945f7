#include "foundation/number_text.h"

#include <cmath>
#include <cstdlib>

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Past a run of characters of the kind; count receives its length.
template <class Is>
const char* skipRun(const char* p, Is is, int* count) {
  const char* start = p;
  while (is(*p)) ++p;
  *count = static_cast<int>(p - start);
  return p;
}

// Past the number that begins at p, or null when none does.
const char* numberEnd(const char* p, NumberForm form) {
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  switch (form) {
    case NumberForm::kWhole:
      p = skipRun(p, isDigit, &digits);
      return digits > 0 ? p : nullptr;
    case NumberForm::kHex:
      if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2])) p += 2;
      p = skipRun(p, isHexDigit, &digits);
      return digits > 0 ? p : nullptr;
    case NumberForm::kDecimal: {
      p = skipRun(p, isDigit, &digits);
      int fraction = 0;
      if (*p == '.') p = skipRun(p + 1, isDigit, &fraction);
      if (digits + fraction == 0) return nullptr;
      if (*p == 'e' || *p == 'E') {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        int exponent = 0;
        e = skipRun(e, isDigit, &exponent);
        if (exponent == 0) return nullptr;
        p = e;
      }
      return p;
    }
  }
  return nullptr;
}

}  // namespace

bool isNumberText(const char* text, NumberForm form) {
  if (text == nullptr) return false;
  const char* p = text;
  while (isBlank(*p)) ++p;
  p = numberEnd(p, form);
  if (p == nullptr) return false;
  while (isBlank(*p)) ++p;
  return *p == '\0';
}

bool readFiniteFloat(const char* text, float* value) {
  const double d = std::strtod(text, nullptr);
  if (!std::isfinite(d)) return false;
  const float f = static_cast<float>(d);
  if (!std::isfinite(f)) return false;
  *value = f;
  return true;
}
