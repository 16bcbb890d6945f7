#include <limits>

#include "params/p_bool.h"
#include "params_test_support.h"

namespace {

struct BoolTest : ParamsFixture {
  std::unique_ptr<PBool> makeBool(bool value, int style = BoolStyle::CheckBox) {
    return std::make_unique<PBool>(&owner, area, 524, value, style, ParamKey("WebEnab"),
                                   ParamNameRecord("Web interface"), ParamNameRecord("Enable"),
                                   ParamLabelList("Enable web interface|%s"));
  }
};

TEST_F(BoolTest, TextForms) {
  auto on = makeBool(true);
  EXPECT_STREQ(on->valueText(0), "1");
  EXPECT_STREQ(on->displayText(), "YES");
  EXPECT_STREQ(on->describe(0, 0), "Enable web interface|YES");
  EXPECT_EQ(on->describe(0, 1), nullptr);
  EXPECT_FLOAT_EQ(on->toNormalised(0), 1.0f);
  auto off = makeBool(false);
  EXPECT_STREQ(off->valueText(0), "0");
  EXPECT_STREQ(off->describe(7, 0), "Enable web interface|NO");
  EXPECT_FLOAT_EQ(off->toNormalised(0), 0.0f);
}

TEST_F(BoolTest, ParseReadsTheLeadingInteger) {
  struct Case {
    const char* text;
    bool value;
  };
  const Case cases[] = {{"1", true},  {"0", false},   {"", false},    {"2", true},    {" 1", true},
                        {"-1", true}, {"1abc", true}, {"abc", false}, {"yes", false}, {"00", false}};
  auto p = makeBool(false);
  for (const Case& c : cases) EXPECT_EQ(p->parse(0, c.text), c.value) << c.text;
}

TEST_F(BoolTest, SetFromTextAndNormalised) {
  auto p = makeBool(false);
  EXPECT_TRUE(p->setFromText(0, "1"));
  EXPECT_TRUE(p->current);
  EXPECT_TRUE(p->target);
  EXPECT_EQ(p->sourceState, 2);
  EXPECT_TRUE(p->setFromText(0, "0"));
  EXPECT_FALSE(p->current);
  p->setValue(true);
  EXPECT_TRUE(p->setFromText(0, "letters"));
  EXPECT_FALSE(p->current);

  EXPECT_FALSE(p->fromNormalised(0, 0.49f));
  EXPECT_TRUE(p->fromNormalised(0, 0.5f));
  EXPECT_FALSE(p->setNormalised(0, std::numeric_limits<float>::quiet_NaN()));
}

TEST_F(BoolTest, StatusLampIsNeitherSavedNorEditable) {
  auto lamp = makeBool(true, BoolStyle::Status);
  EXPECT_FALSE(lamp->isSavable());
  for (int v = 0; v < kViewSlotCount; ++v) EXPECT_FALSE(lamp->isEditableInView(v));
  auto box = makeBool(true);
  EXPECT_TRUE(box->isSavable());
  EXPECT_TRUE(box->isOn());
  box->setEnabled(false);
  EXPECT_FALSE(box->isOn());
}

TEST_F(BoolTest, ButtonPressesOnlyWhenEnabledAndEditable) {
  std::vector<int> pressed;
  PButton button(
      &owner, area, 11287, [&](int view) { pressed.push_back(view); }, ParamLabelList("Activate hash|"));
  EXPECT_EQ(button.caption, "Activate hash");
  EXPECT_STREQ(button.describe(2, 0), "Activate hash|");
  EXPECT_EQ(button.valueCount(), 0);
  EXPECT_FALSE(button.isSavable());
  EXPECT_FALSE(button.isDefault());

  button.press(3);
  button.editableInView[5] = false;
  button.press(5);
  button.setEnabled(false);
  button.press(4);
  EXPECT_EQ(pressed, std::vector<int>{3});

  PButton empty(&owner, area, 11285, nullptr, ParamLabelList("Password to hash"));
  EXPECT_EQ(empty.caption, "Password to hash");
  empty.press(3);  // an empty action does nothing

  PButton viaInvoke(
      &owner, area, 11285, [&](int view) { pressed.push_back(view); }, ParamLabelList("x|"));
  ParamAction& action = viaInvoke;
  action.invoke(9);
  EXPECT_EQ(pressed, (std::vector<int>{3, 9}));
}

}  // namespace
