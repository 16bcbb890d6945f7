#include "web/server/allow_list.h"

#include <cstring>

#include "foundation/allow_list_text.h"

namespace web {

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
    if (allow_list::isSeparator(c)) {
      std::size_t length = i - entryStart;
      if (length > 0) {
        const char* entry = textCopy_ + entryStart;
        if (!allow_list::wellFormed({entry, length})) {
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
    if (c >= '0' && c <= '9') {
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
