#include "params/param.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/param_registry.h"

void raiseViewSlots(bool* flags, int view) {
  if (view == kAllViewSlots) {
    for (int i = 0; i < kViewSlotCount; ++i) flags[i] = true;
    return;
  }
  if (!isViewSlot(view)) return;
  if (view <= 2) {
    flags[0] = flags[1] = flags[2] = true;
  } else if (view < kOverflowViewSlot) {
    flags[view] = true;
    // Sessions own the pairs (3, 4) ... (27, 28); 29 pairs with nothing.
    if (view % 2 == 1) {
      if (view + 1 < kOverflowViewSlot) flags[view + 1] = true;
    } else {
      flags[view - 1] = true;
    }
  }
  flags[kOverflowViewSlot] = true;
}

char* formatInto(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, kViewTextLimit, format, args);
  va_end(args);
  if (n < 0) buffer[0] = '\0';
  return buffer;
}

Param::Param(ParamOwner* owner_, char* viewTextArea_, int id_, int typeCode_, const ParamLabelList& labels_)
    : owner(owner_), id(id_), typeCode(typeCode_), viewTextArea(viewTextArea_) {
  for (int i = 0; i < kViewSlotCount; ++i) {
    shownInView[i] = true;
    availableInView[i] = true;
  }
  labels.count = labels_.count;
  for (int i = 0; i < kParamLabelLines; ++i) copyBounded(labels.texts[i], labels_.texts[i], kElementLabelChars);
  currentLabels = labels;
}

Param::~Param() = default;

void Param::noteOwnerChanged() {
  if (owner != nullptr) owner->valueChanged = true;
}

void Param::raise(bool* flags, int view) {
  bool raised[kViewSlotCount] = {};
  raiseViewSlots(raised, view);
  for (int i = 0; i < kViewSlotCount; ++i) {
    if (!raised[i]) continue;
    flags[i] = true;
    if (owner == nullptr) continue;
    // The clock read again after the stamp: an answer that moved it meanwhile
    // may have read this slot before the stamp, and the next answer reads
    // from its time on, so the stamp takes the newer time.
    std::uint64_t now = 0;
    do {
      now = owner->markClock.load();
      markedAt_[i].store(now);
    } while (owner->markClock.load() != now);
  }
}

bool Param::markedSince(int view, std::uint64_t since) const {
  return isViewSlot(view) && (owner == nullptr || markedAt_[view].load() >= since);
}

void Param::markChanged(int view) {
  raise(changedInView, view);
  for (ParamListener* l : listeners) l->valueChanged = true;
  sourceState = 5;
  noteOwnerChanged();
}

void Param::markLayoutChanged(int view) {
  if (!isViewSlot(view)) return;
  raise(layoutChangedInView, view);
  for (ParamListener* l : listeners) l->layoutChanged = true;
  noteOwnerChanged();
}

void Param::setVisible(bool on) {
  if (visible == on) return;
  visible = on;
  if (owner != nullptr && owner->registryReady && owner->registry != nullptr)
    owner->registry->markViewDirty(kAllViewSlots);
}

void Param::setActive(bool on) {
  if (active == on) return;
  active = on;
  raise(layoutChangedInView, kAllViewSlots);
  for (ParamListener* l : listeners) l->layoutChanged = true;
  noteOwnerChanged();
}

void Param::setState(bool on) {
  if (!visibleFollowsEnabled) setVisible(on);
  if (!activeFollowsEnabled) setActive(on);
}

void Param::setEnabled(bool on) {
  if (enabled != on) {
    enabled = on;
    raise(enabledChangedInView, kAllViewSlots);
    for (ParamListener* l : listeners) l->enabledChanged = true;
    noteOwnerChanged();
  }
  if (activeFollowsEnabled) setActive(enabled);
  if (visibleFollowsEnabled) setVisible(enabled);
}

bool Param::isActiveInView(int view) const {
  return active && (view < 0 || (isViewSlot(view) && availableInView[view]));
}

bool Param::passesOverviewTest() {
  if (!visible) return false;
  if (hideWhenDefault && !showEvenIfDefault) return enabled && !isDefault();
  return true;
}

bool Param::isVisibleInView(int view) {
  if (!visible) return false;
  if (view >= 0 && (!isViewSlot(view) || !shownInView[view])) return false;
  return passesOverviewTest();
}

void Param::updateViewFlags(int threshold, int level, int mask, const int viewMasks[kViewSlotCount],
                            const int /*editMasks*/[kViewSlotCount]) {
  for (int i = 0; i < kViewSlotCount; ++i) {
    bool available = (mask & viewMasks[i]) != 0;
    if (singleView) available = available && i == singleViewSlot;
    if (available != availableInView[i]) {
      availableInView[i] = available;
      if (active) markLayoutChanged(i);
    }
    const bool shown = available && level >= threshold;
    if (shown != shownInView[i]) {
      shownInView[i] = shown;
      if (visible && owner != nullptr && owner->registryReady && owner->registry != nullptr)
        owner->registry->markViewDirty(i);
    }
  }
}

char* Param::describe(int view, int line) {
  if (!isViewSlot(view) || line < 0 || line >= currentLabels.count) return nullptr;
  char* buffer = viewBuffer(view);
  copyBounded(buffer, currentLabels.texts[line], kParamTextChars);
  return buffer;
}

bool Param::takeChanged(int view) {
  if (!isViewSlot(view)) return false;
  const bool was = changedInView[view];
  changedInView[view] = false;
  return was;
}

EditableParam::EditableParam(ParamOwner* owner_, char* viewTextArea_, int id_, int typeCode_,
                             const ParamLabelList& labels_)
    : Param(owner_, viewTextArea_, id_, typeCode_, labels_) {
  for (bool& f : editableInView) f = true;
}

Param* EditableParam::setEditable(bool on) {
  if (on != editable) {
    editable = on;
    markViewDirty(kOverflowViewSlot);
  }
  return this;
}

void EditableParam::markViewDirty(int view) {
  if (view != kAllViewSlots && !isViewSlot(view)) return;
  raise(viewDirty, view);
  for (ParamListener* l : listeners) l->viewDirty = true;
  noteOwnerChanged();
}

bool EditableParam::takeViewDirty(int view) {
  if (!isViewSlot(view)) return false;
  const bool was = viewDirty[view];
  viewDirty[view] = false;
  return was;
}

void EditableParam::updateViewFlags(int threshold, int level, int mask, const int viewMasks[kViewSlotCount],
                                    const int editMasks[kViewSlotCount]) {
  Param::updateViewFlags(threshold, level, mask, viewMasks, editMasks);
  for (int i = 0; i < kViewSlotCount; ++i) {
    const bool e = (mask & editMasks[i]) != 0;
    if (e != editableInView[i]) {
      editableInView[i] = e;
      if (editable) markViewDirty(i);
    }
  }
}
