// A Param that carries one typed value in four copies (current, default,
// stored, target), remembers where the current value came from, and knows
// under which section and key the settings file keeps it.
#pragma once

#include <cmath>
#include <type_traits>

#include "params/param.h"

// Where a value came from (Param::sourceState).
namespace ValueSource {
constexpr int Default = 0;            // value and target reset to the default
constexpr int DefaultKeepTarget = 1;  // value at the default, target kept
constexpr int Target = 2;             // value from the target or from a text
constexpr int Stored = 3;             // value and target from the stored copy
constexpr int StoredIfSet = 4;        // as 3; nothing when stored equals default
constexpr int Changed = 5;            // changed since
}  // namespace ValueSource

// Param::setState (true) on the element with that ID, when the registry has it.
void refreshLinkedById(ParamRegistry* registry, int id);

// T is int (choices), bool, float, const char* (texts in buffers the string
// kinds own) or long long (whole numbers).
template <typename T>
class ValueParam : public EditableParam {
 public:
  ValueParam(ParamOwner* owner, char* viewTextArea, int id, int typeCode, const ParamLabelList& labels,
             const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name)
      : EditableParam(owner, viewTextArea, id, ownTypeCode(typeCode), labels),
        sectionRecord_(section),
        nameRecord_(name),
        valueTextBuffer(viewTextArea != nullptr ? viewTextArea + kValueTextOffset : nullptr) {
    copyBounded(sectionText_, section.preferredText(), kParamTextChars);
    copyBounded(nameText_, name.preferredText(), kParamTextChars);
    copyBounded(key_, key.key, kParamKeyChars);
    copyBounded(secondKey_, key.secondKey, kParamKeyChars);
  }

  // --- Param slots ------------------------------------------------------
  // For an element whose stored copy was forced: disabled and still at the
  // stored value, it goes back to its default.
  bool revertIfUnchanged() override {
    if (enabled || !storedForced) return false;
    if (!equals(get(), stored)) return false;
    selectSource(ValueSource::DefaultKeepTarget);
    return true;
  }

  bool isSourceSelectable() const override { return sourceSelectable; }
  Param* setSourceSelectable(bool on) override {
    sourceSelectable = on;
    return this;
  }

  void selectSource(int source) override {
    if (!sourceSelectable) return;
    if (source == ValueSource::StoredIfSet && equals(stored, defaultValue)) {
      sourceState = source;
      return;
    }
    if (source == ValueSource::Default) {
      bringTargetTo(defaultValue);
      setValue(target);
    } else if (source == ValueSource::Stored || source == ValueSource::StoredIfSet) {
      bringTargetTo(stored);
      setValue(target);
    } else if (source == ValueSource::DefaultKeepTarget) {
      setValue(defaultValue);
    } else {
      setValue(target);
    }
    sourceState = source;
  }

  void reapplySource() override {
    selectSource(sourceState == ValueSource::DefaultKeepTarget || sourceState == ValueSource::Changed
                     ? ValueSource::Target
                     : ValueSource::DefaultKeepTarget);
  }

  bool isLoadable(bool wholeFile) const override { return loadable || (wholeFile && loadableOnWholeFile); }
  Param* setLoadable(bool on) override {
    loadable = on;
    return this;
  }
  Param* setLoadableOnWholeFile(bool on) override {
    loadableOnWholeFile = on;
    return this;
  }

  const char* sectionText() const override { return sectionText_; }
  const ParamNameRecord* sectionRecord() const override { return &sectionRecord_; }
  const ParamNameRecord* nameRecord(int) const override { return &nameRecord_; }
  int valueCount() const override { return 1; }
  const char* nameText(int) const override { return nameText_; }
  bool isSavable() const override { return savable; }
  Param* setSavable(bool on) override {
    savable = on;
    return this;
  }

  // The text is parsed as the kind reads it and set; the target follows the
  // value, and an element whose value matched but whose target differed is
  // still reported changed to the views.
  bool setFromText(int index, const char* text) override {
    if (text == nullptr || refusesText(index, text)) return false;
    const T v = parse(index, text);
    const bool changed = setValue(v);
    const T now = valueForTarget();
    if (!equals(target, now)) {
      assign(&target, now);
      if (!changed) markChanged(kAllViewSlots);
    }
    sourceState = ValueSource::Target;
    return changed;
  }

  const char* secondKey() const override { return secondKey_; }
  bool isValueElement() const override { return true; }
  const char* key() const override { return key_; }
  bool isSkippedInReducedSave() const override { return skipInReducedSave && isSavable(); }
  Param* setSkippedInReducedSave(bool on) override {
    skipInReducedSave = on;
    return this;
  }

  // Values from the web never arrive as NaN or infinity.
  bool setNormalised(int index, float x) override {
    if (!std::isfinite(x)) return false;
    return setValue(fromNormalised(index, x));
  }

  bool isDefault() override { return equals(get(), defaultValue) && equals(target, defaultValue); }

  // --- value slots ------------------------------------------------------
  virtual T get() const { return current; }
  virtual bool setValue(T v) {
    if (equals(current, v)) return false;
    assign(&current, v);
    markChanged(kAllViewSlots);
    return true;
  }
  // A value from the web interface: set, and when it changed, the linked
  // element (if any) is refreshed. True when the value changed.
  bool setValueRefreshLinked(T v) {
    if (!setValue(v)) return false;
    refreshLinked();
    return true;
  }
  virtual bool hasOwnTypeCode() const = 0;
  virtual bool equals(T a, T b) const = 0;
  virtual void assign(T* destination, T v) = 0;
  virtual T parse(int index, const char* text) = 0;
  virtual T fromNormalised(int index, float x) = 0;

  // The stored copy becomes 0 (once), so revertIfUnchanged treats the
  // element as a candidate for reverting.
  void forceStoredZero() requires std::is_arithmetic_v<T> {
    if (equals(stored, T{})) return;
    storedForced = true;
    assign(&stored, T{});
    markChanged(kAllViewSlots);
  }

  // Stores v into all four copies without marking (the kinds' constructors).
  void assignAll(T v) {
    assign(&current, v);
    assign(&defaultValue, v);
    assign(&stored, v);
    assign(&target, v);
  }

  // --- fields -----------------------------------------------------------
  T current{};
  T defaultValue{};
  T stored{};
  T target{};
  bool sourceSelectable = true;
  bool savable = true;
  bool loadable = true;
  bool loadableOnWholeFile = false;
  ParamNameRecord sectionRecord_;
  ParamNameRecord nameRecord_;
  char sectionText_[kParamTextChars + 1];
  char nameText_[kParamTextChars + 1];
  char* valueTextBuffer;  // second half of view slot 0's buffer
  char key_[kParamKeyChars + 1];
  char secondKey_[kParamKeyChars + 1];
  bool skipInReducedSave = true;
  int linkedId = -1;  // ID_NONE: no element to refresh after a user change
  bool storedForced = false;

 protected:
  // A text that must not reach the element at all (a number that is NaN or
  // infinite): setFromText then changes nothing.
  virtual bool refusesText(int /*index*/, const char* /*text*/) { return false; }
  // The value the target copy follows after setFromText.
  virtual T valueForTarget() const { return current; }

  // After a user-side change: the linked element, if any, is shown and
  // activated.
  void refreshLinked() {
    if (linkedId == -1 || owner == nullptr || owner->registry == nullptr) return;
    refreshLinkedById(owner->registry, linkedId);
  }

 private:
  void bringTargetTo(T v) {
    if (!equals(target, v)) {
      assign(&target, v);
      markChanged(kAllViewSlots);
    }
  }

  static constexpr int ownTypeCode(int given) {
    if constexpr (std::is_same_v<T, int>)
      return ParamType::Enum;
    else if constexpr (std::is_same_v<T, bool>)
      return ParamType::Bool;
    else if constexpr (std::is_same_v<T, const char*>)
      return ParamType::String;
    else if constexpr (std::is_same_v<T, long long>)
      return ParamType::Int;
    else
      return given;
  }
};
