// Content type of a served file, by its extension (case-sensitive, at least
// one character before the dot); "" when the extension is not one we serve.
#pragma once

namespace web {

const char* contentTypeForName(const char* name);

}  // namespace web
