#include "web/server/allow_list.h"

#include <cstring>

namespace web {

namespace {

bool isSeparator(char c) { return c == '\0' || c == ' ' || c == ',' || c == ';'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at entry[i]; false when there is none or its value
// exceeds limit.
bool readBoundedNumber(const char* entry, std::size_t length, std::size_t& i, unsigned limit) {
  if (i >= length || !isDigit(entry[i])) return false;
  unsigned value = 0;
  while (i < length && isDigit(entry[i])) {
    value = value * 10 + static_cast<unsigned>(entry[i] - '0');
    if (value > limit) return false;
    ++i;
  }
  return true;
}

}  // namespace

void AllowList::reset() {
  entries_[0] = AllowEntry{kLocalHost, 32};
  entryCount_ = 1;
}

void AllowList::load(const char* text) {
  std::memset(textCopy_, 0, sizeof textCopy_);
  if (text) std::strncpy(textCopy_, text, kTextChars);
  parse();
}

bool AllowList::refresh(const char* text) {
  if (std::strncmp(text ? text : "", textCopy_, kTextChars) == 0) return false;
  load(text);
  return true;
}

bool AllowList::admits(std::uint32_t client) const {
  for (int i = 0; i < entryCount_; ++i) {
    const AllowEntry& e = entries_[i];
    if (e.prefixBits == 32) {
      if (client == e.address) return true;
    } else if (e.prefixBits >= 1 && e.prefixBits <= 31) {
      int shift = 32 - e.prefixBits;
      if ((client >> shift) == (e.address >> shift)) return true;
    } else {
      return true;
    }
  }
  return false;
}

// [octet ('.' octet){0,3}] ['/' prefix], an octet being 0..255 or '*', the
// prefix 0..32; at least one of the two parts.
bool AllowList::wellFormed(const char* entry, std::size_t length) {
  std::size_t i = 0;
  int octets = 0;
  if (i < length && entry[i] != '/') {
    for (;;) {
      if (i < length && entry[i] == '*') {
        ++i;
      } else if (!readBoundedNumber(entry, length, i, 255)) {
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
    if (!readBoundedNumber(entry, length, i, 32)) return false;
  } else if (octets == 0) {
    return false;
  }
  return i == length;
}

// The notation as the operator's text has always been read: digits build the
// current number, '.' moves to the next octet, '/' to the prefix, '*' marks a
// wildcard octet (trailing wildcards of a four-octet entry shorten the prefix
// by 8 each), separators end an entry. Entries that fail wellFormed() are
// not stored.
void AllowList::parse() {
  reset();
  rejected_.clear();
  overflow_ = 0;
  std::uint32_t number[5] = {};
  bool wildcard[5] = {};
  int p = -1;
  bool started = false;
  bool dropped = false;
  std::size_t entryStart = 0;
  for (std::size_t i = 0;; ++i) {
    char c = textCopy_[i];
    if (isSeparator(c)) {
      std::size_t length = i - entryStart;
      if (length > 0) {
        const char* entry = textCopy_ + entryStart;
        if (!wellFormed(entry, length)) {
          rejected_.emplace_back(entry, length);
        } else if (started && !dropped) {
          std::int32_t prefix;
          if (p < 4) {
            prefix = 32;
            if (p == 3) {
              for (int k = 3; k >= 0 && number[k] == 0 && wildcard[k]; --k) prefix -= 8;
            }
          } else {
            prefix = static_cast<std::int32_t>(number[4]);
          }
          if (entryCount_ < kMaxEntries) {
            entries_[entryCount_++] =
                AllowEntry{(number[0] << 24) + (number[1] << 16) + (number[2] << 8) + number[3], prefix};
          } else {
            ++overflow_;
          }
        }
      }
      if (c == '\0') break;
      std::memset(number, 0, sizeof number);
      std::memset(wildcard, 0, sizeof wildcard);
      p = -1;
      started = dropped = false;
      entryStart = i + 1;
      continue;
    }
    if (isDigit(c)) {
      if (dropped) continue;
      if (p < 0) p = 0;
      if (p <= 4) number[p] = number[p] * 10 + static_cast<std::uint32_t>(c - '0');
      started = true;
    } else if (c == '*') {
      if (p < 0) p = 0;
      if (p <= 4) wildcard[p] = true;
      started = true;
    } else if (c == '/') {
      p = 4;
      started = true;
    } else if (c == '.') {
      ++p;
      if (p >= 4) dropped = true;
    }
  }
}

}  // namespace web
