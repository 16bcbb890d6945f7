#include "web/exchange/session_table.h"

#include <algorithm>

#include "platform/random.h"

namespace web {

void SessionTable::clear() {
  for (int s = 0; s < kSlots; ++s) guiIndex[s] = viewBase[s] = age[s] = -1;
  for (int v = 0; v < kViewSlots; ++v) lastButton_[v] = -1;
  for (Typist& t : typists_) t = Typist{};
  for (Session& s : sessions_) s = Session{};
  writes_.clear();
  lastWriteAt_ = 0;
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
  sessions_[chosen] = Session{};
  // The pages of the session before it are no pages of this one.
  for (auto& [id, w] : writes_)
    if (w.viewBase == viewBase[chosen]) w.viewBase = -1;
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
  if (flags == 0) {
    applied = true;
  } else if (refusals.size() < static_cast<std::size_t>(kRefusalsKept)) {
    refusals.push_back({record, flags});
  } else {
    whole = false;
  }
}

int SessionTable::RequestOutcome::flagsOf(int record) const {
  for (const Refusal& r : refusals)
    if (r.record == record) return r.flags;
  return 0;
}

void SessionTable::RequestOutcome::answerPress(int record, const char* text, bool done) {
  if (text == nullptr || pressText != nullptr) return;
  pressRecord = record;
  pressDone = done;
  pressText = text;
}

const char* SessionTable::RequestOutcome::pressAnswerOf(int record, bool* done) const {
  if (pressText == nullptr || record != pressRecord) return nullptr;
  *done = pressDone;
  return pressText;
}

SessionTable::Page* SessionTable::Session::pageOf(std::uint32_t number) {
  for (Page& p : pages)
    if (p.number == number) return &p;
  return nullptr;
}

std::uint32_t SessionTable::newPage(int base, std::uint64_t now) {
  return newPageWithDraw(base, platform::secureRandom32(), now);
}

std::uint32_t SessionTable::newPageWithDraw(int base, std::uint32_t drawn, std::uint64_t now) {
  const int slot = slotOf(base);
  if (slot < 0) return 0;
  Session& s = sessions_[slot];
  if (s.pages.size() >= static_cast<std::size_t>(kPagesPerSession)) {
    s.pages.erase(
        std::min_element(s.pages.begin(), s.pages.end(), [](const Page& a, const Page& b) { return a.used < b.used; }));
  }
  constexpr std::uint32_t kLargest = 0x7FFFFFFFu;
  std::uint32_t number = drawn & kLargest;
  if (number == 0) number = 1;
  while (s.pageOf(number) != nullptr) number = number % kLargest + 1;
  Page& p = s.pages.emplace_back();
  p.number = number;
  p.used = ++s.uses;
  p.born = now;
  return number;
}

int SessionTable::pageCount(int base) const {
  const int slot = slotOf(base);
  return slot < 0 ? 0 : static_cast<int>(sessions_[slot].pages.size());
}

namespace {

// Whether identity a comes after b in the wrapping order of counting up.
bool after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

std::uint64_t SessionTable::Page::drawnBefore(std::uint32_t identity) const {
  // No value was written between an answer kept here and the next one kept.
  if (identity != 0) {
    for (auto a = drawable.rbegin(); a != drawable.rend(); ++a)
      if (!after(a->identity, identity)) return a->at;
  }
  return born;
}

SessionTable::Arrived SessionTable::arrive(int base, std::uint32_t page, std::uint32_t identity, bool change,
                                           std::uint64_t fingerprint, std::uint64_t now, Drawn drawn) {
  Arrived arrived;
  const int slot = slotOf(base);
  if (slot < 0) return arrived;
  Session& s = sessions_[slot];
  Page* p = page == 0 ? &s.pageless : s.pageOf(page);
  if (p == nullptr) {
    if (change && identity != 0) arrived.arrival = Arrival::kUnknownPage;
    return arrived;
  }
  if (change) p->used = ++s.uses;
  const bool plausible = !after(identity, p->latest + kIdentitiesAhead);
  if (page != 0 && identity != 0 && drawn.named) {
    // A request's changes were made before its own answer was drawn.
    const std::uint32_t before = after(identity, drawn.identity) ? drawn.identity : identity - 1;
    arrived.drawn = true;
    arrived.drawnBefore = p->drawnBefore(before);
  }
  if (page == 0 || (plausible && after(identity, p->latest))) {
    p->answeredFrom = p->latestTime;
    p->latestTime = now;
    p->latest = identity;
    // The answer draws what was written before it: kept where a write came
    // since the page's answer kept last.
    const std::uint64_t lastKept = p->drawable.empty() ? p->born : p->drawable.back().at;
    if (page != 0 && lastWriteAt_ >= lastKept) {
      if (p->drawable.size() >= static_cast<std::size_t>(kDrawnKept)) p->drawable.erase(p->drawable.begin());
      p->drawable.push_back({identity, now});
    }
  }
  arrived.since = p->answeredFrom;
  if (!change || page == 0 || identity == 0) return arrived;
  for (const RequestOutcome& o : p->outcomes) {
    if (o.identity == identity && o.fingerprint == fingerprint) {
      arrived.arrival = o.whole ? Arrival::kAgain : Arrival::kForgotten;
      if (o.whole) arrived.earlier = &o;
      return arrived;
    }
  }
  if (p->gaveUp != 0 && !after(identity, p->gaveUp)) {
    arrived.arrival = Arrival::kForgotten;
  } else if (!plausible) {
    arrived.arrival = Arrival::kImplausible;
  } else {
    if (p->outcomes.size() >= static_cast<std::size_t>(kOutcomesPerPage)) {
      // The mark moves only forward, and only past changes that applied: a
      // refused one applies nothing if it comes again.
      const RequestOutcome& oldest = p->outcomes.front();
      if (oldest.applied && (p->gaveUp == 0 || after(oldest.identity, p->gaveUp))) p->gaveUp = oldest.identity;
      p->outcomes.erase(p->outcomes.begin());
    }
    RequestOutcome& o = p->outcomes.emplace_back();
    o.identity = identity;
    o.fingerprint = fingerprint;
    arrived.arrival = Arrival::kFirst;
    arrived.kept = &o;
  }
  return arrived;
}

int SessionTable::rememberedCount(int base) const {
  const int slot = slotOf(base);
  if (slot < 0) return 0;
  int n = 0;
  for (const Page& p : sessions_[slot].pages) n += static_cast<int>(p.outcomes.size());
  return n;
}

void SessionTable::noteWrite(int id, int base, std::uint32_t page, std::uint64_t now) {
  const bool session = slotOf(base) >= 0;
  writes_[id] = Write{now, session ? base : -1, session ? page : 0};
  lastWriteAt_ = std::max(lastWriteAt_, now);
}

bool SessionTable::writesOverNewer(int id, int base, std::uint32_t page, std::uint64_t drawnBefore) const {
  const auto w = writes_.find(id);
  if (w == writes_.end() || w->second.at < drawnBefore) return false;
  return !(page != 0 && w->second.viewBase == base && w->second.page == page);
}

int SessionTable::lastButtonSequence(int viewSlot) const {
  return viewSlot >= 0 && viewSlot < kViewSlots ? lastButton_[viewSlot] : -1;
}

void SessionTable::setLastButtonSequence(int viewSlot, int sequence) {
  if (viewSlot >= 0 && viewSlot < kViewSlots) lastButton_[viewSlot] = sequence;
}

}  // namespace web
