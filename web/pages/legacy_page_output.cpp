#include "web/pages/legacy_page_output.h"

#include <cstdarg>
#include <cstdio>

namespace web {

void PageOutput::putf(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof line) {
    put(line, static_cast<std::size_t>(n));
    return;
  }
  // Longer than a page line: formatted again at its full size.
  std::string whole(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(whole.data(), whole.size(), format, args);
  va_end(args);
  put(whole.data(), static_cast<std::size_t>(n));
}

}  // namespace web
