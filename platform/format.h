// Formatting into fixed buffers that never throws: a bad template or argument
// yields the raw template instead.
#pragma once
#include <fmt/format.h>

#include <cstddef>
#include <cstring>

namespace platform {

// Formats into out (capacity bytes, no terminator added) and returns the full
// length the text would have had. On a format error the template is copied.
template <class... Args>
std::size_t formatToN(char* out, std::size_t capacity, const char* templ, const Args&... args) noexcept {
  try {
    auto result = fmt::format_to_n(out, capacity, fmt::runtime(templ), args...);
    return result.size;
  } catch (...) {
    std::size_t n = std::strlen(templ);
    std::memcpy(out, templ, n < capacity ? n : capacity);
    return n;
  }
}

}  // namespace platform
