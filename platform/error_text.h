// The system's text for an error number, without a trailing newline.
#pragma once
#include <string>

namespace platform {
std::string systemErrorText(int errorNumber);
int lastErrorNumber();  // errno of the calling thread
}  // namespace platform
