// Packet-reception statistics of one instance: a ring of 1024 slots, one per
// 2040-sample packet, holding the smallest margins of the packets seen.
// Positions are 32-bit stream positions kept in 64-bit values.
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/stream_constants.h"

struct ReceptionSlot {
  bool hasMinOverall = false;
  std::int32_t minOverall = 0;
  bool hasMinFirstKind = false;
  std::int32_t minFirstKind = 0;
  bool hasMinSecondKind = false;
  std::int32_t minSecondKind = 0;
  bool hasMinSpare = false;
  std::int32_t minSpare = 0;
};

class ReceptionTracker {
 public:
  static constexpr int kSlots = 1024;
  static constexpr std::uint32_t kBackWindowSamples = 5'760'000;  // 30 s at 192 kHz

  ReceptionTracker() = default;
  ReceptionTracker(const ReceptionTracker&) = delete;
  ReceptionTracker& operator=(const ReceptionTracker&) = delete;

  // One updating thread. Only the low 32 bits of position are used.
  void update(std::uint64_t position, std::int32_t ignored, bool secondKind, bool alsoOverall);
  void clear();

  std::atomic<std::uint64_t> playPosition{0};
  std::atomic<std::uint64_t> latestPosition{0};
  std::atomic<bool> changed{false};
  std::atomic<std::int32_t> state{0};  // 0 nothing yet, 1 packets arriving, 2 no packets
  std::atomic<std::int32_t> seen{0};
  ReceptionSlot slots[kSlots];
  std::int32_t head = 0;
};
