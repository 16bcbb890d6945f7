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

void SessionTable::RequestOutcome::answerPress(int record, const char* text, bool done) {
  if (text == nullptr || pressText != nullptr || record < 0 || record > UINT16_MAX) return;
  pressRecord = static_cast<std::uint16_t>(record);
  pressDone = done;
  pressText = text;
}

const char* SessionTable::RequestOutcome::pressAnswerOf(int record, bool* done) const {
  if (pressText == nullptr || record != pressRecord) return nullptr;
  *done = pressDone;
  return pressText;
}

void SessionTable::Remembered::giveUpOldest() {
  gaveUp = true;
  lastGivenUp = outcomes.front().identity;
  outcomes.pop_front();
}

std::size_t SessionTable::Remembered::bytes() const {
  std::size_t n = outcomes.size() * sizeof(RequestOutcome);
  for (const RequestOutcome& o : outcomes) n += o.refusals.size() * sizeof(RequestOutcome::Refusal);
  return n;
}

SessionTable::Arrived SessionTable::arrive(int base, std::uint32_t identity, std::uint64_t fingerprint) {
  Arrived arrived;
  const int slot = slotOf(base);
  if (slot < 0 || identity == 0) return arrived;
  Remembered& r = remembered_[slot];
  const std::int64_t now = (clock_ != nullptr ? *clock_ : platform::SystemClock::instance()).steadyNanos();
  while (!r.outcomes.empty() && now - r.outcomes.front().arrivedNanos > kRememberNanos) r.giveUpOldest();
  for (const RequestOutcome& o : r.outcomes) {
    if (o.identity == identity && o.fingerprint == fingerprint) {
      arrived.arrival = Arrival::kAgain;
      arrived.earlier = &o;
      return arrived;
    }
  }
  // At or before the last one given up (in the wrapping order of counting up).
  if (r.gaveUp && static_cast<std::int32_t>(r.lastGivenUp - identity) >= 0) {
    arrived.arrival = Arrival::kForgotten;
    return arrived;
  }
  while (!r.outcomes.empty() && (r.outcomes.size() >= static_cast<std::size_t>(kRememberedChanges) ||
                                 r.bytes() + sizeof(RequestOutcome) > kRememberedBytes))
    r.giveUpOldest();
  RequestOutcome& o = r.outcomes.emplace_back();
  o.identity = identity;
  o.fingerprint = fingerprint;
  o.arrivedNanos = now;
  arrived.arrival = Arrival::kFirst;
  arrived.kept = &o;
  return arrived;
}

int SessionTable::rememberedCount(int base) const {
  const int slot = slotOf(base);
  return slot < 0 ? 0 : static_cast<int>(remembered_[slot].outcomes.size());
}

int SessionTable::lastButtonSequence(int viewSlot) const {
  return viewSlot >= 0 && viewSlot < kViewSlots ? lastButton_[viewSlot] : -1;
}

void SessionTable::setLastButtonSequence(int viewSlot, int sequence) {
  if (viewSlot >= 0 && viewSlot < kViewSlots) lastButton_[viewSlot] = sequence;
}

}  // namespace web
