#include "web/exchange/session_table.h"

#include "platform/random.h"

namespace web {

void SessionTable::clear() {
  for (int s = 0; s < kSlots; ++s) guiIndex[s] = viewBase[s] = age[s] = -1;
  for (int v = 0; v < kViewSlots; ++v) lastButton_[v] = -1;
  for (Typist& t : typists_) t = Typist{};
  for (Remembered& r : remembered_) r = Remembered{};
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
  viewBase[chosen] = 2 * chosen + kFirstSessionViewBase;
  lastButton_[viewBase[chosen]] = 0;
  lastButton_[viewBase[chosen] + 1] = 0;
  for (Typist& t : typists_)
    if (t.viewBase == viewBase[chosen]) t = Typist{};
  remembered_[chosen] = Remembered{};
  return candidate;
}

void SessionTable::setTypist(int text, int base, int viewSlot) {
  if (text < 0 || text >= kTypedTexts) return;
  // Without a session no page's view can be told from another.
  const bool session = base >= kFirstSessionViewBase && base < kSessionlessViewBase;
  typists_[text] = session ? Typist{base, viewSlot} : Typist{};
}

void SessionTable::clearTypist(int text) {
  if (text >= 0 && text < kTypedTexts) typists_[text] = Typist{};
}

bool SessionTable::typedBy(int text, int base, int viewSlot) const {
  if (text < 0 || text >= kTypedTexts || base < 0) return false;
  return typists_[text].viewBase == base && typists_[text].viewSlot == viewSlot;
}

int SessionTable::slotOf(int base) {
  if (base < kFirstSessionViewBase || base >= kSessionlessViewBase || (base - kFirstSessionViewBase) % 2 != 0)
    return -1;
  const int slot = (base - kFirstSessionViewBase) / 2;
  return slot < kSlots ? slot : -1;
}

void SessionTable::RequestOutcome::refuse(int record, int flags) {
  if (flags != 0) refusals.push_back({record, flags});
}

int SessionTable::RequestOutcome::flagsOf(int record) const {
  for (const Refusal& r : refusals)
    if (r.record == record) return r.flags;
  return 0;
}

const SessionTable::RequestOutcome* SessionTable::outcomeOf(int base, std::uint32_t identity) const {
  const int slot = slotOf(base);
  if (slot < 0 || identity == 0) return nullptr;
  for (const RequestOutcome& o : remembered_[slot].outcomes)
    if (o.identity == identity) return &o;
  return nullptr;
}

SessionTable::RequestOutcome* SessionTable::remember(int base, std::uint32_t identity) {
  const int slot = slotOf(base);
  if (slot < 0 || identity == 0) return nullptr;
  Remembered& r = remembered_[slot];
  RequestOutcome& o = r.outcomes[r.next];
  r.next = (r.next + 1) % kRememberedRequests;
  o.identity = identity;
  o.refusals.clear();
  return &o;
}

int SessionTable::lastButtonSequence(int viewSlot) const {
  return viewSlot >= 0 && viewSlot < kViewSlots ? lastButton_[viewSlot] : -1;
}

void SessionTable::setLastButtonSequence(int viewSlot, int sequence) {
  if (viewSlot >= 0 && viewSlot < kViewSlots) lastButton_[viewSlot] = sequence;
}

}  // namespace web
