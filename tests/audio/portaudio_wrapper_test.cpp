// The PortAudio worker: every call on one thread, initialisation and its
// failure reports, real re-initialisation, concurrent requesters and teardown.
#include <atomic>
#include <thread>

#include "input_test_support.h"

namespace {

PaStreamParameters monoInput(PaDeviceIndex device) {
  PaStreamParameters input{};
  input.device = device;
  input.channelCount = 1;
  input.sampleFormat = paFloat32;
  return input;
}

TEST(PortaudioWrapper, FailedInitialisationIsReportedAndAnsweredAsUninitialised) {
  LoggedConfig config;
  FakePortaudio api;
  api.failInitialize(1);
  PortaudioWrapper wrapper(api);
  wrapper.setConfig(config.get());
  ASSERT_TRUE(wrapper.start());

  EXPECT_EQ(wrapper.getDeviceCount(), paNotInitialized);
  EXPECT_FALSE(wrapper.getDeviceInfo(0).has_value());
  EXPECT_FALSE(wrapper.getHostApiInfo(0).has_value());
  EXPECT_EQ(wrapper.getDefaultInputDevice(), paNoDevice);

  const std::string failure =
      std::string("Failed to initialize portaudio: ") + Pa_GetErrorText(paUnanticipatedHostError);
  std::vector<BoardEntry> board = boardEntries(*config.get());
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[0].text, failure);
  EXPECT_EQ(board[0].level, 3);
  EXPECT_EQ(board[1].text, "Cannot list audio devices...");
  EXPECT_EQ(board[1].level, 1);
  std::vector<LoggedLine> lines = config.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, failure);
  EXPECT_EQ(lines[0].level, AsyncLog::kLevelCritical);
  EXPECT_EQ(lines[1].text, "Cannot list audio devices...");
  EXPECT_EQ(lines[1].level, AsyncLog::kLevelWarning);

  // Re-initialising is the way back: the devices are there afterwards, and the
  // failed initialisation is not terminated.
  wrapper.reinitialize();
  EXPECT_EQ(wrapper.getDeviceCount(), 2);
  ASSERT_TRUE(wrapper.getDeviceInfo(1).has_value());
  EXPECT_EQ(wrapper.getDeviceInfo(1)->name, "system");
  EXPECT_TRUE(api.calls("terminate").empty());
  wrapper.setConfig(nullptr);
}

TEST(PortaudioWrapper, ReinitialisationClosesStreamsTerminatesAndFindsNewDevices) {
  FakeSoundSystem sound;
  PaStreamParameters input = monoInput(0);
  PaStream* stream = nullptr;
  ASSERT_EQ(sound.wrapper.openStream(&stream, &input, nullptr, 192000.0, 0, nullptr, nullptr), paNoError);
  ASSERT_NE(stream, nullptr);
  std::optional<PortaudioDevice> before = sound.wrapper.getDeviceInfo(0);

  sound.api.setDevices({{"USB Audio", 0, 1, 0}, {"Line In", 0, 2, 0}, {"system", 1, 2, 2}});
  sound.wrapper.reinitialize();

  EXPECT_EQ(sound.api.callNames(),
            (std::vector<std::string>{"initialize", "open:0", "close", "terminate", "initialize"}));
  EXPECT_EQ(sound.api.initialiseDepth(), 1);
  EXPECT_EQ(sound.wrapper.getDeviceCount(), 3);
  EXPECT_EQ(sound.wrapper.getDeviceInfo(0)->name, "USB Audio");
  // The copy taken before stays readable; the old handle never reaches the library again.
  EXPECT_EQ(before->name, "Line In");
  EXPECT_EQ(sound.wrapper.startStream(stream), paBadStreamPtr);
  EXPECT_EQ(sound.wrapper.closeStream(stream), paBadStreamPtr);
  EXPECT_TRUE(sound.api.calls("start").empty());
}

TEST(PortaudioWrapper, EveryFormatCheckAsksForTheStreamRate) {
  FakeSoundSystem sound;
  PaStreamParameters input = monoInput(1);
  EXPECT_EQ(sound.wrapper.isFormatSupported(&input, nullptr), paFormatIsSupported);
  EXPECT_EQ(sound.api.lastFormatRate(), 192000.0);
}

TEST(PortaudioWrapper, ConcurrentRequestersEachGetTheirOwnResult) {
  FakeSoundSystem sound;
  sound.api.setDevices({{"a", 0}, {"b", 0}, {"c", 1}, {"d", 1}});
  sound.wrapper.reinitialize();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  const char* names[] = {"a", "b", "c", "d"};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::optional<PortaudioDevice> d = sound.wrapper.getDeviceInfo(t);
        if (!d || d->name != names[t] || d->index != t) ++wrong;
        if (sound.wrapper.getDeviceCount() != 4) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PortaudioWrapper, SecondStartIsRefusedAndLogged) {
  FakeSoundSystem sound;
  EXPECT_FALSE(sound.wrapper.start());
  EXPECT_EQ(countLines(sound.config.texts(), "Starting portaudiowrapper, but already started!"), 1);
  EXPECT_EQ(sound.api.calls("initialize").size(), 1u);
}

TEST(PortaudioWrapper, TeardownWhileIdleTerminatesTheLibrary) {
  FakePortaudio api;
  {
    PortaudioWrapper wrapper(api);
    wrapper.start();
    EXPECT_EQ(wrapper.getDeviceCount(), 2);
  }
  EXPECT_EQ(api.callNames(), (std::vector<std::string>{"initialize", "terminate"}));
  EXPECT_FALSE(api.initialised());
}

TEST(PortaudioWrapper, WithoutWorkerRequestsAnswerAtOnce) {
  FakePortaudio api;
  PortaudioWrapper wrapper(api);
  EXPECT_EQ(wrapper.getDeviceCount(), paNotInitialized);
  EXPECT_EQ(wrapper.getDefaultInputDevice(), paNoDevice);
  EXPECT_FALSE(wrapper.getDeviceInfo(0).has_value());
  EXPECT_TRUE(api.calls().empty());
}

TEST(PortaudioWrapper, RequestsRunOnTheWorkerThread) {
  // The library is touched from one thread only: the one that initialised it.
  class ThreadCheckingApi : public PortaudioApi {
   public:
    PaError initialize() override {
      owner = std::this_thread::get_id();
      return paNoError;
    }
    PaError terminate() override { return check(); }
    PaDeviceIndex deviceCount() override { return check(); }
    const PaDeviceInfo* deviceInfo(PaDeviceIndex) override { return check(), nullptr; }
    const PaHostApiInfo* hostApiInfo(PaHostApiIndex) override { return check(), nullptr; }
    PaDeviceIndex defaultInputDevice() override { return check(); }
    PaDeviceIndex defaultOutputDevice() override { return check(); }
    PaError isFormatSupported(const PaStreamParameters*, const PaStreamParameters*, double) override { return check(); }
    PaError openStream(PaStream**, const PaStreamParameters*, const PaStreamParameters*, double, unsigned long,
                       PaStreamFlags, PaStreamCallback*, void*) override {
      return check();
    }
    PaError setStreamFinishedCallback(PaStream*, PaStreamFinishedCallback*) override { return check(); }
    PaError startStream(PaStream*) override { return check(); }
    PaError stopStream(PaStream*) override { return check(); }
    PaError closeStream(PaStream*) override { return check(); }
    void enableRealtimeScheduling(PaStream*) override { check(); }
    int check() {
      if (std::this_thread::get_id() != owner) ++strays;
      return 0;
    }
    std::thread::id owner;
    std::atomic<int> strays{0};
  } api;
  {
    PortaudioWrapper wrapper(api);
    wrapper.start();
    wrapper.getDeviceCount();
    wrapper.getDeviceInfo(0);
    wrapper.getHostApiInfo(0);
    wrapper.getDefaultInputDevice();
    wrapper.getDefaultOutputDevice();
    wrapper.isFormatSupported(nullptr, nullptr);
    wrapper.reinitialize();
  }
  EXPECT_EQ(api.strays.load(), 0);
}

}  // namespace
