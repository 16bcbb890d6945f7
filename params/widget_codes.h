// The widget codes: what kind of element a record, a JSON reading or a
// browser declaration is about. One list, in code order; the browsers'
// vocabulary (WIDGETTYPE) is generated from it by tools/gen_param_ids.py,
// and the numbers are fixed because other programs read them.
#pragma once

// X(name, code) for every widget code.
#define KOVALINK_WIDGET_CODES(X) \
  X(OMITTED, 0)                  \
  X(WAVE, 1)                     \
  X(MPX, 2)                      \
  X(RF, 3)                       \
  X(PEQ, 4)                      \
  X(DISPLAYONE, 5)               \
  X(DISPLAYTWO, 6)               \
  X(SLIDER, 10)                  \
  X(BOOL_CHECK, 11)              \
  X(HEX, 12)                     \
  X(DEC, 13)                     \
  X(STRING, 14)                  \
  X(ENUM, 15)                    \
  X(BOOL_SWITCH, 16)             \
  X(ENUMACTION2, 17)             \
  X(MBBANDS, 19)                 \
  X(BUTTON, 20)                  \
  X(SPECTRUM, 21)                \
  X(ENUMACTION2A, 22)            \
  X(ORBECKKOEKERROR, 23)         \
  X(KOVALINKRECEIVER, 24)        \
  X(HEADER, 25)                  \
  X(DISPLAYDBS, 26)              \
  X(LINK, 27)                    \
  X(BOOL_STATUS, 28)             \
  X(LISTMANAGER, 29)

// WidgetCode::SLIDER and so on, plain ints.
struct WidgetCode {
  enum : int {
#define KOVALINK_WIDGET_CODE_ENUMERATOR(name, code) name = code,
    KOVALINK_WIDGET_CODES(KOVALINK_WIDGET_CODE_ENUMERATOR)
#undef KOVALINK_WIDGET_CODE_ENUMERATOR
  };
};

struct WidgetCodeName {
  const char* name;
  int code;
};

// Every code with its name, in code order.
inline constexpr WidgetCodeName kWidgetCodeNames[] = {
#define KOVALINK_WIDGET_CODE_NAME(name, code) {#name, code},
    KOVALINK_WIDGET_CODES(KOVALINK_WIDGET_CODE_NAME)
#undef KOVALINK_WIDGET_CODE_NAME
};
