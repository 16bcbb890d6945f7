#include "audio/old_samples.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "platform/aligned.h"

SampleHistoryRing* SampleHistoryRing::make(std::int32_t size) {
  if (size <= 0) return nullptr;
  void* record = platform::alignedAlloc(sizeof(SampleHistoryRing));
  if (!record) return nullptr;
  void* samples = platform::alignedAlloc(static_cast<std::size_t>(size) * sizeof(std::atomic<float>));
  if (!samples) {
    platform::alignedFree(record);
    return nullptr;
  }
  SampleHistoryRing* ring = new (record) SampleHistoryRing;
  ring->data = static_cast<std::atomic<float>*>(samples);
  for (std::int32_t i = 0; i < size; ++i) new (&ring->data[i]) std::atomic<float>(OldSamples::kUnwrittenSample);
  ring->size = size;
  return ring;
}

void SampleHistoryRing::destroy(SampleHistoryRing* ring) noexcept {
  if (!ring) return;
  platform::alignedFree(ring->data);
  ring->~SampleHistoryRing();
  platform::alignedFree(ring);
}

OldSamples::OldSamples(std::int32_t mode_, bool hasEvents) : hasEvents_(hasEvents) {
  if (hasEvents_) viewEvents_ = std::make_unique<ViewEvent[]>(kViewSlots);
  // The start-up growth from the base length, without the multiple-of-16
  // step of later growths, completed at once: nothing reads yet.
  SampleHistoryRing* first = SampleHistoryRing::make(kStartCapacity);
  if (!first) throw std::bad_alloc();
  ring.store(first);
  pendingCapacity.store(kStartCapacity);
  capacity.store(kStartCapacity);
  mode.store(mode_);
  for (int v = 0; v < kViewSlots; ++v) scopeLastStart[v].store(-1, std::memory_order_relaxed);
}

OldSamples::~OldSamples() {
  SampleHistoryRing::destroy(ring.exchange(nullptr));
  SampleHistoryRing::destroy(replacedRing.exchange(nullptr));
  SampleHistoryRing::destroy(prepared_.exchange(nullptr));
}

void OldSamples::write(const float* samples, std::int32_t count) noexcept {
  busy.store(true);
  if (!replacing.load() && count > 0 && samples) {
    SampleHistoryRing* r = ring.load();
    const std::int32_t cap = std::min(capacity.load(), r->size);
    std::int32_t w = writeIndex.load(std::memory_order_relaxed);
    if (w >= cap) w = 0;
    std::int32_t done = 0;
    while (done < count) {
      const std::int32_t n = std::min(count - done, cap - w);
      std::atomic<float>* d = r->data + w;
      const float* s = samples + done;
      for (std::int32_t i = 0; i < n; ++i) d[i].store(s[i] * kFullScale, std::memory_order_relaxed);
      w += n;
      done += n;
      if (w >= cap) {
        w = 0;
        wrapCount.fetch_add(1, std::memory_order_relaxed);
      }
    }
    writeIndex.store(w, std::memory_order_release);
    written_.store(written_.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(count),
                   std::memory_order_release);
  }
  busy.store(false);
  if (hasEvents_) {
    for (int v = 0; v < kViewSlots; ++v) viewEvents_[v].set();
  }
  if (requestedLength.load() > capacity.load() && replacedRing.load() == nullptr && !growthPending.load()) {
    swapInPreparedRing();
  }
  position.store(writeIndex.load(std::memory_order_relaxed));
}

void OldSamples::swapInPreparedRing() noexcept {
  SampleHistoryRing* next = prepared_.exchange(nullptr);
  if (!next) return;
  SampleHistoryRing* old = ring.load();
  // The preparation copied the whole ring; what was stored since it began
  // may have been missed, so those samples are copied again, newest last.
  const std::int32_t cap = std::min(capacity.load(), old->size);
  const std::uint64_t since = written_.load(std::memory_order_relaxed) - preparedSnapshot_.load();
  const std::int32_t w = writeIndex.load(std::memory_order_relaxed);
  const std::int32_t n = since >= static_cast<std::uint64_t>(cap) ? cap : static_cast<std::int32_t>(since);
  std::int32_t at = w - n;
  if (at < 0) at += cap;
  for (std::int32_t i = 0; i < n; ++i) {
    next->data[at].store(old->data[at].load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (++at == cap) at = 0;
  }
  // The new ring is in use before the old one is marked replaced: a reader
  // that finds the old ring still current has raised its count on it by then.
  ring.store(next);
  growthPending.store(true);
  replacedRing.store(old);
}

bool OldSamples::prepareGrowth() {
  std::unique_lock<platform::RecursiveTimedMutex> lock(mutex_, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(kCommitLockMs))) return true;
  const std::int32_t wanted = std::min(requestedLength.load(), kMaxRequestedLength);
  const std::int32_t cap = capacity.load();
  if (wanted <= cap || growthPending.load() || replacedRing.load() != nullptr || prepared_.load() != nullptr) {
    return true;
  }
  // The next multiple of 16 above the request, and the margin.
  const std::int32_t size = ((wanted + 16) & ~std::int32_t{15}) + kGrowthMargin;
  SampleHistoryRing* next = SampleHistoryRing::make(size);
  if (!next) return false;
  const std::uint64_t snapshot = written_.load(std::memory_order_acquire);
  SampleHistoryRing* current = ring.load();
  const std::int32_t n = std::min(cap, current->size);
  for (std::int32_t i = 0; i < n; ++i) {
    next->data[i].store(current->data[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  pendingCapacity.store(size);
  preparedSnapshot_.store(snapshot);
  prepared_.store(next);
  return true;
}

bool OldSamples::commitIfIdle() {
  // Looked at under the lock, so a second worker cannot free the replaced
  // ring while this one counts its readers.
  std::unique_lock<platform::RecursiveTimedMutex> lock(mutex_, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(kCommitLockMs))) return false;
  SampleHistoryRing* old = replacedRing.load();
  if (!old) return false;
  for (int v = 0; v < kViewSlots; ++v) {
    if (reading[v].load() || old->readers[v].load() != 0) return false;
  }
  return commitGrowth();
}

bool OldSamples::commitGrowth() {
  std::unique_lock<platform::RecursiveTimedMutex> lock(mutex_, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(kCommitLockMs))) return false;
  bool completed = false;
  replacing.store(true);
  if (growthPending.load()) {
    if (SampleHistoryRing* old = replacedRing.load()) {
      for (int i = 0; i < kBusyPolls && busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      replacedRing.store(nullptr);
      SampleHistoryRing::destroy(old);
    }
    capacity.store(pendingCapacity.load());
    growthPending.store(false);
    completed = true;
  }
  replacing.store(false);
  return completed;
}

float OldSamples::recentPeak(int sampleCount, float referenceRate) {
  constexpr int kMaxPeakSamples = 4096;
  constexpr std::int32_t kHeadMarginSamples = 256;
  const std::int32_t m = std::max<std::int32_t>(1, std::min<std::int32_t>(mode.load(), 8));
  if (sampleCount <= 0 || referenceRate <= 0.0f) return 0.0f;
  const int n = std::min(sampleCount, kMaxPeakSamples / static_cast<int>(m));
  const std::int32_t blocks = static_cast<std::int32_t>(sampleRate.load() / referenceRate + 0.5f);
  std::int32_t start = position.load() - blocks * sampleCount - m * kHeadMarginSamples;
  start &= ~(m - 1);
  float window[kMaxPeakSamples];
  const std::int32_t want = n * m;
  const std::int32_t got = readBack(kViewSlots - 1, start + want, want, window);
  float peak = 0.0f;
  for (std::int32_t i = 0; i < got; i += m) {
    const float x = std::fabs(window[i]);
    if (!(peak > x)) peak = x;
  }
  return static_cast<float>(m) * peak;
}

bool OldSamples::waitForView(int view) {
  if (!hasEvents_ || view < 0 || view >= kViewSlots) return false;
  return viewEvents_[view].wait(kViewWaitMs);
}

std::int32_t OldSamples::readBack(int view, std::int32_t end, std::int32_t count, float* out) {
  if (view < 0 || view >= kViewSlots || count <= 0 || !out) return 0;
  // Take hold of the ring in use: raise its count for this slot, then make
  // sure it is still the one in use (a growth may have replaced it between).
  reading[view].store(true);
  SampleHistoryRing* r = ring.load();
  for (;;) {
    r->readers[view].fetch_add(1);
    SampleHistoryRing* again = ring.load();
    if (again == r) break;
    r->readers[view].fetch_sub(1);
    r = again;
  }
  reading[view].store(false);

  std::int32_t copied = 0;
  busy.store(true);
  if (!replacing.load()) {
    const std::int32_t cap = std::min(capacity.load(), r->size);
    copied = std::min(count, cap);
    std::int32_t at = (end - copied) % cap;
    if (at < 0) at += cap;
    for (std::int32_t i = 0; i < copied; ++i) {
      out[i] = r->data[at].load(std::memory_order_relaxed);
      if (++at == cap) at = 0;
    }
  }
  busy.store(false);
  r->readers[view].fetch_sub(1);
  return copied;
}
