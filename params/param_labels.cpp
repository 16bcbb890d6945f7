#include "params/param_labels.h"

#include <cstring>

void copyBounded(char* destination, const char* source, int maxChars) {
  if (source == nullptr) {
    destination[0] = '\0';
    return;
  }
  const size_t length = strnlen(source, static_cast<size_t>(maxChars));
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

ParamLabelList::ParamLabelList(const char* text) {
  if (text != nullptr) {
    copyBounded(texts[0], text, kParamTextChars);
    count = 1;
  }
}

ParamLabelList& ParamLabelList::set(const char* text1, const char* text2, const char* text3, const char* text4) {
  const char* given[kParamLabelLines] = {text1, text2, text3, text4};
  count = 0;
  for (int i = 0; i < kParamLabelLines; ++i) {
    copyBounded(texts[i], given[i], kParamTextChars);
    if (given[i] != nullptr) count = i + 1;
  }
  return *this;
}

ParamKey& ParamKey::set(const char* keyText, const char* secondKeyText) {
  copyBounded(key, keyText, kParamKeyChars);
  copyBounded(secondKey, secondKeyText, kParamKeyChars);
  return *this;
}

ParamNameRecord& ParamNameRecord::set(const char* nameText) {
  *this = ParamNameRecord{};
  if (nameText != nullptr) {
    copyBounded(name, nameText, kParamTextChars);
    count = 1;
  }
  return *this;
}

const char* ParamNameRecord::preferredText() const { return alternativeName[0] != '\0' ? alternativeName : name; }
