// A strict check that a text is one JSON value (RFC 8259) in valid UTF-8,
// with nothing but white space around it, and optionally that no object names
// a member twice (a parser would keep only the last). Used where a test or
// fuzz target must prove that an answer parses, without a JSON library.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace jsoncheck {

// The length of the valid UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF are not).
inline std::size_t utf8SequenceAt(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned min = 0;
  unsigned v = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    v = c & 0x1Fu;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    v = c & 0x0Fu;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    v = c & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    v = (v << 6) | (d & 0x3Fu);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return n;
}

inline bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8SequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view s, bool uniqueNames = false) : s_(s), uniqueNames_(uniqueNames) {}

  bool document() {
    space();
    if (!value(0)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 512;

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool number() {
    if (at('-')) ++i_;
    if (at('0')) {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++i_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }
  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static unsigned hexValue(char c) {
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
  }
  // Appends code unit u as UTF-8 (a surrogate as its own three bytes: the
  // decoded text serves only to compare names).
  static void appendUnit(std::string& out, unsigned u) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  // A string; its decoded text into decoded when given.
  bool string(std::string* decoded = nullptr) {
    if (!at('"')) return false;
    ++i_;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return false;
        const char e = s_[i_++];
        if (e == 'u') {
          unsigned u = 0;
          for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= s_.size() || !hex(s_[i_])) return false;
            u = u * 16 + hexValue(s_[i_]);
          }
          if (decoded != nullptr) appendUnit(*decoded, u);
        } else {
          const std::size_t k = std::string_view("\"\\/bfnrt").find(e);
          if (k == std::string_view::npos) return false;
          if (decoded != nullptr) *decoded += "\"\\/\b\f\n\r\t"[k];
        }
        continue;
      }
      const std::size_t n = utf8SequenceAt(s_, i_);
      if (n == 0) return false;
      if (decoded != nullptr) decoded->append(s_.substr(i_, n));
      i_ += n;
    }
    return false;
  }
  bool value(int depth) {
    if (depth > kMaxDepth || i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }
  bool object(int depth) {
    ++i_;
    space();
    if (at('}')) {
      ++i_;
      return true;
    }
    std::set<std::string> names;
    for (;;) {
      space();
      std::string name;
      if (!string(&name)) return false;
      if (uniqueNames_ && !names.insert(name).second) return false;
      space();
      if (!at(':')) return false;
      ++i_;
      space();
      if (!value(depth + 1)) return false;
      space();
      if (at('}')) {
        ++i_;
        return true;
      }
      if (!at(',')) return false;
      ++i_;
    }
  }
  bool array(int depth) {
    ++i_;
    space();
    if (at(']')) {
      ++i_;
      return true;
    }
    for (;;) {
      space();
      if (!value(depth + 1)) return false;
      space();
      if (at(']')) {
        ++i_;
        return true;
      }
      if (!at(',')) return false;
      ++i_;
    }
  }

  std::string_view s_;
  const bool uniqueNames_;
  std::size_t i_ = 0;
};

// True when text is exactly one valid JSON value.
inline bool validJson(std::string_view text) { return Parser(text).document(); }
// True when text is exactly one valid JSON value in which no object names a
// member twice.
inline bool validJsonUniqueNames(std::string_view text) { return Parser(text, true).document(); }

}  // namespace jsoncheck
