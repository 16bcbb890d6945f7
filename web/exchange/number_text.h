// A number's text as the web sends it, over the JSON API and "/update" alike,
// is read exactly as written (foundation/number_text.h): the element refuses
// any other text whole and nothing is applied.
#pragma once

#include "foundation/number_text.h"

namespace web {

using ::isNumberText;
using ::NumberForm;
using ::readFiniteFloat;

// The error a JSON answer gives an element for a text that is no number of
// its form; it says what the number may hold.
const char* notANumberError(NumberForm form);

}  // namespace web
