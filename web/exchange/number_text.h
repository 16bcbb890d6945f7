// A number's text as the web sends it, over the JSON API and "/update" alike:
// the number alone, white space around it allowed. Any other text ("abc", "",
// "22O07", "410<control>99") is no number: the element refuses the write
// whole and nothing is applied, rather than reading the text up to its first
// other character (a port moved to 0 or 22 that nobody typed). The settings
// file keeps its own, older scan.
#pragma once

namespace web {

// What an element's number is written as.
enum class NumberForm {
  kWhole,    // an optional sign and decimal digits: "8080", "-3", "+12"
  kDecimal,  // a fraction: sign, digits, a point, an exponent: "-2.5", ".5", "3.", "1e-3"
  kHex,      // an optional sign, an optional "0x" and hexadecimal digits: "1F", "-0x10"
};

// True when the text is one number of the form with nothing but white space
// (space, tab, line feed, vertical tab, form feed, carriage return) before
// and after it. A null text is none.
bool isNumberText(const char* text, NumberForm form);

// The error a JSON answer gives an element for a text that is no number of
// its form; it says what the number may hold.
const char* notANumberError(NumberForm form);

// A decimal number's text (one isNumberText takes) as strtod reads it, in
// single precision; false when it is no finite single-precision number
// ("1e39", "1e400"): refused, nothing applied, over either path.
bool readFiniteFloat(const char* text, float* value);

}  // namespace web
