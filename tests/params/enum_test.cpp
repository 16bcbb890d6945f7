#include <limits>
#include <string>

#include "params/option_tables.h"
#include "params/p_enum.h"
#include "params_test_support.h"

namespace {

const EnumOption kSmall[] = {{0, "zero", "Zero"}, {1, "one", "One"}, {2, "two", "Two"}, {3, "three", "Three"}};
const EnumOption kDuplicates[] = {{4, "a", "A"}, {5, "b", "B"}, {6, "b", "B again"}, {5, "d", "D"}};
const EnumOption kHiddenLabel[] = {{1, "k", "Shown", 0, false}};

struct EnumTest : ParamsFixture {
  std::unique_ptr<PEnum> make(const EnumOption* entries, int count, int scale, int initial, bool keepUnknown,
                              const char* label = "Version|%s", int fallback = kNoEnumValue) {
    return std::make_unique<PEnum>(&owner, area, PARAM_KVLK_Version, entries, keepUnknown, count, scale, initial,
                                   ParamKey("KVLKVers"), ParamNameRecord("Orbeck Kovalink Vorored"),
                                   ParamNameRecord("Version"), ParamLabelList(label), fallback);
  }
  std::unique_ptr<PEnum> make(const OptionTable& table, int initial, bool keepUnknown = false,
                              const char* label = "Bitrate|%s", int fallback = kNoEnumValue) {
    return make(table.entries, table.count, table.scale, initial, keepUnknown, label, fallback);
  }
};

TEST_F(EnumTest, ConstructionResolvesTheInitialValue) {
  owner.valueChanged = false;
  auto e = make(kSmall, 4, 1024, 2, false);
  EXPECT_EQ(e->current, 2);
  EXPECT_EQ(e->get(), 2);
  EXPECT_EQ(e->defaultValue, 2);
  EXPECT_EQ(e->target, 2);
  EXPECT_FALSE(e->notDetected);
  // Marked for views 0..29 only, so the settings walks see no change.
  std::vector<int> expected;
  for (int i = 0; i < 30; ++i) expected.push_back(i);
  EXPECT_EQ(raised(e->changedInView), expected);
  EXPECT_EQ(e->sourceState, 5);
  EXPECT_TRUE(owner.valueChanged);

  auto missing = make(kSmall, 4, 1024, 7, true);
  EXPECT_TRUE(missing->notDetected);
  EXPECT_EQ(missing->current, 4);
  EXPECT_EQ(missing->get(), kNoEnumValue);

  // A kept unknown value below the table also stands on the pseudo-entry.
  auto below = make(kSmall, 4, 1024, -1, true);
  EXPECT_TRUE(below->notDetected);
  EXPECT_EQ(below->current, 4);

  auto bitrate = make(kBitrateOptions, 320);
  EXPECT_EQ(bitrate->current, 0);
  EXPECT_STREQ(bitrate->describe(0, 0), "Bitrate|320 kbit/s (standard)");
}

TEST_F(EnumTest, BaudRateBuiltFromMinusOneFallsBackToAValidEntry) {
  auto baud = make(kNmeaBaudRateOptions, -1, false, "Baud rate|%s", kDefaultNmeaBaudRate);
  EXPECT_EQ(baud->get(), 9600);
  EXPECT_EQ(baud->current, 2);
  EXPECT_EQ(baud->defaultValue, 9600);
  EXPECT_STREQ(baud->valueText(0), "9600");
  // Without a usable fallback the first entry is taken.
  auto first = make(kNmeaBaudRateOptions, -1, false, "Baud rate|%s");
  EXPECT_EQ(first->get(), 2400);
}

TEST_F(EnumTest, SetValueCases) {
  auto dup = make(kDuplicates, 4, 1, 4, false);
  EXPECT_TRUE(dup->setValue(5));
  EXPECT_EQ(dup->current, 3);  // the last entry carrying 5
  EXPECT_FALSE(dup->setValue(5));
  // Unknown value without keepUnknown: back to the default entry.
  EXPECT_TRUE(dup->setValue(99));
  EXPECT_EQ(dup->current, 0);
  EXPECT_FALSE(dup->setValue(99));

  auto keep = make(kSmall, 4, 1024, 1, true);
  EXPECT_TRUE(keep->setValue(kNoEnumValue));  // enters the state, index stays
  EXPECT_TRUE(keep->notDetected);
  EXPECT_EQ(keep->current, 1);
  EXPECT_TRUE(keep->setValue(kNoEnumValue));  // now moves to the pseudo-entry
  EXPECT_EQ(keep->current, 4);
  EXPECT_FALSE(keep->setValue(kNoEnumValue));
  EXPECT_TRUE(keep->setValue(3));  // leaves the state
  EXPECT_FALSE(keep->notDetected);
  EXPECT_EQ(keep->get(), 3);
}

TEST_F(EnumTest, ParseMatchesKeysExactlyBarTrailingBlanks) {
  auto e = make(kBitrateOptions, 320);
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {{"320", 320}, {"320  ", 320},         {" 320", kNoEnumValue}, {"320\t", kNoEnumValue},
                        {"640", 640}, {"6400", kNoEnumValue}, {"", kNoEnumValue}};
  for (const Case& c : cases) EXPECT_EQ(e->parse(0, c.text), c.value) << '"' << c.text << '"';

  auto dup = make(kDuplicates, 4, 1, 4, false);
  EXPECT_EQ(dup->parse(0, "b"), 6);  // the last matching key
  EXPECT_EQ(dup->parse(0, "B"), kNoEnumValue);

  auto noise = make(kVbrNoiseLevelOptions, 32);
  EXPECT_EQ(noise->parse(0, "-48 dB"), 256);
  EXPECT_EQ(noise->parse(0, "-48dB"), kNoEnumValue);
  EXPECT_EQ(noise->parse(0, "-48 DB"), kNoEnumValue);
}

TEST_F(EnumTest, UnknownTextIsKeptAndReportedNotDetected) {
  auto device = make(kSmall, 4, 1024, 0, true, "Input device|%s");
  const std::string absent = "USB Audio CODEC (ALSA)";
  EXPECT_TRUE(device->setFromText(0, absent.c_str()));
  EXPECT_TRUE(device->notDetected);
  EXPECT_EQ(device->get(), kNoEnumValue);
  EXPECT_STREQ(device->displayText(), "---");
  EXPECT_EQ(std::string(device->valueText(0)), absent);
  EXPECT_EQ(std::string(device->describe(3, 0)), "Input device|" + absent + " (not detected)");
  EXPECT_EQ(device->optionCount(), 5);
  EXPECT_EQ(device->optionValue(4), kNoEnumValue);
  EXPECT_EQ(device->optionTag(4), 0);
  EXPECT_EQ(std::string(device->optionLabel(4)), absent + " (not detected)");
  EXPECT_EQ(device->target, kNoEnumValue);
  // Another choice not offered is a change too (the views are told); the
  // same text again is none.
  device->takeChanged(3);
  device->setFromText(0, "Line In (ALSA)");
  EXPECT_TRUE(device->takeChanged(3));
  EXPECT_STREQ(device->valueText(0), "Line In (ALSA)");
  device->setFromText(0, "Line In (ALSA)");
  EXPECT_FALSE(device->takeChanged(3));

  // Without keepUnknown the element returns to its default entry.
  auto plain = make(kSmall, 4, 1024, 2, false);
  plain->setValue(3);
  plain->setFromText(0, "nothing");
  EXPECT_EQ(plain->get(), 2);
  EXPECT_FALSE(plain->notDetected);
}

TEST_F(EnumTest, LongUnknownTextsAreCut) {
  auto e = make(kSmall, 4, 1024, 0, true);
  const std::string text(200, 'x');
  e->parse(0, text.c_str());
  EXPECT_EQ(std::string(e->unrecognisedText), std::string(128, 'x'));
  EXPECT_EQ(std::string(e->notDetectedText), std::string(113, 'x') + " (not detected)");
  e->setValue(kNoEnumValue);
  EXPECT_EQ(std::string(e->valueText(0)), std::string(127, 'x'));
}

TEST_F(EnumTest, NormalisedFormKeepsEntryValues) {
  auto bitrate = make(kBitrateOptions, 320);
  EXPECT_FLOAT_EQ(bitrate->toNormalised(0), 320.0f / 4096.0f);
  EXPECT_EQ(bitrate->fromNormalised(0, 320.0f / 4096.0f), 320);
  EXPECT_TRUE(bitrate->setNormalised(0, 640.0f / 4096.0f));
  EXPECT_EQ(bitrate->get(), 640);
  EXPECT_FALSE(bitrate->setNormalised(0, std::numeric_limits<float>::infinity()));

  auto four = make(kSmall, 4, 4, 0, false);
  EXPECT_EQ(four->fromNormalised(0, -0.5f), -2);
  EXPECT_EQ(four->fromNormalised(0, 1e30f), kNoEnumValue);
}

TEST_F(EnumTest, EmptyTable) {
  auto empty = make(nullptr, 0, 1, 0, false, "Input device|%s");
  EXPECT_EQ(empty->get(), kNoEnumValue);
  EXPECT_STREQ(empty->displayText(), "---");
  EXPECT_STREQ(empty->describe(0, 0), "Input device|ENUM NOT INITIALIZED");
  EXPECT_STREQ(empty->valueText(0), "");
  EXPECT_FALSE(empty->isSavable());
  EXPECT_FALSE(empty->setValue(5));

  auto kept = make(nullptr, 0, 1, 0, true, "Input device|%s");
  EXPECT_TRUE(kept->isSavable());
  kept->setFromText(0, "Old card");
  EXPECT_STREQ(kept->valueText(0), "Old card");
}

TEST_F(EnumTest, HiddenLabelShowsEmptyText) {
  auto e = make(kHiddenLabel, 1, 1, 1, false, "Choice|[%s]");
  EXPECT_STREQ(e->describe(0, 0), "Choice|[]");
  EXPECT_STREQ(e->displayText(), "Shown");
}

TEST_F(EnumTest, CopiesHoldEntryValues) {
  auto version = make(kStreamVersionOptions, 3);
  EXPECT_STREQ(version->valueText(0), "4");
  EXPECT_TRUE(version->isDefault());
  version->setFromText(0, "1");
  EXPECT_EQ(version->get(), 0);
  EXPECT_STREQ(version->valueText(0), "1");
  EXPECT_EQ(version->target, 0);
  version->selectSource(1);  // back to the default value 3
  EXPECT_EQ(version->get(), 3);
  version->selectSource(2);  // the target value 0
  EXPECT_EQ(version->get(), 0);
  version->forceStoredZero();
  EXPECT_EQ(version->stored, 0);
  version->setEnabled(false);
  EXPECT_TRUE(version->revertIfUnchanged());
  EXPECT_EQ(version->get(), 3);
  EXPECT_TRUE(version->hasOwnTypeCode());
}

}  // namespace
