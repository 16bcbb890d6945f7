// The PortAudio worker: every call on one thread, initialisation and its
// failure reports, real re-initialisation, concurrent requesters, teardown,
// and the bounded waits of the start-up and of the stop on a library call
// that hangs.
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "input_test_support.h"
#include "tests/support/sanitizer_slowdown.h"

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
    PaError isStreamActive(PaStream*) override { return check(); }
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

// A library whose stream stop and open hang until the test lets them go, as
// PortAudio's JACK code does on a sound server that died or was stopped.
class HangingApi final : public PortaudioApi {
 public:
  PaError initialize() override {
    if (holdInitialize) hang("initialize");
    return paNoError;
  }
  PaError terminate() override { return paNoError; }
  const PaDeviceInfo* deviceInfo(PaDeviceIndex) override { return nullptr; }
  const PaHostApiInfo* hostApiInfo(PaHostApiIndex) override { return nullptr; }
  PaDeviceIndex defaultInputDevice() override { return 0; }
  PaDeviceIndex defaultOutputDevice() override { return paNoDevice; }
  PaError isFormatSupported(const PaStreamParameters*, const PaStreamParameters*, double) override {
    return paFormatIsSupported;
  }
  PaError openStream(PaStream** stream, const PaStreamParameters*, const PaStreamParameters*, double, unsigned long,
                     PaStreamFlags, PaStreamCallback*, void*) override {
    if (holdOpen) hang("open");
    *stream = &handle_;
    return paNoError;
  }
  PaError setStreamFinishedCallback(PaStream*, PaStreamFinishedCallback*) override { return paNoError; }
  PaError startStream(PaStream*) override { return paNoError; }
  PaError stopStream(PaStream*) override {
    hang("stop");
    return paNoError;
  }
  PaError closeStream(PaStream*) override {
    if (holdClose) {
      hang("close");
      return paNoError;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("close");
    return paNoError;
  }
  PaError isStreamActive(PaStream*) override { return 0; }
  PaDeviceIndex deviceCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("count");
    return 3;
  }
  void enableRealtimeScheduling(PaStream*) override {}

  // Waits until the named call is inside the library (hang guard: 30 s).
  bool waitInside(const std::string& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return inside_ == call; });
  }
  void letGo() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool holdOpen = false;
  bool holdClose = false;
  std::atomic<bool> holdInitialize{false};

 private:
  void hang(const char* call) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(call);
    inside_ = call;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    inside_.clear();
    held_ = true;  // the next hang holds again
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  std::string inside_;
  std::vector<std::string> calls_;
  int handle_ = 0;
};

// Long enough for a call that does return, on a loaded machine.
const double kBoundSeconds = 0.5 * testsupport::kSlowdown;

int countContaining(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos;
  return n;
}

TEST(PortaudioWrapperStop, HungCallIsGivenUpOnAtTheBoundAndLaterRequestsAnswerAtOnce) {
  LoggedConfig config;
  HangingApi api;
  PortaudioWrapper wrapper(api);
  wrapper.setConfig(config.get());
  ASSERT_TRUE(wrapper.start());
  PaStream* stream = nullptr;
  ASSERT_EQ(wrapper.openStream(&stream, nullptr, nullptr, 192000.0, 0, nullptr, nullptr), paNoError);
  EXPECT_EQ(wrapper.callLeftRunning(0.0), "");

  wrapper.boundWaits(kBoundSeconds);
  EXPECT_EQ(wrapper.stopStream(stream), paTimedOut);
  const std::string left = wrapper.callLeftRunning(0.0);
  EXPECT_EQ(left.rfind("Pa_StopStream (for ", 0), 0u) << left;
  // The worker is still inside the stop: the close is answered without reaching the library.
  EXPECT_EQ(wrapper.closeStream(stream), paTimedOut);
  EXPECT_EQ(wrapper.getDeviceCount(), paTimedOut);
  EXPECT_FALSE(wrapper.getDeviceInfo(0).has_value());
  EXPECT_EQ(api.calls(), (std::vector<std::string>{"stop"}));
  EXPECT_EQ(countContaining(config.texts(), "The sound library did not return from Pa_StopStream within " +
                                                fmt::format("{}", kBoundSeconds) + " s; the stop goes on without it"),
            1);

  // A call that returns after all frees the worker: the library is reached again.
  api.letGo();
  EXPECT_EQ(wrapper.callLeftRunning(30.0), "");
  EXPECT_EQ(wrapper.getDeviceCount(), 3);
  EXPECT_EQ(wrapper.closeStream(stream), paNoError);
  EXPECT_EQ(countContaining(config.texts(), "The sound library returned from Pa_StopStream after "), 1);
  wrapper.setConfig(nullptr);
}

TEST(PortaudioWrapperStop, RequestAlreadyWaitingWhenTheStopBeginsIsBoundedToo) {
  HangingApi api;
  api.holdOpen = true;
  PortaudioWrapper wrapper(api);
  ASSERT_TRUE(wrapper.start());
  // While the process runs, a request waits for the library as long as it takes.
  PaStream* stream = nullptr;
  const PaStreamParameters input = monoInput(0);
  auto opened = std::async(std::launch::async, [&] {
    PaStreamParameters copy = input;
    return wrapper.openStream(&stream, &copy, nullptr, 192000.0, 0, nullptr, nullptr);
  });
  ASSERT_TRUE(api.waitInside("open"));
  // A second requester queues behind the hung call.
  auto counted = std::async(std::launch::async, [&] { return wrapper.getDeviceCount(); });

  wrapper.boundWaits(kBoundSeconds);
  EXPECT_EQ(opened.get(), paTimedOut);
  EXPECT_EQ(counted.get(), paTimedOut);
  // The requester's handle stays untouched by a call it gave up on, even once that call returns.
  EXPECT_EQ(stream, nullptr);
  api.letGo();
  EXPECT_EQ(wrapper.callLeftRunning(30.0), "");
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(wrapper.getDeviceCount(), 3);
}

// Start-up does not wait on a library that hangs in its initialisation (a
// sound server frozen before the program starts): the first request gives up
// at the bound, which is logged and posted at once; later requests are
// answered at once without reaching the library, and the command given up on
// is never carried out. Once the library answers, that is told in the same
// board entry and requests reach it again.
TEST(PortaudioWrapperStartUp, AHangingInitialisationIsToldAtOnceAndTheLibraryServesOnceItAnswers) {
  LoggedConfig config;
  HangingApi api;
  api.holdInitialize = true;
  PortaudioWrapper wrapper(api);
  wrapper.setConfig(config.get());
  wrapper.boundStartUp(kBoundSeconds);
  ASSERT_TRUE(wrapper.start());
  ASSERT_TRUE(api.waitInside("initialize"));
  EXPECT_EQ(wrapper.getDeviceCount(), paTimedOut);
  const std::string noAnswer =
      "the sound system does not answer: Pa_Initialize has not returned within " + fmt::format("{}", kBoundSeconds) + " s";
  EXPECT_EQ(countContaining(config.texts(), noAnswer), 1);
  std::vector<BoardEntry> board = boardEntries(*config.get());
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].text, noAnswer);
  EXPECT_EQ(board[0].key, PortaudioWrapper::kSoundSystemMessageKey);
  // Answered without reaching the library, and told no more.
  PaStream* stream = nullptr;
  EXPECT_EQ(wrapper.openStream(&stream, nullptr, nullptr, 192000.0, 0, nullptr, nullptr), paTimedOut);
  EXPECT_EQ(wrapper.getDefaultInputDevice(), paNoDevice);
  wrapper.startUpDone();
  EXPECT_EQ(wrapper.getDeviceCount(), paTimedOut);  // still behind the call given up on
  EXPECT_EQ(countContaining(config.texts(), "the sound system does not answer"), 1);

  api.letGo();
  EXPECT_EQ(wrapper.callLeftRunning(30.0), "");
  EXPECT_EQ(wrapper.getDeviceCount(), 3);
  // The count given up on was never carried out: the one above is the only one.
  EXPECT_EQ(api.calls(), (std::vector<std::string>{"initialize", "count"}));
  EXPECT_EQ(stream, nullptr);
  board = boardEntries(*config.get());
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].text.rfind("The sound library returned from Pa_Initialize after ", 0), 0u) << board[0].text;
  EXPECT_EQ(countContaining(config.texts(), "The sound library returned from Pa_Initialize after "), 1);
  wrapper.setConfig(nullptr);
}

// A stream open that outlasts its requester's bound and then succeeds is
// closed again by the worker: the requester took it as failed and will open
// another; none is left open behind its back.
TEST(PortaudioWrapperStartUp, AStreamOpenedAfterItsRequesterGaveUpIsClosedAgain) {
  HangingApi api;
  api.holdOpen = true;
  PortaudioWrapper wrapper(api);
  wrapper.boundStartUp(kBoundSeconds);
  ASSERT_TRUE(wrapper.start());
  PaStream* stream = nullptr;
  const PaStreamParameters input = monoInput(0);
  EXPECT_EQ(wrapper.openStream(&stream, &input, nullptr, 192000.0, 0, nullptr, nullptr), paTimedOut);
  EXPECT_EQ(stream, nullptr);
  api.letGo();
  EXPECT_EQ(wrapper.callLeftRunning(30.0), "");
  EXPECT_EQ(api.calls(), (std::vector<std::string>{"open", "close"}));
  // Once start-up is complete a request waits as long as the call takes.
  wrapper.startUpDone();
  auto opened = std::async(std::launch::async, [&] {
    PaStreamParameters copy = input;
    return wrapper.openStream(&stream, &copy, nullptr, 192000.0, 0, nullptr, nullptr);
  });
  ASSERT_TRUE(api.waitInside("open"));
  EXPECT_EQ(opened.wait_for(std::chrono::duration<double>(2 * kBoundSeconds)), std::future_status::timeout);
  api.letGo();
  EXPECT_EQ(opened.get(), paNoError);
  EXPECT_NE(stream, nullptr);
}

}  // namespace

namespace {

// The handles of the stream opens that returned one, and how often each was closed.
std::map<void*, int> closesPerOpenedHandle(const FakePortaudio& api) {
  std::map<void*, int> closes;
  for (const FakeCall& c : api.calls("open")) {
    if (c.stream) closes[c.stream] = 0;
  }
  for (const FakeCall& c : api.calls("close")) ++closes[c.stream];
  return closes;
}

// An open given up on whose stream opened after all is closed again by the
// worker; a second open whose turn came while that close was slow, and that
// was given up on too, is never carried out and closes nothing: every stream
// handle is closed exactly once (a second close of a handle is a use after
// free in the real library).
TEST(PortaudioWrapperStartUp, EveryStreamHandleIsClosedOnceWhenASecondOpenIsGivenUpOnDuringTheOrphansClose) {
  FakePortaudio api;
  PortaudioWrapper wrapper(api);
  wrapper.boundStartUp(kBoundSeconds);
  ASSERT_TRUE(wrapper.start());
  const PaStreamParameters input = monoInput(0);
  api.holdNext("open");
  api.holdNext("close");
  PaStream* stream = nullptr;
  EXPECT_EQ(wrapper.openStream(&stream, &input, nullptr, 192000.0, 0, nullptr, nullptr), paTimedOut);
  ASSERT_TRUE(api.waitHeld("open"));
  api.release("open");
  // The open returns a stream nobody waits for: the worker closes it, slowly.
  ASSERT_TRUE(api.waitHeld("close"));
  EXPECT_EQ(wrapper.openStream(&stream, &input, nullptr, 192000.0, 0, nullptr, nullptr), paTimedOut);
  EXPECT_EQ(stream, nullptr);
  api.release("close");
  EXPECT_EQ(wrapper.callLeftRunning(30.0), "");

  // The library serves again: an open and a close of the requester's own.
  wrapper.startUpDone();
  ASSERT_EQ(wrapper.openStream(&stream, &input, nullptr, 192000.0, 0, nullptr, nullptr), paNoError);
  EXPECT_EQ(wrapper.closeStream(stream), paNoError);
  EXPECT_EQ(wrapper.callLeftRunning(30.0), "");

  EXPECT_EQ(api.calls("open").size(), 2u) << "the second open given up on is not carried out";
  const std::map<void*, int> closes = closesPerOpenedHandle(api);
  EXPECT_EQ(closes.size(), 2u);
  for (const auto& [handle, count] : closes) EXPECT_EQ(count, 1) << handle;
}

// A library that ends itself inside a call (PortAudio's JACK code asserts
// when its server dies under it) does not end the process: the requester
// gets an error, the log and the board say which call, the library is never
// called again (nor terminated), and every later request is answered at once
// as without a worker.
TEST(PortaudioWrapper, ALibraryThatEndsItselfInsideACallIsLeftBehindAndReported) {
  struct Case {
    const char* aborts;        // the fake's call that ends itself
    const char* call;          // as the wrapper names it
    bool viaReinitialisation;  // reached by a re-initialisation
  };
  const Case cases[] = {
      {"initialize", "Pa_Initialize", false},
      {"open", "Pa_OpenStream", false},
      {"close", "Pa_CloseStream", false},
      {"terminate", "the re-initialisation (Pa_Terminate, Pa_Initialize)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aborts);
    LoggedConfig config;
    FakePortaudio api;
    api.abortNext(c.aborts);
    {
      PortaudioWrapper wrapper(api);
      wrapper.setConfig(config.get());
      ASSERT_TRUE(wrapper.start());
      const PaStreamParameters input = monoInput(0);
      PaStream* stream = nullptr;
      if (c.viaReinitialisation) {
        wrapper.reinitialize();
      } else if (std::string(c.aborts) != "initialize") {
        const PaError opened = wrapper.openStream(&stream, &input, nullptr, 192000.0, 0, nullptr, nullptr);
        if (std::string(c.aborts) == "open") {
          EXPECT_LT(opened, 0);
          EXPECT_EQ(stream, nullptr);
        } else {
          ASSERT_EQ(opened, paNoError);
          EXPECT_LT(wrapper.closeStream(stream), 0);
        }
      }
      // Whenever the initialisation's end came, the answer is an error.
      EXPECT_LT(wrapper.getDeviceCount(), 0);
      EXPECT_EQ(wrapper.libraryFailure(), std::string("ended itself inside ") + c.call);
      // Its owner learns it without asking: the configuration's news.
      EXPECT_GE(config.get()->news.load(), 1u);
      EXPECT_FALSE(wrapper.initialised());
      const std::size_t callsAtTheEnd = api.calls().size();
      EXPECT_EQ(api.calls().back().name, std::string("abort:") + c.aborts);
      // Answered at once, without the library.
      EXPECT_EQ(wrapper.getDeviceCount(), paNotInitialized);
      EXPECT_EQ(wrapper.openStream(&stream, &input, nullptr, 192000.0, 0, nullptr, nullptr), paNotInitialized);
      EXPECT_FALSE(wrapper.getDeviceInfo(0).has_value());
      wrapper.reinitialize();
      EXPECT_EQ(api.calls().size(), callsAtTheEnd);
      // The worker leaves the library's section once it has settled the call
      // (hang guard: a worker stuck inside never does).
      EXPECT_EQ(wrapper.callLeftRunning(30.0), "");
      const std::string text = "The sound library ended itself inside " + std::string(c.call) +
                               " (a check of its own failed; standard error has its words). It is left behind "
                               "and not called again";
      EXPECT_EQ(countLines(config.texts(), text), 1);
      EXPECT_TRUE(hasBoardText(*config.get(), text));
      wrapper.setConfig(nullptr);
    }
    // Its teardown did not call it either.
    EXPECT_EQ(api.calls("terminate").size(), 0u);
  }
}

// A library call that waits on a server that is gone (PortAudio's JACK code
// waits ten minutes for a process callback that never comes) is given up for
// good at the hang bound, whatever the phase: the requester waiting for it is
// answered, the log and the board say so, and the library is not called again,
// not even when the call returns at last with a stream nobody wants.
TEST(PortaudioWrapper, ACallStillUnderWayAtTheHangBoundLeavesTheLibraryBehind) {
  LoggedConfig config;
  HangingApi api;
  api.holdOpen = true;
  PortaudioWrapper wrapper(api);
  wrapper.setConfig(config.get());
  wrapper.setHangBound(kBoundSeconds);
  ASSERT_TRUE(wrapper.start());
  EXPECT_EQ(wrapper.libraryFailure(), "");
  PaStream* stream = nullptr;
  const PaStreamParameters input = monoInput(0);
  auto opened = std::async(std::launch::async, [&] {
    PaStreamParameters copy = input;
    return wrapper.openStream(&stream, &copy, nullptr, 192000.0, 0, nullptr, nullptr);
  });
  ASSERT_TRUE(api.waitInside("open"));
  // The owner asks when the call reaches its bound (hangDueNanos): it is given up then.
  const std::int64_t due = wrapper.hangDueNanos();
  EXPECT_LE(due, platform::steadyNanos() + static_cast<std::int64_t>(kBoundSeconds * platform::kNanosPerSecond));
  const std::string failure = fmt::format("did not return from Pa_OpenStream within {:.0f} s", kBoundSeconds);
  std::string seen;
  for (int i = 0; i < 3000 && seen.empty(); ++i) {
    seen = wrapper.libraryFailure();
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, failure);
  EXPECT_GE(platform::steadyNanos(), due);
  EXPECT_EQ(wrapper.hangDueNanos(), -1);
  EXPECT_GE(config.get()->news.load(), 1u);
  EXPECT_EQ(opened.get(), paNotInitialized);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(wrapper.getDeviceCount(), paNotInitialized);
  const std::string text = "The sound library " + failure + ". It is left behind and not called again";
  EXPECT_EQ(countLines(config.texts(), text), 1);
  EXPECT_TRUE(hasBoardText(*config.get(), text));
  // The call returns at last: its stream is not closed, nothing else is called.
  api.letGo();
  EXPECT_EQ(wrapper.callLeftRunning(30.0), "");
  EXPECT_EQ(wrapper.libraryFailure(), failure);
  EXPECT_EQ(api.calls(), (std::vector<std::string>{"open"}));
  EXPECT_EQ(countLines(config.texts(), text), 1);
  wrapper.setConfig(nullptr);
}

// The close of a stream its sound system ended (a server that died, which
// PortAudio's JACK code then waits on for ten minutes) has a hang bound of its
// own, a few seconds: its requester is let go there by itself, with nobody
// asking libraryFailure, and the library is left behind. The close of a
// stream the sound system still runs has no such bound.
TEST(PortaudioWrapper, TheCloseOfAStreamItsSoundSystemEndedIsGivenUpAtABoundOfItsOwn) {
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "ended stream" : "running stream");
    LoggedConfig config;
    HangingApi api;
    api.holdClose = true;
    PortaudioWrapper wrapper(api);
    wrapper.setConfig(config.get());
    ASSERT_TRUE(wrapper.start());
    PaStream* stream = nullptr;
    const PaStreamParameters input = monoInput(0);
    ASSERT_EQ(wrapper.openStream(&stream, &input, nullptr, 192000.0, 0, nullptr, nullptr), paNoError);
    EXPECT_EQ(wrapper.isStreamActive(stream), 0);
    auto closed = std::async(std::launch::async, [&] {
      return ended ? wrapper.closeEndedStream(stream) : wrapper.closeStream(stream);
    });
    ASSERT_TRUE(api.waitInside("close"));
    const std::string failure = "did not return from Pa_CloseStream within 3 s";
    const std::string text = "The sound library " + failure + ". It is left behind and not called again";
    if (ended) {
      const bool letGo = closed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;  // hang guard
      if (!letGo) api.letGo();
      ASSERT_TRUE(letGo);
      EXPECT_EQ(closed.get(), paNotInitialized);
      EXPECT_EQ(wrapper.libraryFailure(), failure);
      EXPECT_EQ(countLines(config.texts(), text), 1);
      EXPECT_TRUE(hasBoardText(*config.get(), text));
      EXPECT_EQ(wrapper.getDeviceCount(), paNotInitialized);
      api.letGo();
      EXPECT_EQ(wrapper.callLeftRunning(30.0), "");
    } else {
      // Well past the ended stream's bound: still waiting, the library serves on.
      EXPECT_EQ(closed.wait_for(std::chrono::duration<double>(PortaudioWrapper::kEndedStreamHangSeconds + 1.0)),
                std::future_status::timeout);
      EXPECT_EQ(wrapper.libraryFailure(), "");
      api.letGo();
      EXPECT_EQ(closed.get(), paNoError);
      EXPECT_EQ(wrapper.getDeviceCount(), 3);
      EXPECT_EQ(countLines(config.texts(), text), 0);
    }
    wrapper.setConfig(nullptr);
  }
}

// At the stop, a library that ends itself in its teardown (Pa_Terminate)
// ends the process with status 0, saying so on standard error: the settings
// were saved before, and the library's threads may run into what it tore down.
TEST(PortaudioWrapperStop, ALibraryThatEndsItselfInItsTeardownEndsTheProcessWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stopWithAFailingTeardown = [] {
    FakePortaudio api;
    api.abortNext("terminate");
    {
      PortaudioWrapper wrapper(api);
      wrapper.start();
      wrapper.getDeviceCount();
      wrapper.boundWaits(kBoundSeconds);
    }
    std::exit(3);  // not reached: the teardown ends the process
  };
  EXPECT_EXIT(stopWithAFailingTeardown(), ::testing::ExitedWithCode(0),
              "The sound library failed inside Pa_Terminate at exit: it ended itself; the process ends without it");
}

}  // namespace
