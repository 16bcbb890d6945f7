// Tilt correction of the composite input: inverts up to two first-order RC
// high-pass stages of the analogue path, so a square wave that left the studio
// sloped is square again (apart from its DC level). A time constant of
// magnitude above 4.5 s switches a section off; the default, 5.0, is off.
//
// Each pass is y[n] = x[n] + K s[n], s[n+1] = K s[n] + J x[n]: with J = A and
// K = 1 - A, A = 1 / (1 + fs t), it lifts what the high-pass removed. The
// state is double precision so the long time constants keep their precision.
#pragma once
#include <cmath>
#include <cstdint>

#include "audio/audio.h"

class Tilt : public Audio {
 public:
  static constexpr float kOffTimeConstant = 5.0f;
  static constexpr float kNoFilterLimit = 4.5f;  // |time constant| at or above: no filter
  static constexpr float kMinConstantGap = 0.00001f;
  static constexpr float kInputLimit = 4e9f;  // samples beyond (or NaN) are refused
  static constexpr double kStateLimit = 4e27;
  static constexpr double kStateFloor = -3.9e27;
  static constexpr const char* kNanInputText = "TILT: GOT NAN INPUT.";

  Tilt() { resetFilter(); }

  // Time constants 1, 2 and the combined one 5.0, order factor 1.0, states 0,
  // K1 = 1, J1 = 0, single-constant flag set; the frame counters cleared.
  void reset() override;

  // The combined time constant from the two time constants.
  void updateCoefficients();
  // Cleans runaway state values, then recomputes the combined time constant
  // and the coefficients of both sections.
  void sanitizeAndUpdate();

  // One sample of channel 0 through both sections. A sample outside
  // [-4e9, 4e9] or NaN gives 0.0, leaves the state alone and sets rejected.
  float filterSample(float x, bool& rejected) {
    if (!(x >= -kInputLimit && x <= kInputLimit)) {
      rejected = true;
      return 0.0f;
    }
    const bool twice = static_cast<double>(orderFactor) > 0.99;
    float y = pass(x, stateCoefficient1, inputCoefficient1, sectionState[0]);
    if (twice) y = pass(y, stateCoefficient1, inputCoefficient1, sectionState[2]);
    y = pass(y, stateCoefficient2, inputCoefficient2, sectionState[4]);
    if (twice) y = pass(y, stateCoefficient2, inputCoefficient2, sectionState[6]);
    return y;
  }

  float timeConstant = kOffTimeConstant;          // the RC to invert (the instance's setting)
  float combinedTimeConstant = kOffTimeConstant;  // section 1's
  float secondTimeConstant = kOffTimeConstant;    // section 2's unless singleConstant
  bool singleConstant = true;                     // time constant 2 is time constant 1
  float orderFactor = 1.0f;                       // above 0.99 each section runs twice
  // Indexed 4 x section + 2 x pass + channel; the mono input uses channel 0.
  double sectionState[8] = {};
  double stateCoefficient1 = 1.0;  // K1
  double inputCoefficient1 = 0.0;  // J1
  double stateCoefficient2 = 0.0;  // K2
  double inputCoefficient2 = 0.0;  // J2

 private:
  static float pass(float x, double k, double j, double& s) {
    const float y = x + static_cast<float>(k * s);
    s = j * static_cast<double>(x) + k * s;
    return y;
  }
  void resetFilter();
  void sectionCoefficients(float t, double& k, double& j) const;
};
