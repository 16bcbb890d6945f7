// The fixed middle of "/objects.js": the widget type codes (from the code
// table), the widget table and the functions every element declaration
// calls. One constant text, sent unchanged in one piece after the two
// variable lines.
#pragma once
#include <cstddef>

namespace web {

extern const char* const kObjectsScriptPrelude;
// Its length in characters (without the terminating NUL).
extern const std::size_t kObjectsScriptPreludeChars;

}  // namespace web
