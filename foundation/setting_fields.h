// The operator's settings that reach the running encoder, one line each. The
// lists generate the settings-block fields (params/), the atomics of the
// instance settings (here), and the settings application's mirror of what it
// last applied and its change detection (app/). A setting of the page that
// reaches the encoder as it is needs one line in the first list, its
// definition on the page, and the code that reads it.
#pragma once

#include <cstdint>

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
