// The reception display element: the packet-reception history of an
// instance, one column per packet slot, drawn by the browser from four words
// per column (reset, data and recovered margins, then a silence bit and a
// spare count).
#pragma once
#include <cstdint>

#include "params/param.h"

class ReceptionTracker;
struct ReceptionSlot;

namespace web {

class PReceiver : public Param {
 public:
  static constexpr std::int32_t kEntries = 1024;
  static constexpr std::int32_t kValueDivisor = 6000;
  static constexpr std::int32_t kWordLimit = 10000;
  static constexpr std::uint16_t kNoValue = 0x8000;

  PReceiver(ParamOwner* owner, char* viewTextArea, int id, ReceptionTracker* tracker);

  // The entry count, the write position and the entries; new entries mark
  // the element changed for every view slot.
  void readReceptionHistory(std::int32_t* count, std::int32_t* position, const ReceptionSlot** entries);

  // The four words of one entry.
  static void columnWords(const ReceptionSlot& entry, std::uint16_t out[4]);

  ReceptionTracker* tracker;  // not owned
};

}  // namespace web
