// Level meters of the shared element model: one-channel meters, two-channel
// meters and the dB scale beside them. A meter keeps, per view slot, its
// latest readings (main, extra, overlay, gate, median; a pair per reading on
// a two-channel meter) and a range in dB; the readers guard the readings
// against NaN and overflow and convert linear levels to fractions of the
// meter's height (0 bottom, 1 top; negative: nothing to show).
#pragma once
#include <cstdint>

#include "params/param.h"

namespace web {

struct MeterReadings {
  static constexpr float kLimit = 4e11f;   // readings at or beyond it are refused
  static constexpr float kFloor = 1e-11f;  // the quietest level the logarithm sees
  static constexpr float kLn10 = 2.3025851f;
  static constexpr float kHoldStep = 0.99999988f;
  static constexpr int kNaNListChars = 191;
  static constexpr int kMessageChars = 254;
  static constexpr int kFullBar = 16384;
  static constexpr std::uint16_t kNoBar = 0xFFFF;
  static constexpr const char* kNaNText =
      "GUI: Saw NAN.\n\nThis is not a serious problem but it should not happen.\n\n";

  // The word of a level: 0xFFFF when negative, else level x 16,384 rounded
  // (halves up) within 0..16,384; NaN gives 0.
  static std::uint16_t levelWord(float level);
  // |range| rounded to whole dB (halves away from zero).
  static std::uint16_t rangeWord(float range);

  // The list of failed readings of each meter kind (for the tests).
  static const char* nanList(int kind);
};

class PDisplayOne : public Param {
 public:
  enum Reading { kMain, kExtra, kOverlay, kGate, kMedian, kReadings };

  PDisplayOne(ParamOwner* owner, char* viewTextArea, int id, float range, int colour);

  // The view slot's five readings in the order of Reading, guarded and
  // converted; the element is not changed.
  void readMeterOne(int view, float out[kReadings]) const;

  float range;
  int colour;  // -1: the scheme follows the extra reading
  float readings[kReadings][kViewSlotCount] = {};
};

class PDisplayTwo : public Param {
 public:
  enum Reading { kMain, kExtra, kOverlay, kGate, kMedian, kReadings };

  PDisplayTwo(ParamOwner* owner, char* viewTextArea, int id, float range, float scale, int colour);

  // out[2 r + c]: reading r of channel c (0 or 1), guarded pair by pair and converted.
  void readMeterTwo(int view, float out[2 * kReadings]) const;
  // The colour of channel (1 or 2), counting its hold down by one record.
  int takeHoldColour(int channel);

  float range;
  float scale;  // multiplier of the natural logarithm in the conversion
  int colour;
  float readings[kReadings][kViewSlotCount][2] = {};
  int holdColour = 16;
  bool alternateColourSet = false;
  int alternateColour = 0;
  float holdCountdown[2] = {};
  bool secondOverlayLinear = false;
};

class PDisplayScale : public Param {
 public:
  PDisplayScale(ParamOwner* owner, char* viewTextArea, int id);
};

}  // namespace web
