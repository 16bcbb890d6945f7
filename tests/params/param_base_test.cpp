#include <cstring>
#include <string>

#include "params/p_layout.h"
#include "params/param.h"
#include "params_test_support.h"

namespace {

using ParamBase = ParamsFixture;

std::unique_ptr<Param> plainParam(ParamOwner* owner, char* area, int id = 100,
                                  const ParamLabelList& labels = ParamLabelList("Caption|")) {
  return std::make_unique<Param>(owner, area, id, ParamType::SubLevel, labels);
}

struct SlotCase {
  int view;
  std::vector<int> slots;
};

TEST_F(ParamBase, MarkChangedRaisesSlotsByTheViewSlotRule) {
  const std::vector<int> all = allSlots();
  const SlotCase cases[] = {
      {0, {0, 1, 2, 30}}, {1, {0, 1, 2, 30}}, {2, {0, 1, 2, 30}}, {3, {3, 4, 30}},    {4, {3, 4, 30}},
      {5, {5, 6, 30}},    {6, {5, 6, 30}},    {27, {27, 28, 30}}, {28, {27, 28, 30}}, {29, {29, 30}},
      {30, {30}},         {-1, all},          {31, {}},           {-2, {}},
  };
  for (const SlotCase& c : cases) {
    Param p(&owner, area, 100, ParamType::SubLevel, ParamLabelList("x|"));
    owner.valueChanged = false;
    p.markChanged(c.view);
    EXPECT_EQ(raised(p.changedInView), c.slots) << "view " << c.view;
    EXPECT_EQ(p.sourceState, 5);
    EXPECT_TRUE(owner.valueChanged);
  }
}

TEST_F(ParamBase, TakeChangedClearsOnlyItsSlot) {
  Param p(&owner, area, 100, ParamType::SubLevel, ParamLabelList("x|"));
  p.markChanged(3);
  EXPECT_TRUE(p.takeChanged(3));
  EXPECT_FALSE(p.takeChanged(3));
  EXPECT_TRUE(p.takeChanged(4));
  EXPECT_TRUE(p.takeChanged(30));
  EXPECT_FALSE(p.takeChanged(31));  // outside the slots: nothing to take
  EXPECT_FALSE(p.takeChanged(-1));
}

TEST_F(ParamBase, ListenersSeeEveryKindOfChange) {
  Param p(&owner, area, 100, ParamType::SubLevel, ParamLabelList("x|"));
  ParamListener listener;
  p.listeners.push_back(&listener);
  p.markChanged(7);
  p.setEnabled(false);
  p.setActive(false);
  EXPECT_TRUE(listener.valueChanged);
  EXPECT_TRUE(listener.enabledChanged);
  EXPECT_TRUE(listener.layoutChanged);
  EXPECT_FALSE(listener.viewDirty);
}

TEST_F(ParamBase, SetActiveOnlyActsOnARealChange) {
  Param p(&owner, area, 100, ParamType::SubLevel, ParamLabelList("x|"));
  owner.valueChanged = false;
  p.setActive(true);
  EXPECT_FALSE(owner.valueChanged);
  EXPECT_TRUE(raised(p.layoutChangedInView).empty());
  p.setActive(false);
  EXPECT_TRUE(owner.valueChanged);
  EXPECT_EQ(raised(p.layoutChangedInView), allSlots());
  EXPECT_FALSE(p.isActiveInView(4));
}

TEST_F(ParamBase, SetVisibleMarksTheRegistryOnlyOnceReady) {
  Param p(&owner, area, 100, ParamType::SubLevel, ParamLabelList("x|"));
  clearFlags(registry.layoutDirty());
  p.setVisible(false);
  EXPECT_FALSE(p.visible);
  EXPECT_TRUE(raised(registry.layoutDirty()).empty());
  EXPECT_TRUE(raised(p.changedInView).empty());
  owner.registryReady = true;
  p.setVisible(true);
  EXPECT_EQ(raised(registry.layoutDirty()), allSlots());
}

TEST_F(ParamBase, SetStateLeavesFollowingFlagsToSetEnabled) {
  Param p(&owner, area, 100, ParamType::SubLevel, ParamLabelList("x|"));
  p.activeFollowsEnabled = true;
  p.setState(false);
  EXPECT_FALSE(p.visible);
  EXPECT_TRUE(p.active);

  Param q(&owner, area, 101, ParamType::SubLevel, ParamLabelList("x|"));
  q.activeFollowsEnabled = true;
  q.setEnabled(false);
  EXPECT_FALSE(q.enabled);
  EXPECT_FALSE(q.active);
  EXPECT_EQ(raised(q.enabledChangedInView), allSlots());
}

TEST_F(ParamBase, UpdateViewFlagsFollowsMasksActiveStateAndSingleView) {
  int viewMasks[kViewSlotCount];
  int editMasks[kViewSlotCount];
  for (int i = 0; i < kViewSlotCount; ++i) {
    viewMasks[i] = i == 7 ? 0 : 1;
    editMasks[i] = 1;
  }
  owner.registryReady = true;

  Param inactive(&owner, area, 100, ParamType::SubLevel, ParamLabelList("x|"));
  inactive.active = false;
  inactive.visible = false;
  clearFlags(registry.layoutDirty());
  owner.valueChanged = false;
  inactive.updateViewFlags(0, 0, 1, viewMasks, editMasks);
  EXPECT_FALSE(inactive.availableInView[7]);
  EXPECT_FALSE(inactive.shownInView[7]);
  EXPECT_TRUE(raised(inactive.layoutChangedInView).empty());
  EXPECT_FALSE(owner.valueChanged);
  EXPECT_TRUE(raised(registry.layoutDirty()).empty());

  Param active(&owner, area, 101, ParamType::SubLevel, ParamLabelList("x|"));
  active.updateViewFlags(0, 0, 1, viewMasks, editMasks);
  EXPECT_EQ(raised(active.layoutChangedInView), (std::vector<int>{7, 8, 30}));
  EXPECT_EQ(raised(registry.layoutDirty()), (std::vector<int>{7, 8, 30}));
  EXPECT_TRUE(owner.valueChanged);

  Param single(&owner, area, 102, ParamType::SubLevel, ParamLabelList("x|"));
  single.singleView = true;
  single.singleViewSlot = 5;
  single.updateViewFlags(0, 0, 1, viewMasks, editMasks);
  for (int i = 0; i < kViewSlotCount; ++i) EXPECT_EQ(single.availableInView[i], i == 5) << i;

  // Below the threshold an available element is not shown.
  Param low(&owner, area, 103, ParamType::SubLevel, ParamLabelList("x|"));
  low.updateViewFlags(3, 2, 1, viewMasks, editMasks);
  EXPECT_TRUE(low.availableInView[0]);
  EXPECT_FALSE(low.shownInView[0]);
  EXPECT_FALSE(low.isVisibleInView(0));
  EXPECT_TRUE(low.isVisibleInView(-1));
}

TEST_F(ParamBase, DescribeCopiesTheLabelLine) {
  Param none(&owner, area, 100, ParamType::SubLevel, ParamLabelList());
  EXPECT_EQ(none.describe(0, 0), nullptr);

  const std::string longest(99, 'a');
  Param one(&owner, area, 101, ParamType::SubLevel, ParamLabelList(longest.c_str()));
  EXPECT_STREQ(one.describe(4, 0), longest.c_str());
  EXPECT_EQ(one.describe(4, 0), area + 4 * kViewTextBytes);
  EXPECT_EQ(one.describe(4, 1), nullptr);
  EXPECT_EQ(one.describe(31, 0), nullptr);

  // The list keeps 100 characters, the element 99.
  const std::string hundred(100, 'b');
  ParamLabelList list(hundred.c_str());
  EXPECT_EQ(std::string(list.texts[0]), hundred);
  Param cut(&owner, area, 102, ParamType::SubLevel, list);
  EXPECT_EQ(std::string(cut.describe(0, 0)), std::string(99, 'b'));
}

TEST_F(ParamBase, HideWhenDefaultNeedsAnEnabledChangedElement) {
  PHr heading(&owner, area, 13570, "System info", 1);  // a heading is always at its default
  EXPECT_TRUE(heading.isVisibleInView(3));
  heading.hideWhenDefault = true;
  EXPECT_FALSE(heading.isVisibleInView(3));
  heading.showEvenIfDefault = true;
  EXPECT_TRUE(heading.isVisibleInView(3));
  heading.setVisible(false);
  EXPECT_FALSE(heading.isVisibleInView(3));
}

TEST_F(ParamBase, RegistryIndexesElementsById) {
  Param* a = add(plainParam(&owner, area, 525));
  add(std::make_unique<PBr>(&owner, area, 4));
  auto alias = std::make_unique<Param>(&owner, area, 700, ParamType::Alias, ParamLabelList());
  add(std::move(alias));
  EXPECT_EQ(registry.getById(525), a);
  EXPECT_EQ(registry.getById(-1), nullptr);
  EXPECT_EQ(registry.getById(ID_IDCOUNT), nullptr);
  EXPECT_EQ(registry.getById(526), nullptr);
  EXPECT_EQ(registry.getById(700), nullptr);  // an alias is listed, not indexed
  EXPECT_EQ(registry.elementCount(), 3);
  EXPECT_EQ(registry.positionOf(525), 0);

  Param* b = add(plainParam(&owner, area, 525));  // a second element takes over the entry
  EXPECT_EQ(registry.getById(525), b);
}

TEST_F(ParamBase, RegistryMarkViewDirtyUsesTheRule) {
  const SlotCase cases[] = {{5, {5, 6, 30}}, {6, {5, 6, 30}}, {2, {0, 1, 2, 30}}, {30, {30}}, {-1, allSlots()}};
  for (const SlotCase& c : cases) {
    clearFlags(registry.layoutDirty());
    registry.markViewDirty(c.view);
    EXPECT_EQ(raised(registry.layoutDirty()), c.slots) << c.view;
  }
}

TEST(ParamRecords, KeyNameAndLabelRecordsCutAndCount) {
  ParamKey key;
  key.set("KVLKVersion");
  EXPECT_STREQ(key.key, "KVLKVers");
  EXPECT_STREQ(key.secondKey, "");
  key.set("KVLKVers", "Second12345");
  EXPECT_STREQ(key.key, "KVLKVers");
  EXPECT_STREQ(key.secondKey, "Second12");

  ParamNameRecord name;
  name.set(nullptr);
  EXPECT_EQ(name.count, 0);
  EXPECT_STREQ(name.preferredText(), "");
  name.set("Port");
  EXPECT_EQ(name.count, 1);
  std::strcpy(name.alternativeName, "Other");
  EXPECT_STREQ(name.preferredText(), "Other");

  ParamLabelList labels;
  labels.set("one|%d", nullptr, "three|", nullptr);
  EXPECT_EQ(labels.count, 3);
  EXPECT_STREQ(labels.texts[1], "");
  EXPECT_STREQ(labels.texts[2], "three|");
  EXPECT_EQ(ParamLabelList(nullptr).count, 0);
}

}  // namespace
