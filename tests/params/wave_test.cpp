#include <limits>

#include "params/p_wave.h"
#include "params_test_support.h"

namespace {

struct WaveTest : ParamsFixture {
  WaveTest() {
    history.sampleRate = 192000.0f;
    history.capacity = 52672;  // a new history's length
  }

  std::unique_ptr<PWave> tiltWave(PWave* master = nullptr) {
    return std::make_unique<PWave>(&owner, area, master ? INPUT_WAVE_DETILTED : INPUT_WAVE2, &history, master, true,
                                   0.2f, true, true, ParamKey(master ? "" : "ScInTilt"),
                                   ParamNameRecord("Input sound card"),
                                   ParamNameRecord(master ? "" : "Tilt correction - waveform display"));
  }
  std::unique_ptr<PWave> scope(float span) {
    return std::make_unique<PWave>(&owner, area, OUTPUT_FM_WAVE, &history, nullptr, false, span, true, false,
                                   ParamKey(""), ParamNameRecord(""), ParamNameRecord(""));
  }
  void publish(int view, int position) { history.readIndex[view] = position; }

  SampleHistoryState history;
};

TEST_F(WaveTest, RedrawsAfterAThirtiethOfASecondOfSamples) {
  auto w = tiltWave();
  const int v = 3;
  EXPECT_TRUE(w->updateLive(v, 0));  // the first look sees a new span
  EXPECT_TRUE(w->takeChanged(v));
  publish(v, 10000);
  w->updateLive(v, 0);
  EXPECT_TRUE(w->takeChanged(v));
  publish(v, 16399);  // 6399 new samples
  w->updateLive(v, 0);
  EXPECT_FALSE(w->takeChanged(v));
  publish(v, 16400);  // 6400
  w->updateLive(v, 0);
  EXPECT_TRUE(w->takeChanged(v));
  EXPECT_EQ(w->lastRedrawPosition[v], 16400);
  // The ring wraps: a smaller position counts the ring size on top.
  publish(v, 100);
  w->updateLive(v, 0);
  EXPECT_TRUE(w->takeChanged(v));
  // Marking a view marks its partner and slot 30 as well.
  EXPECT_TRUE(w->takeChanged(4));
  EXPECT_TRUE(w->takeChanged(30));
}

TEST_F(WaveTest, SpanChangeRedrawsAtOnceAndForcesAFullPicture) {
  auto w = tiltWave();
  const int v = 5;
  w->updateLive(v, 0);
  EXPECT_EQ(w->takeNewSampleCount(v), -1);  // construction counts as a span change
  history.scopeElapsed[v] = 1000;
  EXPECT_EQ(w->takeNewSampleCount(v), 1000);
  EXPECT_EQ(history.scopeElapsed[v], 0);
  EXPECT_EQ(w->takeNewSampleCount(v), -1);  // nothing new

  w->takeChanged(v);
  EXPECT_TRUE(w->setFromText(0, "0.1"));
  w->updateLive(v, 0);
  EXPECT_TRUE(w->takeChanged(v));
  history.scopeElapsed[v] = 500;
  EXPECT_EQ(w->takeNewSampleCount(v), -1);  // once, whatever the count
  history.scopeElapsed[v] = 500;
  EXPECT_EQ(w->takeNewSampleCount(v), 500);
}

TEST_F(WaveTest, FollowerCopiesItsMastersDecisions) {
  auto master = tiltWave();
  auto follower = tiltWave(master.get());
  const int v = 7;
  publish(v, 10000);
  master->updateLive(v, 0);
  EXPECT_TRUE(master->redrawDecision[v]);
  for (int i = 0; i < 3; ++i) {
    follower->takeChanged(v);
    follower->updateLive(v, 0);
    EXPECT_TRUE(follower->takeChanged(v)) << i;
  }
  EXPECT_EQ(master->followCount[v], 0);
  // With no decisions left to copy, it decides for itself.
  follower->updateLive(v, 0);
  EXPECT_EQ(follower->followCount[v], 3);

  master->setFromText(0, "0.5");
  EXPECT_FLOAT_EQ(follower->get(), 0.5f);
  EXPECT_FALSE(follower->isSavable());
}

TEST_F(WaveTest, ShortSpans) {
  EXPECT_TRUE(scope(-8192.0f)->isShortSpan());
  EXPECT_FALSE(scope(0.2f)->isShortSpan());
  EXPECT_TRUE(scope(0.05f)->isShortSpan());
  EXPECT_FALSE(scope(0.08f)->isShortSpan());  // within 0.1 s but above the limit
  EXPECT_FALSE(scope(-50000.0f)->isShortSpan());
  auto master = scope(0.05f);
  auto follower = tiltWave(master.get());
  EXPECT_TRUE(follower->isShortSpan());
}

TEST_F(WaveTest, EnsureHistoryRaisesTheWantedSize) {
  auto w = scope(-8192.0f);
  EXPECT_FALSE(w->ensureHistory(3, 0.1f, 8192));
  EXPECT_EQ(history.requestedLength, 65536 + 8192 + 19200);
  history.capacity = 100000;
  EXPECT_TRUE(w->ensureHistory(3, 0.1f, 8192));
  // A long display gets no extra seconds; the wanted size never shrinks.
  EXPECT_FALSE(w->ensureHistory(3, 0.1f, 192000));
  EXPECT_EQ(history.requestedLength, 65536 + 192000);
  w->ensureHistory(3, 0.1f, 100);
  EXPECT_EQ(history.requestedLength, 65536 + 192000);
  // Sizes asked for by a display are capped.
  EXPECT_FALSE(w->ensureHistory(3, 0.0f, 1 << 30));
  EXPECT_EQ(history.requestedLength, SampleHistoryState::kMaxRequestedLength);
}

TEST_F(WaveTest, TextsAndLimits) {
  auto w = tiltWave();
  EXPECT_TRUE(w->isSavable());
  EXPECT_TRUE(w->isLoadable(false));
  EXPECT_STREQ(w->valueText(0), "0.200000");
  EXPECT_EQ(w->layoutHint2, 100);
  EXPECT_EQ(w->currentLabels.count, 1);
  EXPECT_STREQ(w->describe(0, 0), "");
  struct Case {
    const char* text;
    float span;
  };
  const Case cases[] = {{"0", 0.0025f}, {"20", 10.0f}, {"-3", 0.0025f}, {"0.5", 0.5f}};
  for (const Case& c : cases) {
    w->setFromText(0, c.text);
    EXPECT_FLOAT_EQ(w->get(), c.span) << c.text;
  }
  EXPECT_FALSE(w->setFromText(0, "nan"));
  w->setFromText(0, "10");
  EXPECT_STREQ(w->displayText(), "10.0000");
  EXPECT_FLOAT_EQ(w->toNormalised(0), 10.0f / 1024.0f);
  EXPECT_FLOAT_EQ(w->fromNormalised(0, 1.0f), 10.0f);
  EXPECT_FLOAT_EQ(w->fromNormalised(0, 0.0f), 0.0025f);

  auto unnamed = scope(0.025f);
  EXPECT_FALSE(unnamed->isSavable());
  EXPECT_FALSE(unnamed->isSkippedInReducedSave());
  EXPECT_STREQ(unnamed->valueText(0), "");
}

TEST_F(WaveTest, MpxDisplay) {
  PMpx mpx(&owner, area, &history);
  EXPECT_EQ(mpx.id, OUTPUT_FM_MPX);
  EXPECT_EQ(mpx.typeCode, ParamType::Mpx);
  EXPECT_FLOAT_EQ(mpx.get(), -8192.0f);
  EXPECT_FALSE(mpx.isSavable());
  EXPECT_EQ(mpx.frequencyLimit, 62000);
  EXPECT_TRUE(mpx.replyFlag);
  EXPECT_TRUE(mpx.shortSpanEnabled);
  EXPECT_FALSE(mpx.fixedWindow);
  EXPECT_TRUE(mpx.isShortSpan());
  history.scopeElapsed[2] = 5000;
  EXPECT_EQ(mpx.takeNewSampleCount(2), 0);
  EXPECT_TRUE(mpx.hasOwnTypeCode());
  mpx.typeCode = ParamType::Wave;
  EXPECT_FALSE(mpx.hasOwnTypeCode());
  EXPECT_TRUE(mpx.viewMutex[4].try_lock());
  mpx.viewMutex[4].unlock();
}

}  // namespace
