#include "web/help_text_table.h"

#include "params/param_ids.h"
#include "web/help_texts.h"

namespace web {

namespace {
constexpr const char* kEmptyHelp = "";
}  // namespace

void HelpTextTable::fill(int webPort, std::span<const std::string> machineAddresses) {
  for (int i = 0; i < kEntries; ++i) {
    texts_[i] = kEmptyHelp;
    shown_[i] = 0;
  }
  for (const HelpAssignment& a : encoderHelpAssignments()) {
    if (static_cast<unsigned>(a.id) < static_cast<unsigned>(kEntries)) {
      texts_[a.id] = a.text ? a.text : kEmptyHelp;
      shown_[a.id] = a.shown;
    }
  }
  formatWebPortHelp(webPortHelp_, sizeof webPortHelp_, webPort, machineAddresses);
  texts_[PARAM_WebserverPort] = webPortHelp_;
  shown_[PARAM_WebserverPort] = 1;
}

const char* HelpTextTable::helpText(int id) const {
  return static_cast<unsigned>(id) < static_cast<unsigned>(kEntries) ? texts_[id] : kEmptyHelp;
}

int HelpTextTable::isShown(int id) const {
  return static_cast<unsigned>(id) < static_cast<unsigned>(kEntries) ? shown_[id] : 0;
}

}  // namespace web
