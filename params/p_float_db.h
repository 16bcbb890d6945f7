// The input gain (PFloatDb: a linear factor moved, shown and typed in
// decibels) and the tilt-correction time constant (PTilt: seconds, shown in
// microseconds, "DISABLED" beyond 4.5 s).
#pragma once

#include "params/p_float.h"

class PFloatDb : public PFloat {
 public:
  // Rounded to whole decibels, bounds within about -100.3 dB .. +42.2 dB
  // give a logarithmic slider.
  static constexpr float kLogSliderLowest = 9.6186677e-06f;
  static constexpr float kLogSliderHighest = 128.128006f;

  PFloatDb(ParamOwner* owner, char* viewTextArea, int id, float minimum, float maximum, float normSpan,
           float initialValue, int decimalsCode, float curveExponent, float referenceLevel, float displayFactor,
           const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name,
           const ParamLabelList& labels);

  // The label gets two numbers: decibels, then percent.
  char* describe(int view, int line) override;
  bool hasOwnTypeCode() const override { return typeCode == ParamType::FloatDb; }
  float span() override;
  void stepSizes(int* stepOut, int* dragStepOut, int* coarseStepOut) override;
  void setMaximum(float x) override;
  float valueToPosition(float v) override;
  float positionToValue(float p) override;
  const char* editText(int view) override;    // decibels, floor -99
  bool enterText(const char* text) override;  // decibels
  bool typedRange(double* low, double* high) const override;  // decibels of the reference level

  float referenceLevel;
  float log2Minimum = 0.0f;
  float log2Maximum = 0.0f;
  bool logSlider = false;
};

class PTilt : public PFloat {
 public:
  static constexpr float kMinimumSeconds = -5.0f;
  static constexpr float kMaximumSeconds = 5.0f;
  // Beyond this magnitude the tilt correction is switched off.
  static constexpr float kDisabledAboveSeconds = 4.5f;
  static constexpr float kSliderSteps = 10000.0f;
  // The smallest magnitude the slider reaches.
  static constexpr float kSmallestSeconds = 0.005f;

  PTilt(ParamOwner* owner, char* viewTextArea, int id, float timeConstant, const ParamKey& key,
        const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels);

  char* describe(int view, int line) override;  // label with timeConstantText
  bool hasOwnTypeCode() const override { return typeCode == ParamType::Tilt; }
  float span() override { return kSliderSteps; }
  bool setPosition(float position) override;
  float valueToPosition(float v) override;  // 0..1
  // Held within the slider's reach: a magnitude below kSmallestSeconds
  // becomes kSmallestSeconds.
  bool setValue(float v) override;
  // As PFloat's, and a magnitude below kSmallestSeconds is held to it.
  TextFit fitOfText(int index, const char* text, double* low, double* high) override;
  // Nothing: the field starts from the number its shown text holds, in the
  // unit it shows (microseconds), or from nothing where that reads DISABLED.
  const char* editText(int) override { return ""; }
  // A number typed in microseconds, the unit shown ("1200" is 0.0012 s; the
  // settings file and the JSON API hold seconds); one nearer 0 than
  // kSmallestSeconds is held to it.
  bool enterText(const char* text) override;
  bool typedRange(double* low, double* high) const override;  // in microseconds
  const char* typedUnit() const override { return kTypedUnit; }
  double typedLeast() const override { return kSmallestMicroseconds; }

  static constexpr double kMicrosecondsPerSecond = 1e6;
  static constexpr double kSmallestMicroseconds = 5000.0;  // kSmallestSeconds
  static constexpr const char* kTypedUnit = "\xC2\xB5s";   // UTF-8
};

// "+1,200 \u00B5s" (UTF-8) for 0.0012 s; "DISABLED" above 4.5 s or for NaN. Writes at
// most 15 bytes into out (which holds at least 16).
void tiltTimeConstantText(float seconds, char* out);
