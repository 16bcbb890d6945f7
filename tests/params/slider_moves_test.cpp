// Slider moves on the step grid: a whole-number slider from 0 to 128 (grid
// 128, steps 1, 1 and 10, positions exact in single precision) and a slider
// on a grid of 1,000 with steps 10, 10 and 100.
#include <cmath>
#include <cstring>
#include <limits>

#include "params/p_int.h"
#include "params_test_support.h"

namespace {

enum class Move { kToPosition, kBySteps };

struct SliderMovesTest : ParamsFixture {
  std::unique_ptr<PInt> slider(long long value) {
    auto p = std::make_unique<PInt>(&owner, area, PARAM_KVLK_RedundancyPacketDelay, 0, 128, 128, value,
                                    ParamKey("KVLKRPD"), ParamNameRecord("Orbeck Kovalink Vorored"),
                                    ParamNameRecord("Orbeck Kovalink Redundancy packet delay"),
                                    ParamLabelList("Delay|%d packets"));
    p->postConstruct();
    return p;
  }
};

// A slider whose own step sizes are 10, 10 and 100 on a grid of 1,000.
struct CoarseGridSlider : ParamSlider {
  float position() override { return static_cast<float>(index) / 1000.0f; }
  float targetPosition() override { return 0.0f; }
  float defaultPosition() override { return 0.0f; }
  float span() override { return 1000.0f; }
  bool setPosition(float p) override {
    ++sets;
    index = static_cast<int>(p * 1000.0f + 0.5f);
    return true;
  }
  void stepSizes(int* s, int* d, int* c) override {
    *s = 10;
    *d = 10;
    *c = 100;
  }
  int index = 500;
  int sets = 0;
};

struct Case {
  long long start;
  Move move;
  float amount;  // position, or number of steps
  int mode;
  long long expected;  // value afterwards; == start: nothing set
  const char* note;
};

TEST_F(SliderMovesTest, MovesOnTheGridOf128) {
  // Rows marked "halves away from zero" differ from the older rule, which
  // added trunc(0.5 + D) and so moved back one unit less than forward.
  const Case cases[] = {
      {64, Move::kToPosition, 65.0f / 128.0f, 0, 65, "drag one unit up"},
      {64, Move::kToPosition, 63.0f / 128.0f, 0, 63, "drag one unit down (halves away from zero; was: nothing)"},
      {64, Move::kToPosition, 62.0f / 128.0f, 0, 62, "drag two units down (halves away from zero; was: 63)"},
      {64, Move::kBySteps, 1.0f, 0, 65, "+1 step"},
      {64, Move::kBySteps, -1.0f, 0, 63, "-1 step (halves away from zero; was: nothing)"},
      {64, Move::kBySteps, -2.0f, 0, 62, "-2 steps (halves away from zero; was: 63)"},
      {64, Move::kBySteps, -1.5f, 0, 62, "-1.5 steps (halves away from zero; was: 63)"},
      {64, Move::kBySteps, 0.5f, 0, 65, "+0.5 step"},
      {64, Move::kBySteps, 0.4f, 0, 64, "+0.4 step does nothing"},
      {64, Move::kBySteps, 1.0f, 2, 70, "coarse step: 74 snapped to 70"},
      {44, Move::kToPosition, 45.0f / 128.0f, 2, 50, "coarse drag: tie 40/50 goes up"},
      {0, Move::kToPosition, 1.0f, 1, 1, "fine drag: whole track is one unit"},
      {64, Move::kToPosition, 2.0f, 0, 128, "past the top end"},
      {64, Move::kToPosition, -1.0f, 0, 0, "past the bottom end"},
      {64, Move::kBySteps, 1000.0f, 0, 128, "steps past the top end"},
      {64, Move::kBySteps, -1.0e30f, 0, 0, "a huge distance"},
      {64, Move::kToPosition, std::numeric_limits<float>::quiet_NaN(), 0, 64, "NaN position"},
      {64, Move::kBySteps, std::numeric_limits<float>::infinity(), 0, 64, "infinite steps"},
      {64, Move::kBySteps, -std::numeric_limits<float>::infinity(), 2, 64, "minus infinite steps"},
  };
  for (const Case& c : cases) {
    auto p = slider(c.start);
    if (c.move == Move::kToPosition)
      p->moveToPosition(c.amount, c.mode);
    else
      p->moveBySteps(c.amount, c.mode);
    EXPECT_EQ(p->getValue(), c.expected) << c.note;
    // The grid was read at the first move, even one that did nothing.
    EXPECT_EQ(p->cachedSpan, 128.0f) << c.note;
    EXPECT_GE(p->position(), 0.0f) << c.note;
    EXPECT_LE(p->position(), 1.0f) << c.note;
  }
}

TEST_F(SliderMovesTest, AMoveThatLandsWhereItStartedMarksNothing) {
  auto p = slider(64);
  for (int view = 0; view < kViewSlotCount; ++view) p->takeChanged(view);
  owner.valueChanged = false;
  p->moveBySteps(0.4f, 0);
  p->moveToPosition(64.0f / 128.0f, 0);
  EXPECT_EQ(p->getValue(), 64);
  EXPECT_FALSE(owner.valueChanged);
  EXPECT_FALSE(p->takeChanged(3));
  p->moveBySteps(1.0f, 0);
  EXPECT_TRUE(owner.valueChanged);
  EXPECT_TRUE(p->takeChanged(3));
}

TEST_F(SliderMovesTest, StepSizesFollowTheGrid) {
  struct Row {
    Move move;
    float amount;
    int mode;
    int expectedIndex;  // 500: nothing set
  };
  const Row rows[] = {
      {Move::kToPosition, 0.5061f, 0, 510},  // snapped to 10
      {Move::kToPosition, 0.5061f, 5, 506},  // no snapping
      {Move::kToPosition, 0.5061f, 1, 500},  // 0.061 of a unit: nowhere
      {Move::kBySteps, 1.0f, 0, 510},       {Move::kBySteps, 1.0f, 3, 510}, {Move::kBySteps, 1.0f, -7, 510},
      {Move::kBySteps, 1.0f, 2, 600},       {Move::kBySteps, 1.0f, 1, 501},
  };
  for (const Row& r : rows) {
    CoarseGridSlider s;
    if (r.move == Move::kToPosition)
      s.moveToPosition(r.amount, r.mode);
    else
      s.moveBySteps(r.amount, r.mode);
    EXPECT_EQ(s.index, r.expectedIndex) << r.amount << " mode " << r.mode;
    EXPECT_EQ(s.sets, r.expectedIndex == 500 ? 0 : 1);
    EXPECT_EQ(s.step, 10);
    EXPECT_EQ(s.dragStep, 10);
    EXPECT_EQ(s.coarseStep, 100);
  }
}

TEST_F(SliderMovesTest, ARangeChangeReadsTheStepSizesAgainAndAnEmptyRangeDoesNothing) {
  auto p = slider(64);
  p->moveBySteps(1.0f, 0);
  EXPECT_EQ(p->cachedSpan, 128.0f);
  p->setRange(0, 1000);
  p->moveBySteps(1.0f, 2);
  EXPECT_EQ(p->cachedSpan, 1000.0f);
  EXPECT_EQ(p->getValue(), 80);  // 65 + 10 on the new grid: a tie, snapped up to 80

  p->setRange(80, 80);
  p->moveBySteps(5.0f, 0);
  p->moveToPosition(0.0f, 0);
  EXPECT_EQ(p->cachedSpan, 0.0f);
  EXPECT_EQ(p->getValue(), 80);
}

}  // namespace
