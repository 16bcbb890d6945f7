#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "params/option_tables.h"

namespace {

// Every fixed choice list as text: a header line per table (name, count,
// scale), then one line per entry (value, key, label, tag, showLabel, aux).
// The keys are settings-file text and the labels what the page shows; the
// golden file holds them as released.
std::string renderTables() {
  const struct {
    const char* name;
    const OptionTable* table;
  } tables[] = {
      {"version one bit rates", &kVersionOneBitrateOptions},
      {"bit rates", &kBitrateOptions},
      {"plus bit rates", &kPlusBitrateOptions},
      {"VBR maximum", &kVbrMaximumOptions},
      {"VBR noise level", &kVbrNoiseLevelOptions},
      {"stream version", &kStreamVersionOptions},
      {"NMEA device", &kNmeaDeviceOptions},
      {"NMEA baud rate", &kNmeaBaudRateOptions},
  };
  std::ostringstream out;
  for (const auto& t : tables) {
    out << "[" << t.name << "] count " << t.table->count << " scale " << t.table->scale << "\n";
    for (int i = 0; i < t.table->count; ++i) {
      const EnumOption& e = t.table->entries[i];
      out << e.value << "\t" << e.key << "\t" << e.label << "\t" << e.tag << "\t" << e.showLabel << "\t" << e.aux
          << "\n";
    }
  }
  return out.str();
}

TEST(OptionTables, EveryEntryAsReleased) {
  std::ifstream in(std::string(KOVALINK_TEST_DATA_DIR) + "/option_tables.txt", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream golden;
  golden << in.rdbuf();
  std::istringstream expected(golden.str());
  std::istringstream actual(renderTables());
  std::string want;
  std::string got;
  int line = 1;
  for (; std::getline(expected, want); ++line) {
    ASSERT_TRUE(std::getline(actual, got)) << "missing from line " << line << ": " << want;
    ASSERT_EQ(got, want) << "line " << line;
  }
  EXPECT_FALSE(std::getline(actual, got)) << "beyond the golden file, line " << line << ": " << got;
}

// The lists the page offers for the same setting in different modes share
// their keys, so a stored rate reads back in every mode.
TEST(OptionTables, TheSameKeyInFourTables) {
  const OptionTable* tables[] = {&kVersionOneBitrateOptions, &kBitrateOptions, &kPlusBitrateOptions,
                                 &kVbrMaximumOptions};
  for (const OptionTable* table : tables) {
    int found = 0;
    for (int i = 0; i < table->count; ++i) {
      const EnumOption& e = table->entries[i];
      if (e.key != "320") continue;
      ++found;
      EXPECT_EQ(e.value, 320);
    }
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
