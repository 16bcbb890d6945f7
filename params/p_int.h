// Whole-number settings: PInt (slider and edit field), PDec (a plain decimal
// entry, the network ports) and PListManager (the count of active entries of
// a repeated group: the destination slots).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "params/param_interfaces.h"
#include "params/value_param.h"

class PInt : public ParamSlider, public ParamTextfield, public ValueParam<long long> {
 public:
  PInt(ParamOwner* owner, char* viewTextArea, int id, long long minimum, long long maximum, long long scale,
       long long defaultValue, const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name,
       const ParamLabelList& labels);

  // --- value ------------------------------------------------------------
  // Label line as a format with value + displayOffset.
  char* describe(int view, int line) override;
  void postConstruct() override;              // sizes the edit field
  const char* valueText(int index) override;  // "%lld" of the value (no offset)
  const char* displayText() override;         // value + offset, at most 7 characters
  float toNormalised(int index) override;     // value / scale
  // Values are held within minimum..maximum (values from the settings file
  // and the web never leave the range).
  bool setValue(long long v) override;
  bool hasOwnTypeCode() const override;
  bool equals(long long a, long long b) const override { return a == b; }
  void assign(long long* destination, long long v) override { *destination = v; }
  long long parse(int index, const char* text) override;  // atof, truncated, clamped
  // A whole number alone, blanks round it (a sign and digits), within the
  // range or held to it; any other text is refused.
  TextFit fitOfText(int index, const char* text, double* low, double* high) override;
  long long fromNormalised(int index, float x) override;  // x * scale + 0.125, clamped

  // --- slider -----------------------------------------------------------
  float position() override { return positionOf(current); }
  float targetPosition() override { return positionOf(target); }
  float defaultPosition() override { return positionOf(defaultValue); }
  float span() override { return static_cast<float>(maximum - minimum); }
  bool setPosition(float position) override;

  // --- edit field -------------------------------------------------------
  int fieldWidth() override { return fieldWidth_; }
  // The number alone: the label's %...d conversion of value + offset.
  const char* editText(int view) override;
  // A signed number; the offset is taken off; out-of-range text is ignored.
  bool enterText(const char* text) override;
  bool typedRange(double* low, double* high) const override;  // the range plus the offset

  // Stores a new offset and marks the element changed when it differs.
  void setDisplayOffset(long long offset);
  long long getValue() const { return get(); }
  // Narrows the range (the ports: 0..65535); the current copies are left
  // as they are until the next set.
  void setRange(long long minimum, long long maximum);

  long long minimum;
  long long maximum;
  long long scale;  // the value that is 1.0 normalised (read as unsigned)
  long long displayOffset = 0;
  int maxDigits = 20;
  int fieldWidth_ = -1;

 protected:
  bool refusesText(int index, const char* text) override;
  float positionOf(long long v) const;
  long long clampToRange(long long v) const;
  bool setValueFromUser(long long v);
  char* formatWithLabel(char* buffer, const char* label, long long v);
};

class PDec : public PInt {
 public:
  static constexpr int kMaxDigits = 18;
  // Range 0 .. 10^digits - 1, which is also the normalisation scale.
  PDec(ParamOwner* owner, char* viewTextArea, int id, int digits, int defaultValue, const ParamKey& key,
       const ParamNameRecord& section, const ParamNameRecord& name, const ParamLabelList& labels);

  const char* displayText() override;  // the value alone, at most 7 characters
  bool hasOwnTypeCode() const override { return typeCode == ParamType::Dec; }
  const char* editText(int view) override;  // "%lld" of the value
  // Digits only: everything before the first digit is skipped (a minus
  // sign too), the first non-digit after one ends the number.
  bool enterText(const char* text) override;
};

class PListManager : public PInt {
 public:
  using ClearEntry = std::function<void(long long index)>;
  using CopyEntry = std::function<void(long long from, long long to)>;
  using SetEntryActive = std::function<void(long long index, bool active)>;
  using EntryHoldsSetting = std::function<bool(long long index)>;

  // Without entryHoldsSetting every entry found changed counts as holding a setting.
  PListManager(ParamOwner* owner, char* viewTextArea, int id, long long minimum, long long maximum, long long scale,
               long long defaultValue, const ParamKey& key, const ParamNameRecord& section, const ParamNameRecord& name,
               const ParamLabelList& labels, int fixedCount, ClearEntry clearEntry, CopyEntry copyEntry,
               SetEntryActive setEntryActive, EntryHoldsSetting entryHoldsSetting = {});

  bool hasOwnTypeCode() const override { return typeCode == ParamType::ListManager; }
  void selectSource(int source) override;  // leaves the contiguous mode first
  // Drives the entries (on every call), then sets the count.
  bool setValue(long long v) override;

  // An entry found changed. Before the first list edit an entry counts as
  // used while it holds a setting (entryHoldsSetting): found holding one it is
  // counted, and found holding nothing (a row a list edit emptied, as a file
  // gives it back, or a row emptied since) it is not, so the count and the
  // entries the list drives are those a file of them gives back. Afterwards
  // an entry that holds a setting raises the count to cover it.
  void entryChanged(long long index);
  // The count once the page is next walked with every entry found changed
  // (as after the settings file is read): before the first list edit, at
  // least the entries that hold a setting. Changes nothing.
  long long countOnceEntriesAreRead() const;

  // The web interface's list edits. Both act only when the element is
  // editable in the view slot; the first one compacts the list. remove needs
  // count > minimum and fixedCount <= index < count; activate needs
  // count < maximum and 0 <= index <= count. True when the list changed.
  bool removeListItem(int view, long long index);
  bool activateListItem(int view, long long index);

  // Rows are addressed by their place, so a page must know where they are.
  // Every change that adds, removes or moves a row (a list edit, the count
  // written, the compaction) is counted as a move and raises the element's
  // change flag in every view slot, so each page is sent the list again.
  std::uint64_t moves() const { return moves_; }
  // The arrangement of the rows a page draws, as it names it back: one of
  // kStates numbers from 1 (0 is left for "not said"), moved on by one at
  // each move, counted round from an origin drawn at random when the list is
  // made, so each run of the program has states of its own. A state a page
  // drew before a restart then names no arrangement of this run and reads
  // as old (by a chance below 65 in 2^32 it falls among the last moves).
  static constexpr std::uint64_t kStates = 0xFFFFFFFFu;
  std::uint32_t state() const { return static_cast<std::uint32_t>(1 + (stateOrigin_ + moves_) % kStates); }
  // Places the origin (0 .. kStates - 1): tests count across the wrap.
  void setStateOrigin(std::uint32_t origin) { stateOrigin_ = origin % kStates; }
  // The first row (from 0) that any move after the state moved: a delete or
  // add at p moves rows p on (an add at the end none before the old count),
  // the compaction the rows it copies into, the count written the first row
  // that came into the list or left it. kNoRowMoved when the state is the
  // current one; 0 when the state is older than the moves kept
  // (kMovesKept), or not one this list has had in this run (0, a later one,
  // one of another run).
  static constexpr long long kNoRowMoved = INT64_MAX;
  static constexpr int kMovesKept = 64;
  long long firstRowMovedSince(std::uint32_t state) const;

  int fixedCount;
  ClearEntry clearEntry;
  CopyEntry copyEntry;
  SetEntryActive setEntryActive;
  EntryHoldsSetting entryHoldsSetting;
  std::vector<std::uint8_t> entryUsed;  // one per entry (maximum entries)
  long long usedCount;
  bool listEdited = false;  // contiguous mode: entries 0..count-1 active

 private:
  long long entryCount() const { return static_cast<long long>(entryUsed.size()); }
  void compact();
  // One move whose first moved row is firstRow.
  void noteMove(long long firstRow);
  std::uint64_t moves_ = 0;
  std::uint64_t stateOrigin_;                       // below kStates
  std::array<long long, kMovesKept> firstMoved_{};  // move k (from 1) at (k - 1) % kMovesKept
  // A list edit notes its one move itself: the count it writes notes none.
  bool holdingMoves_ = false;
  void clearAt(long long i) {
    if (clearEntry) clearEntry(i);
  }
  void copyTo(long long from, long long to) {
    if (copyEntry) copyEntry(from, to);
  }
  // True when the entry came into the list or left it.
  bool activate(long long i, bool on) {
    if (setEntryActive) setEntryActive(i, on);
    if (i < 0 || i >= entryCount()) return false;
    std::uint8_t& active = entryActive_[static_cast<std::size_t>(i)];
    const bool switched = (active != 0) != on;
    active = on ? 1 : 0;
    return switched;
  }
  std::vector<std::uint8_t> entryActive_;  // as last driven, one per entry
};
