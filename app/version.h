// The program's name and version as the banner, the log and the tray show them.
#pragma once

namespace app {

constexpr const char* kVersionText = "4.1.2";
constexpr const char* kShortProductName = "KVLK";
// Eight lower-case hexadecimal digits of the commit the program was built from.
constexpr const char* kBuildId = KOVALINK_BUILD_ID;

}  // namespace app
