// The part of a sample history that the display elements of the settings
// page share with it: its length, its rate, the read position of each view
// slot, the length displays have asked for and the scope's per-view advance.
// The history itself (its ring, its writer and its readers) lives with the
// audio input, which derives from this; the elements see only this face.
#pragma once
#include <atomic>
#include <cstdint>

struct SampleHistoryState {
  static constexpr int kViewSlots = 31;
  // Longest history a display may ask for, in samples: a 10 s scope at
  // 192 kHz with its 65,536-sample margin (1,985,536) fits with room to spare.
  static constexpr std::int32_t kMaxRequestedLength = 1 << 22;

  SampleHistoryState() {
    for (std::atomic<std::int32_t>& e : scopeElapsed) e.store(-1, std::memory_order_relaxed);
  }
  virtual ~SampleHistoryState() = default;
  SampleHistoryState(const SampleHistoryState&) = delete;
  SampleHistoryState& operator=(const SampleHistoryState&) = delete;

  // Waits up to 150 ms for the view slot's next block of samples; true when
  // one arrived. A history without wake events returns false at once.
  virtual bool waitForView(int /*view*/) { return false; }
  // The largest magnitude among sampleCount samples (16-bit units) that end
  // a little before the newest block; 0 for a history without samples.
  virtual float recentPeak(int /*sampleCount*/, float /*referenceRate*/) { return 0.0f; }

  // Ring length in samples; it only grows.
  std::atomic<std::int32_t> capacity{0};
  // Per view slot: where that view's displays read back from.
  std::atomic<std::int32_t> readIndex[kViewSlots] = {};
  // The write position as it stood after the last block.
  std::atomic<std::int32_t> position{0};
  // Stored samples per second (the input rate times mode); 0 until set.
  std::atomic<float> sampleRate{0.0f};
  // Stored samples per input sample.
  std::atomic<std::int32_t> mode{1};
  // The longest history any display has asked for; never lowered.
  std::atomic<std::int32_t> requestedLength{0};
  // Per view slot: samples the scope has advanced since the element last
  // took the count; -1 for none.
  std::atomic<std::int32_t> scopeElapsed[kViewSlots];

  // Raises requestedLength to length (capped); never lowers it.
  void request(std::int64_t length) {
    const std::int32_t wanted =
        static_cast<std::int32_t>(length < kMaxRequestedLength ? (length > 0 ? length : 0) : kMaxRequestedLength);
    std::int32_t now = requestedLength.load();
    while (now < wanted && !requestedLength.compare_exchange_weak(now, wanted)) {
    }
  }
};
