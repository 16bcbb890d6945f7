#include <string>
#include <vector>

#include "params/p_int.h"
#include "params_test_support.h"

namespace {

struct IntTest : ParamsFixture {
  std::unique_ptr<PInt> make(long long minimum, long long maximum, long long scale, long long value,
                             const char* label = "Error correction size / Delay|%d packets") {
    auto p = std::make_unique<PInt>(&owner, area, PARAM_KVLK_RedundancyPacketDelay, minimum, maximum, scale, value,
                                    ParamKey("KVLKRPD"), ParamNameRecord("Orbeck Kovalink Vorored"),
                                    ParamNameRecord("Orbeck Kovalink Redundancy packet delay"), ParamLabelList(label));
    p->postConstruct();
    return p;
  }
  std::unique_ptr<PDec> port(int value, int digits = 5) {
    auto p =
        std::make_unique<PDec>(&owner, area, PARAM_WebserverPort, digits, value, ParamKey("WebPort"),
                               ParamNameRecord("Web interface"), ParamNameRecord("Port"), ParamLabelList("Port|%d"));
    p->postConstruct();
    return p;
  }
};

TEST_F(IntTest, NormalisedFormAndParsing) {
  auto p = make(0, 255, 4096, 5);
  p->current = 255;
  EXPECT_FLOAT_EQ(p->toNormalised(0), 255.0f / 4096.0f);
  EXPECT_EQ(p->fromNormalised(0, 1.0f), 255);
  EXPECT_EQ(p->fromNormalised(0, 0.000031f), 0);
  EXPECT_EQ(p->fromNormalised(0, -1.0f), 0);
  struct Case {
    const char* text;
    long long value;
  };
  const Case cases[] = {{"12.9", 12}, {"-3", 0}, {"1e3", 255}, {"", 0}, {"abc", 0}, {"-1e300", 0}, {"77x", 77}};
  for (const Case& c : cases) EXPECT_EQ(p->parse(0, c.text), c.value) << c.text;
}

TEST_F(IntTest, SliderPositions) {
  auto p = make(0, 255, 4096, 51);
  EXPECT_FLOAT_EQ(p->targetPosition(), 0.2f);
  EXPECT_FLOAT_EQ(p->span(), 255.0f);
  EXPECT_TRUE(p->setPosition(0.5f));
  EXPECT_EQ(p->current, 128);
  EXPECT_FLOAT_EQ(p->position(), 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(p->targetPosition(), 0.2f);
  EXPECT_FLOAT_EQ(p->defaultPosition(), 0.2f);
  EXPECT_TRUE(p->setPosition(2.0f));  // held at the maximum
  EXPECT_EQ(p->current, 255);
  int s = 0, d = 0, c = 0;
  p->stepSizes(&s, &d, &c);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(c, 10);
}

TEST_F(IntTest, TextsAndEditField) {
  auto p = make(0, 255, 4096, 5);
  EXPECT_STREQ(p->describe(0, 0), "Error correction size / Delay|5 packets");
  EXPECT_EQ(p->fieldWidth(), 28);
  EXPECT_STREQ(p->editText(3), "5");
  EXPECT_STREQ(p->valueText(0), "5");
  EXPECT_FALSE(p->enterText("300"));
  EXPECT_EQ(p->current, 5);
  EXPECT_TRUE(p->enterText("  42 packets"));
  EXPECT_EQ(p->current, 42);
  EXPECT_FALSE(p->enterText(""));

  auto wide = make(0, 100000000, 1, 12345678);
  EXPECT_STREQ(wide->displayText(), "1234567");
}

TEST_F(IntTest, RateLimiterShowsTheAbsoluteLimit) {
  auto p = make(0, 512, 16384, 0, "Limit rate below|%d kbit/s");
  for (int i = 0; i < kViewSlotCount; ++i) p->takeChanged(i);
  p->setDisplayOffset(256);
  EXPECT_EQ(raised(p->changedInView), allSlots());
  for (int i = 0; i < kViewSlotCount; ++i) p->takeChanged(i);
  p->setDisplayOffset(256);
  EXPECT_TRUE(raised(p->changedInView).empty());
  EXPECT_STREQ(p->describe(0, 0), "Limit rate below|256 kbit/s");
  EXPECT_STREQ(p->displayText(), "256");
  EXPECT_TRUE(p->enterText("300"));
  EXPECT_EQ(p->current, 44);
  EXPECT_FALSE(p->enterText("200"));
  EXPECT_FALSE(p->enterText("800"));
  EXPECT_EQ(p->current, 44);
  EXPECT_STREQ(p->valueText(0), "44");
  EXPECT_STREQ(p->editText(0), "300");

  auto measured = make(0, 512, 16384, 100, "Limit rate below|%d kbit/s");
  EXPECT_EQ(measured->fieldWidth(), 27);
}

TEST_F(IntTest, OutsideValuesAreClamped) {
  auto p = make(0, 255, 4096, 5);
  EXPECT_FALSE(p->setFromText(0, "nan"));
  EXPECT_FALSE(p->setFromText(0, "inf"));
  EXPECT_EQ(p->sourceState, 0);
  EXPECT_TRUE(p->setValue(1000));
  EXPECT_EQ(p->current, 255);
  EXPECT_TRUE(p->setValue(-5));
  EXPECT_EQ(p->current, 0);
  EXPECT_TRUE(p->setNormalised(0, 1.0f));
  EXPECT_EQ(p->current, 255);
}

TEST_F(IntTest, PostConstructMarksOnlyASecondDifferentResult) {
  auto p = make(0, 255, 4096, 5);
  EXPECT_TRUE(raised(p->changedInView).empty());
  p->currentLabels.set("Error correction size / Delay|%d frames in a row");
  p->postConstruct();
  EXPECT_EQ(raised(p->changedInView), allSlots());
  EXPECT_EQ(p->fieldWidth(), 17 - 1 + 20);
}

TEST_F(IntTest, DecimalPorts) {
  auto p = port(8080);
  EXPECT_EQ(p->typeCode, ParamType::Dec);
  EXPECT_EQ(p->minimum, 0);
  EXPECT_EQ(p->maximum, 99999);
  EXPECT_EQ(p->scale, 99999);
  EXPECT_EQ(p->maxDigits, 5);
  EXPECT_EQ(p->fieldWidth(), 5);
  EXPECT_STREQ(p->describe(0, 0), "Port|8080");
  EXPECT_STREQ(p->editText(4), "8080");
  EXPECT_STREQ(p->displayText(), "8080");

  struct Case {
    const char* text;
    bool taken;
    long long value;
  };
  const Case cases[] = {{"port -80", true, 80}, {"123456", true, 99999}, {"abc", false, 99999},
                        {"", false, 99999},     {"8854x9", true, 8854},  {"99999999999999", true, 99999}};
  for (const Case& c : cases) {
    EXPECT_EQ(p->enterText(c.text), c.taken) << c.text;
    EXPECT_EQ(p->current, c.value) << c.text;
  }
  auto three = port(7, 3);
  EXPECT_EQ(three->maximum, 999);
  EXPECT_EQ(three->maxDigits, 3);
  three->setRange(0, 500);
  EXPECT_TRUE(three->setFromText(0, "900"));
  EXPECT_EQ(three->current, 500);
}

// The destination slots as the list manager drives them.
struct Slots {
  std::vector<std::string> values = std::vector<std::string>(100);
  std::vector<bool> active = std::vector<bool>(100, false);
  std::vector<std::string> calls;

  std::vector<long long> activeSlots() const {
    std::vector<long long> on;
    for (size_t i = 0; i < active.size(); ++i)
      if (active[i]) on.push_back(static_cast<long long>(i));
    return on;
  }
};

struct ListTest : ParamsFixture {
  std::unique_ptr<PListManager> make(long long value = 1) {
    auto p = std::make_unique<PListManager>(
        &owner, area, PARAM_KVLK_OUTPUTCOUNT, 1, 100, 1000, value, ParamKey("kvlkNofO"),
        ParamNameRecord("Orbeck Kovalink Vorored"), ParamNameRecord("Number of active outputs"),
        ParamLabelList("Kovalink targets"), 0, [this](long long i) { slots.values[static_cast<size_t>(i)].clear(); },
        [this](long long from, long long to) {
          slots.values[static_cast<size_t>(to)] = slots.values[static_cast<size_t>(from)];
        },
        [this](long long i, bool on) { slots.active[static_cast<size_t>(i)] = on; });
    p->postConstruct();
    return p;
  }
  // Slots 0..n-1 named A, B, C... and the list compacted with count n.
  std::unique_ptr<PListManager> compactedList(int n) {
    auto p = make(n);
    for (int i = 0; i < n; ++i) {
      slots.values[static_cast<size_t>(i)] = std::string(1, static_cast<char>('A' + i));
      p->entryChanged(i);
    }
    p->listEdited = true;
    p->setValue(n);
    return p;
  }
  std::vector<std::string> names(long long count) const {
    return std::vector<std::string>(slots.values.begin(), slots.values.begin() + count);
  }
  Slots slots;
};

TEST_F(ListTest, ConstructionDrivesNothing) {
  auto p = make();
  EXPECT_EQ(p->typeCode, ParamType::ListManager);
  EXPECT_TRUE(p->hasOwnTypeCode());
  EXPECT_EQ(p->usedCount, 0);
  EXPECT_FALSE(p->listEdited);
  EXPECT_EQ(p->entryUsed.size(), 100u);
  EXPECT_TRUE(slots.activeSlots().empty());
  EXPECT_EQ(p->fieldWidth(), 20);
}

TEST_F(ListTest, CountingModeKeepsUsedEntriesActive) {
  auto p = make();
  p->entryUsed[2] = 1;
  p->entryUsed[7] = 1;
  p->usedCount = 2;
  p->setValue(2);
  EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{2, 7}));
  p->setValue(4);
  EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 1, 2, 7}));
  // Driven even when the value does not change.
  slots.active.assign(100, false);
  EXPECT_FALSE(p->setValue(4));
  EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 1, 2, 7}));
}

TEST_F(ListTest, ContiguousModeClearsEntriesBeyondTheCount) {
  auto p = make();
  slots.values[5] = "host";
  p->listEdited = true;
  p->setValue(3);
  EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 1, 2}));
  EXPECT_EQ(slots.values[5], "");
  // Below the minimum the count is held at it.
  p->setValue(0);
  EXPECT_EQ(p->current, 1);
  EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0}));
}

TEST_F(ListTest, EntryChanged) {
  auto p = make();
  p->entryChanged(0);
  p->entryChanged(2);
  p->entryChanged(2);
  EXPECT_EQ(p->usedCount, 2);
  EXPECT_EQ(p->current, 2);
  p->entryChanged(5);
  p->entryChanged(5);
  EXPECT_EQ(p->usedCount, 3);
  EXPECT_EQ(p->current, 3);
  EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 2, 5}));
  p->entryChanged(100);  // no such entry
  p->entryChanged(-1);
  EXPECT_EQ(p->usedCount, 3);

  auto r = make(3);
  r->listEdited = true;
  r->entryChanged(5);
  EXPECT_EQ(r->current, 6);
  r->setValue(3);
  r->entryChanged(1);
  EXPECT_EQ(r->current, 3);

  auto q = make(3);
  q->listEdited = true;
  q->entryChanged(9);
  EXPECT_EQ(q->current, 10);
  q->entryChanged(5);
  EXPECT_EQ(q->current, 10);
  q->setValue(3);
  q->entryChanged(1);
  EXPECT_EQ(q->current, 3);

  q->selectSource(2);
  EXPECT_FALSE(q->listEdited);
}

TEST_F(ListTest, RemoveAndActivateOnACompactedList) {
  {
    auto p = compactedList(3);
    EXPECT_TRUE(p->removeListItem(3, 1));
    EXPECT_EQ(p->current, 2);
    EXPECT_EQ(names(2), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(slots.values[2], "");
    EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 1}));
  }
  {
    slots = Slots{};
    auto p = compactedList(3);
    EXPECT_TRUE(p->activateListItem(3, 3));
    EXPECT_EQ(p->current, 4);
    EXPECT_EQ(names(4), (std::vector<std::string>{"A", "B", "C", ""}));
    EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 1, 2, 3}));
  }
  {
    slots = Slots{};
    auto p = compactedList(3);
    EXPECT_TRUE(p->activateListItem(3, 0));
    EXPECT_EQ(names(4), (std::vector<std::string>{"", "A", "B", "C"}));
    EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 1, 2, 3}));
  }
  {
    slots = Slots{};
    auto p = compactedList(3);
    EXPECT_TRUE(p->removeListItem(3, 2));  // the last one: no shift
    EXPECT_EQ(names(3), (std::vector<std::string>{"A", "B", ""}));
    EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 1}));
  }
}

TEST_F(ListTest, ListEditsRefuseAtTheLimitsAndOutsideTheList) {
  auto one = compactedList(1);
  EXPECT_FALSE(one->removeListItem(3, 0));  // at the minimum
  EXPECT_EQ(one->current, 1);
  EXPECT_FALSE(one->activateListItem(3, 5));  // beyond the count
  EXPECT_FALSE(one->activateListItem(3, -1));

  auto full = compactedList(3);
  full->setValue(100);
  EXPECT_FALSE(full->activateListItem(3, 100));
  EXPECT_FALSE(full->removeListItem(3, 100));
  EXPECT_FALSE(full->removeListItem(3, -1));

  auto locked = compactedList(3);
  locked->editableInView[3] = false;
  EXPECT_FALSE(locked->removeListItem(3, 1));
  EXPECT_FALSE(locked->activateListItem(3, 3));
  EXPECT_TRUE(locked->removeListItem(5, 1));
}

TEST_F(ListTest, FirstEditCompactsTheList) {
  auto p = make();
  slots.values[0] = "A";
  slots.values[3] = "D";
  p->entryChanged(0);
  p->entryChanged(3);
  EXPECT_EQ(p->current, 2);
  EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 3}));
  EXPECT_TRUE(p->removeListItem(3, 0));
  EXPECT_TRUE(p->listEdited);
  // Compaction moved D to 1, then the removal closed the gap at 0.
  EXPECT_EQ(p->current, 1);
  EXPECT_EQ(names(2), (std::vector<std::string>{"D", ""}));
  EXPECT_EQ(slots.values[3], "");
  EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0}));

  slots = Slots{};
  auto q = make();
  EXPECT_TRUE(q->activateListItem(3, 1));
  EXPECT_EQ(q->current, 2);
  EXPECT_EQ(slots.activeSlots(), (std::vector<long long>{0, 1}));
}

}  // namespace
