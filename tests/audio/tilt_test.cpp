// The tilt filter, the analysis base it shares with the sample histories, and
// the spectrum analyser's window.
#include "audio/tilt.h"

#include <cmath>
#include <limits>
#include <memory>

#include "audio/blackman_harris.h"
#include "audio/old_samples.h"
#include "gtest/gtest.h"

namespace {

std::unique_ptr<Tilt> tiltFor(float timeConstant) {
  auto t = std::make_unique<Tilt>();
  t->sampleRate = 192000.0f;
  t->timeConstant = timeConstant;
  t->sanitizeAndUpdate();
  return t;
}

TEST(Tilt, DefaultTimeConstantLeavesTheSignalAlone) {
  std::unique_ptr<Tilt> owned = tiltFor(5.0f);
  Tilt& t = *owned;
  EXPECT_EQ(t.combinedTimeConstant, -100000.0f);
  EXPECT_EQ(t.stateCoefficient1, 0.0);
  EXPECT_EQ(t.inputCoefficient1, 0.0);
  EXPECT_EQ(t.stateCoefficient2, 0.0);
  EXPECT_EQ(t.inputCoefficient2, 0.0);
  bool rejected = false;
  for (float x : {0.25f, -1.0f, 3.5e9f, 1e-30f}) EXPECT_EQ(t.filterSample(x, rejected), x);
  EXPECT_FALSE(rejected);
}

TEST(Tilt, CoefficientsOfOneTimeConstant) {
  const double a = 1.0 - static_cast<double>(0.2f) / (1.0 / 192000.0 + static_cast<double>(0.2f));
  EXPECT_NEAR(a, 1.0 / 38401.0, 1e-12);
  struct Case {
    float timeConstant;
    double k2;
    double j2;
  } cases[] = {
      {0.1f, 1.0 - a, a},
      {-0.1f, 1.0 - a, -a},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Tilt> owned = tiltFor(c.timeConstant);
    Tilt& t = *owned;
    EXPECT_EQ(t.combinedTimeConstant, -100000.0f);  // section 1 stays transparent
    EXPECT_EQ(t.stateCoefficient1, 0.0);
    EXPECT_EQ(t.inputCoefficient1, 0.0);
    EXPECT_EQ(t.stateCoefficient2, c.k2) << c.timeConstant;
    EXPECT_EQ(t.inputCoefficient2, c.j2) << c.timeConstant;
  }
  // 4.5 exactly: no filter for the combined constant, yet section 2 is active.
  std::unique_ptr<Tilt> edge = tiltFor(4.5f);
  EXPECT_EQ(edge->combinedTimeConstant, -100000.0f);
  EXPECT_GT(edge->inputCoefficient2, 0.0);
  EXPECT_EQ(tiltFor(4.5001f)->inputCoefficient2, 0.0);
}

TEST(Tilt, TwoDifferentTimeConstantsCombine) {
  Tilt t;
  t.sampleRate = 192000.0f;
  t.singleConstant = false;
  t.timeConstant = 0.5f;
  t.secondTimeConstant = 1.0f;
  t.updateCoefficients();
  EXPECT_FLOAT_EQ(t.combinedTimeConstant, 1.0f);  // 1 / (1/0.5 - 1/1)
  t.timeConstant = 1.0f;
  t.secondTimeConstant = 0.5f;
  t.updateCoefficients();
  EXPECT_FLOAT_EQ(t.combinedTimeConstant, -1.0f);
}

TEST(Tilt, RefusedSamplesGiveZeroAndLeaveTheState) {
  std::unique_ptr<Tilt> owned = tiltFor(0.1f);
  Tilt& t = *owned;
  bool rejected = false;
  t.filterSample(0.5f, rejected);
  double before[8];
  std::copy(std::begin(t.sectionState), std::end(t.sectionState), before);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 4.5e9f, -4.5e9f}) {
    rejected = false;
    EXPECT_EQ(t.filterSample(bad, rejected), 0.0f);
    EXPECT_TRUE(rejected);
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(t.sectionState)));
  }
  for (float edge : {4e9f, -4e9f}) {
    rejected = false;
    t.filterSample(edge, rejected);
    EXPECT_FALSE(rejected);
  }
}

TEST(Tilt, SanitisingClampsAndClearsRunawayStates) {
  Tilt t;
  t.sampleRate = 192000.0f;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double in[8] = {-3.95e27, 3.95e27, 5e27, nan, -4e27, 1.0, -3.9e27, 0.0};
  double out[8] = {-3.9e27, 3.95e27, 0.0, 0.0, 0.0, 1.0, -3.9e27, 0.0};
  std::copy(std::begin(in), std::end(in), t.sectionState);
  t.sanitizeAndUpdate();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t.sectionState[i], out[i]) << i;
}

TEST(Tilt, StateKeepsDoublePrecisionOverLongTimeConstants) {
  // One pass per section (order factor 0.5): with a DC input of 1 the state
  // follows s[n] = J (1 - K^n) / (1 - K) and the output y[n] = 1 + K s[n].
  Tilt t;
  t.sampleRate = 192000.0f;
  t.orderFactor = 0.5f;
  t.timeConstant = 1.0f;
  t.sanitizeAndUpdate();
  const double k = t.stateCoefficient2;
  const double j = t.inputCoefficient2;
  bool rejected = false;
  float y = 0.0f;
  const int n = 192000;
  for (int i = 0; i < n; ++i) y = t.filterSample(1.0f, rejected);
  const double s = j * (1.0 - std::pow(k, n - 1)) / (1.0 - k);
  EXPECT_NEAR(y, 1.0 + k * s, 2e-7);
  EXPECT_NEAR(t.sectionState[4], j * (1.0 - std::pow(k, n)) / (1.0 - k), 1e-9);
}

TEST(AnalysisBase, DefaultGeometryOfTiltAndHistory) {
  Tilt t;
  OldSamples history;
  for (const Audio* a : {static_cast<const Audio*>(&t), static_cast<const Audio*>(&history)}) {
    EXPECT_EQ(a->order, 13);
    EXPECT_EQ(a->frameSize, 8192);
    EXPECT_EQ(a->windowLength, 1024);
    EXPECT_EQ(a->twiceFrameSize, 14272);
    EXPECT_EQ(a->hopValues, 14336);
    EXPECT_EQ(a->pairCapacity, 14338);
  }
}

TEST(AnalysisBase, DeletingThroughTheBaseRunsTheDerivedDestructorOnAlignedMemory) {
  static int destroyed;
  destroyed = 0;
  struct Probe : OldSamples {
    ~Probe() override { ++destroyed; }
  };
  Audio* a = new Probe;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 64, 0u);
  delete a;
  EXPECT_EQ(destroyed, 1);
  std::unique_ptr<Audio> b(new BlackmanHarris);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.get()) % 64, 0u);
}

TEST(BlackmanHarris, WindowIsTheRisingHalfOfTheFourTermWindowAtEveryOrder) {
  BlackmanHarris bh;
  EXPECT_EQ(bh.order, 11);
  for (int order : {11, 12, 13, 11}) {
    bh.setOrder(order);
    // Half a frame of 2^order values: the rising half of the four-term window.
    const int n = bh.windowLength;
    ASSERT_EQ(n, 1 << (order - 1));
    for (int i = 0; i < n; ++i) {
      const double x = 2.0 * M_PI * i / (2.0 * n);
      const double w = 0.3635819 - 0.4891775 * std::cos(x) + 0.1365995 * std::cos(2 * x) - 0.0106411 * std::cos(3 * x);
      ASSERT_NEAR(bh.window[i], w, 2e-7) << order << " " << i;
      if (i > 0) {
        ASSERT_GE(bh.window[i], bh.window[i - 1]) << order << " " << i;
      }
    }
    EXPECT_LT(bh.window[n - 1], 1.0f);
  }

  std::vector<float> order11(bh.window, bh.window + 1024);
  bh.setOrder(12);
  EXPECT_EQ(bh.windowLength, 2048);
  for (int i = 0; i < 2048; i += 2) EXPECT_NEAR(bh.window[i], order11[i / 2], 2e-7f) << i;
  bh.setOrder(13);
  EXPECT_EQ(bh.windowLength, 4096);
  EXPECT_GT(bh.window[4095], 0.999f);
  bh.setOrder(14);  // does not fit the table: refused
  EXPECT_EQ(bh.order, 13);
}

TEST(BlackmanHarris, BuffersPointIntoTheServersBlock) {
  std::vector<std::uint8_t> block(BlackmanHarris::kAnalysisBufferBytes);
  std::uint8_t work[64];
  BlackmanHarris bh({block.data(), work});
  EXPECT_EQ(bh.workBuffer, work);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(bh.firstTransform), block.data() + 528384);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(bh.secondTransform), block.data() + 790592);
  bh.setBuffers({nullptr, work});
  EXPECT_EQ(bh.firstTransform, nullptr);
}

}  // namespace
