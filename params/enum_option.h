// One entry of a choice list: what the model holds (value), what the settings
// file holds (key) and what the user sees (label).
#pragma once

#include <string>

struct EnumOption {
  int value = 0;
  std::string key;
  std::string label;
  int tag = 0;            // sent with the entry to the page script (member l)
  bool showLabel = true;  // describe shows the label only while set
  int aux = 0;            // read by nothing
};

// A fixed option table: its first entry, its count and the normalisation scale
// its choice element is built with.
struct OptionTable {
  const EnumOption* entries;
  int count;
  int scale;
};
