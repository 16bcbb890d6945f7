// Small text helpers shared by the logger, the message board and the status texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace text {

// Floats are printed as doubles in log lines and board texts; every other
// argument is handed to fmt unchanged.
template <class T>
inline decltype(auto) formatArg(const T& value) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<double>(value);
  } else {
    return (value);
  }
}

// Copies at most capacity-1 bytes of source into a fixed field and zero-fills the rest.
inline void copyText(char* destination, std::size_t capacity, std::string_view source) noexcept {
  if (capacity == 0) return;
  std::size_t n = source.size() < capacity - 1 ? source.size() : capacity - 1;
  if (n) std::memcpy(destination, source.data(), n);
  std::memset(destination + n, 0, capacity - n);
}

template <std::size_t N>
inline void copyText(char (&destination)[N], std::string_view source) noexcept {
  copyText(destination, N, source);
}

// The system's text for an error number, one line, at most 255 characters.
// The text lives in a per-thread buffer until the same thread's next call.
const char* errorText(int errorNumber) noexcept;

}  // namespace text
