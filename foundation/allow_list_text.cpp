#include "foundation/allow_list_text.h"

namespace allow_list {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at entry[i]; false when there is none or its value
// exceeds limit.
bool readBoundedNumber(std::string_view entry, std::size_t& i, unsigned limit) {
  if (i >= entry.size() || !isDigit(entry[i])) return false;
  unsigned value = 0;
  while (i < entry.size() && isDigit(entry[i])) {
    value = value * 10 + static_cast<unsigned>(entry[i] - '0');
    if (value > limit) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool isSeparator(char c) { return c == '\0' || c == ' ' || c == ',' || c == ';'; }

bool wellFormed(std::string_view entry) {
  const std::size_t length = entry.size();
  std::size_t i = 0;
  int octets = 0;
  if (i < length && entry[i] != '/') {
    for (;;) {
      if (i < length && entry[i] == '*') {
        ++i;
      } else if (!readBoundedNumber(entry, i, 255)) {
        return false;
      }
      ++octets;
      if (i < length && entry[i] == '.') {
        if (octets == 4) return false;
        ++i;
        continue;
      }
      break;
    }
  }
  if (i < length && entry[i] == '/') {
    ++i;
    if (!readBoundedNumber(entry, i, 32)) return false;
  } else if (octets == 0) {
    return false;
  }
  return i == length;
}

Entries entriesOf(std::string_view text) {
  Entries found;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isSeparator(text[i])) continue;
    if (i > start) {
      ++found.count;
      const std::string_view entry = text.substr(start, i - start);
      if (!wellFormed(entry)) found.unreadable.emplace_back(entry);
    }
    start = i + 1;
  }
  return found;
}

}  // namespace allow_list
