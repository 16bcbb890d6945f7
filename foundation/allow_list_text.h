// The notation of the web interface's allow-list text, read by the listener
// and judged by the settings file alike: entries separated by blanks, commas
// or semicolons, each [octet ('.' octet){0,3}] ['/' prefix], an octet being
// 0..255 or '*', the prefix 0..32, at least one of the two parts. An entry
// that does not follow it admits nobody.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace allow_list {

// A blank, a comma, a semicolon or the text's end.
bool isSeparator(char c);
// The notation test for one entry (a run of characters between separators).
bool wellFormed(std::string_view entry);

// What a text holds: how many entries, and those that do not follow the
// notation, as they stand in it.
struct Entries {
  std::size_t count = 0;
  std::vector<std::string> unreadable;
};
Entries entriesOf(std::string_view text);

}  // namespace allow_list
