#include "web/pages/help_text_table.h"

#include "params/encoder_page.h"
#include "web/pages/help_texts.h"

namespace web {

namespace {
constexpr const char* kEmptyHelp = "";
}  // namespace

void HelpTextTable::fill(int webPort, std::span<const std::string> machineAddresses) {
  for (int i = 0; i < kEntries; ++i) {
    texts_[i] = kEmptyHelp;
    shown_[i] = 0;
  }
  formatWebPortHelp(webPortHelp_, sizeof webPortHelp_, webPort, machineAddresses);
  for (const SettingDefinition& d : encoderPage()) {
    const PageHelp& help = d.help;
    if (help.text == nullptr && !help.webAddresses) continue;
    const int rows = d.perRow ? help.rows : 1;
    for (int row = 0; row < rows; ++row) {
      const int id = d.id + row;
      if (static_cast<unsigned>(id) >= static_cast<unsigned>(kEntries)) continue;
      texts_[id] = help.webAddresses ? webPortHelp_ : help.text;
      shown_[id] = help.shown ? 1 : 0;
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
