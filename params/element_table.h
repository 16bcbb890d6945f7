// The elements of the settings page in page order, the table that finds them
// by ID, the per-view text buffers they write into and the page-layout flags
// they raise.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "params/param.h"
#include "params/param_ids.h"

class PString;
class PWave;

class ElementTable {
 public:
  static constexpr int kFormatBuffers = 8;

  explicit ElementTable(ParamOwner* owner);
  ~ElementTable();
  ElementTable(const ElementTable&) = delete;
  ElementTable& operator=(const ElementTable&) = delete;

  // Appends the element to the page order (taking ownership) and enters its
  // position in the ID table unless its ID is -1, its type code is the alias
  // code or the ID is not below ID_IDCOUNT. A second element with the same ID
  // takes over the table entry. Returns the element.
  template <class T>
  T* add(std::unique_ptr<T> element) {
    T* raw = element.get();
    addOwned(std::unique_ptr<Param>(element.release()));
    return raw;
  }
  // Takes the last element off the page again (its ID entry included).
  void removeLast();
  // Deletes every element and leaves an empty table.
  void clearElements();

  // The element with that ID; null for an ID outside 0..ID_IDCOUNT-1 or
  // without an element.
  Param* getById(int id) const;
  // The text element with that ID, or null (also for another kind).
  PString* getStringById(int id) const;
  // The tilt waveform element (INPUT_WAVE2), or null.
  PWave* getTiltWave() const;
  // The page position of the element with that ID, -1 for none.
  int positionOf(int id) const;

  // The elements in page order.
  const std::vector<std::unique_ptr<Param>>& elements() const { return elements_; }
  int elementCount() const { return static_cast<int>(elements_.size()); }

  // The next child group of the group sectionId after the child afterId
  // (sectionId itself for the first call): a group one level deeper that
  // follows in page order before the next group of the section's level or
  // an outer one, visible (overview test) and listed in the overview. An
  // alias entry places the group registered under its ID; resume (-1
  // before the first call, kept between calls) remembers the alias's
  // position. Null after the last child, and for IDs without an element.
  Param* findNextChild(int sectionId, int afterId, int* resume) const;

  // The half-open position range [first, end) of a settings group:
  // ID_SAVE_TOTALINI covers the whole page; a registered group element
  // covers the elements after it up to the next group of the same or an
  // outer level. False (and [0, 0)) for any other ID.
  bool groupRange(int group, int* first, int* end) const;

  // Raises the page-layout flags by the view-slot rule.
  void markViewDirty(int view);
  // The page-layout flags, one per view slot.
  std::span<bool, kViewSlotCount> layoutDirty() { return layoutDirty_; }

  ParamOwner* owner() const { return owner_; }
  // The start of the 31 view text buffers every element writes into.
  char* textArea() { return viewTextArea_.get(); }

  // Formats one value into the next of eight buffers; a text stays valid for
  // the next seven calls. Not for concurrent use (the definitions only).
  const char* formatScratch(const char* format, int value);

 private:
  void addOwned(std::unique_ptr<Param> element);

  ParamOwner* owner_;
  std::unique_ptr<char[]> viewTextArea_;          // 31 x kViewTextBytes, zero-filled
  int idTable_[ID_IDCOUNT];                       // ID -> page position, -1 = none
  std::vector<std::unique_ptr<Param>> elements_;  // page order
  bool layoutDirty_[kViewSlotCount];
  std::unique_ptr<char[]> formatBuffers_;  // kFormatBuffers x kViewTextBytes
  int formatIndex_ = 0;
};
