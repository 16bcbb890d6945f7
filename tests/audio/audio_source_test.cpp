// The audio source: its FIFO (push, read, wrap, overflow and the reset that
// the encode thread carries out), the encode thread's block rhythm and its
// stop, and the legacy-format notice.
#include "audio/audio_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/packet_writer.h"
#include "foundation/instance_config.h"
#include "tests/net/net_test_support.h"
#include "tests/support/prompt_ending.h"

namespace {

constexpr std::uint32_t kBlock = 2040;

// A concrete source: frames come from the test.
class TestSource : public AudioSource {
 public:
  using AudioSource::AudioSource;
  void start() override {}
  void stop() override {}
};

// Keeps the packets the encode thread hands over.
class LockedSink : public codec::PacketSink {
 public:
  void enqueuePacket(const std::uint8_t* bytes, std::uint32_t length, TRP::Priority) override {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(bytes, bytes + length);
  }
  void send(const std::uint8_t* bytes, std::uint32_t length, std::int64_t, TRP::Priority priority) override {
    enqueuePacket(bytes, length, priority);
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
  }
  std::vector<std::uint8_t> packet(std::size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.at(i);
  }
  bool waitFor(std::size_t n, int timeoutMs = 3000) const {
    for (int i = 0; i < timeoutMs / 2 && size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return size() >= n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> packets_;
};

// Holds the encode thread inside its first block (when it makes the encoder)
// until the test opens the gate.
class GateFactory : public EncoderFactory {
 public:
  std::shared_ptr<codec::VororedFloat> makeFloat(KovalinkInstanceConfig* config) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    return EncoderFactory::makeFloat(config);
  }
  void waitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(3), [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

std::vector<DemodulatedFrame> numbered(std::uint32_t first, std::uint32_t count) {
  std::vector<DemodulatedFrame> frames(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    frames[i].left = static_cast<float>(first + i);
    frames[i].mpx = 0.25f;
  }
  return frames;
}

bool hasResetState(const std::vector<std::uint8_t>& packet) { return (packet[1] & codec::kFlagResetState) != 0; }

struct AudioSourceFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  LockedSink sink;
  std::unique_ptr<codec::PacketWriter> writer = std::make_unique<codec::PacketWriter>(watched.config, sink, 0);

  std::unique_ptr<TestSource> make(bool encodeThread = true, EncoderFactory& factory = EncoderFactory::standard()) {
    return std::make_unique<TestSource>(*writer, &watched.config, factory, encodeThread);
  }
};

TEST_F(AudioSourceFixture, BlockSizeFollowsTheRate) {
  EXPECT_EQ(AudioSource::blockFrames(192000), 2040u);
  EXPECT_EQ(AudioSource::blockFrames(96000), 1020u);
  EXPECT_EQ(AudioSource::blockFrames(48000), 510u);
}

TEST_F(AudioSourceFixture, ReadAcrossTheEndOfTheFifo) {
  auto source = make(false);
  auto first = numbered(0, 191000);
  ASSERT_TRUE(source->pushFrames(first.data(), 191000));
  std::vector<DemodulatedFrame> out(191000);
  ASSERT_EQ(source->readFrames(out.data(), 191000, 191000), 191000u);
  auto more = numbered(191000, kBlock);
  ASSERT_TRUE(source->pushFrames(more.data(), kBlock));
  // Read counter at slot 191,000: 1,000 frames from the end, 1,040 from the start.
  std::vector<DemodulatedFrame> block(kBlock);
  ASSERT_EQ(source->readFrames(block.data(), kBlock, kBlock), kBlock);
  for (std::uint32_t i = 0; i < kBlock; ++i) ASSERT_EQ(block[i].left, static_cast<float>(191000 + i)) << i;
  EXPECT_EQ(source->framesQueued(), 0u);
}

TEST_F(AudioSourceFixture, EmptyReadIsReportedAndZeroFilled) {
  auto source = make(false);
  std::vector<DemodulatedFrame> block(kBlock);
  for (auto& f : block) f = {1, 2, 3, 0.5f, 4, 7};
  EXPECT_EQ(source->readFrames(block.data(), kBlock, kBlock), 0u);
  EXPECT_TRUE(watched.logHas(
      "Buffer empty, but 2040 samples requested @ AudioSource.inputBuffer (reading 0 instead, sliding size 2040)"));
  for (const DemodulatedFrame& f : block) {
    ASSERT_EQ(f.left + f.right + f.quad + f.pilot + f.rds, 0.0f);
    ASSERT_EQ(f.mpx, 7.0f);  // left as it was
  }
  EXPECT_EQ(source->framesQueued(), 0u);
  EXPECT_EQ(source->readFrames(block.data(), 0, 0), 0u);
  EXPECT_EQ(watched.logCount("Buffer empty"), 1);
}

TEST_F(AudioSourceFixture, SlideSmallerThanTheReadKeepsTheRest) {
  auto source = make(false);
  auto frames = numbered(0, 100);
  ASSERT_TRUE(source->pushFrames(frames.data(), 100));
  std::vector<DemodulatedFrame> out(50);
  EXPECT_EQ(source->readFrames(out.data(), 50, 20), 50u);
  EXPECT_EQ(source->readFrames(out.data(), 50, 50), 50u);
  EXPECT_EQ(out[0].left, 20.0f);
  EXPECT_EQ(source->framesQueued(), 30u);
  EXPECT_TRUE(source->pushFrames(frames.data(), 0));
  EXPECT_EQ(source->semaphoreCount(), 100);
}

TEST_F(AudioSourceFixture, EncodeThreadTakesWholeBlocks) {
  auto source = make();
  auto frames = numbered(0, 3072);
  ASSERT_TRUE(source->pushFrames(frames.data(), 3072));
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_TRUE(hasResetState(sink.packet(0)));  // the first packet of a source
  for (int i = 0; i < 100 && source->semaphoreCount() != 1032; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(source->semaphoreCount(), 1032);
  // 3,072 + 1,032 = 4,104: two blocks back to back.
  ASSERT_TRUE(source->pushFrames(frames.data(), 3072));
  ASSERT_TRUE(sink.waitFor(3));
  for (int i = 0; i < 100 && source->semaphoreCount() != 24; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(source->semaphoreCount(), 24);
  EXPECT_EQ(source->framesQueued(), 24u);
  EXPECT_FALSE(hasResetState(sink.packet(2)));
}

TEST_F(AudioSourceFixture, OverflowEmptiesTheFifoBeforeTheNextBlock) {
  GateFactory gate;
  auto source = make(true, gate);
  auto frames = numbered(0, 191000);
  ASSERT_TRUE(source->pushFrames(frames.data(), kBlock));
  gate.waitUntilEntered();  // the encode thread has read the first block and waits
  ASSERT_TRUE(source->pushFrames(frames.data(), 191000));
  EXPECT_FALSE(source->pushFrames(frames.data(), 3072));  // 1,000 places left
  EXPECT_TRUE(watched.logHas("Buffer too full: cannot write 3072 samples @ AudioSource.inputBuffer (writing 1000)"));
  EXPECT_TRUE(watched.logHas("Input buffer full, resetting buffers in audiosource"));
  EXPECT_FALSE(source->pushFrames(frames.data(), 3072));  // still full: one report per overflow
  EXPECT_EQ(watched.logCount("Input buffer full, resetting buffers in audiosource"), 1);

  gate.open();
  ASSERT_TRUE(sink.waitFor(1));
  for (int i = 0; i < 500 && source->framesQueued() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(source->framesQueued(), 0u);
  EXPECT_EQ(source->semaphoreCount(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.size(), 1u);  // nothing pushed before the reset is encoded

  ASSERT_TRUE(source->pushFrames(frames.data(), kBlock));
  ASSERT_TRUE(sink.waitFor(2));
  EXPECT_TRUE(hasResetState(sink.packet(1)));
}

TEST_F(AudioSourceFixture, DestroyingAWaitingSourceEndsItsThreadAtOnce) {
  auto source = make();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The thread waits without a time-out: a lost wake-up would hang here.
  EXPECT_TRUE(testsupport::endsAtAll([&] { source.reset(); }));
  EXPECT_EQ(sink.size(), 0u);
}

TEST_F(AudioSourceFixture, DestroyingWhileABlockIsEncodedLetsItFinish) {
  GateFactory gate;
  auto source = make(true, gate);
  auto frames = numbered(0, kBlock);
  ASSERT_TRUE(source->pushFrames(frames.data(), kBlock));
  gate.waitUntilEntered();
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate.open();
  });
  source.reset();
  opener.join();
  EXPECT_EQ(sink.size(), 1u);
}

TEST_F(AudioSourceFixture, LegacyFormatNoticeForModesZeroAndOne) {
  for (int mode : {0, 1, 2, 3}) {
    watched.config.instanceSettings.encoderMode.store(mode);
    auto source = make(false);
  }
  EXPECT_EQ(watched.boardCount("You're using a legacy Kovalink stream format."), 2);
  EXPECT_EQ(watched.logCount("You're using a legacy Kovalink stream format."), 2);
}

}  // namespace
