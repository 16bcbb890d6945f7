// The three small records every element constructor takes: its label texts,
// its short keys and the section and key names of the settings file.
#pragma once

constexpr int kParamTextChars = 100;  // longest label, name or section text
constexpr int kParamKeyChars = 8;     // longest short key
constexpr int kParamLabelLines = 4;

// Up to four label texts, each a caption, a vertical bar and a printf format
// ("Port|%d"). count is the line number of the last text given, plus one.
struct ParamLabelList {
  int count = 0;
  char texts[kParamLabelLines][kParamTextChars + 1] = {};

  ParamLabelList() = default;
  // One line; a null text leaves the list empty.
  explicit ParamLabelList(const char* text);

  // Each non-null text is copied (at most 100 characters); a null text empties
  // its line. The count becomes the position of the last non-null text.
  ParamLabelList& set(const char* text1, const char* text2 = nullptr, const char* text3 = nullptr,
                      const char* text4 = nullptr);
};

// The element's 8-character key and an optional second key.
struct ParamKey {
  char key[kParamKeyChars + 1] = {};
  char secondKey[kParamKeyChars + 1] = {};

  ParamKey() = default;
  explicit ParamKey(const char* keyText, const char* secondKeyText = nullptr) { set(keyText, secondKeyText); }
  // Copies at most 8 characters of each; an absent second key leaves it empty.
  ParamKey& set(const char* keyText, const char* secondKeyText = nullptr);
};

// A settings-file section or key name. The alternative name, when not empty,
// is the preferred text.
struct ParamNameRecord {
  int count = 0;
  char name[kParamTextChars + 1] = {};
  char alternativeName[kParamTextChars + 1] = {};

  ParamNameRecord() = default;
  explicit ParamNameRecord(const char* nameText) { set(nameText); }
  // Clears the record, then copies at most 100 characters of the name with
  // count 1 (null: empty name, count 0).
  ParamNameRecord& set(const char* nameText);
  const char* preferredText() const;
};

// Copies at most maxChars characters of source into destination and always
// terminates it (destination holds maxChars + 1 bytes). A null source gives "".
void copyBounded(char* destination, const char* source, int maxChars);
