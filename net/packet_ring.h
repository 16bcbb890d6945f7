// The packet queue between the encode thread and the send thread: 512 fixed
// slots, one producer, one consumer, no lock. A redundancy group is at most
// 256 packets (k + m <= 256), so one block's packets always find room while
// the previous block's largest group is still leaving: the ring never drops a
// data packet for want of room; only the rate limiter drops, and only
// recovery packets. Only the queued count is shared
// and it changes only by atomic read-modify-write; a slot is written completely
// before the count covers it and read completely before the count releases it.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "codec/packet_sink.h"

namespace Networking {

struct PacketSlot {
  static constexpr std::uint32_t kPayloadBytes = 4096;
  unsigned char payload[kPayloadBytes];  // zero beyond length
  std::uint32_t length;
  TRP::Priority priority;
  std::int64_t enqueueNanos;  // steady clock
};

class PacketRing {
 public:
  static constexpr std::uint32_t kLargestGroupPackets = 256;
  static constexpr std::uint32_t kSlots = 2 * kLargestGroupPackets;

  PacketRing() { std::memset(slots_, 0, sizeof(slots_)); }
  PacketRing(const PacketRing&) = delete;
  PacketRing& operator=(const PacketRing&) = delete;

  // Producer: copies min(length, 4096) bytes into the next slot. False when all
  // slots are taken: the packet is not queued.
  bool push(const unsigned char* data, std::uint32_t length, TRP::Priority priority, std::int64_t nowNanos) {
    if (count_.load(std::memory_order_acquire) >= kSlots) return false;
    PacketSlot& slot = slots_[writeIndex_];
    std::uint32_t n = length < PacketSlot::kPayloadBytes ? length : PacketSlot::kPayloadBytes;
    if (n) std::memcpy(slot.payload, data, n);
    std::memset(slot.payload + n, 0, PacketSlot::kPayloadBytes - n);
    slot.length = n;
    slot.priority = priority;
    slot.enqueueNanos = nowNanos;
    writeIndex_ = (writeIndex_ + 1) % kSlots;
    count_.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }

  // Consumer side. Only slots the count covers are read.
  std::uint32_t count() const { return count_.load(std::memory_order_acquire); }
  const PacketSlot& head() const { return slots_[readIndex_]; }
  const PacketSlot& newest(std::uint32_t queued) const { return slots_[(readIndex_ + queued - 1) % kSlots]; }
  // Sum of the lengths of the first queued slots from the head.
  std::uint64_t queuedBytes(std::uint32_t queued) const {
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < queued; ++i) bytes += slots_[(readIndex_ + i) % kSlots].length;
    return bytes;
  }
  // Copies the head into out (room for its length) and releases it; returns its length.
  std::uint32_t pop(unsigned char* out, TRP::Priority* priority = nullptr) {
    const PacketSlot& slot = slots_[readIndex_];
    std::uint32_t n = slot.length;
    std::memcpy(out, slot.payload, n);
    if (priority) *priority = slot.priority;
    release();
    return n;
  }
  // Releases the head without reading it.
  void dropHead() { release(); }

 private:
  void release() {
    readIndex_ = (readIndex_ + 1) % kSlots;
    count_.fetch_sub(1, std::memory_order_acq_rel);
  }

  PacketSlot slots_[kSlots];
  std::uint32_t readIndex_ = 0;   // consumer only
  std::uint32_t writeIndex_ = 0;  // producer only
  std::atomic<std::uint32_t> count_{0};
};

}  // namespace Networking
