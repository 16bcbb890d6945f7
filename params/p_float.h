// A real-number setting moved on a slider or typed into an edit field, shown
// with its unit (PFloat); the base of the input gain (PFloatDb) and the tilt
// time constant (PTilt).
#pragma once

#include "params/param_interfaces.h"
#include "params/value_param.h"

// Display rounding chosen by the decimals code.
enum class FloatRounding { None, HalfSteps, MagnitudeBands, Decades };

// Decimals codes carry a rounding mode as an offset from a base.
constexpr int kHalfStepsCodeBase = 0x10000000;
constexpr int kMagnitudeBandsCodeBase = 0x11000000;
constexpr int kDecadesCodeBase = 0x12000000;

struct DecodedDecimals {
  FloatRounding rounding;
  int decimals;
};
DecodedDecimals decodeDecimalsCode(int code);

class PFloat : public ParamSlider, public ParamTextfield, public ValueParam<float> {
 public:
  PFloat(ParamOwner* owner, char* viewTextArea, int id, float minimum, float maximum, float normSpan,
         float initialValue, int decimalsCode, float curveExponent, const ParamKey& key, const ParamNameRecord& section,
         const ParamNameRecord& name, const ParamLabelList& labels, float displayFactor);

  // --- value ------------------------------------------------------------
  char* describe(int view, int line) override;
  void postConstruct() override;              // sizes the edit field
  const char* valueText(int index) override;  // "%.09f" without trailing zeros
  const char* displayText() override;         // value x displayFactor, `decimals` places
  float toNormalised(int index) override;
  // NaN and infinities are refused; other values are held within
  // minimum..maximum (values from the settings file and the web never leave
  // the range).
  bool setValue(float v) override;
  bool hasOwnTypeCode() const override;
  bool equals(float a, float b) const override { return a == b; }
  void assign(float* destination, float v) override { *destination = v; }
  float parse(int index, const char* text) override;  // atof, narrowed to float
  // A decimal number alone, blanks round it (sign, digits, a point, an
  // exponent) that single precision holds, within the range or held to it;
  // any other text is refused.
  TextFit fitOfText(int index, const char* text, double* low, double* high) override;
  float fromNormalised(int index, float x) override;

  // --- slider -----------------------------------------------------------
  float position() override { return valueToPosition(current); }
  float targetPosition() override { return valueToPosition(target); }
  float defaultPosition() override { return valueToPosition(defaultValue); }
  float span() override;
  bool setPosition(float position) override;
  void stepSizes(int* stepOut, int* dragStepOut, int* coarseStepOut) override;
  virtual void setMaximum(float x);
  virtual float valueToPosition(float v);
  virtual float positionToValue(float p);

  // --- edit field -------------------------------------------------------
  int fieldWidth() override { return fieldWidth_; }
  const char* editText(int view) override;  // the number alone, label's %...f conversion
  // Refused when empty or outside minimum..maximum (after dividing by
  // displayFactor); true when the value changed.
  bool enterText(const char* text) override;
  bool typedRange(double* low, double* high) const override;  // the range times the display factor

  float minimum;
  float maximum;
  float normSpan;
  float curveExponent;
  float displayFactor;
  FloatRounding roundingMode;
  int decimals;
  float decimalsScale;
  int fieldWidth_ = -1;

 protected:
  bool refusesText(int index, const char* text) override;
  // Writes the number shown for `value` with the label line into the view
  // buffer, then applies the '$' marker and the sign cleaning.
  char* describeNumber(int view, int line, float value);
  // setValue, then the linked element's refresh when it changed.
  bool setValueFromUser(float v);
  // The number formatted with label line 0's %...f conversion into the
  // view buffer ("" without one).
  const char* editNumber(int view, float number);
};

// The shown-number rounding of a decimals code.
float roundForDisplay(float d, FloatRounding mode);
// '$' marker: trailing zeros (and a bare '.') before the last '$' within the
// first 8192 characters are removed together with the '$'.
void applyTrailingZeroMarker(char* text);
// A '+' or '-' followed only by '0' and '.' up to the end or a blank becomes a
// blank; with multipliers also "x 1.00" and "/ 1.00" lose their 'x' or '/'.
void cleanSigns(char* text, bool multipliers);
