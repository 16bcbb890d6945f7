#include "params/p_enum.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

PEnum::PEnum(ParamOwner* owner, char* viewTextArea, int id, const EnumOption* entries_, bool keepUnknown_,
             int entryCount_, int scale_, int initialValue, const ParamKey& key, const ParamNameRecord& section,
             const ParamNameRecord& name, const ParamLabelList& labels_, int fallbackValue)
    : ValueParam<int>(owner, viewTextArea, id, ParamType::Enum, labels_, key, section, name),
      keepUnknown(keepUnknown_),
      entries(entries_),
      entryCount(entries_ != nullptr && entryCount_ > 0 ? entryCount_ : 0),
      scale(scale_) {
  if (!keepUnknown && entryCount > 0 && lastIndexOf(initialValue) < 0)
    initialValue = lastIndexOf(fallbackValue) >= 0 ? fallbackValue : entries[0].value;
  assignAll(initialValue);
  if (current > entryCount) {
    current = entryCount;
    markChanged(kAllViewSlots);
  }
  markStateChanged();
  setValue(initialValue);
  // A kept unknown choice stands on the pseudo-entry.
  if (notDetected && !hasEntry(current)) current = entryCount;
  // Construction is no change for the settings walks.
  changedInView[kOverflowViewSlot] = false;
}

void PEnum::markStateChanged() {
  for (ParamListener* l : listeners) l->viewDirty = true;
  noteOwnerChanged();
  markChanged(kAllViewSlots);
}

int PEnum::lastIndexOf(int value) const {
  int found = -1;
  for (int i = 0; i < entryCount; ++i)
    if (entries[i].value == value) found = i;
  return found;
}

bool PEnum::setValue(int v) {
  const bool wasNotDetected = notDetected;
  if (notDetected && v == kNoEnumValue) {
    if (current == entryCount) return false;
    current = entryCount;
    markChanged(kAllViewSlots);
    return true;
  }
  bool result = false;
  const int index = lastIndexOf(v);
  if (index >= 0) {
    if (current != index) {
      current = index;
      markChanged(kAllViewSlots);
      result = true;
    }
    notDetected = false;
  } else if (keepUnknown) {
    notDetected = true;
  } else if (entryCount > 0) {
    const int fallback = lastIndexOf(defaultValue);
    if (fallback >= 0 && current != fallback) {
      current = fallback;
      markChanged(kAllViewSlots);
      result = true;
    }
    notDetected = false;
  }
  if (notDetected != wasNotDetected) {
    markStateChanged();
    return true;
  }
  return result;
}

int PEnum::get() const {
  if (notDetected || !hasEntry(current)) return kNoEnumValue;
  return entries[current].value;
}

char* PEnum::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  const char* text = "";
  if (notDetected)
    text = notDetectedText;
  else if (entryCount <= 0)
    text = "ENUM NOT INITIALIZED";
  else if (hasEntry(current) && entries[current].showLabel)
    text = entries[current].label.c_str();
  return formatInto(viewBuffer(view), currentLabels.texts[line], text);
}

bool PEnum::isSavable() const { return savable && (entryCount > 0 || keepUnknown); }

const char* PEnum::valueText(int) {
  const char* text = notDetected || !hasEntry(current) ? unrecognisedText : entries[current].key.c_str();
  copyBounded(valueTextBuffer, text, kValueTextChars);
  return valueTextBuffer;
}

const char* PEnum::displayText() {
  if (notDetected || !hasEntry(current)) return "---";
  return entries[current].label.c_str();
}

float PEnum::toNormalised(int) {
  if (scale == 0) return 0.0f;
  return static_cast<float>(get()) / static_cast<float>(scale);
}

int PEnum::fromNormalised(int, float x) {
  float y = x * static_cast<float>(scale);
  y = x >= 0.0f ? y + 0.125f : y - 0.125f;
  // Out of int range: no entry carries such a value anyway.
  if (!(y > -2147483648.0f && y < 2147483648.0f)) return kNoEnumValue;
  return static_cast<int>(y);
}

bool PEnum::hasOwnTypeCode() const {
  return typeCode == ParamType::Enum || typeCode == ParamType::EnumPlain || typeCode == ParamType::EnumAction ||
         typeCode == ParamType::EnumList;
}

int PEnum::entryOfKey(std::string_view text) const {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int found = -1;
  for (int i = 0; i < entryCount; ++i) {
    if (entries[i].key == text) found = i;
  }
  return found;
}

bool PEnum::readsAsEmptyTextValue(std::string_view text) const {
  return emptyTextValue != kNoEnumValue && lastIndexOf(emptyTextValue) >= 0 &&
         text.find_first_not_of(' ') == std::string_view::npos;
}

TextFit PEnum::fitOfText(int, const char* text, double* low, double* high) {
  const std::string_view given = text != nullptr ? text : "";
  if (namesEntry(given) || readsAsEmptyTextValue(given)) return TextFit::kAsWritten;
  if (keepUnknown && given.size() > static_cast<std::size_t>(kValueTextChars)) {
    *low = static_cast<double>(given.size());
    *high = kValueTextChars;
    return TextFit::kTooLong;
  }
  if (keepUnknown || entryCount == 0) return TextFit::kAsWritten;
  return TextFit::kNotAChoice;
}

int PEnum::parse(int, const char* text) {
  const int found = entryOfKey(text);
  if (found >= 0) return entries[found].value;
  if (readsAsEmptyTextValue(text)) return emptyTextValue;
  // Kept as the element holds a choice it was built with: an empty text is
  // no choice, shown as nothing (not as a choice that is missing). One
  // choice not offered for another is a change that setValue does not see
  // (both are "not detected"): the views and the walks are told here.
  if (setNotDetectedText(text) && notDetected) markChanged(kAllViewSlots);
  return kNoEnumValue;
}

int PEnum::optionValue(int i) const {
  if (hasEntry(i)) return entries[i].value;
  return kNoEnumValue;
}

int PEnum::optionTag(int i) const { return hasEntry(i) ? entries[i].tag : 0; }

const char* PEnum::optionLabel(int i) const {
  if (hasEntry(i)) return entries[i].label.c_str();
  return notDetected && i == entryCount ? notDetectedText : "";
}

bool PEnum::setNotDetectedText(const char* text) {
  if (text == nullptr) text = "";
  const bool changed = std::strncmp(unrecognisedText, text, kUnrecognisedChars) != 0;
  copyBounded(unrecognisedText, text, kUnrecognisedChars);
  if (text[0] == '\0')
    notDetectedText[0] = '\0';
  else
    std::snprintf(notDetectedText, sizeof notDetectedText, "%.113s (not detected)", text);
  return changed;
}

void PEnum::copyChoiceFrom(const PEnum& other) {
  if (!other.notDetected) {
    setValue(other.get());
    return;
  }
  const bool textChanged = setNotDetectedText(other.unrecognisedText);
  if (!setValue(kNoEnumValue) && textChanged) markChanged(kAllViewSlots);
}

void PEnum::replaceEntries(const EnumOption* newEntries, int newCount) {
  char text[kUnrecognisedChars + 1];
  copyBounded(text, notDetected || !hasEntry(current) ? unrecognisedText : entries[current].key.c_str(),
              kUnrecognisedChars);
  entries = newEntries;
  entryCount = newEntries != nullptr && newCount > 0 ? newCount : 0;
  // On no entry of the new list, so taking one is a change.
  current = entryCount;
  notDetected = false;
  setFromText(0, text);
  // An element that keeps no unknown choice never points at no entry.
  if (!keepUnknown && !hasEntry(current) && entryCount > 0) current = 0;
  markStateChanged();
}
