#include "web/displays/reception_display.h"

#include <algorithm>

#include "foundation/reception_tracker.h"

namespace web {
namespace {

std::uint16_t valueWord(bool has, std::int32_t value) {
  if (!has) return PReceiver::kNoValue;
  const std::int32_t v = std::clamp(value / PReceiver::kValueDivisor, -PReceiver::kWordLimit, PReceiver::kWordLimit);
  return static_cast<std::uint16_t>(v);
}

}  // namespace

PReceiver::PReceiver(ParamOwner* owner, char* viewTextArea, int id, ReceptionTracker* tracker_)
    : Param(owner, viewTextArea, id, ParamType::Receiver, ParamLabelList("")), tracker(tracker_) {}

void PReceiver::readReceptionHistory(std::int32_t* count, std::int32_t* position, const ReceptionSlot** entries) {
  *count = kEntries;
  *position = tracker ? tracker->head : 0;
  *entries = tracker ? tracker->slots : nullptr;
  if (tracker && tracker->changed.exchange(false)) markChanged(kAllViewSlots);
}

void PReceiver::columnWords(const ReceptionSlot& e, std::uint16_t out[4]) {
  out[0] = valueWord(e.hasMinOverall, e.minOverall);
  out[1] = valueWord(e.hasMinFirstKind, e.minFirstKind);
  out[2] = valueWord(e.hasMinSecondKind, e.minSecondKind);
  out[3] = static_cast<std::uint16_t>((e.hasMinSpare ? 0x8000 : 0) + (e.minSpare & 0xFFFF));
}

}  // namespace web
