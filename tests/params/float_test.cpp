#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "params/p_float.h"
#include "params_test_support.h"

namespace {

struct FloatTest : ParamsFixture {
  std::unique_ptr<PFloat> make(float minimum, float maximum, float normSpan, float value, int decimalsCode,
                               const char* label, float displayFactor = 1.0f, float curve = 1.0f) {
    auto p = std::make_unique<PFloat>(
        &owner, area, PARAM_KVLK_ResetInterval, minimum, maximum, normSpan, value, decimalsCode, curve,
        ParamKey("KVLKRInt"), ParamNameRecord("Orbeck Kovalink Vorored"),
        ParamNameRecord("Orbeck Kovalink Reset interval"), ParamLabelList(label), displayFactor);
    p->postConstruct();
    return p;
  }
  std::unique_ptr<PFloat> keyframe(float value = 0.5f) {
    return make(0.0f, 5.0f, 3600.0f, value, 1, "Keyframe interval|%.1f sec");
  }
};

TEST_F(FloatTest, ValueTextDropsTrailingZerosAndReadsBack) {
  struct Case {
    float value;
    const char* text;
  };
  // Nine decimals where they read back exactly (every value of the golden
  // file); nine significant digits below about 0.1, where they do not.
  const Case cases[] = {{5.0f, "5"},           {0.0f, "0"},     {-0.0f, "-0"},  {0.25f, "0.25"},
                        {0.1f, "0.100000001"}, {100.0f, "100"}, {-2.5f, "-2.5"}, {0.05f, "0.050000001"},
                        {0.0077985423f, "0.00779854227"}, {-0.0077985423f, "-0.00779854227"},
                        {1.0e-7f, "0.0000001"}, {1.2345678e-5f, "1.23456784e-05"}};
  auto p = make(-1000.0f, 1000.0f, 1.0f, 0.0f, 3, "x|%f");
  for (const Case& c : cases) {
    p->current = c.value;
    EXPECT_STREQ(p->valueText(0), c.text) << c.value;
    EXPECT_EQ(p->parse(0, p->valueText(0)), c.value) << c.value;
  }
}

TEST_F(FloatTest, DescribeTexts) {
  struct Case {
    const char* label;
    float value;
    int decimalsCode;
    const char* text;
  };
  const Case cases[] = {
      {"USB reception delay|%.3f s", -0.0f, 3, "USB reception delay| 0.000 s"},
      {"USB reception delay|%.3f s", 0.05f, 3, "USB reception delay|0.050 s"},
      {"Keyframe interval|%.1f sec", 0.5f, 1, "Keyframe interval|0.5 sec"},
      {"Level|%.2f$ dB", 1.5f, 2, "Level|1.5 dB"},
      {"Level|%.2f$ dB", 2.0f, 2, "Level|2 dB"},
      {"Level|%.2f$ dB", 100.0f, 2, "Level|100 dB"},
      {"Level|%.0f$ dB", 10.0f, 0, "Level|10 dB"},
      {"Gain - left|%.1f", 0.5f, 1, "Gain   left|0.5"},
      {"Offset|%+.2f s", 0.0f, 2, "Offset| 0.00 s"},
      {"Offset|%+.2f s", -0.001f, 2, "Offset| 0.00 s"},
      {"Offset|%+.2f s", 0.5f, 2, "Offset|+0.50 s"},
      {"Ratio|x %.2f", 1.0f, 2, "Ratio|  1.00"},
      {"Ratio|1 / %.2f", 1.0f, 2, "Ratio|1   1.00"},
      {"Ratio|x %.2f", 1.5f, 2, "Ratio|x 1.50"},
      {"Bands|%g", 733.0f, kMagnitudeBandsCodeBase + 1, "Bands|750"},
      {"Bands|%g", 47.4f, kMagnitudeBandsCodeBase + 1, "Bands|47"},
      {"Bands|%g", 7.37f, kMagnitudeBandsCodeBase + 1, "Bands|7.4"},
      {"Bands|%g", 2.37f, kMagnitudeBandsCodeBase + 1, "Bands|2.4"},
      {"Bands|%g", 0.37f, kMagnitudeBandsCodeBase + 1, "Bands|0.37"},
      {"Decades|%g", 12345.0f, kDecadesCodeBase + 1, "Decades|12300"},
      {"Decades|%g", 1234.5f, kDecadesCodeBase + 1, "Decades|1230"},
      {"Halves|%g", 1.3f, kHalfStepsCodeBase + 1, "Halves|1.5"},
  };
  for (const Case& c : cases) {
    auto p = make(-100000.0f, 100000.0f, 1.0f, c.value, c.decimalsCode, c.label);
    EXPECT_STREQ(p->describe(6, 0), c.text) << c.label << " " << c.value;
  }
  auto p = keyframe();
  EXPECT_EQ(p->describe(6, 1), nullptr);
}

TEST_F(FloatTest, MarkerAndSignHelpers) {
  struct Case {
    const char* in;
    const char* marker;
  };
  const Case cases[] = {
      {"1.500$ dB", "1.5 dB"}, {"2.00$ dB", "2 dB"}, {"abc$", "abc"}, {"$x", "$x"}, {"1.5$ a 2.50$ b", "1.5$ a 2.5 b"},
      {"120$", "120"}};
  for (const Case& c : cases) {
    char text[64];
    std::strcpy(text, c.in);
    applyTrailingZeroMarker(text);
    EXPECT_STREQ(text, c.marker) << c.in;
  }
  char signs[] = "-0.0 and +0 and -1.0 and x 1.00";
  cleanSigns(signs, false);
  EXPECT_STREQ(signs, " 0.0 and  0 and -1.0 and x 1.00");
  cleanSigns(signs, true);
  EXPECT_STREQ(signs, " 0.0 and  0 and -1.0 and   1.00");
}

TEST_F(FloatTest, DecimalsCodes) {
  struct Case {
    int code;
    FloatRounding rounding;
    int decimals;
  };
  const Case cases[] = {
      {3, FloatRounding::None, 3},
      {0xFFFFF9B, FloatRounding::None, 0xFFFFF9B},
      {kHalfStepsCodeBase - 100, FloatRounding::HalfSteps, -100},
      {kMagnitudeBandsCodeBase + 3, FloatRounding::MagnitudeBands, 3},
      {kMagnitudeBandsCodeBase - 100, FloatRounding::MagnitudeBands, -100},
      {kDecadesCodeBase - 100, FloatRounding::Decades, -100},
      {kDecadesCodeBase + 2, FloatRounding::Decades, 2},
  };
  for (const Case& c : cases) {
    const DecodedDecimals d = decodeDecimalsCode(c.code);
    EXPECT_EQ(d.rounding, c.rounding) << c.code;
    EXPECT_EQ(d.decimals, c.decimals) << c.code;
  }
  auto p = make(0.0f, 1.0f, 1.0f, 0.0f, kMagnitudeBandsCodeBase + 3, "x|%f");
  EXPECT_EQ(p->decimals, 3);
  EXPECT_FLOAT_EQ(p->decimalsScale, 1000.0f);
}

TEST_F(FloatTest, SliderSpanAndSteps) {
  auto p = keyframe();
  EXPECT_FLOAT_EQ(p->span(), 50.0f);
  auto delay = make(0.0f, 0.25f, 10.0f, 0.05f, 3, "USB reception delay|%.3f s");
  EXPECT_FLOAT_EQ(delay->span(), 250.0f);
  auto halves = make(0.0f, 5.0f, 1.0f, 0.0f, kHalfStepsCodeBase + 1, "x|%f");
  EXPECT_FLOAT_EQ(halves->span(), 100.0f);

  struct Case {
    float maximum;
    int step, drag, coarse;
  };
  // decimals 0: the span is the maximum
  const Case cases[] = {{50, 1, 1, 1},       {63, 1, 1, 1},         {64, 2, 1, 5},         {99, 2, 1, 5},
                        {100, 5, 1, 10},     {250, 5, 1, 10},       {500, 5, 5, 10},       {1000, 10, 10, 100},
                        {5000, 10, 50, 100}, {15000, 50, 100, 500}, {50000, 50, 100, 500}, {50001, 50, 500, 500}};
  for (const Case& c : cases) {
    auto q = make(0.0f, c.maximum, 1.0f, 0.0f, 0, "x|%f");
    int s = 0, d = 0, k = 0;
    q->stepSizes(&s, &d, &k);
    EXPECT_EQ(s, c.step) << c.maximum;
    EXPECT_EQ(d, c.drag) << c.maximum;
    EXPECT_EQ(k, c.coarse) << c.maximum;
  }
}

TEST_F(FloatTest, PositionsAndCurves) {
  auto p = keyframe(1.0f);
  EXPECT_FLOAT_EQ(p->position(), 0.2f);
  EXPECT_TRUE(p->setPosition(0.5f));
  EXPECT_FLOAT_EQ(p->current, 2.5f);
  EXPECT_FLOAT_EQ(p->targetPosition(), 0.2f);  // the target stays
  EXPECT_FLOAT_EQ(p->defaultPosition(), 0.2f);
  EXPECT_FLOAT_EQ(p->valueToPosition(-1.0f), 0.0f);
  EXPECT_FLOAT_EQ(p->valueToPosition(9.0f), 1.0f);

  for (float k : {2.0f, 8.0f, 20.0f}) {
    auto curved = make(0.0f, 10.0f, 1.0f, 0.0f, 2, "x|%f", 1.0f, -k);
    EXPECT_FLOAT_EQ(curved->curveExponent, k);
    for (float pos : {0.05f, 0.2f, 0.4f, 0.6f, 0.9f, 1.0f})
      EXPECT_NEAR(curved->valueToPosition(curved->positionToValue(pos)), pos, 1e-4f) << k << " " << pos;
  }
}

TEST_F(FloatTest, NormalisedForm) {
  auto p = make(0.0f, 3600.0f, 3600.0f, 1800.0f, 0, "x|%f");
  EXPECT_FLOAT_EQ(p->toNormalised(0), 0.5f);
  auto signedOne = make(-5.0f, 5.0f, 50.0f, 0.0f, 2, "x|%f");
  EXPECT_FLOAT_EQ(signedOne->toNormalised(0), 0.5f);
  EXPECT_FLOAT_EQ(signedOne->fromNormalised(0, 0.6f), 5.0f);
}

TEST_F(FloatTest, EditFieldAndWidth) {
  auto p = keyframe();
  EXPECT_STREQ(p->editText(2), "0.5");
  EXPECT_EQ(p->fieldWidth(), 7 - 3 + 1 + 39);
  EXPECT_FALSE(p->enterText("6"));
  EXPECT_FALSE(p->enterText(""));
  EXPECT_FALSE(p->enterText("nan"));
  EXPECT_FLOAT_EQ(p->current, 0.5f);
  EXPECT_TRUE(p->enterText("2"));
  EXPECT_FLOAT_EQ(p->current, 2.0f);
  EXPECT_TRUE(p->enterText("x"));  // reads as 0, which the range holds
  EXPECT_FLOAT_EQ(p->current, 0.0f);

  // A second measurement with another result marks the element.
  for (int i = 0; i < kViewSlotCount; ++i) p->takeChanged(i);
  p->currentLabels.set("Keyframe interval|%.1f seconds");
  p->postConstruct();
  EXPECT_EQ(p->fieldWidth(), 11 - 3 + 1 + 39);
  EXPECT_EQ(raised(p->changedInView), allSlots());

  auto delay = make(0.0f, 0.25f, 10.0f, 0.05f, 3, "USB reception delay|%.3f s");
  EXPECT_STREQ(delay->displayText(), "0.050");
  auto gain = make(0.0f, 1.0f, 1.0f, 0.5f, 2, "Pct|%.1f%%", 100.0f);
  EXPECT_STREQ(gain->editText(0), "50.0");
  EXPECT_TRUE(gain->enterText("25"));
  EXPECT_FLOAT_EQ(gain->current, 0.25f);
}

TEST_F(FloatTest, OutsideValuesStayInRange) {
  auto p = keyframe();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(p->setFromText(0, "nan"));
  EXPECT_FALSE(p->setFromText(0, "inf"));
  EXPECT_FALSE(p->setFromText(0, "1e999"));
  EXPECT_EQ(p->sourceState, 0);  // refused texts change nothing at all
  EXPECT_FALSE(p->setNormalised(0, nan));
  EXPECT_FALSE(p->setValue(nan));
  EXPECT_TRUE(p->setFromText(0, "7"));
  EXPECT_FLOAT_EQ(p->current, 5.0f);
  EXPECT_FLOAT_EQ(p->target, 5.0f);
  EXPECT_TRUE(p->setFromText(0, "-1"));
  EXPECT_FLOAT_EQ(p->current, 0.0f);
  EXPECT_TRUE(p->setNormalised(0, 1.0f));  // 3600 s, held at 5
  EXPECT_FLOAT_EQ(p->current, 5.0f);
  EXPECT_TRUE(p->setFromText(0, "1.25"));
  EXPECT_FLOAT_EQ(p->current, 1.25f);
}

TEST_F(FloatTest, SetMaximumMarksOnChange) {
  auto p = keyframe();
  p->setMaximum(5.0f);
  EXPECT_TRUE(raised(p->changedInView).empty());
  p->setMaximum(10.0f);
  EXPECT_EQ(raised(p->changedInView), allSlots());
  EXPECT_FLOAT_EQ(p->span(), 100.0f);
  EXPECT_TRUE(p->hasOwnTypeCode());
  EXPECT_EQ(sliderOf(p.get()), static_cast<ParamSlider*>(p.get()));
}

}  // namespace
