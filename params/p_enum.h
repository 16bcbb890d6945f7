// A choice among the entries of an option table. The current copy is the
// index of the chosen entry; the default, stored and target copies and every
// value handed to setValue are entry values. With keepUnknown a choice that
// is not in the table (an absent sound card or interface) is kept as "not
// detected" and written back to the settings file unchanged.
#pragma once

#include <string_view>

#include "params/enum_option.h"
#include "params/value_param.h"

// What a choice element reports when it has no entry to report.
constexpr int kNoEnumValue = -9999;

class PEnum : public ValueParam<int> {
 public:
  static constexpr int kUnrecognisedChars = 128;
  static constexpr int kValueTextChars = 127;

  // initialValue is an entry value (320 for 320 kbit/s). Without keepUnknown
  // an initial value that no entry carries is replaced by fallbackValue when
  // an entry carries that, else by the first entry's value, so the element
  // never points at no entry.
  PEnum(ParamOwner* owner, char* viewTextArea, int id, const EnumOption* entries, bool keepUnknown, int entryCount,
        int scale, int initialValue, const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name,
        const ParamLabelList& labels, int fallbackValue = kNoEnumValue);
  PEnum(ParamOwner* owner, char* viewTextArea, int id, const OptionTable& table, bool keepUnknown, int initialValue,
        const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels,
        int fallbackValue = kNoEnumValue)
      : PEnum(owner, viewTextArea, id, table.entries, keepUnknown, table.count, table.scale, initialValue, key, section,
              name, labels, fallbackValue) {}

  char* describe(int view, int line) override;
  bool isSavable() const override;
  const char* valueText(int index) override;  // key of the chosen entry, or the kept text
  const char* displayText() override;         // label of the chosen entry, or "---"
  float toNormalised(int index) override;
  int get() const override;  // entry value, or -9999
  // Selects the last entry carrying v (see the class comment for the rest).
  bool setValue(int v) override;
  bool hasOwnTypeCode() const override;
  bool equals(int a, int b) const override { return a == b; }
  void assign(int* destination, int v) override { *destination = v; }
  // Matches the text without its trailing blanks against the keys; the last
  // match gives its value. No match keeps the text and gives -9999.
  int parse(int index, const char* text) override;
  // Whether parse finds an entry for the text.
  bool namesEntry(std::string_view text) const { return entryOfKey(text) >= 0; }
  // A text naming no entry is refused unless the element keeps it; one it
  // would keep longer than the settings file gets back (kValueTextChars) is
  // too long.
  TextFit fitOfText(int index, const char* text, double* low, double* high) override;
  int fromNormalised(int index, float x) override;

  // The text kept for a choice that matches no entry (the settings-file
  // text while not detected) and its display; an empty text empties both.
  // True when the kept text changed.
  bool setNotDetectedText(const char* text);
  // Takes over other's choice: its entry value, or, while other holds a
  // choice that is not detected, that choice with its kept text.
  void copyChoiceFrom(const PEnum& other);
  // A list that arrived later (sound cards listed after the page was built):
  // the element offers it from now on and takes its choice again by the
  // chosen entry's key or the kept text, as an import of that text would;
  // a choice the new list does not offer is kept as not detected. Every
  // view is told (the value and the options).
  void replaceEntries(const EnumOption* newEntries, int newCount);

  // The option list as the web shows it: the entries, then while not
  // detected the pseudo-entry (label notDetectedText, tag 0, value -9999).
  int optionCount() const { return entryCount + (notDetected ? 1 : 0); }
  int optionValue(int i) const;
  int optionTag(int i) const;
  const char* optionLabel(int i) const;

  bool keepUnknown;
  // The value an empty text reads as (kNoEnumValue: none, the empty text is
  // kept as no choice). The interface choice reads it as "Automatic", as
  // the program sends through the system's route for such a row.
  int emptyTextValue = kNoEnumValue;
  // Whether text is blank and so reads as emptyTextValue.
  bool readsAsEmptyTextValue(std::string_view text) const;
  // What the entries are, where they are this machine's own from the start
  // ("network interface"): a kept choice that names none of them is said
  // once when the settings file gives it. Null: not said (a sound card list
  // may come after the file is read).
  const char* listOf = nullptr;
  const EnumOption* entries;  // not owned
  int entryCount;
  int scale;
  char unrecognisedText[kUnrecognisedChars + 1] = {};
  char notDetectedText[kUnrecognisedChars + 1] = {};
  bool notDetected = false;

 protected:
  // While not detected, a target that names no entry either is kept: both
  // mean "no choice", and reading an element's own text back (an import
  // without its key) must not count as a change.
  int valueForTarget() const override {
    if (notDetected && lastIndexOf(target) < 0) return target;
    return get();
  }

 private:
  bool hasEntry(int index) const { return entries != nullptr && index >= 0 && index < entryCount; }
  // The last entry whose key is the text without its trailing blanks, or -1.
  int entryOfKey(std::string_view text) const;
  int lastIndexOf(int value) const;
  // A not-detected change: listeners, owner, all views.
  void markStateChanged();
};
