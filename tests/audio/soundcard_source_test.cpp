// The sound-card source: its audio callback (rate measurement, xruns, hooks,
// tilt, chunking), the input processing (level verdicts, gain, the push into
// the demodulator), the demodulator thread, both faces of start and stop, and
// the order of its teardown.
#include "audio/soundcard_audio_source.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>

#include <fmt/format.h>

#include "audio/sample_hook.h"
#include "codec/packet_writer.h"
#include "input_test_support.h"
#include "tests/support/doorbell_gap.h"
#include "tests/support/prompt_ending.h"

namespace {

class RecordingHook : public SampleHook {
 public:
  void process(const float* samples, std::uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.push_back(count);
    samples_.insert(samples_.end(), samples, samples + count);
  }
  std::vector<std::uint32_t> counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }
  std::vector<float> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.clear();
    samples_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint32_t> counts_;
  std::vector<float> samples_;
};

class NullSink : public codec::PacketSink {
 public:
  void enqueuePacket(const std::uint8_t*, std::uint32_t, TRP::Priority) override { ++packets; }
  void send(const std::uint8_t*, std::uint32_t, std::int64_t, TRP::Priority) override {}
  std::atomic<int> packets{0};
};

// Every packet handed on, data and recovery alike, in their order.
class RecordingSink : public codec::PacketSink {
 public:
  void enqueuePacket(const std::uint8_t* bytes, std::uint32_t length, TRP::Priority) override { keep(bytes, length); }
  void send(const std::uint8_t* bytes, std::uint32_t length, std::int64_t, TRP::Priority) override {
    keep(bytes, length);
  }
  std::vector<std::vector<std::uint8_t>> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }

 private:
  void keep(const std::uint8_t* bytes, std::uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(bytes, bytes + length);
  }
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> packets_;
};

constexpr std::int64_t kBufferNanos = 5'333'333;  // 1,024 frames at 192 kHz, to the nanosecond

class SourceTest : public ::testing::Test {
 protected:
  SourceTest() {
    config().rawInputHook = raw;
    config().processedInputHook = processed;
    config().setStatus(std::make_shared<StandaloneKovalinkStatus>(sound.config.get()));
  }
  ~SourceTest() override { source.reset(); }

  SoundcardAudioSource& make(bool encodeThread = false) {
    source = std::make_unique<SoundcardAudioSource>(writer, 0, sound.config.get(), sound.wrapper, clock,
                                                    EncoderFactory::standard(), encodeThread);
    return *source;
  }
  KovalinkInstanceConfig& config() { return *sound.config.get(); }
  int callback(const float* samples, unsigned long frames, PaStreamCallbackFlags flags = 0) {
    PaStreamCallbackTimeInfo info{};
    info.currentTime = 2.25;
    return source->onAudio(samples, nullptr, frames, &info, flags);
  }
  std::vector<std::string> texts() { return sound.config.texts(); }

  FakeSoundSystem sound;
  ManualClock clock;
  NullSink sink;
  codec::PacketWriter writer{*sound.config.get(), sink, 0};
  std::shared_ptr<RecordingHook> raw = std::make_shared<RecordingHook>();
  std::shared_ptr<RecordingHook> processed = std::make_shared<RecordingHook>();
  std::unique_ptr<SoundcardAudioSource> source;
};

TEST_F(SourceTest, BuffersArePassedOnInChunksOfAtMost1024) {
  make();
  std::vector<float> buffer(2500, 0.5f);
  EXPECT_EQ(callback(buffer.data(), 2500), paContinue);
  EXPECT_EQ(processed->counts(), (std::vector<std::uint32_t>{1024, 1024, 452}));
  EXPECT_EQ(raw->counts(), std::vector<std::uint32_t>{2500});
  processed->clear();
  raw->clear();
  callback(buffer.data(), 1024);
  EXPECT_EQ(processed->counts(), std::vector<std::uint32_t>{1024});
  processed->clear();
  raw->clear();
  // An empty buffer still reaches the raw hook; nothing is processed.
  callback(buffer.data(), 0);
  EXPECT_EQ(raw->counts(), std::vector<std::uint32_t>{0});
  EXPECT_TRUE(processed->counts().empty());
}

TEST_F(SourceTest, OnlyTheFirstChannelIsProcessedWhileTheRawHookSeesEverything) {
  make();
  source->channels = 2;
  float interleaved[8] = {0.1f, 9.0f, 0.2f, 9.0f, 0.3f, 9.0f, 0.4f, 9.0f};
  callback(interleaved, 4);
  EXPECT_EQ(processed->samples(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(raw->counts(), std::vector<std::uint32_t>{4});
  EXPECT_EQ(raw->samples()[1], 9.0f);
}

TEST_F(SourceTest, RateWindowClosesAtThe188thBufferAndSpansExactly188Buffers) {
  make();
  for (int n = 1; n <= 376; ++n) {
    clock.set(clock.steadyNanos() + kBufferNanos);
    callback(nullptr, 1024);
    if (n == 187) {
      EXPECT_EQ(source->rateMeasurements(), 0u);
    }
    if (n == 188) {
      EXPECT_EQ(source->rateMeasurements(), 1u);
    }
  }
  ASSERT_EQ(source->rateMeasurements(), 2u);
  EXPECT_NEAR(source->lastMeasuredRate(), 192512.0 / (188 * kBufferNanos * 1e-9), 1e-6);
  EXPECT_NEAR(source->lastMeasuredRate(), 192000.0, 0.02);
}

TEST_F(SourceTest, ElapsedTimesFromHalfToOneAndAHalfSecondsAreAccepted) {
  make();
  // Each buffer completes a window; a window spans the stamps of the two buffers before it.
  const double gaps[] = {0.5, 1.5, 0.4999, 1.5001, 1.0};
  auto stamp = [&](double seconds) {
    clock.set(clock.steadyNanos() + static_cast<std::int64_t>(std::llround(seconds * 1e9)));
    callback(nullptr, 192000);
  };
  for (double g : gaps) stamp(g);  // the first window spans construction to construction: 0 s
  stamp(0.0);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "System time offset detected, time difference is 0 in sample rate measurement",
                         "System time offset detected, time difference is 0.4999 in sample rate measurement",
                         "System time offset detected, time difference is 1.5001 in sample rate measurement"}));
  EXPECT_EQ(source->rateMeasurements(), 3u);
  EXPECT_EQ(source->rejectedRateWindows(), 3u);
  EXPECT_DOUBLE_EQ(source->lastMeasuredRate(), 192000.0);
}

TEST_F(SourceTest, FastAverageWaitsForTenMeasurementsAndTheSlowOneFollowsIt) {
  make();
  InputRateAverages& averages = source->pipeline().rateAverages();
  EXPECT_EQ(averages.measuredRate(), 0.0);
  const double gap = 192000.0 / 191000.0;  // the card runs at 191,000 Hz
  clock.set(clock.steadyNanos() + static_cast<std::int64_t>(gap * 1e9));
  callback(nullptr, 192000);  // stamps only: the first window is rejected (0 s)
  for (int n = 1; n <= 11; ++n) {
    clock.set(clock.steadyNanos() + static_cast<std::int64_t>(gap * 1e9));
    callback(nullptr, 192000);
    if (n <= 10) {
      EXPECT_EQ(averages.fastValue(), 192000.0) << n;
      EXPECT_DOUBLE_EQ(averages.measuredRate(), 192000.0) << n;
    }
  }
  EXPECT_LT(averages.fastValue(), 192000.0);
  EXPECT_GT(averages.fastValue(), 191000.0);
}

TEST_F(SourceTest, XrunsAreReportedInTheirOrderAndTheBufferIsStillProcessed) {
  make();
  float buffer[8] = {};
  callback(buffer, 8, paInputOverflow | paInputUnderflow);
  std::vector<std::string> lines = texts();
  lines.resize(std::min<size_t>(lines.size(), 2));  // then the first input's demodulator reset
  EXPECT_EQ(lines, (std::vector<std::string>{"Soundcard input overflow detected @ 2.25",
                                             "Soundcard input underflow detected @ 2.25"}));
  EXPECT_EQ(processed->counts(), std::vector<std::uint32_t>{8});
}

TEST_F(SourceTest, TiltCorrection) {
  config().instanceSettings.tiltEnabled.store(true);  // at the default 5.0: transparent
  make();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float buffer[8] = {0.5f, nan, 4.5e9f, -0.25f, std::numeric_limits<float>::infinity(), 4e9f, -4e9f, 0.125f};
  // The range ends pass the guard and raise no flag.
  float ends[2] = {4e9f, -4e9f};
  callback(ends, 2);
  EXPECT_FALSE(config().tiltInputRefused.load());
  processed->clear();
  callback(buffer, 8);
  EXPECT_EQ(processed->samples(), (std::vector<float>{0.5f, 0.0f, 0.0f, -0.25f, 0.0f, 4e9f, -4e9f, 0.125f}));
  EXPECT_EQ(source->rejectedSamples(), 3u);
  // The callback only raises the flag; the text is recorded elsewhere.
  EXPECT_TRUE(config().tiltInputRefused.exchange(false));

  // A new time constant takes effect at the next buffer; the state carries over (all 0 so far).
  processed->clear();
  config().instanceSettings.tiltTimeConstant.store(0.1f);
  float dc[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  callback(dc, 4);
  const double k = source->tilt().stateCoefficient2;
  const double j = source->tilt().inputCoefficient2;
  EXPECT_EQ(source->tilt().timeConstant, 0.1f);
  EXPECT_GT(j, 0.0);
  std::vector<float> out = processed->samples();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], 1.0f);  // zero state: the first sample passes unchanged
  EXPECT_GT(out[1], 1.0f);
  EXPECT_GT(out[3], out[2]);
  EXPECT_NEAR(out[1], 1.0 + 2 * k * j, 1e-6);

  // Off: samples pass unguarded and the state stays where it was.
  processed->clear();
  double state = source->tilt().sectionState[4];
  config().instanceSettings.tiltEnabled.store(false);
  callback(buffer, 3);
  std::vector<float> plain = processed->samples();
  EXPECT_TRUE(std::isnan(plain[1]));
  EXPECT_EQ(plain[2], 4.5e9f);
  EXPECT_FALSE(config().tiltInputRefused.load());
  EXPECT_EQ(source->tilt().sectionState[4], state);
}

TEST_F(SourceTest, GainScalesWhatTheHookAndTheDemodulatorGet) {
  config().instanceSettings.inputGain.store(0.5f);
  make();
  float buffer[4] = {1.0f, -0.5f, 0.25f, 2.0f};
  callback(buffer, 4);
  EXPECT_EQ(processed->samples(), (std::vector<float>{0.5f, -0.25f, 0.125f, 1.0f}));
  EXPECT_EQ(raw->samples()[3], 2.0f);  // the raw hook sees the card's values
  EXPECT_EQ(source->inputQueued(), 4u);
  EXPECT_EQ(source->demodulatorRate(), 192000);
  EXPECT_EQ(countLines(texts(), "Demodulator reset"), 1);
}

TEST_F(SourceTest, PeakVerdictsAreLoggedOnceAndReportedToTheStatus) {
  config().instanceTuning.peakWindow = 1024;  // windows of 1,024, 2,048, 4,096... samples
  make();
  std::vector<float> chunk(1024);
  std::vector<std::string> board;
  auto feed = [&](float amplitude, int chunks) {
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    chunk[100] = amplitude;
    for (int i = 0; i < chunks; ++i) callback(chunk.data(), 1024);
    for (const BoardEntry& e : boardEntries(config())) {
      if (e.key == StandaloneKovalinkStatus::kKeyInputLevel) board.push_back(e.text);
    }
  };
  feed(0.98f, 2);   // first window (1,024) closes with the second chunk: off
  feed(0.97f, 3);   // next window (2,048): off again, reported, not logged
  feed(1.0f, 5);    // next window (4,096): back in range
  feed(-1.01f, 9);  // next window (8,192): too high
  std::vector<std::string> lines = texts();
  // Levels are single precision, logged as doubles.
  auto off = [](float level) { return fmt::format("Input peak level off: measured {}", static_cast<double>(level)); };
  EXPECT_EQ(countLines(lines, off(0.98f)), 1);
  EXPECT_EQ(countLines(lines, off(0.97f)), 0);
  EXPECT_EQ(countLines(lines, "Input peak level OK: measured 1"), 1);
  EXPECT_EQ(countLines(lines, off(1.01f)), 1);
  EXPECT_LT(indexOf(lines, off(0.98f)), indexOf(lines, "Input peak level OK: measured 1"));
  EXPECT_EQ(board,
            (std::vector<std::string>{"Input level too low! Measured 98.00%, increase input gain with 2.00%.",
                                      "Input level too low! Measured 97.00%, increase input gain with 3.00%.",
                                      "Input level is now OK. Measured 100.00%",
                                      "Input level too high! Measured 101.00%, decrease input gain with 1.00%."}));
  EXPECT_EQ(source->peakWindow().length(), 16384u);
}

TEST_F(SourceTest, DemodulatorThreadRunsACycleForEveryWholeWindow) {
  make();
  std::vector<float> buffer(10000, 0.0f);
  callback(buffer.data(), 4095);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(source->cycles(), 0u);
  EXPECT_EQ(source->inputQueued(), 4095u);
  callback(buffer.data(), 1);
  ASSERT_TRUE(eventually([&] { return source->cycles() == 1; }));
  EXPECT_TRUE(eventually([&] { return source->inputQueued() == 1024u; }));

  callback(buffer.data(), 10000 - 1024);
  ASSERT_TRUE(eventually([&] { return source->cycles() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(source->cycles(), 3u);
  EXPECT_EQ(source->inputQueued(), 3856u);
}

// A hang guard, not a judgement: how long a test waits for the demodulator
// thread to take a window it has been given.
constexpr double kWindowGuardSeconds = 60.0 * testsupport::kSlowdown;

// The card's periods of 1,024 samples come one at a time, each while the
// demodulator thread sleeps: it wakes once for every window of 4,096 (one
// period in three once it runs), not once for every period.
TEST_F(SourceTest, TheDemodulatorWakesOncePerWindowNotOncePerPeriod) {
  make();
  Doorbell& bell = source->windowBell();
  std::vector<float> period(1024, 0.25f);
  // 4 periods for the first window, 3 for each one after it: 30 windows.
  constexpr int kPeriods = 4 + 3 * 29;
  for (int p = 0; p < kPeriods; ++p) {
    ASSERT_TRUE(eventually([&] { return bell.sleeping(); }, kWindowGuardSeconds)) << "period " << p;
    callback(period.data(), 1024);
  }
  ASSERT_TRUE(eventually([&] { return source->cycles() == 30 && bell.sleeping(); }, kWindowGuardSeconds));
  EXPECT_EQ(source->inputQueued(), 1024u);
  // A window that came while the thread was about to sleep takes no wake-up.
  EXPECT_LE(bell.wakeups(), source->cycles());
  EXPECT_GE(bell.wakeups(), 1u);
}

// The period that completes a window falls between the demodulator thread's
// last look at its ring and its sleep: the window is taken all the same, at
// once, not a period later.
TEST_F(SourceTest, AWindowCompletedBetweenTheDemodulatorsLookAndItsSleepIsTaken) {
  make();
  std::vector<float> buffer(4096, 0.25f);
  std::atomic<bool> firstPeriodsIn{false};
  // At the thread's sleep after its first cycle: the next window's 3,072
  // samples, once the card's call that gave the first window is over.
  testsupport::RingInTheGap gap(source->windowBell(), [&] { return source->cycles() == 1; }, [&] {
    while (!firstPeriodsIn.load()) std::this_thread::yield();
    callback(buffer.data(), 3072);
  });
  callback(buffer.data(), 4096);
  firstPeriodsIn.store(true);
  ASSERT_TRUE(gap.waitUntilDone());
  EXPECT_TRUE(gap.heard());
  EXPECT_FALSE(gap.lost()) << "the window's ring came back while the thread was between its look and its sleep";
  EXPECT_TRUE(eventually([&] { return source->cycles() == 2; },
                         std::chrono::duration<double>(testsupport::RingInTheGap::kGuard).count()))
      << "the window that came between the look and the sleep was lost";
}

// A fixed composite through the card's callback and the demodulator thread
// gives the recorded packets, byte for byte: how the threads hand the
// windows over decides when a window is taken, never what the stream holds.
// 0.875 s of two tones and noise; the blocks are encoded once the
// demodulator has taken every window (so the meters of the reset state are
// those of its last cycle, not of whichever cycle an encode thread meets).
// The sum is that of the packets of 3f17aaf's sources.
TEST_F(SourceTest, AFixedCompositeGivesTheRecordedPackets) {
  RecordingSink recorder;
  codec::PacketWriter recordingWriter{*sound.config.get(), recorder, 0};
  config().instanceSettings.encoderMode.store(3);
  source = std::make_unique<SoundcardAudioSource>(recordingWriter, 0, sound.config.get(), sound.wrapper, clock,
                                                  EncoderFactory::standard(), false);
  constexpr int kPeriods = 166;  // a window of 4,096 and 54 more of 3,072: 55 cycles
  std::uint32_t noise = 12345;
  std::vector<float> period(1024);
  for (int p = 0; p < kPeriods; ++p) {
    for (int i = 0; i < 1024; ++i) {
      const double t = (p * 1024.0 + i) / 192000.0;
      noise = noise * 1664525u + 1013904223u;
      const double n = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
      period[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1000.0 * t) +
                                     0.2 * std::sin(2 * std::numbers::pi * 7300.0 * t) + 0.1 * n);
    }
    callback(period.data(), 1024);
  }
  ASSERT_TRUE(eventually([&] { return source->cycles() == 55; }, kWindowGuardSeconds));
  ASSERT_EQ(source->framesQueued(), 55u * 3072u);
  while (source->framesQueued() >= 2040) source->pipeline().encodeBlock(source->frameReader(), 2040, 192000);
  std::uint64_t sum = 14695981039346656037ull;  // FNV-1a over each packet's length and bytes
  const auto add = [&](std::uint8_t byte) { sum = (sum ^ byte) * 1099511628211ull; };
  const std::vector<std::vector<std::uint8_t>> packets = recorder.packets();
  for (const std::vector<std::uint8_t>& packet : packets) {
    for (int shift = 0; shift < 32; shift += 8) add(static_cast<std::uint8_t>(packet.size() >> shift));
    for (const std::uint8_t byte : packet) add(byte);
  }
  EXPECT_EQ(packets.size(), 82u);
  EXPECT_EQ(sum, 0x54ebd42ac64bafd2u) << std::hex << sum;
}

TEST_F(SourceTest, PilotLevelAndMeterArePublishedAfterEveryCycle) {
  make();
  // One second of a pilot of amplitude 0.09 (half of full meter scale).
  std::vector<float> pilot(1024);
  for (int b = 0; b < 188; ++b) {
    for (int i = 0; i < 1024; ++i) {
      double t = (b * 1024 + i) / 192000.0;
      pilot[i] = static_cast<float>(0.09 * std::sin(2 * std::numbers::pi * 19000.0 * t));
    }
    callback(pilot.data(), 1024);
  }
  ASSERT_TRUE(eventually([&] { return source->inputQueued() < 4096; }));
  EXPECT_NEAR(config().pilotLevel.load(), 0.09f, 0.005f);
  EXPECT_NEAR(source->pipeline().pilotMeter.load(), 0.5f, 0.03f);
  EXPECT_GT(source->framesQueued(), 150000u);
}

TEST_F(SourceTest, BothFacesStartAndStopTheStreamAndTheCallbackReachesTheSource) {
  make();
  EncoderSource& encoderFace = *source;
  AudioCallbackProvider& streamFace = *source;
  encoderFace.start();
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  float buffer[16] = {0.25f};
  ASSERT_TRUE(sound.api.deliver(buffer, 16));  // through PortAudio's callback entry
  EXPECT_EQ(processed->counts(), std::vector<std::uint32_t>{16});
  streamFace.stop();
  EXPECT_FALSE(sound.api.deliver(buffer, 16));
  EXPECT_EQ(sound.api.openStreams(), 0);
  streamFace.start();
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  encoderFace.stop();
  EXPECT_TRUE(encoderFace.setExitOnFailure(false));
  encoderFace.stop();  // stopping a stopped source is harmless
}

TEST_F(SourceTest, TeardownStopsTheStreamBeforeTheThreadsItFeeds) {
  // A wait far longer than the hang guard: the teardown ends only by waking it.
  config().instanceTuning.soundcardWait = 3600.0f;
  make(true);
  EXPECT_TRUE(source->setExitOnFailure(false));
  source->start();
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  std::vector<float> buffer(3000, 0.0f);
  ASSERT_TRUE(sound.api.deliver(buffer.data(), 3000));
  EXPECT_TRUE(testsupport::endsAtAll([&] { source.reset(); }));
  EXPECT_EQ(sound.api.openStreams(), 0);
  EXPECT_FALSE(sound.api.deliver(buffer.data(), 16));
  EXPECT_EQ(countLines(texts(), "Soundcard callback loop stopped"), 1);
}

// The callbacks run on the library's thread, and a stream its sound server
// ended is never stopped or closed, so nothing of the library orders its last
// callbacks before the source's end. The end waits until no callback is under
// way: what they did comes before it. The thread sanitizer reports the
// callbacks' writes racing the source's delete when the end does not wait; the
// library's thread tells that it is done without ordering anything (relaxed).
TEST_F(SourceTest, TheSourceEndsAfterTheCallbacksOnTheLibrarysThread) {
  make();
  std::atomic<bool> called{false};
  // Taken here: the library's thread knows the stream, not the test's holder of it.
  void* stream = static_cast<PortAudioSoundcardStream*>(source.get());
  std::thread library([&called, stream] {
    PaStreamCallbackTimeInfo info{};
    // No input: nothing goes on to the demodulator's thread, which the end joins.
    EXPECT_EQ(streamCallbackTrampoline(nullptr, nullptr, 1024, &info, paInputOverflow, stream), paContinue);
    streamFinishedTrampoline(stream);
    called.store(true, std::memory_order_relaxed);
  });
  while (!called.load(std::memory_order_relaxed)) std::this_thread::yield();
  source.reset();
  library.join();
}

// A hook that holds the callback it runs in until it is let go.
class HoldingHook : public SampleHook {
 public:
  void process(const float*, std::uint32_t) override {
    inside.store(true);
    while (!letGo.load()) std::this_thread::yield();
  }
  std::atomic<bool> inside{false};
  std::atomic<bool> letGo{false};
};

// The threads of this process that bear a name.
int threadsNamed(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) ++n;
  }
  return n;
}

// The same in every build: a callback held inside the source holds its end
// until it is let go, before anything of the source is taken apart (its
// demodulator thread, which the callback feeds, still runs).
TEST_F(SourceTest, TheSourcesEndWaitsForTheCallbackHeldInsideIt) {
  auto holding = std::make_shared<HoldingHook>();
  config().rawInputHook = holding;
  make();
  // Its demodulator thread names itself once it runs.
  int demodulators = 0;
  while ((demodulators = threadsNamed("Demodulator")) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  void* stream = static_cast<PortAudioSoundcardStream*>(source.get());
  std::thread library([stream] {
    PaStreamCallbackTimeInfo info{};
    float buffer[64] = {};
    streamCallbackTrampoline(buffer, nullptr, 64, &info, 0, stream);
  });
  while (!holding->inside.load()) std::this_thread::yield();
  std::atomic<bool> ended{false};
  std::thread end([&] {
    source.reset();
    ended.store(true);
  });
  // Given time to end, the source has not: it waits for the callback.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(ended.load()) << "the source ended with a callback inside it";
  EXPECT_EQ(threadsNamed("Demodulator"), demodulators) << "the source was taken apart with a callback inside it";
  holding->letGo.store(true);
  end.join();
  library.join();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(threadsNamed("Demodulator"), demodulators - 1);
}

// The source's own callback marks that buffers come, as the stream's does:
// after a silence the watchdog took, their return is told once, and a second
// of them counts as a start that streamed (a failure of the library after it
// is the first of a new row of restarts).
TEST_F(SourceTest, ItsBuffersEndTheWatchdogsSilenceAndASecondOfThemCountsAsStreamed) {
  config().instanceTuning.soundcardWait = 0.1f;
  make();
  source->start();
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  clock.advanceSeconds(5.5);  // no buffer: the watchdog reopens the stream
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  float buffer[64] = {};
  ASSERT_TRUE(sound.api.deliver(buffer, 64));
  const std::string flows = "Audio data flows again after the watchdog timeout";
  EXPECT_TRUE(eventually([&] { return countLines(texts(), flows) == 1; }));
  EXPECT_FALSE(sound.wrapper.streamed());
  clock.advanceSeconds(0.9);
  ASSERT_TRUE(sound.api.deliver(buffer, 64));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few passes
  EXPECT_FALSE(sound.wrapper.streamed()) << "0.9 s of buffers";
  clock.advanceSeconds(0.1);
  ASSERT_TRUE(sound.api.deliver(buffer, 64));
  EXPECT_TRUE(eventually([&] { return sound.wrapper.streamed(); }));
  source->stop();
  EXPECT_EQ(countLines(texts(), flows), 1);
}

TEST_F(SourceTest, SourceFlagIsSetAndNothingIsOpenedBeforeStart) {
  make();
  EXPECT_TRUE(source->pipeline().fromSoundcard.load());
  EXPECT_EQ(sound.api.calls("open").size(), 0u);
  EXPECT_FALSE(source->started);
}

}  // namespace

TEST(InputPeakWindow, DefaultWindowClosesWithThe188thChunk) {
  InputPeakWindow w(192000);
  EXPECT_EQ(w.length(), 960000u);
  for (int n = 1; n <= 188; ++n) {
    InputPeakWindow::Verdict v = w.add(0.995f, 1024, 1.0f, 192000, 192000);
    EXPECT_EQ(v.complete, n == 188) << n;
  }
  EXPECT_EQ(w.count(), 0u);
  EXPECT_EQ(w.length(), 384000u);
  w.add(0.995f, 1024, 1.0f, 192000, 192000);
  EXPECT_EQ(w.count(), 1024u);
}

TEST(InputPeakWindow, LengthsDoubleUpToOneHourAndAGainChangeStartsAgain) {
  InputPeakWindow w(192000);
  w.add(0.0f, 1, 1.0f, 192000, 192000);
  std::vector<std::uint32_t> lengths;
  for (int i = 0; i < 14; ++i) {
    std::uint32_t n = w.length() - w.count() + 1;
    InputPeakWindow::Verdict v = w.add(1.0f, n, 1.0f, 192000, 192000);
    EXPECT_TRUE(v.complete);
    lengths.push_back(w.length() / 192000);
  }
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3600, 3600, 3600}));
  w.add(1.0f, 1, 0.5f, 192000, 192000);
  EXPECT_EQ(w.length(), 192000u);
  EXPECT_EQ(w.count(), 1u);
}

TEST(InputPeakWindow, GainOfZeroAtTheStartKeepsTheFiveFoldWindow) {
  InputPeakWindow w(192000);
  InputPeakWindow::Verdict v;
  int chunks = 0;
  do {
    v = w.add(0.5f, 1024, 0.0f, 192000, 192000);
    ++chunks;
  } while (!v.complete);
  EXPECT_EQ(chunks, 938);  // 960,512 samples > 960,000
  EXPECT_TRUE(v.off);
  EXPECT_TRUE(v.logOff);
  EXPECT_EQ(v.level, 0.0f);
}

TEST(InputPeakWindow, RangeEndsAreInRange) {
  for (float level : {0.99f, 1.0f}) {
    InputPeakWindow w(10);
    InputPeakWindow::Verdict v = w.add(level, 11, 1.0f, 10, 192000);
    EXPECT_TRUE(v.complete);
    EXPECT_FALSE(v.off) << level;
    EXPECT_FALSE(v.report);
  }
}
