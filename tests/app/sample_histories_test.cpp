// The encoder instance's two sample histories: the hooks it installs in the
// instance configuration, the idle release that the web refresh runs for a
// view (growth completed off the audio thread, read positions moved for the
// session's slots and never past slot 30), the peak report at stop, and the
// tilt problem text recorded off the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "foundation/last_problem.h"
#include "app/app_paths.h"
#include "app/application.h"
#include "app/encoder_instance.h"
#include "app_test_support.h"
#include "audio/old_samples.h"
#include "audio/sample_hook.h"
#include "foundation/instance_config.h"
#include "web/server/thread_guard.h"

namespace {

using app_testing::FakeSoundcards;
using app_testing::RecordingDestinations;
using app_testing::TempFolder;

struct HistoriesFixture : ::testing::Test {
  void SetUp() override {
    config = std::make_unique<KovalinkInstanceConfig>();
    paths.logFolder = folder.file("log");
    paths.settingsFile = folder.file("Kovalink_Encoder.ini");
    instance = std::make_unique<EncoderInstance>(&block, paths, config.get(), soundcards, &ring);
  }
  void TearDown() override { instance.reset(); }

  void feed(SampleHook& hook, std::uint32_t count, float value) {
    std::vector<float> samples(count, value);
    hook.process(samples.data(), count);
  }

  TempFolder folder;
  AppPaths paths;
  EncoderSettingsBlock block;
  std::unique_ptr<KovalinkInstanceConfig> config;
  FakeSoundcards soundcards;
  RecordingDestinations ring;
  std::unique_ptr<EncoderInstance> instance;
};

TEST_F(HistoriesFixture, TheInstanceInstallsOneHookOnEachHistory) {
  OldSamples* processed = instance->processedHistory();
  OldSamples* raw = instance->rawHistory();
  ASSERT_NE(processed, nullptr);
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(processed->hasEvents());
  EXPECT_FALSE(raw->hasEvents());
  for (OldSamples* h : {processed, raw}) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % 64, 0u);
    EXPECT_EQ(h->capacity.load(), 52672);
  }
  ASSERT_TRUE(config->processedInputHook);
  ASSERT_TRUE(config->rawInputHook);
  feed(*config->processedInputHook, 1000, 0.5f);
  feed(*config->rawInputHook, 300, -0.25f);
  EXPECT_EQ(processed->position.load(), 1000);
  EXPECT_EQ(raw->position.load(), 300);
  EXPECT_EQ(processed->ring.load()->data[999].load(), 16384.0f);
  EXPECT_EQ(raw->ring.load()->data[299].load(), -8192.0f);
  EXPECT_TRUE(processed->waitForView(12));  // the processed history wakes the views
}

TEST_F(HistoriesFixture, IdleReleaseMovesTheViewAndTheNextTwoSlotsNeverPastThirty) {
  struct Case {
    int view;
    std::set<int> moved;
  };
  const Case cases[] = {{0, {0, 1, 2}}, {5, {5, 6, 7}}, {28, {28, 29, 30}}, {29, {29, 30}},
                        {30, {30}},     {-1, {}},       {31, {}},           {1000, {}}};
  std::int32_t position = 0;
  for (const Case& c : cases) {
    for (OldSamples* h : {instance->processedHistory(), instance->rawHistory()}) {
      for (int v = 0; v < OldSamples::kViewSlots; ++v) h->readIndex[v].store(-7);
    }
    feed(*config->processedInputHook, 64, 0.1f);
    feed(*config->rawInputHook, 64, 0.1f);
    position += 64;
    instance->releaseIdleHookBuffers(c.view);
    for (OldSamples* h : {instance->processedHistory(), instance->rawHistory()}) {
      for (int v = 0; v < OldSamples::kViewSlots; ++v) {
        EXPECT_EQ(h->readIndex[v].load(), c.moved.count(v) ? position : -7) << "view " << c.view << " slot " << v;
      }
    }
  }
}

TEST_F(HistoriesFixture, IdleReleasePreparesAndCompletesGrowthOffTheAudioThread) {
  OldSamples& h = *instance->processedHistory();
  h.request(65536);
  feed(*config->processedInputHook, 1024, 0.5f);
  EXPECT_EQ(h.ringSize(), 52672);  // the writer never allocates: nothing prepared yet
  instance->releaseIdleHookBuffers(0);
  EXPECT_TRUE(h.growthPreparedNow());
  feed(*config->processedInputHook, 1024, 0.5f);
  EXPECT_TRUE(h.growthPending.load());
  EXPECT_EQ(h.ringSize(), 94224);
  // A reader of slot 3 still holds the replaced ring: the release leaves it.
  SampleHistoryRing* old = h.replacedRing.load();
  old->readers[3].fetch_add(1);
  instance->releaseIdleHookBuffers(0);
  EXPECT_TRUE(h.growthPending.load());
  EXPECT_EQ(h.capacity.load(), 52672);
  old->readers[3].fetch_sub(1);
  instance->releaseIdleHookBuffers(0);
  EXPECT_FALSE(h.growthPending.load());
  EXPECT_EQ(h.capacity.load(), 94224);
  EXPECT_EQ(h.readIndex[0].load(), 2048);
  // The raw history was asked for nothing and stays as it was.
  EXPECT_EQ(instance->rawHistory()->capacity.load(), 52672);
}

TEST_F(HistoriesFixture, PeakOfTheProcessedHistory) {
  std::int32_t samples = -1;
  EXPECT_TRUE(std::isinf(instance->processedPeakDb(&samples)));
  EXPECT_EQ(samples, 0);
  std::vector<float> tone(4000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(0.05 * i));
  tone[1234] = -0.5f;
  config->processedInputHook->process(tone.data(), 4000);
  EXPECT_NEAR(instance->processedPeakDb(&samples), -6.0206, 1e-3);
  EXPECT_EQ(samples, 4000);
}

TEST(TiltProblem, RecordedOffTheAudioThreadAsTheLevelOneText) {
  KovalinkInstanceConfig config;
  LastProblem::set(0, "");
  Application::recordPendingProblems(config);
  EXPECT_EQ(LastProblem::text(), "");
  config.tiltInputRefused.store(true);
  Application::recordPendingProblems(config);
  EXPECT_EQ(LastProblem::text(), "TILT: GOT NAN INPUT.");
  EXPECT_EQ(LastProblem::level(), 1);
  EXPECT_FALSE(config.tiltInputRefused.load());
  // Taken once: a later look without a new refusal records nothing.
  LastProblem::set(0, "");
  Application::recordPendingProblems(config);
  EXPECT_EQ(LastProblem::text(), "");
}

}  // namespace
