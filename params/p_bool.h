// On/off settings and status lamps (PBool), and push buttons (PButton) that
// run a bound action of the application when the web interface presses them.
#pragma once

#include <functional>
#include <string>

#include "params/value_param.h"

namespace BoolStyle {
constexpr int CheckBox = 0;
constexpr int Switch = 1;
constexpr int Status = 2;  // read-only lamp: neither saved nor editable
}  // namespace BoolStyle

class PBool : public ValueParam<bool> {
 public:
  PBool(ParamOwner* owner, char* viewTextArea, int id, bool defaultValue, int style, const ParamKey& key,
        const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels);

  // True when the element is enabled and on.
  bool isOn() const { return enabled && current; }

  char* describe(int view, int line) override;  // label with "YES" / "NO"
  const char* valueText(int index) override;    // "0" or "1"
  const char* displayText() override;           // "YES" or "NO"
  float toNormalised(int index) override;
  bool hasOwnTypeCode() const override { return typeCode == ParamType::Bool; }
  bool equals(bool a, bool b) const override { return a == b; }
  void assign(bool* destination, bool v) override { *destination = v; }
  // The leading decimal integer (as atoi reads it) is not 0.
  bool parse(int index, const char* text) override;
  // 0 or 1 as written; another whole number is held to the range (on, as
  // it reads); any other text is refused.
  TextFit fitOfText(int index, const char* text, double* low, double* high) override;
  bool fromNormalised(int index, float x) override {
    (void)index;
    return x >= 0.5f;
  }

  int style;
  bool showInverted = false;
};

// A bound action: the application's operation taking the view slot.
class ParamAction {
 public:
  explicit ParamAction(std::function<void(int)> action_) : action(std::move(action_)) {}
  virtual ~ParamAction() = default;
  // Calls the action with the view slot; an empty action does nothing.
  virtual void invoke(int view) {
    if (action) action(view);
  }
  std::function<void(int)> action;
};

// The action with the button's caption.
class ParamButton : public ParamAction {
 public:
  ParamButton(std::function<void(int)> action_, std::string caption_)
      : ParamAction(std::move(action_)), caption(std::move(caption_)) {}
  std::string caption;
};

class PButton : public EditableParam, public ParamButton {
 public:
  PButton(ParamOwner* owner, char* viewTextArea, int id, std::function<void(int)> action, const ParamLabelList& labels);

  // Runs the action when the button is enabled and editable in that view
  // slot; otherwise nothing. Nothing is marked.
  void press(int view);
  void invoke(int view) override { press(view); }
};

// The caption of a button label: the text before its first '|', or all of it.
std::string captionOfLabel(const char* text);
