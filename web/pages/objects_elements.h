// The declaration pieces of "/objects.js" that the element kinds' table
// (web/element_kinds.cpp) picks by type code: one writer per element, which opens
// with the element's head and label lists and formats the kind's lines. Each
// piece is handed the element as the class of its kind; an element of a code
// without lines of its own gets the plain widget line.
#pragma once
#include <cstddef>

class Param;
class PBool;
class PInt;
class PListManager;
class PEnum;
class PTextBase;
class ParamSlider;
class ParamTextfield;

namespace web {

class ElementKinds;
class ScriptOutput;
class ScriptDbScale;
class ScriptPercentageFlag;
class ScriptLinkTarget;

// The element head and the two label lists every declaration opens with.
struct ElementArgs {
  static constexpr std::size_t kHeadBytes = 64;   // "ID,enabled,active"
  static constexpr std::size_t kListBytes = 803;  // four quoted texts
  char head[kHeadBytes];
  char fixedHead[kHeadBytes];
  char labels[kListBytes];
  char valueTexts[kListBytes];
};

// Formats and appends pieces of one element; the texts it escapes go through
// its own buffer.
class ElementWriter {
 public:
  static constexpr int kWideCanvas = 2048;  // waveform and curve displays
  static constexpr int kCanvas = 1024;
  static constexpr int kSpectrumCanvas = 64;

  ElementWriter(ScriptOutput& out, Param& e, int view);

  // The lines of the element's kind in the table, or the plain widget line.
  void write(const ElementKinds& kinds);

  void boolLine(PBool& b);
  void sliderLine(ParamSlider& slider, ParamTextfield& field, bool ownSteps);
  void intSliderLine(ParamSlider& slider, ParamTextfield& field);
  void numberLine(PInt& n, const char* function, const char* format);
  void enumLine(PEnum& en, int action);
  void headerLine();
  void stringLine(PTextBase& s);
  void displayTextLine(PTextBase& s);
  void buttonLine();
  void linkLine(ScriptLinkTarget& link);
  void listManagerLine(PListManager& n);
  void waveBlock();
  void canvasBlock(const char* type, int width);
  void boardBlock();
  void curveBlock(ScriptPercentageFlag& c);
  void meterLine(int colour, const char* function);
  void dbScaleLine(ScriptDbScale& s);

 private:
  static constexpr std::size_t kLineBytes = 33000;  // one formatted piece
  static constexpr int kEscapedTextChars = 16384;   // a text value, a number text, a link

  void put(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* escaped(const char* text);
  const char* editable() const;
  void widgetLine(const char* flags);
  void defaultLine();
  void typedRangeLine(ParamTextfield& field);

  ScriptOutput& out_;
  Param& e_;
  int view_;
  ElementArgs args_;
  char line_[kLineBytes];
  char text_[kEscapedTextChars + 1];
};

}  // namespace web
