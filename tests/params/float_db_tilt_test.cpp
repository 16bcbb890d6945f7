#include <cmath>
#include <limits>
#include <string>

#include "params/p_float_db.h"
#include "params_test_support.h"

namespace {

struct FloatDbTiltTest : ParamsFixture {
  std::unique_ptr<PFloatDb> gain(float value, float minimum = 1.0f, float maximum = 40.0f) {
    auto p = std::make_unique<PFloatDb>(&owner, area, PARAM_INPUT1_Gain, minimum, maximum, 100.0f, value, 2, 1.0f, 1.0f,
                                        100.0f, ParamKey("ScInGain"), ParamNameRecord("Input sound card"),
                                        ParamNameRecord("Input gain"), ParamLabelList("Input gain|%+.2f dB (%.1f%%)"));
    p->postConstruct();
    return p;
  }
  std::unique_ptr<PTilt> tilt(float seconds) {
    auto p = std::make_unique<PTilt>(&owner, area, PARAM_inputtilt_rc, seconds, ParamKey("ScInRc"),
                                     ParamNameRecord("Input sound card"), ParamNameRecord("Tilt RC"),
                                     ParamLabelList("RC|%s"));
    p->postConstruct();
    return p;
  }
};

TEST_F(FloatDbTiltTest, GainRangeIsRoundedToWholeDecibels) {
  auto p = gain(1.0f);
  EXPECT_EQ(p->typeCode, ParamType::FloatDb);
  EXPECT_TRUE(p->logSlider);
  EXPECT_FLOAT_EQ(p->minimum, 1.0f);
  EXPECT_NEAR(p->maximum, 39.810717f, 1e-5f);
  EXPECT_FLOAT_EQ(p->log2Minimum, 0.0f);
  EXPECT_NEAR(p->log2Maximum, 5.3150849f, 1e-6f);
  EXPECT_FLOAT_EQ(p->span(), 3200.0f);
  int s = 0, d = 0, c = 0;
  p->stepSizes(&s, &d, &c);
  EXPECT_EQ(s, 10);
  EXPECT_EQ(d, 10);
  EXPECT_EQ(c, 100);

  auto linear = gain(1.0f, 0.0f, 40.0f);  // no logarithm for 0
  EXPECT_FALSE(linear->logSlider);
  EXPECT_FLOAT_EQ(linear->maximum, 40.0f);
  EXPECT_FLOAT_EQ(linear->log2Maximum, 0.0f);
}

TEST_F(FloatDbTiltTest, GainTexts) {
  struct Case {
    float value;
    const char* describe;
    const char* edit;
    const char* display;
  };
  const Case cases[] = {
      {1.0f, "Input gain| 0.00 dB (100.0%)", "+0.00", "100.00"},
      {2.0f, "Input gain|+6.02 dB (200.0%)", "+6.02", "200.00"},
      {0.0f, "Input gain|-100.00 dB (0.0%)", "-99.00", "0.00"},
      {0.5f, "Input gain|-6.02 dB (50.0%)", "-6.02", "50.00"},
  };
  for (const Case& c : cases) {
    auto p = gain(1.0f);
    p->current = c.value;
    EXPECT_STREQ(p->describe(1, 0), c.describe) << c.value;
    EXPECT_STREQ(p->editText(1), c.edit) << c.value;
    EXPECT_STREQ(p->displayText(), c.display) << c.value;
  }
  EXPECT_STREQ(gain(1.0f)->valueText(0), "1");
}

TEST_F(FloatDbTiltTest, GainIsTypedInDecibels) {
  auto p = gain(1.0f);
  EXPECT_TRUE(p->enterText("32"));
  EXPECT_EQ(p->current, p->maximum);
  EXPECT_FALSE(p->enterText("33"));
  EXPECT_FALSE(p->enterText("-3"));
  EXPECT_FALSE(p->enterText(""));
  EXPECT_TRUE(p->enterText("8"));
  EXPECT_STREQ(p->valueText(0), "2.511886358");
}

TEST_F(FloatDbTiltTest, GainSliderIsEvenInDecibels) {
  auto p = gain(2.0f);
  EXPECT_NEAR(p->position(), 1.0f / 5.3150849f, 1e-6f);
  EXPECT_NEAR(p->position(), 0.188f, 0.001f);
  EXPECT_FLOAT_EQ(p->valueToPosition(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(p->valueToPosition(100.0f), 1.0f);
  EXPECT_NEAR(p->positionToValue(p->position()), 2.0f, 1e-5f);
  EXPECT_FLOAT_EQ(p->positionToValue(0.0f), 1.0f);
  p->setMaximum(16.0f);
  EXPECT_FLOAT_EQ(p->log2Maximum, 4.0f);
}

TEST_F(FloatDbTiltTest, TiltTexts) {
  struct Case {
    float seconds;
    std::string text;
  };
  const std::string mu = "\xC2\xB5";  // UTF-8
  const Case cases[] = {
      {5.0f, "RC|DISABLED"},
      {4.6f, "RC|DISABLED"},
      {-4.6f, "RC|DISABLED"},
      {std::numeric_limits<float>::quiet_NaN(), "RC|DISABLED"},
      {0.0012f, "RC|+1,200 " + mu + "s"},
      {-0.0001f, "RC|-100 " + mu + "s"},
      {4.5f, "RC|+4,500,000 " + mu + "s"},
      {1.234567f, "RC|+1,234,567 " + mu + "s"},
      {0.000123f, "RC|+123 " + mu + "s"},
      {-0.5f, "RC|-500,000 " + mu + "s"},
  };
  for (const Case& c : cases) {
    auto p = tilt(0.0f);
    p->current = c.seconds;
    EXPECT_EQ(std::string(p->describe(2, 0)), c.text) << c.seconds;
  }
  // The micro sign is UTF-8, whole even for the longest number.
  auto p = tilt(0.0012f);
  std::string text = p->describe(0, 0);
  ASSERT_EQ(text.size(), std::string("RC|+1,200 ").size() + 3);
  EXPECT_EQ(text.substr(10, 2), "\xC2\xB5");
  char longest[16];
  tiltTimeConstantText(-4.5f, longest);
  EXPECT_STREQ(longest, "-4,500,000 \xC2\xB5s");
}

TEST_F(FloatDbTiltTest, TiltSliderCurve) {
  auto p = tilt(5.0f);
  EXPECT_EQ(p->typeCode, ParamType::Tilt);
  EXPECT_TRUE(p->hasOwnTypeCode());
  EXPECT_FLOAT_EQ(p->span(), 10000.0f);
  int s = 0, d = 0, c = 0;
  p->stepSizes(&s, &d, &c);
  EXPECT_EQ(s, 10);
  EXPECT_EQ(d, 50);
  EXPECT_EQ(c, 100);

  p->setPosition(0.0f);
  EXPECT_FLOAT_EQ(p->current, -0.005f);
  p->setPosition(1.0f);
  EXPECT_FLOAT_EQ(p->current, 0.005f);
  p->setPosition(0.5f);
  EXPECT_FLOAT_EQ(p->current, 5.0f);
  // Below the slider's smallest time constant the position stays at its end.
  EXPECT_FLOAT_EQ(p->valueToPosition(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(p->valueToPosition(-0.0001f), 0.0f);
  EXPECT_FLOAT_EQ(p->valueToPosition(5.0f), 0.5f);
  EXPECT_FLOAT_EQ(p->valueToPosition(-5.0f), 0.5f);
  for (float pos : {0.1f, 0.3f, 0.45f, 0.7f, 0.9f}) {
    p->setPosition(pos);
    EXPECT_NEAR(p->position(), pos, 1e-4f) << pos;
  }
}

// A time constant the slider cannot reach is taken as the nearest it can:
// the position reported stays on the slider.
TEST_F(FloatDbTiltTest, UnreachableTimeConstantsTakeTheNearestSliderValue) {
  struct Case {
    const char* text;
    float stored;
  };
  const Case cases[] = {
      {"0", 0.005f},     {"", 0.005f},        {"abc", 0.005f},   {"1e-50", 0.005f},  {"0.001", 0.005f},
      {"-0", -0.005f},   {"-0.004", -0.005f}, {"0.005", 0.005f}, {"-0.5", -0.5f},    {"0.0051", 0.0051f},
      {"7", 5.0f},       {"-1e30", -5.0f},
  };
  for (const Case& c : cases) {
    auto p = tilt(1.0f);
    p->setFromText(0, c.text);
    EXPECT_FLOAT_EQ(p->current, c.stored) << c.text;
    const float at = p->position() * p->span();
    EXPECT_GE(at, 0.0f) << c.text;
    EXPECT_LE(at, 10000.0f) << c.text;
    // The slider set to the reported position gives the value back (both
    // ends, +5 and -5, are the one middle position: switched off).
    const float value = p->current;
    p->setPosition(p->position());
    if (std::fabs(value) < PTilt::kDisabledAboveSeconds) {
      EXPECT_NEAR(p->current, value, std::fabs(value) * 1e-3f) << c.text;
    }
  }
}

// The time constant is typed in the unit it is shown in, microseconds; the
// field starts from nothing of its own (the shown number is the page's to
// start from), as the update record's format gives it, and declares its
// range, unit and smallest magnitude in microseconds.
TEST_F(FloatDbTiltTest, TiltEditing) {
  auto p = tilt(5.0f);
  EXPECT_STREQ(p->editText(0), "");
  EXPECT_STREQ(p->typedUnit(), "\xC2\xB5s");
  double low = 0.0, high = 0.0;
  ASSERT_TRUE(p->typedRange(&low, &high));
  EXPECT_EQ(low, -5000000.0);
  EXPECT_EQ(high, 5000000.0);
  EXPECT_EQ(p->typedLeast(), 5000.0);
  EXPECT_FALSE(p->enterText("6000000"));
  EXPECT_FALSE(p->enterText(""));
  EXPECT_TRUE(p->enterText("-500000"));
  EXPECT_FLOAT_EQ(p->current, -0.5f);
  EXPECT_STREQ(p->describe(0, 0), "RC|-500,000 \xC2\xB5s");
  EXPECT_TRUE(p->enterText("12000"));
  EXPECT_FLOAT_EQ(p->current, 0.012f);
  EXPECT_STREQ(p->describe(0, 0), "RC|+12,000 \xC2\xB5s");
  EXPECT_TRUE(p->enterText("1000"));  // held to the nearest the slider reaches
  EXPECT_FLOAT_EQ(p->current, PTilt::kSmallestSeconds);
  EXPECT_STREQ(p->describe(0, 0), "RC|+5,000 \xC2\xB5s");
  EXPECT_TRUE(p->enterText("-0"));
  EXPECT_FLOAT_EQ(p->current, -PTilt::kSmallestSeconds);
  EXPECT_TRUE(p->enterText("-500000"));
  EXPECT_FLOAT_EQ(p->toNormalised(0), -0.5f / 50.0f + 0.5f);
  EXPECT_STREQ(p->valueText(0), "-0.5");
  EXPECT_TRUE(p->setFromText(0, "12"));  // held within -5..5: still switched off
  EXPECT_FLOAT_EQ(p->current, 5.0f);
}

}  // namespace
