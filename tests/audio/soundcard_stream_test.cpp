// The sound-card stream's management thread on a scripted sound system: the
// rhythm of attempts and re-initialisations, the watchdog, streams that end,
// failed starts, device changes, stop, and the base audio callback.
#include "audio/portaudio_soundcard_stream.h"

#include <memory>

#include "input_test_support.h"
#include "tests/support/prompt_ending.h"

namespace {

int countContaining(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

constexpr float kWait = 0.1f;  // the pass interval these tests run with (1 s in the program)

class StreamTest : public ::testing::Test {
 protected:
  StreamTest() { sound.config.get()->instanceTuning.soundcardWait = kWait; }
  ~StreamTest() override { stream.reset(); }

  PortAudioSoundcardStream& make(int device = 0) {
    stream = std::make_unique<PortAudioSoundcardStream>(sound.config.get(), device, sound.wrapper, clock);
    return *stream;
  }
  KovalinkInstanceConfig& config() { return *sound.config.get(); }
  std::vector<std::string> texts() { return sound.config.texts(); }
  // Waits until the management thread has logged text n times.
  bool logged(const std::string& text, int n = 1, double seconds = 5.0) {
    return eventually([&] { return countLines(texts(), text) >= n; }, seconds);
  }

  FakeSoundSystem sound;
  ManualClock clock;
  std::unique_ptr<PortAudioSoundcardStream> stream;
};

TEST_F(StreamTest, CardThatWillNotOpenIsTriedEverySecondAndPortAudioReinitialisedAfterFour) {
  sound.api.failOpen(1000);
  make().start();
  ASSERT_TRUE(sound.api.waitForCount("open", 5));
  stream->stop();

  std::vector<FakeCall> calls = sound.api.calls();
  std::vector<std::string> names;
  std::vector<double> at;
  for (const FakeCall& c : calls) {
    if (c.name == "open" || c.name == "terminate") {
      names.push_back(c.name);
      at.push_back(c.seconds);
    }
  }
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"open", "open", "open", "open", "terminate", "open"}));
  // One pass interval between events: attempts at 0, 1, 2, 3 intervals, the
  // re-initialisation at 4, the next series from 5.
  for (int i = 1; i < 6; ++i) {
    EXPECT_GE(at[i] - at[i - 1], 0.8 * kWait) << i;
    EXPECT_LT(at[i] - at[i - 1], 0.8 * kWait + 1.0) << i;
  }
  // One condition: its lines are told once however many attempts fail, and
  // the board holds one entry for it.
  std::vector<std::string> lines = texts();
  EXPECT_EQ(countLines(lines, "Invalid sound device requested - device not found"), 0);
  EXPECT_EQ(countContaining(lines, "Failed to open soundcard stream: "), 1);
  for (const char* once : {"Failed to open soundcard - attempt #1", "Failed to open soundcard after 4 attempts",
                           "Attempting to re-initialize soundcards"}) {
    EXPECT_EQ(countLines(lines, once), 1) << once;
  }
  // Once before the first failure began the condition, once as a line of it.
  EXPECT_EQ(countLines(lines, "Opening input device #0 (\"Line In\" @ ALSA)"), 2);
  EXPECT_EQ(countLines(lines, "Failed to open soundcard - attempt #2"), 0);
  int after = indexOf(lines, "Failed to open soundcard after 4 attempts");
  ASSERT_GE(after, 0);
  EXPECT_EQ(lines[after + 1], "Attempting to re-initialize soundcards");
  EXPECT_FALSE(hasBoardText(config(), "Attempting to re-initialize soundcards"));
  std::vector<BoardEntry> board = boardEntries(config());
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].key, kSoundcardOpenMessageKey);
  EXPECT_EQ(board[0].text, "Failed to open soundcard after 4 attempts");
}

// The condition over minutes: a summary with the count once a minute, and the
// end told when the card opens, on the board in the same entry.
TEST_F(StreamTest, CardThatWillNotOpenIsSummarisedOncePerMinuteAndItsEndIsTold) {
  sound.api.failOpen(40);  // about five seconds of failures
  make().start();
  ASSERT_TRUE(sound.api.waitForCount("open", 3));
  clock.advanceSeconds(60.0);
  ASSERT_TRUE(eventually([&] { return countContaining(texts(), "more times in the last minute") == 1; }));
  const size_t opensAtSummary = sound.api.calls("open").size();
  ASSERT_TRUE(sound.api.waitForCount("open", opensAtSummary + 3));
  EXPECT_EQ(countContaining(texts(), "more times in the last minute"), 1);  // the next minute has not passed
  ASSERT_TRUE(sound.api.waitForCount("start", 1, 60.0));
  ASSERT_TRUE(eventually([&] { return countContaining(texts(), "Successfully opened sound card") == 1; }));
  stream->stop();

  std::vector<std::string> lines = texts();
  std::string text;
  for (const std::string& l : lines) {
    if (l.find("more times in the last minute") != std::string::npos) text = l;
  }
  const std::string prefix = std::string("Failed to open soundcard stream: ") + Pa_GetErrorText(paInvalidDevice);
  EXPECT_EQ(text.rfind(prefix + " … ", 0), 0u) << text;
  const int held = std::stoi(text.substr(prefix.size() + 5));
  EXPECT_GE(held, 2) << text;
  // Every failed open is either the first report or counted in a summary.
  int counted = 0;
  for (const std::string& l : lines) {
    if (l.rfind(prefix + " … ", 0) == 0) counted += std::stoi(l.substr(prefix.size() + 5));
  }
  EXPECT_EQ(1 + counted, static_cast<int>(sound.api.calls("open").size()) - 1);
  std::vector<BoardEntry> board = boardEntries(config());
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0].key, kSoundcardOpenMessageKey);
  EXPECT_EQ(board[0].text.rfind("Successfully opened sound card", 0), 0u) << board[0].text;
}

TEST_F(StreamTest, OpenUsesOneFloatChannelAtTheStreamRateWithTheHostApisBufferSize) {
  make(0).start();  // ALSA
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  EXPECT_EQ(sound.api.lastInputParameters().channelCount, 1);
  EXPECT_EQ(sound.api.lastInputParameters().sampleFormat, paFloat32);
  EXPECT_EQ(sound.api.lastInputParameters().suggestedLatency, 0.1);  // the device's default high latency
  EXPECT_EQ(sound.api.lastSampleRate(), 192000.0);
  EXPECT_EQ(sound.api.lastFramesPerBuffer(), 4096u);
  EXPECT_EQ(sound.api.callNames(), (std::vector<std::string>{"initialize", "open:0", "realtime", "finished", "start"}));
  EXPECT_TRUE(logged("Opening input device #0 (\"Line In\" @ ALSA)"));
  EXPECT_TRUE(logged("Successfully opened sound card"));
  EXPECT_EQ(stream->deviceKey(), "Line In (ALSA)");

  stream->changeDevice(1);  // JACK: its own buffer size, no real-time request
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  EXPECT_EQ(sound.api.lastFramesPerBuffer(), static_cast<unsigned long>(paFramesPerBufferUnspecified));
  EXPECT_EQ(sound.api.calls("realtime").size(), 1u);
  EXPECT_EQ(stream->deviceKey(), "system (JACK Audio Connection Kit)");
}

TEST_F(StreamTest, SilentStreamIsReopenedByTheWatchdogWhichIsToldOncePerMinuteAndWhenDataFlows) {
  make().start();
  ASSERT_TRUE(logged("Successfully opened sound card"));
  clock.advanceSeconds(5.5);
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  EXPECT_EQ(sound.api.calls("close").size(), 1u);
  std::vector<std::string> lines = texts();
  ASSERT_EQ(countLines(lines, "Audio callback watchdog timeout. No data flow detected for 5.5 seconds."), 1);
  EXPECT_LT(indexOf(lines, "Audio callback watchdog timeout. No data flow detected for 5.5 seconds."),
            indexOf(lines, "Closing soundcard stream..."));

  // Silent again, 6 s later: reopened once more, nothing more said, the board entry kept.
  clock.advanceSeconds(6.0);
  ASSERT_TRUE(sound.api.waitForCount("start", 3));
  EXPECT_TRUE(hasBoardText(config(), "Audio callback watchdog timeout. No data flow detected for 5.5 seconds."));
  EXPECT_EQ(countLines(texts(), "Audio callback watchdog timeout. No data flow detected for 6 seconds."), 0);
  EXPECT_EQ(countLines(texts(), "Closing soundcard stream..."), 1);
  // A minute after the first report: the summary, in the log and in the board's entry.
  clock.advanceSeconds(60.0);
  ASSERT_TRUE(sound.api.waitForCount("start", 4));
  const std::string summary =
      "Audio callback watchdog timeout. No data flow detected for 60 seconds. … 2 more times in the last minute";
  ASSERT_TRUE(logged(summary));
  EXPECT_TRUE(hasBoardText(config(), summary));

  // Data flows: the end is told once, in the same board entry.
  float buffer[64] = {};
  ASSERT_TRUE(sound.api.deliver(buffer, 64));
  ASSERT_TRUE(logged("Audio data flows again after the watchdog timeout"));
  EXPECT_TRUE(hasBoardText(config(), "Audio data flows again after the watchdog timeout"));
  int watchdogEntries = 0;
  for (const BoardEntry& e : boardEntries(config())) watchdogEntries += e.key == kSoundcardWatchdogMessageKey;
  EXPECT_EQ(watchdogEntries, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kWait * 3000)));
  EXPECT_EQ(countLines(texts(), "Audio data flows again after the watchdog timeout"), 1);
}

TEST_F(StreamTest, StreamThatDeliversIsLeftAlone) {
  make().start();
  ASSERT_TRUE(logged("Successfully opened sound card"));
  float buffer[256] = {};
  for (int i = 0; i < 20; ++i) {
    clock.advanceSeconds(1.0);
    ASSERT_TRUE(sound.api.deliver(buffer, 256));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sound.api.calls("open").size(), 1u);
  EXPECT_EQ(countLines(texts(), "Closing soundcard stream..."), 0);
}

// A stream whose buffers have come for a second tells the wrapper this start
// streamed (a failure of the library after it is the first of a new row of
// restarts); buffers for less, or a silence the watchdog takes between
// them, do not.
TEST_F(StreamTest, AStreamThatDeliversForASecondCountsAsStreamed) {
  make().start();
  ASSERT_TRUE(logged("Successfully opened sound card"));
  float buffer[64] = {};
  const auto deliverAndPass = [&] {
    ASSERT_TRUE(sound.api.deliver(buffer, 64));
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kWait * 3000)));  // a few passes
  };
  for (int tenth = 0; tenth <= 8; tenth += 2) {
    if (tenth > 0) clock.advanceSeconds(0.2);
    deliverAndPass();
  }
  EXPECT_FALSE(sound.wrapper.streamed()) << "0.8 s of buffers";
  // Silent past the watchdog's timeout: reopened, and counted from the next buffer.
  clock.advanceSeconds(5.5);
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  deliverAndPass();
  clock.advanceSeconds(0.9);
  deliverAndPass();
  EXPECT_FALSE(sound.wrapper.streamed()) << "0.9 s of buffers since the reopen";
  clock.advanceSeconds(0.1);
  ASSERT_TRUE(sound.api.deliver(buffer, 64));
  EXPECT_TRUE(eventually([&] { return sound.wrapper.streamed(); }, 5.0)) << "1 s of buffers since the reopen";
}

// A stream opened again is measured from its own opening: 0.8 s of buffers, a
// reopen without a silence the watchdog takes (the stream ended by itself),
// and a moment more are no second streamed; a second of the new stream is.
TEST_F(StreamTest, AReopenedStreamCountsAsStreamedFromItsOpening) {
  make().start();
  ASSERT_TRUE(logged("Successfully opened sound card"));
  float buffer[64] = {};
  const auto deliverAndPass = [&] {
    ASSERT_TRUE(sound.api.deliver(buffer, 64));
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kWait * 3000)));  // a few passes
  };
  for (int tenth = 0; tenth <= 8; tenth += 2) {
    if (tenth > 0) clock.advanceSeconds(0.2);
    deliverAndPass();
  }
  ASSERT_TRUE(sound.api.finishRunningStream());
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  clock.advanceSeconds(0.5);
  deliverAndPass();
  EXPECT_FALSE(sound.wrapper.streamed()) << "0.8 s of buffers, a reopen and 0.5 s more";
  for (int tenth = 0; tenth < 10; tenth += 2) {
    clock.advanceSeconds(0.2);
    deliverAndPass();
  }
  EXPECT_TRUE(eventually([&] { return sound.wrapper.streamed(); }, 5.0)) << "1 s of buffers since the reopen";
}

TEST_F(StreamTest, NewStreamAfterLongOutageIsMeasuredFromItsOpening) {
  sound.api.failOpen(2);
  make().start();
  clock.advanceSeconds(100.0);  // no buffer for a long time while the card is away
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  ASSERT_TRUE(logged("Successfully opened sound card in 3 attempts"));
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kWait * 5000)));
  EXPECT_EQ(sound.api.calls("start").size(), 1u);  // not torn down by the watchdog
}

TEST_F(StreamTest, StreamThatEndsByItselfIsReopenedWithinOnePass) {
  config().instanceTuning.soundcardWait = 0.25f;
  make().start();
  ASSERT_TRUE(logged("Successfully opened sound card"));
  double ended = static_cast<double>(platform::steadyNanos()) / 1e9;
  ASSERT_TRUE(sound.api.finishRunningStream());
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  EXPECT_LT(sound.api.calls("open").back().seconds - ended, 1.0);
  std::vector<std::string> lines = texts();
  EXPECT_LT(indexOf(lines, "Soundcard callback stopped"), indexOf(lines, "Closing soundcard stream..."));
}

// A sound server that dies ends the stream without a notice and its close
// then waits on the server that is gone: the end is told at the next pass
// (long before the watchdog's timeout, which this clock never reaches), the
// stream is closed without a stop, and the close is given up at its own
// bound: the library is left behind and no open is tried after it.
TEST_F(StreamTest, AStreamItsServerEndsIsToldAtTheNextPassAndItsHangingCloseLeavesTheLibraryBehind) {
  make(1).start();  // JACK
  ASSERT_TRUE(logged("Successfully opened sound card"));
  float buffer[64] = {};
  ASSERT_TRUE(sound.api.deliver(buffer, 64));
  sound.api.holdNext("close");
  ASSERT_TRUE(sound.api.endRunningStreamSilently());
  const std::string stopped =
      "Input stopped: JACK Audio Connection Kit ended the sound card's stream (its server stopped or the card went "
      "away)";
  ASSERT_TRUE(logged(stopped));
  EXPECT_TRUE(hasBoardText(config(), stopped));
  ASSERT_TRUE(sound.api.waitHeld("close"));
  const std::string failure = "did not return from Pa_CloseStream within 3 s";
  ASSERT_TRUE(logged("The sound library " + failure + ". It is left behind and not called again", 1, 30.0));
  EXPECT_EQ(sound.wrapper.libraryFailure(), failure);
  // Passes go by: nothing more is asked of the library.
  const std::size_t callsAtTheEnd = sound.api.calls().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kWait * 5000)));
  sound.api.release("close");
  stream->stop();
  EXPECT_EQ(sound.api.calls().size(), callsAtTheEnd);
  std::vector<std::string> names = sound.api.callNames();
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"start", "close"}));
  EXPECT_EQ(countLines(texts(), stopped), 1);
}

TEST_F(StreamTest, FailedStartIsClosedBeforeTheNextAttempt) {
  sound.api.failStart(1);
  make().start();
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  std::vector<std::string> names = sound.api.callNames();
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
            (std::vector<std::string>{"open:0", "realtime", "finished", "start", "close", "open:0", "realtime",
                                      "finished", "start"}));
  EXPECT_EQ(sound.api.openStreams(), 1);
  std::vector<std::string> lines = texts();
  int closing = indexOf(lines, "Closing soundcard stream...");
  ASSERT_GE(closing, 0);
  EXPECT_EQ(indexOf(lines, "Opening input device #0 (\"Line In\" @ ALSA)", closing), closing + 1);
  EXPECT_TRUE(logged("Successfully opened sound card in 2 attempts"));
}

TEST_F(StreamTest, DeviceChangeWhileGivenUpStartsAFreshSeries) {
  sound.api.failOpen(4);
  make(0).setExitOnFailure(true);
  stream->start();
  ASSERT_TRUE(eventually([&] { return !stream->running(); }));
  EXPECT_TRUE(stream->started);
  std::vector<std::string> lines = texts();
  EXPECT_EQ(countLines(lines, "Exiting Kovalink because soundcard failed to open..."), 1);
  EXPECT_EQ(countLines(lines, "Attempting to re-initialize soundcards"), 0);

  stream->changeDevice(1);
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  EXPECT_EQ(sound.api.calls("open").back().device, 1);
  EXPECT_TRUE(stream->running());
  EXPECT_TRUE(logged("Successfully opened sound card"));  // the series began again at 0
}

// A device change, or the end of a stream, that comes while an open is under
// way is kept: the next pass opens again instead of forgetting the request.
TEST_F(StreamTest, RequestsMadeWhileAStreamOpensBringAnotherOpen) {
  sound.api.duringNextStart([&] { stream->changeDevice(1); });
  make(0).start();
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  EXPECT_EQ(sound.api.calls("open").back().device, 1);
  EXPECT_EQ(stream->deviceIndex(), 1);

  sound.api.duringNextStart([&] { sound.api.finishRunningStream(); });
  stream->changeDevice(0);
  ASSERT_TRUE(sound.api.waitForCount("start", 4));
  EXPECT_EQ(sound.api.calls("open").back().device, 0);
  EXPECT_EQ(sound.api.openStreams(), 1);
}

TEST_F(StreamTest, CardIsFoundAgainByItsKeyAfterReinitialisation) {
  sound.api.setDevices({{"USB Audio", 0, 1, 0}, {"Line In", 0, 2, 0}});
  sound.wrapper.reinitialize();
  make(0).start();
  ASSERT_TRUE(logged("Successfully opened sound card"));

  // The card goes away: the stream ends, opens fail, PortAudio is re-initialised
  // and no longer lists it.
  sound.api.setDevices({{"Line In", 0, 2, 0}});
  sound.api.failOpen(4);
  ASSERT_TRUE(sound.api.finishRunningStream());
  ASSERT_TRUE(logged("Soundcard \"USB Audio (ALSA)\" not found"));
  EXPECT_EQ(stream->deviceIndex(), -1);
  ASSERT_TRUE(logged("Invalid device index for input: -1"));
  EXPECT_TRUE(hasBoardText(config(), "Invalid sound device requested - device not found"));

  // It comes back at another index and is opened there after the next re-initialisation.
  sound.api.setDevices({{"Line In", 0, 2, 0}, {"Mic", 0, 1, 0}, {"USB Audio", 0, 1, 0}});
  ASSERT_TRUE(logged("Soundcard \"USB Audio (ALSA)\" is now device #2", 1, 10.0));
  ASSERT_TRUE(
      eventually([&] { return !sound.api.calls("start").empty() && sound.api.calls("open").back().device == 2; }));
  EXPECT_EQ(stream->deviceIndex(), 2);
  // No handle from before a re-initialisation ever reached the library.
  for (const FakeCall& c : sound.api.calls("close")) EXPECT_NE(c.stream, nullptr);
}

// A card chosen in the settings that is not there at the start (its server
// not yet running) comes with its stored key and no index: every
// re-initialisation looks for the key again, and the card is opened once it
// appears. Meanwhile the watchdog stays quiet: no stream is open to watch.
TEST_F(StreamTest, CardMissingAtTheStartIsFoundByItsStoredKeyWhenItAppears) {
  sound.api.setDevices({{"Line In", 0, 2, 0}});
  sound.wrapper.reinitialize();
  make(-9999).setDeviceKey("system (JACK Audio Connection Kit)");
  stream->start();
  ASSERT_TRUE(logged("Invalid device index for input: -9999"));
  ASSERT_TRUE(logged("Soundcard \"system (JACK Audio Connection Kit)\" not found", 1, 10.0));
  clock.advanceSeconds(100.0);  // a long time without any buffer
  ASSERT_TRUE(sound.api.waitForCount("terminate", 3, 10.0));
  // The missing card is one condition: its lines are told once.
  EXPECT_EQ(countLines(texts(), "Soundcard \"system (JACK Audio Connection Kit)\" not found"), 1);
  EXPECT_EQ(countLines(texts(), "Attempting to re-initialize soundcards"), 1);
  EXPECT_TRUE(sound.api.calls("start").empty());
  EXPECT_EQ(countLines(texts(), "Audio callback watchdog timeout"), 0);
  for (const BoardEntry& e : boardEntries(config())) EXPECT_NE(e.key, kSoundcardWatchdogMessageKey) << e.text;

  // The server comes up: its device appears behind the others.
  sound.api.setDevices({{"Line In", 0, 2, 0}, {"Mic", 0, 1, 0}, {"system", 1, 2, 2}});
  ASSERT_TRUE(logged("Soundcard \"system (JACK Audio Connection Kit)\" is now device #2", 1, 10.0));
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  EXPECT_EQ(sound.api.calls("open").back().device, 2);
  EXPECT_EQ(stream->deviceIndex(), 2);
  EXPECT_EQ(stream->deviceKey(), "system (JACK Audio Connection Kit)");
  EXPECT_TRUE(logged("Opening input device #2 (\"system\" @ JACK Audio Connection Kit)"));

  // A device change to a card that is there forgets the stored key and learns the new one.
  stream->changeDevice(0);
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  EXPECT_EQ(stream->deviceKey(), "Line In (ALSA)");
  // And a change to a card that is not there takes its key at once.
  stream->changeDevice(-9999, "USB Audio (ALSA)");
  EXPECT_EQ(stream->deviceKey(), "USB Audio (ALSA)");
}

TEST_F(StreamTest, StopEndsTheThreadAtOnceAndNoCallbackFollows) {
  // A wait far longer than the hang guard: the stop ends only by waking it.
  config().instanceTuning.soundcardWait = 3600.0f;
  make().start();
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  float buffer[16] = {};
  EXPECT_TRUE(sound.api.deliver(buffer, 16));
  EXPECT_TRUE(testsupport::endsAtAll([&] { stream->stop(); }));
  EXPECT_FALSE(sound.api.deliver(buffer, 16));
  EXPECT_EQ(sound.api.openStreams(), 0);
  std::vector<std::string> lines = texts();
  EXPECT_EQ(countLines(lines, "Soundcard callback stopped"), 1);
  EXPECT_LT(indexOf(lines, "Closing soundcard stream..."), indexOf(lines, "Soundcard callback loop stopped"));
  EXPECT_FALSE(stream->started);
  EXPECT_FALSE(stream->running());
  EXPECT_TRUE(stream->reopenRequested());  // left set: the next start opens afresh

  stream->start();
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
}

// When the program stops for good, the running stream is stopped and left
// open: PortAudio's close of a JACK stream unregisters its ports while the
// JACK library's notification thread may walk the same list of ports (a race
// in the library that ended a stop with SIGSEGV). The library is then not
// torn down and the process ends at once with status 0. A stream whose stop
// failed may still run into the stream's owner, so it is closed as before.
TEST(StreamStop, AtTheProgramsStopAStoppedStreamIsLeftOpenAndTheProcessEndsWithoutTheLibrarysTeardown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto stopTheProgram = [](bool stopFails) {
    {
      FakeSoundSystem sound;
      sound.config.get()->instanceTuning.soundcardWait = kWait;
      if (stopFails) sound.api.failStop(1);
      ManualClock clock;
      PortAudioSoundcardStream stream(sound.config.get(), 1, sound.wrapper, clock);
      stream.start();
      if (!sound.api.waitForCount("start", 1)) std::exit(4);
      sound.wrapper.boundWaits(kWait);
      stream.stop();
      std::string names;
      for (const std::string& name : sound.api.callNames()) names += " " + name;
      std::fprintf(stderr, "calls:%s; streams open: %d\n", names.c_str(), sound.api.openStreams());
    }
    std::exit(3);  // the library's teardown came back
  };
  EXPECT_EXIT(stopTheProgram(false), ::testing::ExitedWithCode(0),
              "calls: initialize open:1 finished start stop; streams open: 1\n");
  EXPECT_EXIT(stopTheProgram(true), ::testing::ExitedWithCode(3),
              "calls: initialize open:1 finished start stop close; streams open: 0\n");
}

TEST_F(StreamTest, StartOfAStartedStreamRestartsItAndStopOfANeverStartedOneIsHarmless) {
  make();
  stream->stop();
  stream->stop();
  EXPECT_TRUE(texts().empty());

  stream->start();
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  stream->start();
  ASSERT_TRUE(sound.api.waitForCount("start", 2));
  EXPECT_EQ(countLines(texts(), "Soundcard callback loop stopped"), 1);
  EXPECT_EQ(sound.api.openStreams(), 1);
  stream.reset();  // destruction stops a started stream
  EXPECT_EQ(sound.api.openStreams(), 0);
  EXPECT_EQ(countLines(texts(), "Soundcard callback loop stopped"), 2);
}

TEST_F(StreamTest, FinishedCallbackThatCannotBeRegisteredIsReportedAndTheStreamRuns) {
  sound.api.failFinishedCallback(1);
  make().start();
  ASSERT_TRUE(sound.api.waitForCount("start", 1));
  EXPECT_TRUE(logged(std::string("Failed to register stream finished callback: ") + Pa_GetErrorText(paBadStreamPtr)));
  EXPECT_TRUE(hasBoardText(
      config(), "Failed to correctly setup soundcard connection, soundcard handling may not work as expected"));
  EXPECT_TRUE(logged("Successfully opened sound card"));
}

TEST_F(StreamTest, BaseCallbackStampsReportsXrunsInOrderAndCompletesWhenStopped) {
  make();
  PaStreamCallbackTimeInfo info{};
  info.currentTime = 12.5;
  clock.advanceSeconds(3.0);
  EXPECT_EQ(stream->onAudio(nullptr, nullptr, 0, &info, paInputOverflow | paInputUnderflow), paComplete);
  EXPECT_EQ(stream->lastCallbackTime.load(), clock.steadyNanos());
  EXPECT_TRUE(stream->xrunMarker.load());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Soundcard input overflow detected @ 12.5",
                                               "Soundcard input underflow detected @ 12.5"}));
  // The same kinds again within ten seconds: counted, not logged; priming output gives nothing.
  sound.config.clear();
  stream->onAudio(nullptr, nullptr, 0, &info, paInputOverflow | paPrimingOutput);
  EXPECT_TRUE(texts().empty());
  clock.advanceSeconds(10.0);
  stream->onAudio(nullptr, nullptr, 0, &info, 0xF);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "Soundcard input overflow detected @ 12.5", "Soundcard input underflow detected @ 12.5",
                         "Soundcard output overflow detected @ 12.5", "Soundcard output underflow detected @ 12.5"}));
  stream->onAudio(nullptr, nullptr, 0, &info, 0);
  EXPECT_FALSE(stream->xrunMarker.load());
}

}  // namespace
