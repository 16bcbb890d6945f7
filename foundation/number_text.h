// A number's text, read exactly as written: the number alone, white space
// around it allowed. Any other text ("abc", "", "22O07", "24017abc", "6.5"
// where a whole number stands, "1,5") is no number, rather than the number
// its text begins with (a port moved to 22 or 24017 that nobody wrote). The
// web (JSON API and "/update") and the settings file read numbers by it.
#pragma once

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

// A decimal number's text (one isNumberText takes) as strtod reads it, in
// single precision; false when it is no finite single-precision number
// ("1e39", "1e400").
bool readFiniteFloat(const char* text, float* value);
