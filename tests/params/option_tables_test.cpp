#include <gtest/gtest.h>

#include <string>

#include "params/option_tables.h"

namespace {

struct TableCase {
    const OptionTable* table;
    int count;
    int scale;
    int firstValue;
    const char* firstKey;
    const char* firstLabel;
    int lastValue;
    const char* lastKey;
    const char* lastLabel;
};

TEST(OptionTables, CountsScalesAndEnds) {
    const TableCase cases[] = {
        {&kVersionOneBitrateOptions, 5, 4096, 320, "320", "320 kbit/s (standard)", 400, "400", "400 kbit/s"},
        {&kBitrateOptions, 12, 4096, 320, "320", "320 kbit/s (standard)", 800, "800", "800 kbit/s (Version 4+)"},
        {&kPlusBitrateOptions, 14, 4096, 176, "176",
         "176 kbit/s (low quality, may exceed ITU-R.1268), requires decoder support", 800, "800",
         "800 kbit/s, compatible with non-Kovalink+ decoders"},
        {&kVbrMaximumOptions, 15, 4096, 0, "0", "Follow main", 800, "800", "800 kbit/s"},
        {&kVbrNoiseLevelOptions, 17, 32768, 256, "-48 dB", "-48 dB (8 bits, cassette tape without noise reduction)", 1,
         "-96 dB", "-96 dB (16 bits, CD)"},
        {&kStreamVersionOptions, 4, 1024, 0, "1", "1", 3, "4", "4"},
        {&kNmeaDeviceOptions, 16, 256, -1, "Other input", "Custom input", 15, "COM15", "COM15"},
        {&kNmeaBaudRateOptions, 11, 256000, 2400, "2400", "2400", 256000, "256000", "256000"},
    };
    for (const TableCase& c : cases) {
        const OptionTable& t = *c.table;
        ASSERT_EQ(t.count, c.count) << c.firstLabel;
        EXPECT_EQ(t.scale, c.scale);
        EXPECT_EQ(t.entries[0].value, c.firstValue);
        EXPECT_EQ(t.entries[0].key, c.firstKey);
        EXPECT_EQ(t.entries[0].label, c.firstLabel);
        const EnumOption& last = t.entries[t.count - 1];
        EXPECT_EQ(last.value, c.lastValue);
        EXPECT_EQ(last.key, c.lastKey);
        EXPECT_EQ(last.label, c.lastLabel);
        for (int i = 0; i < t.count; ++i) {
            EXPECT_EQ(t.entries[i].tag, 0);
            EXPECT_TRUE(t.entries[i].showLabel);
            EXPECT_EQ(t.entries[i].aux, 0);
        }
    }
}

TEST(OptionTables, TheSameKeyInFourTables) {
    const OptionTable* tables[] = {&kVersionOneBitrateOptions, &kBitrateOptions, &kPlusBitrateOptions,
                                   &kVbrMaximumOptions};
    const char* labels[] = {"320 kbit/s (standard)", "320 kbit/s (standard)",
                            "320 kbit/s (may exceed ITU-R.1268), compatible with non-Kovalink+ decoders",
                            "320 kbit/s"};
    for (int t = 0; t < 4; ++t) {
        int found = 0;
        for (int i = 0; i < tables[t]->count; ++i) {
            const EnumOption& e = tables[t]->entries[i];
            if (e.key != "320") continue;
            ++found;
            EXPECT_EQ(e.value, 320);
            EXPECT_EQ(e.label, labels[t]);
        }
        EXPECT_EQ(found, 1) << t;
    }
}

TEST(OptionTables, EntriesThatMatter) {
    EXPECT_EQ(kNmeaDeviceOptions.entries[5].value, 5);
    EXPECT_EQ(kNmeaDeviceOptions.entries[5].key, "COM5");
    EXPECT_EQ(kPlusBitrateOptions.entries[5].label,
              "320 kbit/s (may exceed ITU-R.1268), compatible with non-Kovalink+ decoders");
    EXPECT_EQ(kBitrateOptions.entries[8].label, "640 kbit/s (Version 4+)");
    EXPECT_EQ(kVbrMaximumOptions.entries[2].label, "192 kbit/s (medium quality)");
    EXPECT_EQ(kVbrNoiseLevelOptions.entries[4].value, 80);
    EXPECT_EQ(kVbrNoiseLevelOptions.entries[4].label, "-58 dB (cassette tape with Dolby B noise reduction)");
    EXPECT_EQ(kVbrNoiseLevelOptions.entries[14].value, 3);
    EXPECT_EQ(kVbrNoiseLevelOptions.entries[14].key, "-86 dB");
    const int baud[] = {2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(kNmeaBaudRateOptions.entries[i].value, baud[i]);
        EXPECT_EQ(kNmeaBaudRateOptions.entries[i].key, std::to_string(baud[i]));
    }
    // The plus-mode list has no "Follow main" entry.
    for (int i = 0; i < kPlusBitrateOptions.count; ++i) EXPECT_NE(kPlusBitrateOptions.entries[i].value, 0);
}

}  // namespace
