#include "foundation/text.h"

#include <cstdio>
#include <string.h>

namespace text {

const char* errorText(int errorNumber) noexcept {
  thread_local char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = strerror_r(errorNumber, buffer, sizeof(buffer));
  if (message == nullptr) {
    std::snprintf(buffer, sizeof(buffer), "Unknown error %d", errorNumber);
  } else if (message != buffer) {
    std::snprintf(buffer, sizeof(buffer), "%s", message);
  }
  buffer[255] = '\0';
  std::size_t n = std::strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  return buffer;
}

}  // namespace text
