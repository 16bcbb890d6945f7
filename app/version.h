// The program's name and version as the banner, the log and the tray show them.
#pragma once

#include "foundation/version.h"

namespace app {

using kovalink::kShortProductName;
using kovalink::kVersionText;
// Eight lower-case hexadecimal digits of the commit the program was built from.
constexpr const char* kBuildId = KOVALINK_BUILD_ID;

}  // namespace app
