#include "web/help_text_table.h"

#include <span>

namespace web {

namespace {

constexpr const char* kEmptyHelp = "";

struct HelpAssignment {
  int id;
  std::uint8_t shown;
  const char* text;
};

// The encoder's assignments come with its help texts.
constexpr std::span<const HelpAssignment> kAssignments{};

}  // namespace

void HelpTextTable::fill() {
  for (int i = 0; i < kEntries; ++i) {
    texts_[i] = kEmptyHelp;
    shown_[i] = 0;
  }
  for (const HelpAssignment& a : kAssignments) {
    if (static_cast<unsigned>(a.id) < static_cast<unsigned>(kEntries)) {
      texts_[a.id] = a.text ? a.text : kEmptyHelp;
      shown_[a.id] = a.shown;
    }
  }
}

const char* HelpTextTable::helpText(int id) const {
  return static_cast<unsigned>(id) < static_cast<unsigned>(kEntries) ? texts_[id] : kEmptyHelp;
}

int HelpTextTable::isShown(int id) const {
  return static_cast<unsigned>(id) < static_cast<unsigned>(kEntries) ? shown_[id] : 0;
}

}  // namespace web
