// The controller: the control thread's enable/disable sequences, stop and
// destruction, the source hand-over and the process-wide FFT specs.
#include "control/kovalink_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsp/fft.h"
#include "tests/net/net_test_support.h"
#include "tests/support/prompt_ending.h"

namespace {

// Writes down what the controller asks of it.
class RecordingSource : public EncoderSource {
 public:
  explicit RecordingSource(std::vector<std::string>& journal, bool soundcard = false)
      : journal_(journal), soundcard_(soundcard) {}
  ~RecordingSource() override { note("destroyed"); }
  void start() override { note("start"); }
  void stop() override { note("stop"); }
  bool setExitOnFailure(bool exitOnFailure) override {
    if (!soundcard_) return false;
    note(exitOnFailure ? "exit on failure" : "retry on failure");
    return true;
  }

 private:
  void note(const char* what) {
    std::lock_guard<std::mutex> lock(mutex());
    journal_.push_back(what);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::vector<std::string>& journal_;
  bool soundcard_;

  friend struct ControllerFixture;
};

struct ControllerFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  std::vector<std::string> journal;
  std::unique_ptr<KovalinkStandaloneEncoderController> controller;

  void SetUp() override {
    controller = std::make_unique<KovalinkStandaloneEncoderController>(&watched.config, "4.1.2", "0badc0de");
  }
  void TearDown() override { controller.reset(); }

  std::vector<std::string> journalNow() {
    std::lock_guard<std::mutex> lock(RecordingSource::mutex());
    return journal;
  }
  // What the journal holds once the control thread has had time to act on
  // a change that is expected to call nothing.
  std::vector<std::string> quietJournal() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return journalNow();
  }
  // Waits until the journal has n entries (or a while has passed), then
  // lets the control thread go idle.
  std::vector<std::string> journalAfter(std::size_t n) {
    for (int i = 0; i < 300 && journalNow().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return journalNow();
  }
  void attachSource(bool soundcard = false) {
    controller->setAudioSource(std::make_unique<RecordingSource>(journal, soundcard));
  }
};

TEST_F(ControllerFixture, ConstructionRegistersAndLogsAndBuildsTheFftSpecs) {
  EXPECT_EQ(watched.config.controller.load(), controller.get());
  EXPECT_TRUE(watched.logHas("Starting Kovalink 4.1.2 / build 0badc0de"));
  EXPECT_GE(dsp::fftSpecUsers, 1);
  for (int order = 1; order <= dsp::kFftProcessMaxOrder; ++order) EXPECT_NE(dsp::fftSpecByOrder[order], nullptr);
  controller.reset();
  EXPECT_EQ(watched.config.controller.load(), nullptr);
}

TEST_F(ControllerFixture, EachChangeOfTheRequestStartsOrStopsTheSourceOnce) {
  attachSource();
  ASSERT_TRUE(controller->startControllerThread());
  EXPECT_FALSE(controller->startControllerThread());  // one thread at a time
  controller->setRequestedEnabled(true);
  EXPECT_EQ(journalAfter(1), (std::vector<std::string>{"start"}));
  controller->setRequestedEnabled(true);  // no change: nothing
  controller->setRequestedEnabled(false);
  EXPECT_EQ(journalAfter(2), (std::vector<std::string>{"start", "stop"}));
  controller->setRequestedEnabled(true);
  EXPECT_EQ(journalAfter(3), (std::vector<std::string>{"start", "stop", "start"}));
}

TEST_F(ControllerFixture, ChangesThatCancelOutBeforeTheThreadWakesCallNothing) {
  attachSource();
  controller->setRequestedEnabled(true);
  controller->setRequestedEnabled(false);
  ASSERT_TRUE(controller->startControllerThread());  // wakes twice, reads false both times
  EXPECT_TRUE(quietJournal().empty());
}

TEST_F(ControllerFixture, EnableWithoutASourceIsReportedAndALaterSourceWaitsForTheNextChange) {
  ASSERT_TRUE(controller->startControllerThread());
  controller->setRequestedEnabled(true);
  for (int i = 0; i < 200 && !watched.logHas("Attempt to enable Kovalink without setting source mode!"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(watched.logCount("Attempt to enable Kovalink without setting source mode!"), 1);
  attachSource();
  controller->setRequestedEnabled(true);
  EXPECT_TRUE(quietJournal().empty());
  controller->setRequestedEnabled(false);
  EXPECT_EQ(journalAfter(1), (std::vector<std::string>{"stop"}));
  controller->setRequestedEnabled(true);
  EXPECT_EQ(journalAfter(2), (std::vector<std::string>{"stop", "start"}));
}

TEST_F(ControllerFixture, DisableWithoutASourceDoesNothing) {
  ASSERT_TRUE(controller->startControllerThread());
  controller->setRequestedEnabled(true);
  for (int i = 0; i < 200 && !watched.logHas("Attempt to enable"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  controller->setRequestedEnabled(false);
  quietJournal();
  EXPECT_EQ(watched.logCount("Attempt to"), 1);  // only the enable
}

TEST_F(ControllerFixture, StopWhileWaitingEndsTheThreadAtOnceWithoutCalls) {
  attachSource();
  ASSERT_TRUE(controller->startControllerThread());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The thread waits without a time limit: only the stop's wake-up ends it.
  EXPECT_TRUE(testsupport::endsAtAll([&] {
    controller->stopControlThread();
    controller->joinControlThread();
  }));
  EXPECT_FALSE(controller->running());
  controller->setRequestedEnabled(true);  // no thread any more: no effect
  EXPECT_TRUE(quietJournal().empty());
  // Stopping and joining again are harmless; a new thread may be started.
  controller->stopControlThread();
  controller->joinControlThread();
  EXPECT_TRUE(controller->startControllerThread());
  EXPECT_EQ(journalAfter(1), (std::vector<std::string>{"start"}));
}

TEST_F(ControllerFixture, DestroyingWhileEncodingStopsTheSourceBeforeDestroyingIt) {
  attachSource();
  ASSERT_TRUE(controller->startControllerThread());
  controller->setRequestedEnabled(true);
  journalAfter(1);
  controller.reset();
  EXPECT_EQ(journalNow(), (std::vector<std::string>{"start", "stop", "destroyed"}));
}

TEST_F(ControllerFixture, ReplacedSourceIsStoppedAndDestroyed) {
  attachSource();
  attachSource();
  EXPECT_EQ(journalNow(), (std::vector<std::string>{"stop", "destroyed"}));
  controller->setAudioSource(nullptr);
  EXPECT_EQ(controller->audioSource(), nullptr);
}

TEST_F(ControllerFixture, SoundcardFailureModeNeedsASoundcardSource) {
  controller->setSoundcardFailureMode(true);
  attachSource(false);
  controller->setSoundcardFailureMode(true);
  EXPECT_EQ(watched.logCount("Attempt to change soundcard failure mode without setting source mode!"), 2);
  attachSource(true);
  controller->setSoundcardFailureMode(true);
  EXPECT_EQ(watched.logCount("Attempt to change soundcard failure mode without setting source mode!"), 2);
  EXPECT_EQ(journalNow().back(), "exit on failure");
}

TEST(KovalinkControllers, FftSpecsAreSharedAndFreedWithTheLastController) {
  const int before = dsp::fftSpecUsers;
  nettest::WatchedConfig a, b;
  auto first = std::make_unique<KovalinkStandaloneEncoderController>(&a.config, "4.1.2", "1");
  dsp::FftSpec* spec12 = dsp::fftSpecByOrder[12];
  ASSERT_NE(spec12, nullptr);
  auto second = std::make_unique<KovalinkStandaloneEncoderController>(&b.config, "4.1.2", "1");
  EXPECT_EQ(dsp::fftSpecByOrder[12], spec12);  // built once
  EXPECT_EQ(dsp::fftSpecUsers, before + 2);
  first.reset();
  EXPECT_EQ(dsp::fftSpecByOrder[12], spec12);
  second.reset();
  EXPECT_EQ(dsp::fftSpecUsers, before);
  if (before == 0) {
    EXPECT_EQ(dsp::fftSpecByOrder[12], nullptr);
  }
}

}  // namespace
