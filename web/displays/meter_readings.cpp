#include "web/displays/meter_readings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/last_problem.h"

namespace web {
namespace {

// The failed readings of each kind, for the whole run; they fill up and stay.
char nanLists[2][MeterReadings::kNaNListChars + 1] = {};

bool valid(float x) { return x > -MeterReadings::kLimit && x < MeterReadings::kLimit; }

// Notes a failed reading in the kind's list and puts the message into the
// problem record at the display level, which does not count as a problem.
void reportFailed(int kind, const char* tag, int id) {
  char* list = nanLists[kind];
  const std::size_t used = std::strlen(list);
  if (used < MeterReadings::kNaNListChars) {
    std::snprintf(list + used, MeterReadings::kNaNListChars + 1 - used, "%s%d ", tag, id);
  }
  char message[MeterReadings::kMessageChars + 1];
  std::snprintf(message, sizeof message, "%s%s", MeterReadings::kNaNText, list);
  LastProblem::set(LastProblem::kLevelDisplay, message);
}

float decibelFraction(float x, float range) {
  return 20.0f * std::log(std::max(x, MeterReadings::kFloor)) / MeterReadings::kLn10 / range;
}

}  // namespace

std::uint16_t MeterReadings::levelWord(float level) {
  if (level < 0.0f) return kNoBar;
  if (!(level == level)) return 0;
  const float scaled = level * static_cast<float>(kFullBar) + 0.5f;
  if (scaled >= static_cast<float>(kFullBar)) return kFullBar;
  return static_cast<std::uint16_t>(static_cast<int>(scaled));
}

std::uint16_t MeterReadings::rangeWord(float range) {
  const float r = std::fabs(std::round(range));
  return r < 65535.0f ? static_cast<std::uint16_t>(r) : 65535;
}

const char* MeterReadings::nanList(int kind) { return nanLists[kind == 2 ? 1 : 0]; }

PDisplayOne::PDisplayOne(ParamOwner* owner, char* viewTextArea, int id, float range_, int colour_)
    : Param(owner, viewTextArea, id, ParamType::MeterOne, ParamLabelList("")), range(range_), colour(colour_) {}

void PDisplayOne::readMeterOne(int view, float out[kReadings]) const {
  static constexpr const char* kTags[kReadings] = {"1a", "1g", "1bl", "1bg", "1m"};
  if (!isViewSlot(view)) view = kOverflowViewSlot;
  for (int r = 0; r < kReadings; ++r) {
    out[r] = readings[r][view];
    if (!valid(out[r])) {
      reportFailed(0, kTags[r], id);
      out[r] = 0.0f;
    }
  }
  const float span = std::fabs(range);
  if (span == 0.0f) return;
  for (int r : {kMain, kExtra}) {
    if (out[r] >= 0.0f) out[r] = std::max(0.0f, 1.0f + decibelFraction(out[r], span));
  }
  for (int r : {kOverlay, kMedian}) {
    if (out[r] >= 0.0f) out[r] = 1.0f + decibelFraction(out[r], span);
  }
}

PDisplayTwo::PDisplayTwo(ParamOwner* owner, char* viewTextArea, int id, float range_, float scale_, int colour_)
    : Param(owner, viewTextArea, id, ParamType::MeterTwo, ParamLabelList("")),
      range(range_),
      scale(scale_),
      colour(colour_) {}

void PDisplayTwo::readMeterTwo(int view, float out[2 * kReadings]) const {
  static constexpr const char* kTags[kReadings] = {"2a", "2g", "2bl", "2bg", "2m"};
  if (!isViewSlot(view)) view = kOverflowViewSlot;
  for (int r = 0; r < kReadings; ++r) {
    out[2 * r] = readings[r][view][0];
    out[2 * r + 1] = readings[r][view][1];
    if (!valid(out[2 * r]) || !valid(out[2 * r + 1])) {
      reportFailed(1, kTags[r], id);
      out[2 * r] = 0.0f;
      out[2 * r + 1] = 0.0f;
    }
  }
  if (range == 0.0f) return;
  auto level = [this](float x) { return 20.0f * scale * std::log(std::max(x, MeterReadings::kFloor)); };
  for (int r : {kMain, kExtra}) {
    for (int c = 0; c < 2; ++c) {
      float& x = out[2 * r + c];
      if (x >= 0.0f) x = std::max(0.0f, 1.0f + level(x));
    }
  }
  for (int c = 0; c < 2; ++c) {
    float& x = out[2 * kOverlay + c];
    if (c == 1 && secondOverlayLinear) continue;
    if (x >= 0.0f) x = 1.0f - (1.0f + level(1.0f - x));
  }
  for (int c = 0; c < 2; ++c) {
    float& x = out[2 * kMedian + c];
    if (x >= 0.0f) x = 1.0f + level(x);
  }
}

int PDisplayTwo::takeHoldColour(int channel) {
  float& countdown = holdCountdown[channel == 2 ? 1 : 0];
  const float before = countdown;
  countdown = before - MeterReadings::kHoldStep;
  if (before > 0.0f) return holdColour;
  return alternateColourSet ? alternateColour : colour;
}

PDisplayScale::PDisplayScale(ParamOwner* owner, char* viewTextArea, int id)
    : Param(owner, viewTextArea, id, ParamType::DbScale, ParamLabelList("")) {}

}  // namespace web
