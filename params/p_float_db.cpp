#include "params/p_float_db.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

float log2Single(float x) { return std::log(x) / 0.6931472f; }

// Rounds a linear factor to whole decibels (halves away from zero).
float roundToWholeDecibels(float x) {
  float g = 20.0f * std::log(x) / 2.3025851f;
  g = g >= 0.0f ? g + 0.5f : g - 0.5f;
  return std::pow(10.0f, static_cast<float>(static_cast<int>(g)) / 20.0f);
}

}  // namespace

PFloatDb::PFloatDb(ParamOwner* owner, char* viewTextArea, int id, float minimum_, float maximum_, float normSpan_,
                   float initialValue, int decimalsCode, float curveExponent_, float referenceLevel_,
                   float displayFactor_, const ParamKey& key, const ParamNameRecord& section,
                   const ParamNameRecord& name, const ParamLabelList& labels_)
    : PFloat(owner, viewTextArea, id, minimum_, maximum_, normSpan_, initialValue, decimalsCode, curveExponent_, key,
             section, name, labels_, displayFactor_),
      referenceLevel(referenceLevel_) {
  typeCode = ParamType::FloatDb;
  // Bounds that have no logarithm (0 or below) keep a linear slider.
  if (minimum > 0.0f && maximum > 0.0f && maximum < 1e30f) {
    const float low = roundToWholeDecibels(minimum);
    const float high = roundToWholeDecibels(maximum);
    if (low >= kLogSliderLowest && high <= kLogSliderHighest) {
      logSlider = true;
      minimum = low;
      maximum = high;
      log2Minimum = log2Single(low);
      log2Maximum = log2Single(high);
    }
  }
}

char* PFloatDb::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  const float r = current / referenceLevel;
  float db = -100.0f;
  if (r > 0.0f)
    db = std::max(-100.0f, static_cast<float>(20.0 * std::log(static_cast<double>(r)) / 2.3025851249694824));
  const float percent = current * displayFactor;
  char* buffer =
      formatInto(viewBuffer(view), currentLabels.texts[line], static_cast<double>(db), static_cast<double>(percent));
  cleanSigns(buffer, false);
  return buffer;
}

float PFloatDb::span() {
  if (!logSlider) return PFloat::span();
  const double range =
      20.0 * std::log(static_cast<double>(maximum) / std::max(static_cast<double>(minimum), 1e-6)) / 2.302585092994046;
  return static_cast<float>(std::round(range * static_cast<double>(decimalsScale)));
}

void PFloatDb::stepSizes(int* stepOut, int* dragStepOut, int* coarseStepOut) {
  const float n = span();
  if (decimals >= 2) {
    *stepOut = 10;
    *dragStepOut = n > 5000.0f ? 50 : 10;
    *coarseStepOut = 100;
  } else if (decimals == 1) {
    *stepOut = 5;
    *dragStepOut = n > 500.0f ? 5 : 1;
    *coarseStepOut = 10;
  } else {
    *stepOut = 1;
    *dragStepOut = 1;
    *coarseStepOut = 5;
  }
}

void PFloatDb::setMaximum(float x) {
  PFloat::setMaximum(x);
  if (x > 0.0f) log2Maximum = log2Single(x);
}

float PFloatDb::valueToPosition(float v) {
  if (!logSlider) return PFloat::valueToPosition(v);
  if (!(v > 0.0f) || log2Maximum == log2Minimum) return 0.0f;
  const float p = (log2Single(v) - log2Minimum) / (log2Maximum - log2Minimum);
  return std::clamp(p, 0.0f, 1.0f);
}

float PFloatDb::positionToValue(float p) {
  if (!logSlider) return PFloat::positionToValue(p);
  return std::pow(2.0f, log2Minimum + p * (log2Maximum - log2Minimum));
}

const char* PFloatDb::editText(int view) {
  const float r = current / referenceLevel;
  float db = -99.0f;
  if (r > 0.0f) db = std::max(-99.0f, 20.0f * std::log(r) / 2.3025851f);
  return editNumber(view, db);
}

bool PFloatDb::enterText(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  const float v = std::pow(10.0f, static_cast<float>(std::atof(text)) / 20.0f) * referenceLevel;
  if (!(minimum <= v && v <= maximum)) return false;
  return setValueFromUser(v);
}

bool PFloatDb::typedRange(double* low, double* high) const {
  const auto db = [this](float v) { return 20.0 * std::log10(static_cast<double>(v / referenceLevel)); };
  *low = db(minimum);
  *high = db(maximum);
  return std::isfinite(*low) && std::isfinite(*high) && *low <= *high;
}

void tiltTimeConstantText(float seconds, char* out) {
  if (!(std::fabs(seconds) <= PTilt::kDisabledAboveSeconds)) {
    std::strcpy(out, "DISABLED");
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%+.0f", static_cast<double>(seconds * 1000000.0f));
  const auto insertCommaBefore = [&text](size_t lastChars) {
    const size_t length = std::strlen(text);
    std::memmove(text + length - lastChars + 1, text + length - lastChars, lastChars + 1);
    text[length - lastChars] = ',';
  };
  if (std::strlen(text) > 4) insertCommaBefore(3);
  if (std::strlen(text) > 8) insertCommaBefore(7);
  // The unit: a blank, the micro sign (UTF-8, two bytes) and 's'; the
  // longest number ("-4,500,000") leaves room for it within 15 bytes.
  static const char kUnit[] = " \xC2\xB5s";
  size_t length = std::strlen(text);
  if (length + sizeof kUnit - 1 <= 15) {
    std::memcpy(text + length, kUnit, sizeof kUnit);
    length += sizeof kUnit - 1;
  }
  std::memcpy(out, text, length + 1);
}

PTilt::PTilt(ParamOwner* owner, char* viewTextArea, int id, float timeConstant, const ParamKey& key,
             const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels_)
    : PFloat(owner, viewTextArea, id, kMinimumSeconds, kMaximumSeconds, 50.0f, timeConstant, 6, 1.0f, key, section,
             name, labels_, 1.0f) {
  typeCode = ParamType::Tilt;
}

char* PTilt::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  char text[16];
  tiltTimeConstantText(current, text);
  return formatInto(viewBuffer(view), currentLabels.texts[line], text);
}

bool PTilt::setPosition(float p) {
  const float x = 2.0f * p;
  const double a = 1.0 - std::fabs(static_cast<double>(x) - 1.0) / 2.425;
  float m = static_cast<float>(std::pow(a, 13.0)) * 5.0f;
  m = std::max(m, kSmallestSeconds);
  return setValueFromUser(x < 1.0f ? -m : m);
}

float PTilt::valueToPosition(float v) {
  const float a =
      static_cast<float>(1.0 - std::pow(static_cast<double>(std::fabs(v / 5.0f)), 0.07692307692307693)) * 2.425f;
  // The curve leaves the slider below the smallest time constant it can set.
  return std::clamp(v < 0.0f ? (1.0f - a) * 0.5f : (1.0f + a) * 0.5f, 0.0f, 1.0f);
}

bool PTilt::enterText(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  const double v = std::atof(text) / kMicrosecondsPerSecond;
  if (std::isnan(v) || v < static_cast<double>(minimum) || v > static_cast<double>(maximum)) return false;
  return setValueFromUser(static_cast<float>(v));
}

bool PTilt::typedRange(double* low, double* high) const {
  *low = static_cast<double>(minimum) * kMicrosecondsPerSecond;
  *high = static_cast<double>(maximum) * kMicrosecondsPerSecond;
  return *low <= *high;
}

TextFit PTilt::fitOfText(int index, const char* text, double* low, double* high) {
  const TextFit fit = PFloat::fitOfText(index, text, low, high);
  if (fit != TextFit::kAsWritten || !(std::fabs(parse(index, text)) < kSmallestSeconds)) return fit;
  *high = static_cast<double>(kSmallestSeconds);
  return TextFit::kHeldToReach;
}

bool PTilt::setValue(float v) {
  // A time constant the slider cannot reach (0 and nearly 0) becomes the
  // nearest one it can, of the same sign.
  if (std::isfinite(v) && std::fabs(v) < kSmallestSeconds) v = std::signbit(v) ? -kSmallestSeconds : kSmallestSeconds;
  return PFloat::setValue(v);
}
