// UTF-8 text helpers: texts are UTF-8 throughout; a text that is not valid
// UTF-8 (an older settings file, an older client) is read as ISO-8859-1.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The length of the valid UTF-8 sequence that begins at s[i], or 0 when none
// does (a stray continuation byte, a cut or overlong sequence, a surrogate, a
// value above U+10FFFF).
std::size_t utf8SequenceAt(std::string_view s, std::size_t i) noexcept;
bool isValidUtf8(std::string_view s) noexcept;
// A text that is valid UTF-8 unchanged; any other is read as ISO-8859-1 and
// converted.
std::string toUtf8(std::string_view s);
// The length of the longest start of s of at most maxBytes bytes that does not
// cut a UTF-8 sequence.
std::size_t utf8PrefixLength(std::string_view s, std::size_t maxBytes) noexcept;

}  // namespace text
