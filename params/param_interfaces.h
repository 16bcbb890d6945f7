// The slider and edit-field interfaces that number and text elements carry
// beside their value part. The web interface reaches them from a Param through
// sliderOf / textfieldOf.
#pragma once

#include "params/param.h"

class ParamSlider {
 public:
  virtual ~ParamSlider() = default;
  // Positions are 0..1 on the element's slider curve.
  virtual float position() = 0;         // of the current value
  virtual float targetPosition() = 0;   // of the target copy (the page's preset mark)
  virtual float defaultPosition() = 0;  // of the default copy
  virtual float span() = 0;             // number of slider steps over the range
  // Sets the value from a position; true when the value changed.
  virtual bool setPosition(float position) = 0;
  // Step of a move, snapping grid of a drag, coarse step.
  virtual void stepSizes(int* stepOut, int* dragStepOut, int* coarseStepOut) {
    *stepOut = 1;
    *dragStepOut = 1;
    *coarseStepOut = 10;
  }

  // Moves from the browser on the integer grid of span() units (slider_moves.cpp).
  // Reads the step sizes again when the span differs from the cached one.
  void updateStepGrid();
  // Drag or click to a position; mode 0 snaps to dragStep, 1 is the fine
  // drag (the whole track spans dragStep units), 2 snaps to coarseStep,
  // any other mode does not snap.
  void moveToPosition(float position, int mode);
  // Steps: mode 1 single units, 2 coarse steps, any other mode `step` units.
  void moveBySteps(float steps, int mode);

  float cachedSpan = -1.0f;  // the span the web moves last read the steps for
  int step = 1;
  int dragStep = 1;
  int coarseStep = 10;
};

class ParamTextfield {
 public:
  explicit ParamTextfield(Param* valuePart_) : valuePart(valuePart_) {}
  virtual ~ParamTextfield() = default;
  virtual int fieldWidth() = 0;                    // edit-field width, characters
  virtual const char* editText(int view) = 0;      // the text the field starts from
  virtual bool enterText(const char* text) = 0;    // a typed text; true when taken
  // The lowest and highest number enterText takes, in the unit of the edit
  // text; false when the field takes no range of numbers.
  virtual bool typedRange(double* /*low*/, double* /*high*/) const { return false; }
  // The unit a number is typed in, where the field says it ("" where the
  // edit text is the number as typed, its unit the shown text's).
  virtual const char* typedUnit() const { return ""; }
  // The smallest magnitude the element holds a typed number to, in the
  // typed unit (0: none): a number nearer 0 is held to it, of its sign.
  virtual double typedLeast() const { return 0.0; }
  virtual bool isHidden() const { return false; }  // a secret: never shown in clear
  virtual bool secondFlag() const { return false; }
  virtual bool validate(const char* /*text*/) { return true; }

  Param* valuePart;
};

// The slider part of an element, or null when it has none.
ParamSlider* sliderOf(Param* element);
// The edit-field part of an element, or null when it has none.
ParamTextfield* textfieldOf(Param* element);

// The first printf conversion of a label line: from its first '%' up to and
// including the first of `conversions` after it, at most 31 characters. Empty
// when the line holds no '%' or no such conversion follows it.
void conversionOfLabel(const char* label, const char* conversions, char out[32]);

// Length of the part of a text after its first '|' (0 without a '|'), counted
// up to 8192 characters.
int lengthAfterBar(const char* text);

// Copies a printf format and gives every d or i conversion without a length
// modifier the "ll" modifier, so 64-bit values can be passed to labels written
// with "%d". out holds outSize bytes; the copy is cut to fit.
void widenIntegerConversions(const char* format, char* out, int outSize);
