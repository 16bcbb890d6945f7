#include "web/exchange/number_text.h"

namespace web {

const char* notANumberError(NumberForm form) {
  switch (form) {
    case NumberForm::kWhole:
      return "ERROR_NOT_A_NUMBER: a whole number is an optional sign and digits, blanks around them";
    case NumberForm::kDecimal:
      return "ERROR_NOT_A_NUMBER: a number is an optional sign, digits with an optional decimal point and "
             "exponent, blanks around them";
    case NumberForm::kHex:
      return "ERROR_NOT_A_NUMBER: a hexadecimal number is an optional sign, an optional 0x and hexadecimal "
             "digits, blanks around them";
  }
  return "ERROR_NOT_A_NUMBER";
}

}  // namespace web
