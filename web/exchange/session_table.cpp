#include "web/exchange/session_table.h"

#include "platform/random.h"

namespace web {

void SessionTable::clear() {
  for (int s = 0; s < kSlots; ++s) guiIndex[s] = viewBase[s] = age[s] = -1;
  for (int v = 0; v < kViewSlots; ++v) {
    lastButton_[v] = -1;
    listShown_[v] = kNeverShown;
  }
}

int SessionTable::findSession(int index) {
  for (int s = 0; s < kSlots; ++s) {
    if (age[s] != -1) age[s] = age[s] < kAgeLimit ? age[s] + 1 : kAgeLimit;
  }
  for (int s = 0; s < kSlots; ++s) {
    if (guiIndex[s] == index && age[s] >= 0) {
      age[s] = 0;
      return viewBase[s];
    }
  }
  return -1;
}

int SessionTable::newSession() { return newSessionWithDraw(platform::randomSessionNumber()); }

int SessionTable::newSessionWithDraw(int drawn) {
  int chosen = -1;
  for (int s = 0; s < kSlots; ++s) {
    if (age[s] < 0) {
      chosen = s;
      break;
    }
    if (chosen < 0 || age[s] > age[chosen]) chosen = s;
  }
  int candidate = drawn;
  for (bool clash = true; clash;) {
    clash = false;
    for (int s = 0; s < kSlots; ++s) {
      if (guiIndex[s] == candidate) {
        ++candidate;
        clash = true;
      }
    }
  }
  guiIndex[chosen] = candidate;
  age[chosen] = 0;
  viewBase[chosen] = 2 * chosen + 3;
  lastButton_[viewBase[chosen]] = 0;
  lastButton_[viewBase[chosen] + 1] = 0;
  listShown_[viewBase[chosen]] = kNeverShown;
  listShown_[viewBase[chosen] + 1] = kNeverShown;
  return candidate;
}

std::uint64_t SessionTable::listShown(int viewSlot) const {
  return viewSlot >= 0 && viewSlot < kViewSlots ? listShown_[viewSlot] : kNeverShown;
}

void SessionTable::setListShown(int viewSlot, std::uint64_t move) {
  if (viewSlot >= 0 && viewSlot < kViewSlots && viewSlot != kSessionlessViewBase && viewSlot != kOverflowViewSlot)
    listShown_[viewSlot] = move;
}

int SessionTable::lastButtonSequence(int viewSlot) const {
  return viewSlot >= 0 && viewSlot < kViewSlots ? lastButton_[viewSlot] : -1;
}

void SessionTable::setLastButtonSequence(int viewSlot, int sequence) {
  if (viewSlot >= 0 && viewSlot < kViewSlots) lastButton_[viewSlot] = sequence;
}

}  // namespace web
