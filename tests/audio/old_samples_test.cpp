// The sample histories of the web displays and the hook that writes them:
// start-up state, scaling, wrapping, growth sizes and the growth protocol,
// the view events and their timing, and a writer, readers and growth running
// at once.
#include "audio/old_samples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "audio/interface_sample_hook.h"
#include "tests/support/prompt_ending.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kStart = 52672;
constexpr std::uint32_t kUnwrittenBits = 0x2D2FEBFF;

std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

float stored(OldSamples& h, std::int32_t index) { return h.ring.load()->data[index].load(); }

// Writes count samples of value v.
void fill(OldSamples& h, std::int32_t count, float v) {
  std::vector<float> block(static_cast<std::size_t>(count), v);
  h.write(block.data(), count);
}

double millisSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

TEST(OldSamples, NewHistoryHoldsItsStartLengthOfUnwrittenSamples) {
  EXPECT_EQ(bitsOf(OldSamples::kUnwrittenSample), kUnwrittenBits);
  for (bool events : {true, false}) {
    OldSamples h(1, events);
    EXPECT_EQ(h.hasEvents(), events);
    EXPECT_EQ(h.capacity.load(), kStart);  // 24,000 + 28,672, without rounding up to 52,688
    EXPECT_EQ(h.ringSize(), kStart);
    EXPECT_EQ(h.pendingCapacityNow(), kStart);
    EXPECT_FALSE(h.growthPending.load());
    EXPECT_EQ(h.replacedRing.load(), nullptr);
    EXPECT_EQ(h.mode.load(), 1);
    EXPECT_EQ(h.sampleRate.load(), 0.0f);
    EXPECT_EQ(h.writeIndex.load(), 0);
    EXPECT_EQ(h.position.load(), 0);
    EXPECT_EQ(h.wrapCount.load(), 0);
    EXPECT_EQ(h.requestedLength.load(), 0);
    for (int v = 0; v < OldSamples::kViewSlots; ++v) {
      EXPECT_EQ(h.readIndex[v].load(), 0);
      EXPECT_EQ(h.scopeElapsed[v].load(), -1);
      EXPECT_EQ(h.scopeLastStart[v].load(), -1);
      EXPECT_FALSE(h.reading[v].load());
      EXPECT_EQ(h.ring.load()->readers[v].load(), 0);
    }
    int unwritten = 0;
    for (std::int32_t i = 0; i < kStart; ++i) unwritten += bitsOf(stored(h, i)) == kUnwrittenBits;
    EXPECT_EQ(unwritten, kStart);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h.ring.load()->data) % 64, 0u);
  }
  // The history is allocated on a 64-byte boundary, also through its hook's owner.
  auto shared = std::shared_ptr<OldSamples>(new OldSamples(1, true));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(shared.get()) % 64, 0u);
}

TEST(OldSamples, SamplesAreScaledToSixteenBitFullScaleWithoutClipping) {
  struct Case {
    float in;
    float out;
  };
  const Case cases[] = {{1.0f, 32768.0f}, {-0.25f, -8192.0f}, {-1.0f, -32768.0f},
                        {2.5f, 81920.0f}, {0.0f, 0.0f},       {1.0f / 32768.0f, 1.0f}};
  OldSamples h;
  InterfaceSampleHook hook(std::shared_ptr<OldSamples>(new OldSamples));
  std::vector<float> in;
  for (const Case& c : cases) in.push_back(c.in);
  hook.process(in.data(), static_cast<std::uint32_t>(in.size()));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(stored(hook.history(), static_cast<std::int32_t>(i)), cases[i].out) << cases[i].in;
  }
  EXPECT_EQ(bitsOf(stored(hook.history(), static_cast<std::int32_t>(in.size()))), kUnwrittenBits);
  EXPECT_EQ(hook.history().position.load(), static_cast<std::int32_t>(in.size()));
}

TEST(OldSamples, BlocksWrapAtTheCapacityAndCountEveryWrap) {
  struct Case {
    const char* what;
    std::int32_t before;  // samples written first
    std::int32_t count;
    std::int32_t writeIndex;
    std::int32_t wraps;
  };
  const Case cases[] = {
      {"within the ring", 100, 200, 300, 0},
      {"past the end: split", kStart - 2, 5, 3, 1},
      {"ending on the last index", kStart - 10, 10, 0, 1},
      {"a whole ring from 0", 0, kStart, 0, 1},
      {"longer than two rings", 7, 2 * kStart + 10, 17, 2},
      {"empty block", 42, 0, 42, 0},
  };
  for (const Case& c : cases) {
    OldSamples h;
    fill(h, c.before, 0.5f);
    std::vector<float> block(static_cast<std::size_t>(c.count));
    for (std::int32_t i = 0; i < c.count; ++i) block[i] = static_cast<float>(i + 1) / 32768.0f;
    h.write(block.data(), c.count);
    EXPECT_EQ(h.writeIndex.load(), c.writeIndex) << c.what;
    EXPECT_EQ(h.position.load(), c.writeIndex) << c.what;
    EXPECT_EQ(h.wrapCount.load(), c.wraps) << c.what;
    if (c.count > 0) {
      // The newest sample sits just before the write index.
      const std::int32_t last = (c.writeIndex + kStart - 1) % kStart;
      EXPECT_EQ(stored(h, last), static_cast<float>(c.count)) << c.what;
    }
  }
  // The split case in detail: the ring's last two indices, then 0 to 2.
  OldSamples h;
  fill(h, kStart - 2, 0.0f);
  const float block[5] = {1, 2, 3, 4, 5};
  h.write(block, 5);
  EXPECT_EQ(stored(h, kStart - 2), 32768.0f);
  EXPECT_EQ(stored(h, kStart - 1), 65536.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stored(h, i), 32768.0f * static_cast<float>(i + 3));
  EXPECT_EQ(bitsOf(stored(h, 3)), 0u);  // written by the first fill (0.0)
}

TEST(OldSamples, GrowthSizesAreTheNextMultipleOfSixteenAboveTheRequestPlusTheMargin) {
  struct Case {
    std::int32_t requested;
    std::int32_t grown;  // 0: no growth
  };
  const Case cases[] = {{65536, 94224}, {65537, 94224}, {65552, 94240},      {67584, 96272},
                        {kStart, 0},    {1000, 0},      {kStart + 1, 81360}, {1985536, 2014224}};
  for (const Case& c : cases) {
    OldSamples h;
    h.request(c.requested);
    ASSERT_TRUE(h.prepareGrowth());
    fill(h, 1024, 0.25f);
    if (c.grown == 0) {
      EXPECT_FALSE(h.growthPending.load()) << c.requested;
      EXPECT_EQ(h.ringSize(), kStart) << c.requested;
      continue;
    }
    EXPECT_TRUE(h.growthPending.load()) << c.requested;
    EXPECT_EQ(h.ringSize(), c.grown) << c.requested;
    EXPECT_EQ(h.capacity.load(), kStart) << c.requested;
    EXPECT_TRUE(h.commitIfIdle()) << c.requested;
    EXPECT_EQ(h.capacity.load(), c.grown) << c.requested;
  }
  // Requests through the display face are capped.
  OldSamples h;
  h.request(std::int64_t{1} << 40);
  EXPECT_EQ(h.requestedLength.load(), SampleHistoryState::kMaxRequestedLength);
  h.request(100);
  EXPECT_EQ(h.requestedLength.load(), SampleHistoryState::kMaxRequestedLength);  // never lowered
}

TEST(OldSamples, GrowthKeepsTheSamplesAndTheWriterWrapsAtTheOldLengthUntilTheCommit) {
  OldSamples h;
  std::vector<float> ramp(kStart + 500);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 32768.0f;
  h.write(ramp.data(), kStart - 1000);
  h.request(67584);
  ASSERT_TRUE(h.prepareGrowth());
  EXPECT_TRUE(h.growthPreparedNow());
  EXPECT_FALSE(h.growthPending.load());  // the writer swaps it in, after its next block
  SampleHistoryRing* before = h.ring.load();
  // This block reaches the old ring after the copy was made; the swap at its end carries it over.
  h.write(ramp.data() + (kStart - 1000), 1500);
  ASSERT_TRUE(h.growthPending.load());
  EXPECT_EQ(h.replacedRing.load(), before);
  EXPECT_EQ(h.ringSize(), 96272);
  EXPECT_EQ(h.capacity.load(), kStart);
  EXPECT_EQ(h.writeIndex.load(), 500);  // wrapped at the old length
  EXPECT_EQ(h.wrapCount.load(), 1);
  for (std::int32_t i = 500; i < kStart; ++i) ASSERT_EQ(stored(h, i), static_cast<float>(i)) << i;
  for (std::int32_t i = 0; i < 500; ++i) ASSERT_EQ(stored(h, i), static_cast<float>(kStart + i)) << i;
  for (std::int32_t i = kStart; i < 96272; ++i) ASSERT_EQ(bitsOf(stored(h, i)), kUnwrittenBits) << i;

  // A larger request while the growth is pending starts no second one.
  h.request(500000);
  EXPECT_TRUE(h.prepareGrowth());
  EXPECT_FALSE(h.growthPreparedNow());
  fill(h, 100, 0.0f);
  EXPECT_EQ(h.ringSize(), 96272);

  // After the commit the writer carries on from where it was, into the new length.
  ASSERT_TRUE(h.commitIfIdle());
  EXPECT_EQ(h.capacity.load(), 96272);
  EXPECT_EQ(h.replacedRing.load(), nullptr);
  EXPECT_FALSE(h.growthPending.load());
  EXPECT_EQ(h.writeIndex.load(), 600);
  fill(h, kStart, 0.5f);
  EXPECT_EQ(h.writeIndex.load(), 600 + kStart);
  EXPECT_EQ(bitsOf(stored(h, 600 + kStart)), kUnwrittenBits);
  // Now the second growth can go ahead.
  EXPECT_TRUE(h.prepareGrowth());
  EXPECT_TRUE(h.growthPreparedNow());
}

TEST(OldSamples, NoCommitWhileAViewTakesHoldOrHoldsTheReplacedRing) {
  OldSamples g;
  g.request(65536);
  g.prepareGrowth();
  fill(g, 10, 0.5f);
  SampleHistoryRing* old = g.replacedRing.load();
  ASSERT_NE(old, nullptr);
  for (int v : {0, 17, 30}) {
    g.reading[v].store(true);
    EXPECT_FALSE(g.commitIfIdle()) << v;
    g.reading[v].store(false);
    old->readers[v].store(1);
    EXPECT_FALSE(g.commitIfIdle()) << v;
    old->readers[v].store(0);
    EXPECT_TRUE(g.growthPending.load());
    EXPECT_EQ(g.capacity.load(), kStart);
  }
  EXPECT_TRUE(g.commitIfIdle());
  EXPECT_EQ(g.capacity.load(), 94224);
  EXPECT_FALSE(g.commitIfIdle());  // nothing left to complete
}

TEST(OldSamples, AReaderHoldingTheReplacedRingReadsItWholeUntilItLetsGo) {
  OldSamples h;
  std::vector<float> ramp(4096);
  for (int i = 0; i < 4096; ++i) ramp[i] = static_cast<float>(i) / 32768.0f;
  h.write(ramp.data(), 4096);
  // A reader of view 4 takes hold of the ring in use.
  h.reading[4].store(true);
  SampleHistoryRing* held = h.ring.load();
  held->readers[4].fetch_add(1);
  h.reading[4].store(false);
  h.request(70000);
  h.prepareGrowth();
  fill(h, 1024, 1.0f);  // stored, then the larger ring is swapped in
  ASSERT_EQ(h.replacedRing.load(), held);
  fill(h, 512, 0.75f);  // reaches the new ring only
  EXPECT_FALSE(h.commitIfIdle());
  // The held ring is intact and got nothing after the swap.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(held->data[i].load(), static_cast<float>(i));
  for (int i = 4096; i < 5120; ++i) ASSERT_EQ(held->data[i].load(), 32768.0f);
  EXPECT_EQ(bitsOf(held->data[5120].load()), kUnwrittenBits);
  // A reader that comes now reads the new ring, with the copied and the new samples.
  std::vector<float> out(5632);
  ASSERT_EQ(h.readBack(5, 5632, 5632, out.data()), 5632);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(out[i], static_cast<float>(i));
  for (int i = 4096; i < 5120; ++i) ASSERT_EQ(out[i], 32768.0f);
  for (int i = 5120; i < 5632; ++i) ASSERT_EQ(out[i], 24576.0f);
  held->readers[4].fetch_sub(1);
  EXPECT_TRUE(h.commitIfIdle());
}

TEST(OldSamples, BlocksMeetingACommitAreDroppedButStillWakeTheViews) {
  OldSamples h(1, true);
  fill(h, 300, 0.5f);
  h.replacing.store(true);
  fill(h, 200, 1.0f);
  EXPECT_EQ(h.writeIndex.load(), 300);
  EXPECT_EQ(h.position.load(), 300);
  EXPECT_EQ(bitsOf(stored(h, 300)), kUnwrittenBits);
  EXPECT_TRUE(h.waitForView(0));
  EXPECT_TRUE(h.waitForView(30));
  std::vector<float> out(10, -1.0f);
  EXPECT_EQ(h.readBack(0, 300, 10, out.data()), 0);  // readers skip too
  EXPECT_EQ(out[0], -1.0f);
  h.replacing.store(false);
  EXPECT_EQ(h.readBack(0, 300, 10, out.data()), 10);
  EXPECT_EQ(out[9], 16384.0f);
}

TEST(OldSamples, ReadBackTakesPositionsModuloTheCapacityAndChecksTheViewSlot) {
  OldSamples h;
  std::vector<float> ramp(kStart + 10);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 32768.0f;
  h.write(ramp.data(), kStart + 10);  // indices 0..9 hold the newest ten
  std::vector<float> out(20);
  ASSERT_EQ(h.readBack(2, h.position.load(), 20, out.data()), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], static_cast<float>(kStart - 10 + i)) << i;
  for (int bad : {-1, 31, 1000}) EXPECT_EQ(h.readBack(bad, 10, 5, out.data()), 0) << bad;
  // Never more than the ring holds.
  std::vector<float> all(kStart + 100);
  EXPECT_EQ(h.readBack(0, 10, kStart + 100, all.data()), kStart);
  for (int v = 0; v < OldSamples::kViewSlots; ++v) EXPECT_EQ(h.ring.load()->readers[v].load(), 0);
}

TEST(OldSamplesEvents, EveryViewIsWokenExactlyOncePerBlock) {
  OldSamples h(1, true);
  std::atomic<int> woken{0};
  std::atomic<int> timedOut{0};
  auto waitAll = [&] {
    std::vector<std::thread> waiters;
    for (int v = 0; v < OldSamples::kViewSlots; ++v) {
      waiters.emplace_back([&, v] { (h.waitForView(v) ? woken : timedOut).fetch_add(1); });
    }
    for (std::thread& t : waiters) t.join();
  };
  fill(h, 1024, 0.1f);
  waitAll();
  EXPECT_EQ(woken.load(), 31);
  EXPECT_EQ(timedOut.load(), 0);
  // The signal was taken: the next wait of every view finds nothing.
  woken = 0;
  waitAll();
  EXPECT_EQ(woken.load(), 0);
  EXPECT_EQ(timedOut.load(), 31);
  // Two blocks before a wait still wake a view once; an empty block wakes too.
  fill(h, 1024, 0.1f);
  fill(h, 0, 0.1f);
  timedOut = 0;
  waitAll();
  EXPECT_EQ(woken.load(), 31);
  EXPECT_EQ(timedOut.load(), 0);
  waitAll();
  EXPECT_EQ(timedOut.load(), 31);
}

TEST(OldSamplesEvents, TwoWaitersOnOneViewShareOneSignal) {
  OldSamples h(1, true);
  std::atomic<int> woken{0};
  // A busy machine may fill only after both waits ran into their limit: that
  // try wakes nobody; its signal is taken and the try made again.
  for (int attempt = 0; attempt < 5 && woken.load() == 0; ++attempt) {
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) waiters.emplace_back([&] { woken += h.waitForView(9); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    fill(h, 64, 0.1f);
    for (std::thread& t : waiters) t.join();
    if (woken.load() == 0) {
      EXPECT_TRUE(h.waitForView(9));
    }
  }
  EXPECT_EQ(woken.load(), 1);
}

TEST(OldSamplesEvents, WaitForViewEndsAfterAbout150MsWithoutAudioAndAtOnceAfterABlock) {
  using namespace std::chrono_literals;
  OldSamples h(1, true);
  // No audio: the wait runs into its limit.
  Clock::time_point t = Clock::now();
  EXPECT_FALSE(h.waitForView(3));
  EXPECT_GE(millisSince(t), 149.0);
  // A block since the last wait: it returns at once, before the limit (a
  // wait that ignored the block would take the whole limit every time).
  bool seen = true;
  EXPECT_TRUE(testsupport::endsBefore(
      150ms, [&] { fill(h, 1024, 0.2f); }, [&] { seen = seen && h.waitForView(3); }));
  EXPECT_TRUE(seen);
  // A block arriving during the wait ends it then. A busy machine may start
  // the writer only after the wait's limit: that try is taken back and made again.
  bool endedByTheBlock = false;
  for (int attempt = 0; attempt < 5 && !endedByTheBlock; ++attempt) {
    t = Clock::now();
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fill(h, 1024, 0.2f);
    });
    const bool woken = h.waitForView(3);
    const double ms = millisSince(t);
    writer.join();
    endedByTheBlock = woken && ms >= 19.0;
    if (!woken) {
      EXPECT_TRUE(h.waitForView(3));  // the late block is still pending: take it
    }
  }
  EXPECT_TRUE(endedByTheBlock);
  // A history without events (the raw input) and a slot outside 0..30 do not wait.
  OldSamples raw(1, false);
  fill(raw, 1024, 0.2f);
  bool anyTrue = false;
  EXPECT_TRUE(testsupport::endsBefore(150ms, [&] {
    anyTrue = anyTrue || raw.waitForView(3) || h.waitForView(31) || h.waitForView(-1);
  }));
  EXPECT_FALSE(anyTrue);
}

// The audio writer, readers of several view slots and growth requests with
// their preparation and completion, all at once. Every sample the writer
// stores is a whole number (its running count), so a reader that met freed
// or half-written memory would see something else.
TEST(OldSamplesStress, WriterReadersAndGrowthTogether) {
  auto history = std::shared_ptr<OldSamples>(new OldSamples(1, true));
  InterfaceSampleHook hook(history);
  OldSamples& h = *history;
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> written{0};
  std::atomic<std::int64_t> badSamples{0};
  std::atomic<std::int64_t> reads{0};

  std::thread writer([&] {
    std::vector<float> block(1024);
    std::int64_t n = 0;
    while (!stop.load()) {
      for (float& s : block) s = static_cast<float>(n++ % (1 << 23)) / 32768.0f;
      hook.process(block.data(), 1024);
      written.store(n);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> readers;
  for (int view : {0, 1, 2, 14, 30}) {
    readers.emplace_back([&, view] {
      std::vector<float> out(16384);
      while (!stop.load()) {
        h.waitForView(view);
        const std::int32_t n = h.readBack(view, h.position.load(), 16384, out.data());
        for (std::int32_t i = 0; i < n; ++i) {
          const float s = out[i];
          const bool unwritten = std::bit_cast<std::uint32_t>(s) == kUnwrittenBits;
          if (!unwritten && (s < 0.0f || s != std::floor(s) || s >= static_cast<float>(1 << 23))) ++badSamples;
        }
        ++reads;
      }
    });
  }
  std::thread grower([&] {
    std::int32_t wanted = 60000;
    while (!stop.load()) {
      h.request(wanted);
      wanted = wanted < 600000 ? wanted + 37000 : wanted;
      for (int i = 0; i < 5; ++i) {
        h.commitIfIdle();
        EXPECT_TRUE(h.prepareGrowth());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop = true;
  writer.join();
  grower.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(badSamples.load(), 0);
  EXPECT_GT(reads.load(), 50);
  EXPECT_GT(h.capacity.load(), kStart);  // it did grow, more than once as a rule
  std::printf("%lld samples written, %lld reads, capacity %d\n", static_cast<long long>(written.load()),
              static_cast<long long>(reads.load()), h.capacity.load());
}

}  // namespace
