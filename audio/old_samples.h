// A sample history: the most recent input samples for the web interface's
// scope, spectrum and peak readings. One writer, the audio callback through
// the history's hook, stores every block; readers on the web workers read back
// through one of 31 view slots without a lock on the sample path; each view
// slot has a wake event (when the history has events) that the writer signals
// after every block.
//
// The ring grows when a display asks for more than it holds. The new ring is
// allocated, filled and copied on a web worker (prepareGrowth); the writer
// only swaps it in at the end of a block, copying the few samples it stored
// meanwhile. The replaced ring is freed (commitIfIdle) once no view slot holds
// it; until then capacity stays at the old length and the writer wraps there.
//
// Samples are kept as single atomics (relaxed) because readers read while the
// writer writes; the flags and counts of the protocol are sequentially
// consistent atomics, which the order of its steps relies on.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/audio.h"
#include "audio/view_event.h"
#include "foundation/sample_history_state.h"
#include "platform/mutex.h"

// One ring of samples and the readers holding it, per view slot.
struct SampleHistoryRing {
  static constexpr int kViewSlots = SampleHistoryState::kViewSlots;

  // A ring of size samples, every one unwritten; null when memory is short.
  static SampleHistoryRing* make(std::int32_t size);
  static void destroy(SampleHistoryRing* ring) noexcept;

  std::atomic<float>* data = nullptr;  // 64-byte aligned, size samples at 16-bit scale
  std::int32_t size = 0;
  std::atomic<std::int32_t> readers[kViewSlots] = {};
};

class OldSamples : public Audio, public SampleHistoryState {
 public:
  static constexpr std::int32_t kBaseCapacity = 24000;
  static constexpr std::int32_t kGrowthMargin = 28672;
  static constexpr std::int32_t kStartCapacity = kBaseCapacity + kGrowthMargin;  // 52,672
  static constexpr float kFullScale = 32768.0f;                                  // input 1.0 is stored as this
  static constexpr float kUnwrittenSample = 1e-11f;                              // never exactly zero
  static constexpr long long kViewWaitMs = 150;
  static constexpr long long kCommitLockMs = 1000;
  static constexpr int kBusyPolls = 1000;  // of 1 ms each

  // Both names exist in the analysis base as well; the history's are meant.
  using SampleHistoryState::position;
  using SampleHistoryState::sampleRate;

  // A history of kStartCapacity unwritten samples, with or without the 31
  // view events. Throws std::bad_alloc when the ring cannot be allocated.
  explicit OldSamples(std::int32_t mode = 1, bool hasEvents = false);
  ~OldSamples() override;

  // --- writer (the audio callback; never waits, never allocates) --------
  // Stores count samples scaled to 16-bit full scale, wrapping at capacity;
  // signals every view event; swaps in a prepared larger ring; publishes the
  // write position. A block that meets a commit in progress is dropped.
  void write(const float* samples, std::int32_t count) noexcept;

  // --- growth and release (web workers) ---------------------------------
  // When a display asks for more than capacity and no growth is under way,
  // builds the larger ring (the next multiple of 16 above the request, plus
  // kGrowthMargin) holding a copy of the current samples, for the writer to
  // swap in. False only when its memory cannot be had (tried again later).
  bool prepareGrowth();
  // Completes a swapped-in growth once no view slot is taking hold of a ring
  // and none holds the replaced one. True when it completed one.
  bool commitIfIdle();
  // Frees the replaced ring (waiting up to 1 s for busy to clear) and takes
  // the new capacity. False when the lock was not had within 1 s.
  bool commitGrowth();

  // Waits up to 150 ms for the view slot's event; true when it was signalled.
  // At once false for a history without events or a slot outside 0..30.
  bool waitForView(int view) override;

  // The largest magnitude among sampleCount samples, read every mode-th
  // sample, starting round(rate / referenceRate) x sampleCount + 256 x mode
  // samples before the last block's end (16-bit units). Reads through the
  // overflow view slot without a lock on the sample path.
  float recentPeak(int sampleCount, float referenceRate) override;

  // --- readers -----------------------------------------------------------
  // Copies the count samples that end just before index end (positions
  // modulo capacity) into out, for view slot view. Returns the samples copied:
  // 0 while a commit replaces the ring or for a slot outside 0..30; never
  // more than the capacity.
  std::int32_t readBack(int view, std::int32_t end, std::int32_t count, float* out);

  bool hasEvents() const { return hasEvents_; }
  std::int32_t pendingCapacityNow() const { return pendingCapacity.load(); }
  // Samples the ring in use holds (pendingCapacity while a growth is pending).
  std::int32_t ringSize() const { return ring.load()->size; }
  bool growthPreparedNow() const { return prepared_.load() != nullptr; }

  // Fields of the protocol, in the order of their meaning.
  std::atomic<SampleHistoryRing*> ring{nullptr};  // the ring in use
  std::atomic<std::int32_t> writeIndex{0};        // next sample stored
  std::atomic<std::int32_t> scopeSearchPosition[kViewSlots] = {};
  std::atomic<float> scopeLevel[kViewSlots] = {};
  std::atomic<std::int32_t> wrapCount{0};  // the scope renderer takes and clears it
  std::atomic<std::int32_t> lastSeenWriteIndex{0};
  std::atomic<std::int32_t> scopeLastStart[kViewSlots];
  std::atomic<SampleHistoryRing*> replacedRing{nullptr};  // waits to be freed
  std::atomic<bool> reading[kViewSlots] = {};             // a reader is taking hold of ring
  std::atomic<std::int32_t> pendingCapacity{kStartCapacity};
  std::atomic<bool> growthPending{false};
  std::atomic<bool> busy{false};
  std::atomic<bool> replacing{false};

 private:
  void swapInPreparedRing() noexcept;

  const bool hasEvents_;
  std::unique_ptr<ViewEvent[]> viewEvents_;
  platform::RecursiveTimedMutex mutex_;  // keeps commits and preparations apart
  // Samples stored since construction; the writer alone adds to it.
  std::atomic<std::uint64_t> written_{0};
  // A larger ring built off the audio thread, and written_ as it stood when
  // its copy began: the writer copies what it stored after that.
  std::atomic<SampleHistoryRing*> prepared_{nullptr};
  std::atomic<std::uint64_t> preparedSnapshot_{0};
};
