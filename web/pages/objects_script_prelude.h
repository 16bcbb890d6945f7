// The fixed middle of "/objects.js": the widget type codes (from the code
// table), the widget table and the functions every element declaration
// calls. One constant text, sent unchanged in one piece after the two
// variable lines.
#pragma once
#include <string_view>

namespace web {

std::string_view objectsScriptPrelude();

}  // namespace web
