// The operator's settings that reach the running encoder, one line each. The
// lists generate the settings-block fields (params/), the atomics of the
// instance settings (here), and the settings application's mirror of what it
// last applied and its change detection (app/). A setting of the page that
// reaches the encoder as it is needs one line in the first list, its
// definition on the page, and the code that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

// Settings applied as the page holds them.
// X(type, name, pageDefault, instanceDefault, mirrorStart, resetsGps)
//   pageDefault      the settings block's (and so the page element's) default
//   instanceDefault  in effect until the first application
//   mirrorStart      the mirror's value before the first application: one the
//                    settings never produce (the first application writes the
//                    field) or the instance default (skipping the write
//                    changes nothing)
//   resetsGps        a change asks the GPS synchroniser to start over
#define KOVALINK_PAGE_SETTINGS(X)                                                                     \
  X(std::int32_t, encoderMode, 3, 3, -1, false) /* stream version "1".."4" as 0..3 */                 \
  X(std::int32_t, vbrNoiseLevel, 32, 32, -1, false)                                                   \
  X(std::int32_t, vbrMaximum, 0, 0, 0, false)                                                         \
  X(bool, tiltEnabled, false, false, false, false)                                                    \
  X(float, tiltTimeConstant, 5.0f, 5.0f, 5.0f, false)                                                 \
  X(float, inputGain, 1.0f, 1.0f, -1.0f, false)        /* linear factor */                            \
  X(float, keyframeInterval, 0.5f, 5.0f, -1.0f, false) /* seconds */                                  \
  X(bool, gpsEnabled, false, false, false, true)                                                      \
  X(std::int32_t, gpsDevice, -1, -1, -1, true)     /* -1: the device name, else a COM number */       \
  X(std::int32_t, gpsBaudRate, -1, 9600, -1, true) /* -1 until a commit stores the element's value */ \
  X(float, gpsUsbDelay, 0.05f, 0.0f, 0.0f, false)  /* seconds */

// Settings the application derives from several fields of the settings block.
// X(type, name, instanceDefault, mirrorStart)
#define KOVALINK_DERIVED_SETTINGS(X)                                                                        \
  X(std::int32_t, bitRate, 320, -1) /* kbit/s of the current mode */                                        \
  X(bool, plusMode, false, false)                                                                           \
  X(bool, variableBitRate, false, false)                                                                    \
  X(std::int32_t, correctionSize, 0, 0)     /* k packets; 0 when k or m is 0 */                             \
  X(std::int32_t, correctionOverhead, 0, 0) /* m packets; 0 when k or m is 0 */                             \
  X(std::int32_t, rateLimit, 0, 0)          /* bytes/s: (total rate + margin) kbit/s * 125; 0 = no limit */ \
  X(bool, protectStream, false, false)      /* the switch on and a key text present */

// The fields of one destination row, one line each, in the order of the
// page's row. The list generates the settings block's row arrays with their
// defaults, the clearing and copying of a row (params/), the settings
// application's mirror of what it last applied, its change test and copy
// (app/), and the fields the add command carries (net/). A row field of the
// page needs one line here, its row definition on the page, and the code that
// reads it.
// The list calls the macro of the field's role:
//   ON(type, name, rowDefault, mirrorStart)         the row's switch
//   SENT(type, name, rowDefault, mirrorStart)       mirrored, part of the change test, carried by the add command
//   PAGE_ONLY(type, name, rowDefault, mirrorStart)  the page's alone (mirrorStart unused)
//   rowDefault   the settings block's (and so the row element's) default
//   mirrorStart  the mirror's value before the first application: one the settings never produce
#define KOVALINK_DESTINATION_ROW_FIELDS(ON, SENT, PAGE_ONLY)                                                  \
  ON(bool, enabled, false, false)                                                                             \
  SENT(destination_row::Text<destination_row::kHostChars>, host, "", "")                                      \
  SENT(std::int32_t, port, destination_row::kDefaultPort, -1)                                                 \
  PAGE_ONLY(std::int32_t, interfaceChoice, destination_row::kAutomaticInterface, 0) /* entry value of the list */ \
  SENT(destination_row::Text<destination_row::kInterfaceNameChars>, interfaceName, "", "") /* the choice's key */

// For a role a user of the list passes by.
#define KOVALINK_ROW_FIELD_SKIPPED(...)

namespace destination_row {

constexpr int kHostChars = 64;
constexpr int kInterfaceNameChars = 64;
constexpr std::int32_t kDefaultPort = 8854;
// The interface choice "Automatic" (the system's route): what a row without
// an interface of its own uses, and so what it shows.
constexpr std::int32_t kAutomaticInterface = 0;

// A text field of chars characters and its terminator.
template <int Chars>
using Text = char[Chars + 1];

// One field's value set, compared and copied alike for numbers and texts (a
// text bounded by its field, always terminated).
template <class T, class V>
  requires(!std::is_array_v<T>)
void assign(T& field, V value) {
  field = value;
}
template <std::size_t N>
void assign(char (&field)[N], const char* text) {
  const std::size_t length = strnlen(text, N - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}
template <class T>
  requires(!std::is_array_v<T>)
bool same(const T& a, const T& b) {
  return a == b;
}
template <std::size_t N>
bool same(const char (&a)[N], const char (&b)[N]) {
  return std::strncmp(a, b, N - 1) == 0;
}

// The add command's type of a field: a text is carried as a string.
template <class T>
struct Carried {
  using type = T;
};
template <std::size_t N>
struct Carried<char[N]> {
  using type = std::string;
};

}  // namespace destination_row
