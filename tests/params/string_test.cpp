#include <gtest/gtest.h>

#include <string>

#include "params/p_string.h"
#include "params_test_support.h"

namespace {

struct StringTest : ParamsFixture {
  std::unique_ptr<PString> makeString(int maxLength, const char* text, const std::string& pattern = "",
                                      int id = PARAM_WebServer_Whitelist) {
    return std::make_unique<PString>(&owner, area, id, maxLength, text, ParamKey("WebWhite"),
                                     ParamNameRecord("Web interface"), ParamNameRecord("Whitelist"),
                                     ParamLabelList("Whitelist|%s"), pattern);
  }
};

TEST_F(StringTest, EmptyPatternAcceptsEveryText) {
  auto s = makeString(64, "");
  EXPECT_TRUE(s->setValue("anything at all"));
  EXPECT_STREQ(s->get(), "anything at all");
  EXPECT_TRUE(s->modified);
  EXPECT_STREQ(s->describe(5, 0), "Whitelist|anything at all");
  EXPECT_FALSE(s->skipInReducedSave);
  EXPECT_FALSE(s->isSkippedInReducedSave());
  EXPECT_FLOAT_EQ(s->toNormalised(0), -1.0f);
  EXPECT_FALSE(s->setNormalised(0, 0.5f));
}

TEST_F(StringTest, PatternMustMatchTheWholeText) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {{"12345", true}, {"12a45", false}, {"123a", false}, {"", true}};
  for (const Case& c : cases) {
    auto s = makeString(16, "9", "[0-9]*");
    testing::internal::CaptureStderr();
    EXPECT_EQ(s->setValue(c.text), c.accepted) << c.text;
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.accepted) {
      EXPECT_STREQ(s->get(), c.text);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_STREQ(s->get(), "9");
      EXPECT_EQ(err, std::string("PARAM_WebServer_Whitelist: Rejected string \"") + c.text +
                         "\" because of mismatch with regular expression \"[0-9]*\"\n");
      EXPECT_FALSE(s->modified);
    }
  }
}

TEST_F(StringTest, AnEqualTextIsNoChangeEvenIfThePatternWouldRefuseIt) {
  auto s = makeString(16, "abc");
  s->pattern = "[0-9]*";
  s->compiled = std::regex(s->pattern, std::regex::ECMAScript);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s->setValue("abc"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(StringTest, TextsAreCutToTheMaximumLength) {
  auto s = makeString(8, "");
  EXPECT_TRUE(s->setValue("123456789012"));
  EXPECT_STREQ(s->get(), "12345678");
  EXPECT_FALSE(s->setValue("1234567890"));  // the first 8 are the same

  auto d = makeString(16, "abcdefghijklmnopqrst");
  EXPECT_STREQ(d->current, "abcdefghijklmnop");
  EXPECT_STREQ(d->defaultValue, "abcdefghijklmnop");
  EXPECT_STREQ(d->stored, "abcdefghijklmnop");
  EXPECT_STREQ(d->target, "abcdefghijklmnop");
}

TEST_F(StringTest, ValueTextIsTheLiveBuffer) {
  auto s = makeString(16, "one");
  const char* v = s->valueText(0);
  const char* d = s->displayText();
  s->setValue("two");
  EXPECT_STREQ(v, "two");
  EXPECT_STREQ(d, "two");
}

TEST_F(StringTest, RejectedTextFromTheFileStillAlignsTheTarget) {
  auto s = makeString(16, "1", "[0-9]*");
  s->assign(&s->target, "7");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s->setFromText(0, "x"));
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(s->current, "1");
  EXPECT_STREQ(s->target, "1");
  EXPECT_EQ(s->sourceState, 2);
}

TEST_F(StringTest, SelectSourceCopiesTexts) {
  auto s = makeString(16, "default");
  s->setFromText(0, "typed");
  s->selectSource(1);
  EXPECT_STREQ(s->get(), "default");
  EXPECT_STREQ(s->target, "typed");
  s->selectSource(2);
  EXPECT_STREQ(s->get(), "typed");
  EXPECT_FALSE(s->isDefault());
}

TEST_F(StringTest, HiddenTextsNeverReachTheBrowser) {
  auto key = makeString(32, "", "", PARAM_KVLK_Key);
  key->hidden = true;
  EXPECT_STREQ(key->describe(3, 0), "Whitelist|");
  EXPECT_STREQ(key->editText(3), "");
  key->setValue("00112233445566778899aabbccddeeff");
  EXPECT_STREQ(key->describe(3, 0), "Whitelist|*");
  EXPECT_STREQ(key->displayText(), "*");
  EXPECT_STREQ(key->editText(3), "*");
  EXPECT_TRUE(key->isHidden());
  // The settings file still keeps it.
  EXPECT_STREQ(key->valueText(0), "00112233445566778899aabbccddeeff");
  EXPECT_STREQ(key->get(), "00112233445566778899aabbccddeeff");
}

TEST_F(StringTest, EditFieldInterface) {
  auto s = makeString(64, "a");
  ParamTextfield* field = textfieldOf(s.get());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->fieldWidth(), 64);
  EXPECT_TRUE(field->enterText("b"));
  EXPECT_STREQ(field->editText(0), "b");
  EXPECT_FALSE(field->enterText("b"));
  EXPECT_EQ(field->valuePart, static_cast<Param*>(s.get()));
  EXPECT_EQ(sliderOf(s.get()), nullptr);
}

TEST_F(StringTest, BrokenPatternRefusesTexts) {
  testing::internal::CaptureStderr();
  auto s = makeString(16, "x", "[0-9");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(s->compiledOk);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s->setValue("5"));
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(s->get(), "x");
}

}  // namespace
