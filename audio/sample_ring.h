// Named single-producer, single-consumer ring of samples or frames, without a lock.
// Besides plain pushes and reads it offers sliding reads (consume fewer items than
// are copied) and window pushes (overlap-add of a block onto the tail the previous
// block left beyond the write position). Lack of room and lack of items are logged
// with the ring's name on every call.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "control/demodulated_frame.h"
#include "foundation/stream_constants.h"

class KovalinkInstanceConfig;

namespace sample_ring_detail {
void logPushOverflow(KovalinkInstanceConfig* config, const std::string& name, std::uint32_t count,
                     std::uint32_t written);
void logWindowOverflow(KovalinkInstanceConfig* config, const std::string& name, std::uint32_t windowSize);
void logBadWindow(KovalinkInstanceConfig* config, const std::string& name, std::uint32_t windowSize,
                  std::uint32_t slide);
void logUnderflow(KovalinkInstanceConfig* config, const std::string& name, std::uint32_t requested, std::uint32_t got,
                  std::uint32_t slide);

// What a short read leaves in the items it could not supply: zeros...
template <class Item>
void fillMissing(Item* items, std::uint32_t count) {
  std::fill_n(items, count, Item{});
}
// Frames keep their composite field: the encoder reads it as it stood.
inline void fillMissing(DemodulatedFrame* items, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    items[i].left = items[i].right = items[i].quad = items[i].pilot = items[i].rds = 0.0f;
  }
}
}  // namespace sample_ring_detail

template <class Item, std::uint32_t Capacity>
class SampleRing {
  static_assert(std::is_trivially_copyable_v<Item>, "ring items are copied as bytes");
  static_assert(Capacity > 0, "a ring holds at least one item");

 public:
  static constexpr std::uint32_t kCapacity = Capacity;

  // Every slot starts as Item's default (0.0 for samples, the default frame for frames).
  SampleRing(std::string name, KovalinkInstanceConfig* config) : config_(config), name_(std::move(name)) {
    std::fill_n(items_, Capacity, Item{});
  }
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  const std::string& name() const { return name_; }

  // Items ready to read; 0 when a concurrent reset left the read counter ahead.
  std::uint64_t fillLevel() const {
    std::uint64_t w = writeCount_.load();
    std::uint64_t r = readCount_.load();
    return w > r ? w - r : 0;
  }

  // Producer: appends the first items that fit and drops the rest (logged before
  // anything is written). Returns how many were stored.
  std::uint32_t push(const Item* items, std::uint32_t count) {
    std::uint64_t w = writeCount_.load();
    std::uint64_t r = readCount_.load();
    std::uint32_t free = Capacity - used(w, r);
    std::uint32_t put = std::min(free, count);
    if (put < count) sample_ring_detail::logPushOverflow(config_, name_, count, put);
    std::uint32_t pos = static_cast<std::uint32_t>(w % Capacity);
    std::uint32_t first = std::min(Capacity - pos, put);
    copyItems(items_ + pos, items, first);
    copyItems(items_, items + first, put - first);
    writeCount_.fetch_add(put);
    return put;
  }

  // Producer, sample rings only: adds samples [0, windowSize - slide) onto the
  // pending tail at the write position, stores the rest after it and commits
  // `slide` samples; the block's last windowSize - slide samples become the new
  // tail. The whole block must fit, or nothing is written.
  void pushWindow(const float* samples, std::uint32_t windowSize,
                  std::uint32_t slide) requires std::is_same_v<Item, float> {
    if (slide == 0 || slide > windowSize) {
      sample_ring_detail::logBadWindow(config_, name_, windowSize, slide);
      return;
    }
    std::uint64_t w = writeCount_.load();
    std::uint64_t r = readCount_.load();
    if (std::uint64_t{used(w, r)} + windowSize > Capacity) {
      sample_ring_detail::logWindowOverflow(config_, name_, windowSize);
      return;
    }
    const std::uint32_t overlap = windowSize - slide;
    std::uint32_t s = static_cast<std::uint32_t>(w % Capacity);
    std::uint32_t a = std::min(Capacity - s, overlap);
    addSamples(items_ + s, samples, a);
    addSamples(items_, samples + a, overlap - a);
    std::uint32_t p = static_cast<std::uint32_t>((std::uint64_t{s} + overlap) % Capacity);
    std::uint32_t b = std::min(Capacity - p, slide);
    copyItems(items_ + p, samples + overlap, b);
    copyItems(items_, samples + overlap + b, slide - b);
    writeCount_.fetch_add(slide);
  }

  // Consumer: copies up to `count` items, consumes at most `slide` of them, and
  // fills what was missing (logged after the read counter has moved). Returns
  // the number copied.
  std::uint32_t read(Item* destination, std::uint32_t count, std::uint32_t slide) {
    std::uint64_t w = writeCount_.load();
    std::uint64_t r = readCount_.load();
    std::uint32_t got = std::min(used(w, r), count);
    std::uint32_t pos = static_cast<std::uint32_t>(r % Capacity);
    std::uint32_t first = std::min(Capacity - pos, got);
    copyItems(destination, items_ + pos, first);
    copyItems(destination + first, items_, got - first);
    readCount_.fetch_add(std::min(slide, got));
    if (got < count) {
      sample_ring_detail::logUnderflow(config_, name_, count, got, slide);
      sample_ring_detail::fillMissing(destination + got, count - got);
    }
    return got;
  }

  // Empties the ring (write counter first, then read counter); the slots keep
  // their values, so a window pushed next adds onto what slots 0.. hold.
  void reset() {
    writeCount_.store(0);
    readCount_.store(0);
  }

 protected:
  // Items between the counters, never more than the ring holds, 0 when a
  // concurrent reset left the read counter ahead.
  static std::uint32_t used(std::uint64_t w, std::uint64_t r) {
    std::uint64_t u = w > r ? w - r : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(u, Capacity));
  }
  static void copyItems(Item* to, const Item* from, std::uint32_t n) {
    if (n) std::memcpy(static_cast<void*>(to), from, std::size_t{n} * sizeof(Item));
  }
  static void addSamples(float* to, const float* from, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) to[i] = to[i] + from[i];
  }

  KovalinkInstanceConfig* config_;
  std::string name_;
  alignas(64) Item items_[Capacity];
  std::atomic<std::uint64_t> readCount_{0};
  std::atomic<std::uint64_t> writeCount_{0};
};

constexpr std::uint32_t kStreamRingCapacity = stream::kInputRateHz;  // one second at the stream rate
constexpr std::uint32_t kWindowRingCapacity = 4096;                  // one demodulation window

using StreamRing = SampleRing<float, kStreamRingCapacity>;
using WindowRing = SampleRing<float, kWindowRingCapacity>;
using FrameRing = SampleRing<DemodulatedFrame, kStreamRingCapacity>;
