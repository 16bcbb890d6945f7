#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "audio/demodulator_windows.h"
#include "audio/sample_ring.h"
#include "audio_test_support.h"

namespace {

// A ring whose counters and slots the test can set and see.
template <class Item, std::uint32_t N>
struct ProbeRing : SampleRing<Item, N> {
  using SampleRing<Item, N>::SampleRing;
  void setCounters(std::uint64_t read, std::uint64_t write) {
    this->readCount_.store(read);
    this->writeCount_.store(write);
  }
  std::uint64_t readCount() const { return this->readCount_.load(); }
  std::uint64_t writeCount() const { return this->writeCount_.load(); }
  Item slot(std::uint32_t i) const { return this->items_[i]; }
};

using ProbeStream = ProbeRing<float, kStreamRingCapacity>;
using ProbeWindow = ProbeRing<float, kWindowRingCapacity>;

std::vector<float> ramp(std::size_t n, float start = 0.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

class SampleRingTest : public ::testing::Test {
 protected:
  std::unique_ptr<ProbeStream> stream(const char* name) { return std::make_unique<ProbeStream>(name, log.get()); }
  LoggedConfig log;
};

TEST_F(SampleRingTest, SlotIsTheFull64BitCounterModuloTheCapacity) {
  auto ring = stream("MPXD.inputBuffer");
  const std::uint64_t twoTo32 = std::uint64_t{1} << 32;
  ring->setCounters(twoTo32, twoTo32);
  float v = 7.0f;
  EXPECT_EQ(ring->push(&v, 1), 1u);
  EXPECT_EQ(ring->slot(119296), 7.0f);
  EXPECT_EQ(ring->slot(0), 0.0f);
  float out = 0.0f;
  EXPECT_EQ(ring->read(&out, 1, 1), 1u);
  EXPECT_EQ(out, 7.0f);
  EXPECT_EQ(ring->readCount(), twoTo32 + 1);
}

TEST_F(SampleRingTest, WindowPushNeedsRoomForTheWholeWindow) {
  struct Case {
    std::uint64_t waiting;
    bool accepted;
  };
  for (Case c : {Case{188000, false}, Case{187905, false}, Case{187904, true}, Case{0, true}}) {
    SCOPED_TRACE(c.waiting);
    log.clear();
    auto ring = stream("MPXD.leftReconstructionBuffer");
    ring->setCounters(1000, 1000 + c.waiting);
    std::vector<float> window(kBlockSamples, 1.0f);
    const float before = ring->slot(1000);
    ring->pushWindow(window.data(), kBlockSamples, kHopSamples);
    if (c.accepted) {
      EXPECT_EQ(ring->writeCount(), 1000 + c.waiting + kHopSamples);
      EXPECT_TRUE(log.texts().empty());
    } else {
      EXPECT_EQ(ring->writeCount(), 1000 + c.waiting);
      EXPECT_EQ(ring->readCount(), 1000u);
      EXPECT_EQ(ring->slot(static_cast<std::uint32_t>((1000 + c.waiting) % kStreamRingCapacity)), before);
      auto lines = log.lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, 4);
      EXPECT_EQ(lines[0].text,
                "Buffer too full: cannot write 4096 samples in sliding window @ MPXD.leftReconstructionBuffer");
    }
  }
}

TEST_F(SampleRingTest, ConsecutiveWindowsOverlapAdd) {
  auto ring = stream("MPXD.rightReconstructionBuffer");
  std::vector<float> ones(kBlockSamples, 1.0f);
  std::vector<float> out(kHopSamples);
  ring->pushWindow(ones.data(), kBlockSamples, kHopSamples);
  ring->pushWindow(ones.data(), kBlockSamples, kHopSamples);
  ASSERT_EQ(ring->read(out.data(), kHopSamples, kHopSamples), kHopSamples);
  for (std::uint32_t i = 0; i < kHopSamples; ++i) ASSERT_EQ(out[i], 1.0f) << i;
  ASSERT_EQ(ring->read(out.data(), kHopSamples, kHopSamples), kHopSamples);
  for (std::uint32_t i = 0; i < kHopSamples; ++i) ASSERT_EQ(out[i], i < kOverlapSamples ? 2.0f : 1.0f) << i;

  // With distinct windows: the overlap is the previous tail plus the new head.
  auto a = ramp(kBlockSamples, 0.0f);
  auto b = ramp(kBlockSamples, 10000.0f);
  auto fresh = stream("MPXD.quadReconstructionBuffer");
  fresh->pushWindow(a.data(), kBlockSamples, kHopSamples);
  fresh->pushWindow(b.data(), kBlockSamples, kHopSamples);
  fresh->read(out.data(), kHopSamples, kHopSamples);
  EXPECT_EQ(out[5], a[5]);
  fresh->read(out.data(), kHopSamples, kHopSamples);
  EXPECT_EQ(out[0], a[3072] + b[0]);
  EXPECT_EQ(out[1023], a[4095] + b[1023]);
  EXPECT_EQ(out[1024], b[1024]);
  EXPECT_EQ(out[3071], b[3071]);
  EXPECT_EQ(fresh->fillLevel(), 0u);
  EXPECT_TRUE(log.texts().empty());
}

TEST_F(SampleRingTest, WindowsSplitAtTheEndOfTheSlots) {
  // Write positions just before the end: the overlap, the stored part or both wrap.
  for (std::uint64_t start : {191500ull, 190000ull, 190976ull, 187904ull}) {
    SCOPED_TRACE(start);
    auto ring = stream("MPXD.rdsReconstructionBuffer");
    ring->setCounters(start, start);
    auto a = ramp(kBlockSamples, 1.0f);
    auto b = ramp(kBlockSamples, 20000.0f);
    ring->pushWindow(a.data(), kBlockSamples, kHopSamples);
    ring->pushWindow(b.data(), kBlockSamples, kHopSamples);
    std::vector<float> out(2 * kHopSamples);
    ASSERT_EQ(ring->read(out.data(), 2 * kHopSamples, 2 * kHopSamples), 2 * kHopSamples);
    for (std::uint32_t i = 0; i < kHopSamples; ++i) ASSERT_EQ(out[i], a[i]) << i;
    for (std::uint32_t i = 0; i < kHopSamples; ++i) {
      float expected = i < kOverlapSamples ? a[kHopSamples + i] + b[i] : b[i];
      ASSERT_EQ(out[kHopSamples + i], expected) << i;
    }
  }
}

TEST_F(SampleRingTest, PartialPushStoresTheFirstItemsAndSaysSo) {
  struct Case {
    std::uint64_t waiting;
    std::uint32_t count;
    std::uint32_t written;
  };
  for (Case c : {Case{191500, 1024, 500}, Case{192000, 10, 0}, Case{0, 200000, 192000}, Case{191000, 1000, 1000},
                 Case{5, 0, 0}}) {
    SCOPED_TRACE(c.count);
    log.clear();
    auto ring = stream("MPXD.inputBuffer");
    ring->setCounters(0, c.waiting);
    auto data = ramp(c.count, 1.0f);
    EXPECT_EQ(ring->push(data.data(), c.count), c.written);
    EXPECT_EQ(ring->fillLevel(), c.waiting + c.written);
    auto texts = log.texts();
    if (c.written == c.count) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], "Buffer too full: cannot write " + std::to_string(c.count) +
                              " samples @ MPXD.inputBuffer (writing " + std::to_string(c.written) + ")");
    }
    if (c.written > 0) {
      EXPECT_EQ(ring->slot(static_cast<std::uint32_t>(c.waiting % kStreamRingCapacity)), 1.0f);
      EXPECT_EQ(ring->slot(static_cast<std::uint32_t>((c.waiting + c.written - 1) % kStreamRingCapacity)),
                static_cast<float>(c.written));
    }
  }
}

TEST_F(SampleRingTest, ShortReadConsumesWhatThereIsAndZeroFills) {
  struct Case {
    std::uint32_t waiting;
    std::uint32_t count;
    std::uint32_t slide;
  };
  for (Case c : {Case{1000, 4096, 3072}, Case{0, 3072, 3072}, Case{0, 0, 0}, Case{10, 4, 2}}) {
    SCOPED_TRACE(c.waiting);
    log.clear();
    auto ring = stream("MPXD.inputBuffer");
    auto data = ramp(c.waiting, 1.0f);
    ring->push(data.data(), c.waiting);
    std::vector<float> out(c.count, -1.0f);
    std::uint32_t got = ring->read(out.data(), c.count, c.slide);
    EXPECT_EQ(got, std::min(c.waiting, c.count));
    EXPECT_EQ(ring->readCount(), std::min(got, c.slide));
    for (std::uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(out[i], i < got ? i + 1.0f : 0.0f) << i;
    auto texts = log.texts();
    if (got == c.count) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], "Buffer empty, but " + std::to_string(c.count) +
                              " samples requested @ MPXD.inputBuffer (reading " + std::to_string(got) +
                              " instead, sliding size " + std::to_string(c.slide) + ")");
    }
  }
}

TEST_F(SampleRingTest, SlidingReadLeavesTheOverlapForTheNextRead) {
  auto ring = stream("MPXD.inputBuffer");
  auto data = ramp(5000);
  ring->push(data.data(), 5000);
  std::vector<float> out(kBlockSamples);
  EXPECT_EQ(ring->read(out.data(), kBlockSamples, kHopSamples), kBlockSamples);
  EXPECT_EQ(ring->fillLevel(), 1928u);
  EXPECT_EQ(ring->read(out.data(), 1928, 1928), 1928u);
  EXPECT_EQ(out[0], 3072.0f);
  EXPECT_EQ(out[1927], 4999.0f);
}

TEST_F(SampleRingTest, PushAndReadAcrossTheEndKeepTheOrder) {
  auto ring = stream("MPXD.pilotOutputBuffer");
  ring->setCounters(191000, 191000);
  auto data = ramp(2000);
  ASSERT_EQ(ring->push(data.data(), 2000), 2000u);
  EXPECT_EQ(ring->slot(191999), 999.0f);
  EXPECT_EQ(ring->slot(0), 1000.0f);
  std::vector<float> out(2000);
  ASSERT_EQ(ring->read(out.data(), 2000, 2000), 2000u);
  EXPECT_EQ(out, data);
}

TEST_F(SampleRingTest, ShortFrameReadKeepsTheCompositeFieldOfMissingFrames) {
  auto ring = std::make_unique<FrameRing>("AudioSource.inputBuffer", log.get());
  DemodulatedFrame one{1, 2, 3, 0.25f, 5, 6};
  ring->push(&one, 1);
  DemodulatedFrame out[3];
  for (auto& f : out) f = DemodulatedFrame{9, 9, 9, 9, 9, 7};
  EXPECT_EQ(ring->read(out, 3, 3), 1u);
  EXPECT_EQ(out[0].mpx, 6.0f);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(out[i].left + out[i].right + out[i].quad + out[i].pilot + out[i].rds, 0.0f);
    EXPECT_EQ(out[i].mpx, 7.0f);
  }
  // A fresh frame ring holds default frames: mpx 1.0, the rest 0.
  auto fresh = std::make_unique<ProbeRing<DemodulatedFrame, kStreamRingCapacity>>("AudioSource.inputBuffer", log.get());
  EXPECT_EQ(fresh->slot(123).mpx, 1.0f);
  EXPECT_EQ(fresh->slot(123).left, 0.0f);
}

TEST_F(SampleRingTest, ResetEmptiesTheRingButKeepsTheSlots) {
  auto ring = stream("MPXD.leftReconstructionBuffer");
  std::vector<float> ones(kBlockSamples, 1.0f);
  ring->pushWindow(ones.data(), kBlockSamples, kHopSamples);
  ring->pushWindow(ones.data(), kBlockSamples, kHopSamples);
  ring->reset();
  EXPECT_EQ(ring->fillLevel(), 0u);
  EXPECT_EQ(ring->readCount(), 0u);
  // The first window after the reset adds onto what slots 0..1,023 held.
  ring->pushWindow(ones.data(), kBlockSamples, kHopSamples);
  std::vector<float> out(kHopSamples);
  ring->read(out.data(), kHopSamples, kHopSamples);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[1023], 2.0f);
  EXPECT_EQ(out[1024], 1.0f);
}

TEST_F(SampleRingTest, ReadCounterAheadOfTheWriteCounterMeansEmpty) {
  auto ring = stream("MPXD.inputBuffer");
  ring->setCounters(10, 5);
  EXPECT_EQ(ring->fillLevel(), 0u);
  float out[4] = {1, 1, 1, 1};
  EXPECT_EQ(ring->read(out, 4, 4), 0u);
  EXPECT_EQ(out[3], 0.0f);
  float in[3] = {1, 2, 3};
  EXPECT_EQ(ring->push(in, 3), 3u);
}

TEST_F(SampleRingTest, SmallRingTakesAWindowOnlyWhenEmpty) {
  auto ring = std::make_unique<ProbeWindow>("MPXD.pilotReconstructionBuffer", log.get());
  std::vector<float> window(kBlockSamples, 0.5f);
  std::vector<float> out(kHopSamples);
  for (int cycle = 0; cycle < 5; ++cycle) {
    ring->pushWindow(window.data(), kBlockSamples, kHopSamples);
    ASSERT_EQ(ring->read(out.data(), kHopSamples, kHopSamples), kHopSamples) << cycle;
    EXPECT_EQ(out[0], cycle == 0 ? 0.5f : 1.0f);
  }
  EXPECT_TRUE(log.texts().empty());
  ring->pushWindow(window.data(), kBlockSamples, kHopSamples);
  ring->pushWindow(window.data(), kBlockSamples, kHopSamples);
  auto texts = log.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Buffer too full: cannot write 4096 samples in sliding window @ MPXD.pilotReconstructionBuffer");
}

TEST_F(SampleRingTest, BadWindowArgumentsWriteNothing) {
  auto ring = stream("MPXD.leftReconstructionBuffer");
  std::vector<float> window(kBlockSamples, 1.0f);
  ring->pushWindow(window.data(), kBlockSamples, 0);
  ring->pushWindow(window.data(), 100, 200);
  EXPECT_EQ(ring->writeCount(), 0u);
  EXPECT_EQ(log.texts().size(), 2u);
}

// One producer pushing chunks and one consumer reading with overlapping
// (sliding) reads: every item arrives once, in order, and nothing is logged.
TEST_F(SampleRingTest, OneProducerAndOneConsumerPassEveryItemInOrder) {
  auto ring = std::make_unique<SampleRing<std::uint32_t, 4096>>("test.spsc", log.get());
  constexpr std::uint32_t kItems = 3'000'000;
  std::atomic<bool> stop{false};
  std::atomic<bool> pushFailed{false};
  std::thread producer([&] {
    std::minstd_rand rng(1);
    std::vector<std::uint32_t> chunk(1024);
    std::uint32_t next = 0;
    while (next < kItems && !stop) {
      std::uint32_t want = std::min<std::uint32_t>(1 + rng() % 1024, kItems - next);
      std::uint32_t n = std::min(want, static_cast<std::uint32_t>(4096 - ring->fillLevel()));
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      for (std::uint32_t i = 0; i < n; ++i) chunk[i] = next + i;
      if (ring->push(chunk.data(), n) != n) pushFailed = true;
      next += n;
    }
  });
  std::minstd_rand rng(2);
  std::vector<std::uint32_t> out(600);
  std::uint32_t expected = 0;
  bool inOrder = true;
  while (expected < kItems && inOrder && !pushFailed) {
    std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(ring->fillLevel()), 1 + rng() % 600);
    if (count == 0) {
      std::this_thread::yield();
      continue;
    }
    std::uint32_t slide = 1 + rng() % count;
    inOrder = ring->read(out.data(), count, slide) == count;
    for (std::uint32_t i = 0; i < count; ++i) inOrder = inOrder && out[i] == expected + i;
    expected += slide;
  }
  stop = true;
  producer.join();
  EXPECT_FALSE(pushFailed);
  EXPECT_TRUE(inOrder) << "first disorder near item " << expected;
  EXPECT_EQ(expected, kItems);
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace
