#include "web/exchange/session_table.h"

#include <algorithm>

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

SessionTable::Page* SessionTable::Remembered::pageOf(std::uint32_t number) {
  for (Page& p : pages)
    if (p.number == number) return &p;
  return nullptr;
}

void SessionTable::Remembered::giveUpOldest() {
  const RequestOutcome& o = outcomes.front();
  // Its page's mark moves only forward: arrivals out of order never take it back.
  if (Page* p = pageOf(o.page)) {
    if (!p->gaveUp || static_cast<std::int32_t>(o.identity - p->lastGivenUp) > 0) p->lastGivenUp = o.identity;
    p->gaveUp = true;
  }
  outcomes.pop_front();
}

void SessionTable::Remembered::giveUpLeastUsedPage() {
  if (pages.empty()) return;
  auto least =
      std::min_element(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.used < b.used; });
  const std::uint32_t number = least->number;
  pages.erase(least);
  std::erase_if(outcomes, [number](const RequestOutcome& o) { return o.page == number; });
}

std::size_t SessionTable::Remembered::bytes() const {
  std::size_t n = outcomes.size() * sizeof(RequestOutcome);
  for (const RequestOutcome& o : outcomes) n += o.refusals.size() * sizeof(RequestOutcome::Refusal);
  return n;
}

std::uint32_t SessionTable::newPage(int base) { return newPageWithDraw(base, platform::secureRandom32()); }

std::uint32_t SessionTable::newPageWithDraw(int base, std::uint32_t drawn) {
  const int slot = slotOf(base);
  if (slot < 0) return 0;
  Remembered& r = remembered_[slot];
  while (r.pages.size() >= static_cast<std::size_t>(kPagesPerSession)) r.giveUpLeastUsedPage();
  constexpr std::uint32_t kLargest = 0x7FFFFFFFu;
  std::uint32_t number = drawn & kLargest;
  if (number == 0) number = 1;
  while (r.pageOf(number) != nullptr) number = number % kLargest + 1;
  r.pages.push_back(Page{number, false, 0, ++r.uses});
  return number;
}

int SessionTable::pageCount(int base) const {
  const int slot = slotOf(base);
  return slot < 0 ? 0 : static_cast<int>(remembered_[slot].pages.size());
}

std::int64_t SessionTable::rememberNanosFrom(const char* seconds) {
  if (seconds == nullptr || *seconds == '\0') return kRememberNanos;
  constexpr std::int64_t kLongestSeconds = 1'000'000'000;  // held in nanoseconds without overflow
  std::int64_t n = 0;
  for (const char* p = seconds; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return kRememberNanos;
    n = n * 10 + (*p - '0');
    if (n > kLongestSeconds) return kRememberNanos;
  }
  return n >= 1 ? n * 1'000'000'000LL : kRememberNanos;
}

SessionTable::Arrived SessionTable::arrive(int base, std::uint32_t page, std::uint32_t identity,
                                           std::uint64_t fingerprint) {
  Arrived arrived;
  const int slot = slotOf(base);
  if (slot < 0 || identity == 0 || page == 0) return arrived;
  Remembered& r = remembered_[slot];
  const std::int64_t now = (clock_ != nullptr ? *clock_ : platform::SystemClock::instance()).steadyNanos();
  while (!r.outcomes.empty() && now - r.outcomes.front().arrivedNanos > rememberNanos_) r.giveUpOldest();
  Page* p = r.pageOf(page);
  if (p == nullptr) {
    arrived.arrival = Arrival::kUnknownPage;
    return arrived;
  }
  p->used = ++r.uses;
  for (const RequestOutcome& o : r.outcomes) {
    if (o.page == page && o.identity == identity && o.fingerprint == fingerprint) {
      arrived.arrival = Arrival::kAgain;
      arrived.earlier = &o;
      return arrived;
    }
  }
  // At or before the page's last one given up (in the wrapping order of counting up).
  if (p->gaveUp && static_cast<std::int32_t>(p->lastGivenUp - identity) >= 0) {
    arrived.arrival = Arrival::kForgotten;
    return arrived;
  }
  while (!r.outcomes.empty() && (r.outcomes.size() >= static_cast<std::size_t>(kRememberedChanges) ||
                                 r.bytes() + sizeof(RequestOutcome) > kRememberedBytes))
    r.giveUpOldest();
  RequestOutcome& o = r.outcomes.emplace_back();
  o.identity = identity;
  o.page = page;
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
