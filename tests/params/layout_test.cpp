#include "params/p_layout.h"
#include "params_test_support.h"

namespace {

using LayoutTest = ParamsFixture;

TEST_F(LayoutTest, HeadingsBreaksAndGroups) {
  auto* hr = add(std::make_unique<PHr>(&owner, area, ID_OPEN_FMOUTPUT, "Output signal", 1));
  EXPECT_STREQ(hr->describe(0, 0), "Output signal|");
  EXPECT_EQ(hr->describe(0, 1), nullptr);
  EXPECT_EQ(hr->typeCode, ParamType::Hr);
  EXPECT_TRUE(hr->collapsed);
  EXPECT_EQ(hr->columns, 1);
  EXPECT_EQ(hr->extra1, -1);
  EXPECT_TRUE(hr->isDefault());
  EXPECT_FALSE(hr->isSavable());

  auto* destinations = add(std::make_unique<PHr>(&owner, area, ID_OPEN_KVLK, "Destinations", 4));
  EXPECT_STREQ(destinations->describe(9, 0), "Destinations|");

  auto* br = add(std::make_unique<PBr>(&owner, area, 4));
  ASSERT_NE(br->describe(0, 0), nullptr);
  EXPECT_STREQ(br->describe(0, 0), "");
  EXPECT_EQ(br->describe(0, 1), nullptr);
  EXPECT_EQ(br->id, ID_NONE);
  EXPECT_FALSE(br->isDefault());
  EXPECT_TRUE(br->columnBreak);
  EXPECT_FALSE(br->breakFlag);
  EXPECT_EQ(registry.getById(ID_NONE), nullptr);

  auto* group = add(std::make_unique<PSubLevel>(&owner, area, ID_SUBLEVEL_GLOBAL, 0, ParamLabelList("Main")));
  EXPECT_STREQ(group->describe(0, 0), "Main");
  EXPECT_EQ(group->describe(0, 1), nullptr);
  EXPECT_TRUE(group->isDefault());
  EXPECT_EQ(group->level, 0);
  EXPECT_EQ(group->typeCode, ParamType::SubLevel);

  EXPECT_EQ(registry.getById(ID_OPEN_FMOUTPUT), hr);
  EXPECT_EQ(registry.getById(ID_SUBLEVEL_GLOBAL), group);
  EXPECT_EQ(registry.elementCount(), 4);
}

}  // namespace
