#include "foundation/reception_tracker.h"

namespace {
void fold(bool& present, std::int32_t& minimum, std::int32_t margin) {
  if (!present) {
    minimum = margin;
    present = true;
  } else if (margin < minimum) {
    minimum = margin;
  }
}
}  // namespace

void ReceptionTracker::update(std::uint64_t position64, std::int32_t, bool secondKind, bool alsoOverall) {
  const std::uint32_t position = static_cast<std::uint32_t>(position64);
  const std::uint32_t latest = static_cast<std::uint32_t>(latestPosition.load());
  const std::uint32_t d = position - latest;
  int slot;
  bool record = true;
  if (d >= 0u - kBackWindowSamples) {
    std::uint32_t back = latest - position;
    std::uint32_t k = back / stream::kBlockFrames;
    if (k >= static_cast<std::uint32_t>(kSlots)) {
      record = false;
      slot = 0;
    } else {
      slot = static_cast<int>((static_cast<std::uint32_t>(head) - k) % kSlots);
    }
  } else {
    std::uint64_t n = (static_cast<std::uint64_t>(d) + stream::kBlockFrames - 1) / stream::kBlockFrames;
    std::uint32_t next = static_cast<std::uint32_t>(latest + n * stream::kBlockFrames);
    latestPosition.store(next);
    std::uint64_t m = n < static_cast<std::uint64_t>(kSlots) ? n : kSlots;
    for (std::uint64_t i = 1; i <= m; ++i) {
      slots[(head + i) % kSlots] = ReceptionSlot{};
    }
    head = static_cast<std::int32_t>((head + m) % kSlots);
    changed.store(true);
    slot = head;
  }
  if (record) {
    std::int32_t margin = static_cast<std::int32_t>(position - static_cast<std::uint32_t>(playPosition.load()));
    ReceptionSlot& s = slots[slot];
    if (!secondKind) {
      fold(s.hasMinFirstKind, s.minFirstKind, margin);
    } else {
      fold(s.hasMinSecondKind, s.minSecondKind, margin);
    }
    if (alsoOverall) fold(s.hasMinOverall, s.minOverall, margin);
    changed.store(true);
  }
  seen.store(1);
  state.store(1);
}

void ReceptionTracker::clear() {
  playPosition.store(0);
  latestPosition.store(0);
  changed.store(false);
  state.store(0);
  seen.store(0);
  for (ReceptionSlot& s : slots) s = ReceptionSlot{};
  head = 0;
}
