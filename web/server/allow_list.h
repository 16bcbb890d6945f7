// The client allow-list of the web interface: up to 256 IPv4 address and
// prefix entries parsed from the operator's text, entry 0 always 127.0.0.1.
// Entries that do not follow the notation (foundation/allow_list_text.h: a
// bare "/", a prefix above 32, a second "/", an octet above 255, stray
// characters, more than four octets) are ignored and remembered for a
// report: they never widen access.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/allow_list_text.h"

namespace web {

struct AllowEntry {
  std::uint32_t address = 0;     // first octet most significant
  std::int32_t prefixBits = 32;  // 1..32 compare that many bits; anything else matches all
};

class AllowList {
 public:
  static constexpr int kMaxEntries = 256;
  static constexpr std::size_t kTextChars = 1024;
  static constexpr std::uint32_t kLocalHost = 0x7F000001;

  AllowList() { reset(); }

  // Copies at most 1,024 characters of text and parses them.
  void load(const char* text);
  // Parses again only when text differs from the copy; true when it did.
  bool refresh(const char* text);
  bool admits(std::uint32_t client) const;

  int entryCount() const { return entryCount_; }
  const AllowEntry& entry(int index) const { return entries_[index]; }
  const char* text() const { return textCopy_; }
  // The entries the last parse ignored, as they stood in the text.
  const std::vector<std::string>& rejected() const { return rejected_; }
  // Well-formed entries dropped because the table was full.
  int overflowCount() const { return overflow_; }

  // The notation test for one entry (a run of characters between separators).
  static bool wellFormed(const char* entry, std::size_t length) { return allow_list::wellFormed({entry, length}); }

 private:
  void reset();
  void parse();

  char textCopy_[kTextChars + 1] = {};
  AllowEntry entries_[kMaxEntries];
  int entryCount_ = 1;
  std::vector<std::string> rejected_;
  int overflow_ = 0;
};

}  // namespace web
