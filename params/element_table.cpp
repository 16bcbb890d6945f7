#include "params/element_table.h"

#include <cstdio>

#include "params/p_layout.h"
#include "params/p_string.h"
#include "params/p_wave.h"

ElementTable::ElementTable(ParamOwner* owner)
    : owner_(owner),
      viewTextArea_(new char[static_cast<size_t>(kViewSlotCount) * kViewTextBytes]()),
      formatBuffers_(new char[static_cast<size_t>(kFormatBuffers) * kViewTextBytes]()) {
  for (int& position : idTable_) position = -1;
  for (bool& flag : layoutDirty_) flag = true;
}

ElementTable::~ElementTable() = default;

void ElementTable::addOwned(std::unique_ptr<Param> element) {
  const int position = static_cast<int>(elements_.size());
  const int id = element->id;
  const bool indexed = id != ID_NONE && element->typeCode != ParamType::Alias &&
                       static_cast<unsigned>(id) < static_cast<unsigned>(ID_IDCOUNT);
  elements_.push_back(std::move(element));
  if (indexed) idTable_[id] = position;
}

void ElementTable::removeLast() {
  if (elements_.empty()) return;
  const int position = static_cast<int>(elements_.size()) - 1;
  for (int& entry : idTable_)
    if (entry == position) entry = -1;
  elements_.pop_back();
}

void ElementTable::clearElements() {
  for (auto& element : elements_) element.reset();
  elements_.clear();
  for (int& position : idTable_) position = -1;
}

Param* ElementTable::getById(int id) const {
  const int position = positionOf(id);
  if (position < 0 || position >= static_cast<int>(elements_.size())) return nullptr;
  return elements_[static_cast<size_t>(position)].get();
}

int ElementTable::positionOf(int id) const {
  if (static_cast<unsigned>(id) >= static_cast<unsigned>(ID_IDCOUNT)) return -1;
  return idTable_[id];
}

PString* ElementTable::getStringById(int id) const { return dynamic_cast<PString*>(getById(id)); }

PWave* ElementTable::getTiltWave() const { return dynamic_cast<PWave*>(getById(INPUT_WAVE2)); }

void ElementTable::markViewDirty(int view) { raiseViewSlots(layoutDirty_, view); }

const char* ElementTable::formatScratch(const char* format, int value) {
  char* buffer = formatBuffers_.get() + static_cast<size_t>(formatIndex_) * kViewTextBytes;
  std::snprintf(buffer, kViewTextBytes, format, value);
  formatIndex_ = (formatIndex_ + 1) % kFormatBuffers;
  return buffer;
}

bool ElementTable::groupRange(int group, int* first, int* end) const {
  *first = 0;
  *end = 0;
  const int count = elementCount();
  if (group == ID_SAVE_TOTALINI) {
    *end = count;
    return true;
  }
  const auto* level = dynamic_cast<const PSubLevel*>(getById(group));
  if (level == nullptr) return false;
  const int p = idTable_[group];
  *first = p + 1;
  *end = count;
  for (int i = p + 1; i < count; ++i) {
    const auto* next = dynamic_cast<const PSubLevel*>(elements_[static_cast<size_t>(i)].get());
    if (next != nullptr && next->level <= level->level) {
      *end = i;
      break;
    }
  }
  return true;
}

Param* ElementTable::findNextChild(int sectionId, int afterId, int* resume) const {
  const auto* section = dynamic_cast<const PSubLevel*>(getById(sectionId));
  if (section == nullptr || getById(afterId) == nullptr) return nullptr;
  const int start = (*resume >= 0 ? *resume : idTable_[afterId]) + 1;
  for (int p = start; p < static_cast<int>(elements_.size()); ++p) {
    Param* entry = elements_[static_cast<size_t>(p)].get();
    const bool alias = entry->typeCode == ParamType::Alias;
    Param* candidate = alias ? getById(entry->id) : entry;
    if (candidate == nullptr || candidate->typeCode != ParamType::SubLevel) continue;
    const auto* group = dynamic_cast<const PSubLevel*>(candidate);
    if (group == nullptr) continue;
    if (group->level <= section->level) return nullptr;
    if (group->level != section->level + 1) continue;
    if (!entry->passesOverviewTest() || !entry->listedInOverview) continue;
    *resume = alias ? p : -1;
    return candidate;
  }
  return nullptr;
}
