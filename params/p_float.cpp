#include "params/p_float.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/number_text.h"

DecodedDecimals decodeDecimalsCode(int code) {
  if (code >= kDecadesCodeBase - 100) return {FloatRounding::Decades, code - kDecadesCodeBase};
  if (code >= kMagnitudeBandsCodeBase - 100) return {FloatRounding::MagnitudeBands, code - kMagnitudeBandsCodeBase};
  if (code >= kHalfStepsCodeBase - 100) return {FloatRounding::HalfSteps, code - kHalfStepsCodeBase};
  return {FloatRounding::None, code};
}

float roundForDisplay(float d, FloatRounding mode) {
  switch (mode) {
    case FloatRounding::None:
      return d;
    case FloatRounding::HalfSteps:
      return std::roundf(2.0f * d) / 2.0f;
    case FloatRounding::MagnitudeBands:
      if (d > 1000.0f) return 100.0f * std::roundf(d / 100.0f);
      if (d > 500.0f) return 50.0f * std::roundf(d / 50.0f);
      if (d > 100.0f) return 10.0f * std::roundf(d / 10.0f);
      if (d > 50.0f) return 5.0f * std::roundf(d / 5.0f);
      if (d > 10.0f) return std::roundf(d);
      if (d > 5.0f) return std::roundf(5.0f * d) / 5.0f;
      if (d > 1.0f) return std::roundf(10.0f * d) / 10.0f;
      return d;
    case FloatRounding::Decades:
      if (d >= 10000.0f) return 100.0f * std::roundf(d / 100.0f);
      if (d >= 1000.0f) return 10.0f * std::roundf(d / 10.0f);
      if (d >= 100.0f) return std::roundf(d);
      if (d >= 10.0f) return std::roundf(10.0f * d) / 10.0f;
      return d;
  }
  return d;
}

void applyTrailingZeroMarker(char* text) {
  const size_t length = strnlen(text, 8192);
  size_t f = length;
  for (size_t i = length; i-- > 0;) {
    if (text[i] == '$') {
      f = i;
      break;
    }
  }
  if (f == length || f == 0) return;
  size_t cut = f;  // first character removed
  size_t i = f;
  while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') --i;
  if (i > 0 && text[i - 1] == '.') {
    const size_t dot = i - 1;
    while (cut > dot && (text[cut - 1] == '0' || text[cut - 1] == '.')) {
      --cut;
      if (text[cut] == '.') break;
    }
  }
  std::memmove(text + cut, text + f + 1, std::strlen(text + f + 1) + 1);
}

void cleanSigns(char* text, bool multipliers) {
  const auto endsNumber = [](char c) { return c == '\0' || c == ' '; };
  for (char* p = text; *p != '\0'; ++p) {
    if (*p != '+' && *p != '-') continue;
    const char* q = p + 1;
    while (*q == '0' || *q == '.') ++q;
    if (endsNumber(*q)) *p = ' ';
  }
  if (!multipliers) return;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p != 'x' && *p != '/') continue;
    if (p[1] != ' ' || p[2] != '1' || p[3] != '.') continue;
    const char* q = p + 4;
    while (*q == '0') ++q;
    if (endsNumber(*q)) *p = ' ';
  }
}

PFloat::PFloat(ParamOwner* owner, char* viewTextArea, int id, float minimum_, float maximum_, float normSpan_,
               float initialValue, int decimalsCode, float curveExponent_, const ParamKey& key,
               const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels_,
               float displayFactor_)
    : ParamTextfield(nullptr),
      ValueParam<float>(owner, viewTextArea, id, ParamType::Float, labels_, key, section, name),
      minimum(minimum_),
      maximum(maximum_),
      normSpan(normSpan_),
      curveExponent(std::fabs(curveExponent_)),
      displayFactor(displayFactor_) {
  valuePart = this;
  assignAll(initialValue);
  cachedSpan = -1.0f;
  step = 1;
  dragStep = 1;
  coarseStep = 10;
  const DecodedDecimals decoded = decodeDecimalsCode(decimalsCode);
  roundingMode = decoded.rounding;
  decimals = decoded.decimals;
  decimalsScale = std::pow(10.0f, static_cast<float>(decimals));
}

bool PFloat::hasOwnTypeCode() const { return typeCode >= ParamType::Float && typeCode <= ParamType::Tilt; }

bool PFloat::setValue(float v) {
  if (!std::isfinite(v)) return false;
  if (v < minimum) v = minimum;
  if (v > maximum) v = maximum;
  return ValueParam<float>::setValue(v);
}

bool PFloat::refusesText(int, const char* text) { return !std::isfinite(static_cast<float>(std::atof(text))); }

float PFloat::parse(int, const char* text) { return static_cast<float>(std::atof(text)); }

TextFit PFloat::fitOfText(int, const char* text, double* low, double* high) {
  float v = 0.0f;
  if (!isNumberText(text, NumberForm::kDecimal) || !readFiniteFloat(text, &v)) return TextFit::kRefused;
  *low = static_cast<double>(minimum);
  *high = static_cast<double>(maximum);
  return v < minimum || v > maximum ? TextFit::kHeldToRange : TextFit::kAsWritten;
}

float PFloat::toNormalised(int) { return current / normSpan + (minimum < 0.0f ? 0.5f : 0.0f); }

float PFloat::fromNormalised(int, float x) { return (x - (minimum < 0.0f ? 0.5f : 0.0f)) * normSpan; }

const char* PFloat::valueText(int index) {
  const float value = current;
  std::snprintf(valueTextBuffer, kViewTextBytes - kValueTextOffset, "%.09f", static_cast<double>(value));
  size_t length = std::strlen(valueTextBuffer);
  while (length > 0 && valueTextBuffer[length - 1] == '0') valueTextBuffer[--length] = '\0';
  if (length > 0 && valueTextBuffer[length - 1] == '.') valueTextBuffer[--length] = '\0';
  if (length == 0) std::strcpy(valueTextBuffer, "0");
  // Nine decimals are too few for a value below about 0.1 (0.0077985423
  // read back as 0.0077985418): such a value gets nine significant digits,
  // which read back exactly. Every other value keeps the text the file has
  // always held.
  if (parse(index, valueTextBuffer) != value)
    std::snprintf(valueTextBuffer, kViewTextBytes - kValueTextOffset, "%.9g", static_cast<double>(value));
  return valueTextBuffer;
}

const char* PFloat::displayText() {
  // One buffer per thread: the text is used before the next call.
  thread_local char buffer[64];
  const int places = decimals < 0 ? 0 : (decimals > 9 ? 9 : decimals);
  char format[8] = "%.0f";
  format[2] = static_cast<char>('0' + places);
  std::snprintf(buffer, sizeof buffer, format, static_cast<double>(current * displayFactor));
  return buffer;
}

char* PFloat::describeNumber(int view, int line, float value) {
  char* buffer = formatInto(viewBuffer(view), currentLabels.texts[line], static_cast<double>(value));
  applyTrailingZeroMarker(buffer);
  cleanSigns(buffer, true);
  return buffer;
}

char* PFloat::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  return describeNumber(view, line, roundForDisplay(current * displayFactor, roundingMode));
}

const char* PFloat::editNumber(int view, float number) {
  if (!isViewSlot(view)) return "";
  char conversion[32];
  conversionOfLabel(currentLabels.texts[0], "f", conversion);
  char* buffer = viewBuffer(view);
  buffer[0] = '\0';
  if (conversion[0] != '\0') formatInto(buffer, conversion, static_cast<double>(number));
  return buffer;
}

const char* PFloat::editText(int view) { return editNumber(view, current * displayFactor); }

void PFloat::postConstruct() {
  const char* described = describe(0, 0);
  const int unitAndNumber = described != nullptr ? lengthAfterBar(described) : 0;
  const int number = static_cast<int>(strnlen(editText(0), 8192));
  const int width = unitAndNumber - number + decimals + 39;
  if (fieldWidth_ != -1 && width != fieldWidth_) markChanged(kAllViewSlots);
  fieldWidth_ = width;
}

float PFloat::span() {
  float n = (maximum - minimum) * decimalsScale * displayFactor;
  if (roundingMode == FloatRounding::HalfSteps) n *= 2.0f;
  n += 0.5f;
  if (!(n > 0.0f)) return 0.0f;
  if (n >= 2147483647.0f) return 2147483647.0f;
  return static_cast<float>(static_cast<int>(n));
}

void PFloat::stepSizes(int* stepOut, int* dragStepOut, int* coarseStepOut) {
  const int n = static_cast<int>(span());
  int s = 50, d = 500, c = 500;
  if (n < 64)
    s = 1, d = 1, c = 1;
  else if (n < 100)
    s = 2, d = 1, c = 5;
  else if (n < 500)
    s = 5, d = 1, c = 10;
  else if (n < 1000)
    s = 5, d = 5, c = 10;
  else if (n < 5000)
    s = 10, d = 10, c = 100;
  else if (n < 15000)
    s = 10, d = 50, c = 100;
  else if (n <= 50000)
    s = 50, d = 100, c = 500;
  *stepOut = s;
  *dragStepOut = d;
  *coarseStepOut = c;
}

float PFloat::valueToPosition(float v) {
  if (!(maximum > minimum)) return 0.0f;
  const float x = (v - minimum) / (maximum - minimum);
  const float k = curveExponent;
  float b = std::pow(x > 0.0f ? x : 0.0f, 1.0f / k);
  if (k > 5.0f) {
    if (b < 0.75f) b = (b / 0.75f) * (b / 0.75f) * 0.75f;
    if (k > 15.0f && b < 0.5f) b = (2.0f * b) * (2.0f * b) * 0.5f;
    if (b < 0.25f) b = 4.0f * b * b;
    if (k > 15.0f && b < 0.125f) b = 8.0f * b * b;
  }
  if (!(b >= 0.0f)) return 0.0f;
  return b > 1.0f ? 1.0f : b;
}

float PFloat::positionToValue(float p) {
  float x = p;
  const float k = curveExponent;
  if (k > 5.0f) {
    if (k > 15.0f && x < 0.125f) x = std::sqrt(8.0f * x) * 0.125f;
    if (x < 0.25f) x = std::sqrt(4.0f * x) * 0.25f;
    if (k > 15.0f && x < 0.5f) x = std::sqrt(2.0f * x) * 0.5f;
    if (x < 0.75f) x = std::sqrt(x / 0.75f) * 0.75f;
  }
  return minimum + std::pow(x, k) * (maximum - minimum);
}

bool PFloat::setValueFromUser(float v) {
  if (!setValue(v)) return false;
  refreshLinked();
  return true;
}

bool PFloat::setPosition(float p) { return setValueFromUser(positionToValue(p)); }

void PFloat::setMaximum(float x) {
  if (x == maximum) return;
  maximum = x;
  markChanged(kAllViewSlots);
}

bool PFloat::enterText(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  const float v = static_cast<float>(std::atof(text)) / displayFactor;
  if (std::isnan(v) || v < minimum || v > maximum) return false;
  return setValueFromUser(v);
}

bool PFloat::typedRange(double* low, double* high) const {
  *low = static_cast<double>(minimum * displayFactor);
  *high = static_cast<double>(maximum * displayFactor);
  return std::isfinite(*low) && std::isfinite(*high) && *low <= *high;
}
