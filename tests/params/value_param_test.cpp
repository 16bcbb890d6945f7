#include "params/p_bool.h"
#include "params/p_int.h"
#include "params_test_support.h"

namespace {

struct ValueParamTest : ParamsFixture {
  std::unique_ptr<PInt> makeInt(long long defaultValue = 10) {
    return std::make_unique<PInt>(&owner, area, 4588, 0, 255, 4096, defaultValue, ParamKey("KVLKRPD"),
                                  ParamNameRecord("Orbeck Kovalink Vorored"),
                                  ParamNameRecord("Orbeck Kovalink Redundancy packet delay"),
                                  ParamLabelList("Error correction size / Delay|%d packets"));
  }
};

TEST_F(ValueParamTest, ConstructionFillsCopiesAndNamesWithoutMarking) {
  auto p = makeInt(64);
  EXPECT_EQ(p->current, 64);
  EXPECT_EQ(p->defaultValue, 64);
  EXPECT_EQ(p->stored, 64);
  EXPECT_EQ(p->target, 64);
  EXPECT_EQ(p->sourceState, 0);
  EXPECT_TRUE(raised(p->changedInView).empty());
  EXPECT_STREQ(p->sectionText(), "Orbeck Kovalink Vorored");
  EXPECT_STREQ(p->nameText(0), "Orbeck Kovalink Redundancy packet delay");
  EXPECT_STREQ(p->key(), "KVLKRPD");
  EXPECT_EQ(p->valueCount(), 1);
  EXPECT_TRUE(p->isValueElement());
  EXPECT_EQ(p->valueTextBuffer, area + kValueTextOffset);
}

TEST_F(ValueParamTest, SetValueMarksOnlyARealChange) {
  auto p = makeInt();
  owner.valueChanged = false;
  EXPECT_FALSE(p->setValue(10));
  EXPECT_FALSE(owner.valueChanged);
  EXPECT_EQ(p->sourceState, 0);
  EXPECT_TRUE(raised(p->changedInView).empty());

  EXPECT_TRUE(p->setValue(11));
  EXPECT_TRUE(owner.valueChanged);
  EXPECT_EQ(p->sourceState, 5);
  EXPECT_EQ(raised(p->changedInView), allSlots());
  EXPECT_EQ(p->target, 10);  // setValue leaves the target
}

TEST_F(ValueParamTest, SetFromTextBringsTheTargetInLine) {
  auto p = makeInt();
  p->setValue(20);
  for (int i = 0; i < kViewSlotCount; ++i) p->takeChanged(i);
  // Same value, different target: no change reported, yet every view is told.
  EXPECT_FALSE(p->setFromText(0, "20"));
  EXPECT_EQ(p->target, 20);
  EXPECT_EQ(raised(p->changedInView), allSlots());
  EXPECT_EQ(p->sourceState, 2);

  EXPECT_TRUE(p->setFromText(0, "30"));
  EXPECT_EQ(p->current, 30);
  EXPECT_EQ(p->target, 30);
  EXPECT_EQ(p->sourceState, 2);
}

TEST_F(ValueParamTest, SelectSourceCases) {
  struct Case {
    int source;
    long long stored;
    long long expectValue;
    long long expectTarget;
  };
  // default 10, value 40, target 50 before each case
  const Case cases[] = {
      {0, 10, 10, 10},  // value and target to the default
      {1, 10, 10, 50},  // value to the default, target kept
      {2, 10, 50, 50},  // value from the target
      {3, 70, 70, 70},  // value and target from stored
      {4, 70, 70, 70},  // the same when stored differs from the default
      {4, 10, 40, 50},  // stored equals default: nothing but the state
  };
  for (const Case& c : cases) {
    auto p = makeInt();
    p->setValue(40);
    p->target = 50;
    p->stored = c.stored;
    p->selectSource(c.source);
    EXPECT_EQ(p->current, c.expectValue) << c.source;
    EXPECT_EQ(p->target, c.expectTarget) << c.source;
    EXPECT_EQ(p->sourceState, c.source);
  }

  auto fixed = makeInt();
  fixed->setSourceSelectable(false);
  fixed->setValue(40);
  fixed->selectSource(0);
  EXPECT_EQ(fixed->current, 40);
  EXPECT_EQ(fixed->sourceState, 5);
}

TEST_F(ValueParamTest, ReapplySourceChoosesByState) {
  auto p = makeInt();
  p->target = 50;
  p->setValue(40);  // state 5
  p->reapplySource();
  EXPECT_EQ(p->current, 50);
  EXPECT_EQ(p->sourceState, 2);

  auto q = makeInt();
  q->setValue(40);
  q->sourceState = 0;
  q->reapplySource();
  EXPECT_EQ(q->current, 10);
  EXPECT_EQ(q->sourceState, 1);
}

TEST_F(ValueParamTest, RevertIfUnchangedOnlyForForcedDisabledElements) {
  auto p = makeInt();
  p->forceStoredZero();
  EXPECT_TRUE(p->storedForced);
  EXPECT_EQ(p->stored, 0);
  p->setValue(0);
  EXPECT_FALSE(p->revertIfUnchanged());  // enabled
  p->setEnabled(false);
  EXPECT_TRUE(p->revertIfUnchanged());
  EXPECT_EQ(p->current, 10);
  EXPECT_EQ(p->sourceState, 1);

  auto q = makeInt();
  q->forceStoredZero();
  q->setValue(0);
  q->setEnabled(false);
  q->setSourceSelectable(false);
  EXPECT_TRUE(q->revertIfUnchanged());  // still reported, nothing changed
  EXPECT_EQ(q->current, 0);

  auto zero = makeInt(0);
  zero->forceStoredZero();
  EXPECT_FALSE(zero->storedForced);
  EXPECT_TRUE(raised(zero->changedInView).empty());
}

TEST_F(ValueParamTest, EditableLoadableAndReducedSaveFlags) {
  auto p = makeInt();
  p->setEditable(false);
  EXPECT_EQ(raised(p->viewDirty), std::vector<int>{30});
  p->takeViewDirty(30);
  p->setEditable(false);
  EXPECT_TRUE(raised(p->viewDirty).empty());
  EXPECT_FALSE(p->isEditableInView(3));

  p->setLoadable(false)->setLoadableOnWholeFile(true);
  EXPECT_TRUE(p->isLoadable(true));
  EXPECT_FALSE(p->isLoadable(false));

  EXPECT_TRUE(p->isSkippedInReducedSave());
  p->setSavable(false);
  EXPECT_FALSE(p->isSkippedInReducedSave());

  auto q = makeInt();
  int viewMasks[kViewSlotCount];
  int editMasks[kViewSlotCount];
  for (int i = 0; i < kViewSlotCount; ++i) {
    viewMasks[i] = 1;
    editMasks[i] = i == 9 ? 0 : 1;
  }
  q->updateViewFlags(0, 0, 1, viewMasks, editMasks);
  EXPECT_FALSE(q->isEditableInView(9));
  EXPECT_TRUE(q->isEditableInView(10));
  EXPECT_EQ(raised(q->viewDirty), (std::vector<int>{9, 10, 30}));
}

TEST_F(ValueParamTest, IsDefaultNeedsValueAndTarget) {
  auto p = makeInt();
  EXPECT_TRUE(p->isDefault());
  p->setValue(11);
  EXPECT_FALSE(p->isDefault());
  p->setValue(10);
  p->target = 11;
  EXPECT_FALSE(p->isDefault());
}

}  // namespace
