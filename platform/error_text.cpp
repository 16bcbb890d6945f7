#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string systemErrorText(int errorNumber) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(errorNumber, buf, sizeof(buf));
  std::string out = text ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int lastErrorNumber() { return errno; }

}  // namespace platform
