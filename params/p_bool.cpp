#include "params/p_bool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/number_text.h"

PBool::PBool(ParamOwner* owner, char* viewTextArea, int id, bool defaultValue_, int style_, const ParamKey& key,
             const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels_)
    : ValueParam<bool>(owner, viewTextArea, id, ParamType::Bool, labels_, key, section, name), style(style_) {
  assignAll(defaultValue_);
  if (style == BoolStyle::Status) {
    savable = false;
    editable = false;
  }
}

char* PBool::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  return formatInto(viewBuffer(view), currentLabels.texts[line], displayText());
}

const char* PBool::valueText(int) {
  std::snprintf(valueTextBuffer, 2 + 1, "%d", get() ? 1 : 0);
  return valueTextBuffer;
}

const char* PBool::displayText() { return get() ? "YES" : "NO"; }

float PBool::toNormalised(int) { return get() ? 1.0f : 0.0f; }

bool PBool::parse(int, const char* text) { return std::strtol(text, nullptr, 10) != 0; }

TextFit PBool::fitOfText(int, const char* text, double* low, double* high) {
  if (!isNumberText(text, NumberForm::kWhole)) return TextFit::kRefused;
  *low = 0.0;
  *high = 1.0;
  const long v = std::strtol(text, nullptr, 10);
  return v == 0 || v == 1 ? TextFit::kAsWritten : TextFit::kHeldToRange;
}

std::string captionOfLabel(const char* text) {
  const char* bar = std::strchr(text, '|');
  return bar != nullptr ? std::string(text, static_cast<size_t>(bar - text)) : std::string(text);
}

PButton::PButton(ParamOwner* owner, char* viewTextArea, int id, std::function<void(int)> action_,
                 const ParamLabelList& labels_)
    : EditableParam(owner, viewTextArea, id, ParamType::Button, labels_),
      ParamButton(std::move(action_), captionOfLabel(labels.count > 0 ? labels.texts[0] : "")) {}

void PButton::press(int view) {
  if (!enabled || !isEditableInView(view)) return;
  ParamAction::invoke(view);
}
