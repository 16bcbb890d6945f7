#include "web/pages/app_layout.h"

#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "params/param_registry.h"

namespace web {
namespace {

// JSON text as the application's build has always written the document
// (JSON.stringify with an indentation of one): every member and element on a
// line of its own, one space deeper per level; an empty object stays "{}".
class JsonText {
 public:
  explicit JsonText(std::string& out) : out_(out) {}

  JsonText& beginObject() { return open('{', '}'); }
  JsonText& beginArray() { return open('[', ']'); }
  void end() {
    const Level level = levels_.back();
    levels_.pop_back();
    if (level.entries > 0) newLine();
    out_ += level.closer;
  }
  // The next member of the open object, up to its value.
  JsonText& key(std::string_view name) {
    next();
    string(name);
    out_ += ": ";
    return *this;
  }
  // The next element of the open array.
  JsonText& item() {
    next();
    return *this;
  }
  void number(int value) { out_ += std::to_string(value); }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 15];
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }

 private:
  struct Level {
    char closer;
    int entries;
  };
  JsonText& open(char opener, char closer) {
    out_ += opener;
    levels_.push_back({closer, 0});
    return *this;
  }
  void next() {
    if (levels_.back().entries++ > 0) out_ += ',';
    newLine();
  }
  void newLine() {
    out_ += '\n';
    out_.append(levels_.size(), ' ');
  }

  std::string& out_;
  std::vector<Level> levels_;
};

// One placement of a row, in page order within its place.
struct Placed {
  const SettingDefinition* row;
  const AppPlacement* at;
};

struct Places {
  std::map<int, std::vector<Placed>> menus;     // by menu
  std::map<int, std::vector<Placed>> switches;  // by section
  std::vector<Placed> notifications;
};

std::string elementText(int id) { return "element " + std::to_string(id); }

// Sorts the page's placements by place and checks them, and the table,
// against each other.
bool gatherPlaces(std::span<const SettingDefinition> page, const AppLayoutTable& table, Places& places,
                  std::string& error) {
  std::map<int, const AppMenu*> menus;
  std::map<int, int> sectionCounts;
  const auto addMenu = [&](const AppMenu& menu) {
    if (!menus.emplace(menu.id, &menu).second) {
      error = "menu " + std::to_string(menu.id) + " is in the layout table more than once";
      return false;
    }
    return true;
  };
  for (const AppMenu& menu : table.meterBar)
    if (!addMenu(menu)) return false;
  for (const AppPage& p : table.pages) {
    for (const AppSection& section : p.sections) {
      ++sectionCounts[section.id];
      for (const AppMenu& menu : section.menus)
        if (!addMenu(menu)) return false;
    }
  }

  std::set<int> rowIds;
  for (const SettingDefinition& row : page) {
    for (int r = 0; r < (row.perRow ? ParamRegistry::kDestinationRows : 1); ++r) rowIds.insert(row.id + r);
    for (const AppPlacement& at : row.app) {
      if (!at.placed()) continue;
      const std::string who = elementText(row.id);
      if ((at.menu != ID_NONE) + (at.sectionSwitch != ID_NONE) + at.notification != 1) {
        error = who + " has a placement that names more than one place";
        return false;
      }
      const Placed placed{&row, &at};
      if (at.menu != ID_NONE) {
        const auto menu = menus.find(at.menu);
        if (menu == menus.end()) {
          error = who + " is placed in menu " + std::to_string(at.menu) + ", which the layout table does not have";
          return false;
        }
        if (menu->second->listGroup != row.perRow) {
          error = who +
                  (row.perRow ? " has one element per destination row but menu " : " is a single element but menu ") +
                  std::to_string(at.menu) + (row.perRow ? " is not a list group" : " is a list group");
          return false;
        }
        places.menus[at.menu].push_back(placed);
        continue;
      }
      if (row.perRow) {
        error = who + " has one element per destination row: only a list group can show it";
        return false;
      }
      if (at.notification) {
        places.notifications.push_back(placed);
        continue;
      }
      const int sections = sectionCounts.contains(at.sectionSwitch) ? sectionCounts[at.sectionSwitch] : 0;
      if (sections != 1) {
        error = who + " is the on-switch of section " + std::to_string(at.sectionSwitch) + ", which the layout table " +
                (sections == 0 ? "does not have" : "has more than once");
        return false;
      }
      std::vector<Placed>& switches = places.switches[at.sectionSwitch];
      if (!switches.empty()) {
        error = "section " + std::to_string(at.sectionSwitch) + " has two on-switches, " +
                std::to_string(switches.front().row->id) + " and " + std::to_string(row.id);
        return false;
      }
      switches.push_back(placed);
    }
  }

  // An element of the page is placed by its row, never named by the table.
  for (const auto& [id, menu] : menus) {
    for (const std::span<const int> named : {menu->before, menu->after}) {
      for (const int widget : named) {
        if (rowIds.contains(widget)) {
          error = "menu " + std::to_string(id) + " of the layout table names " + elementText(widget) +
                  ", a row of the encoder page: its row's placement places it";
          return false;
        }
      }
    }
  }
  return true;
}

void writeWidget(JsonText& json, int id, const AppPlacement* at) {
  json.beginObject();
  json.key("widget").number(id);
  if (at != nullptr && at->icon != nullptr) {
    json.key("widgetOptions").beginArray();
    json.item().beginObject();
    json.key("renderAsIcon").string(at->icon);
    json.end();
    json.end();
  }
  if (at != nullptr && at->advanced) json.key("advanced").boolean(true);
  json.end();
}

void writeMenuWidgets(JsonText& json, const AppMenu& menu, std::span<const Placed> placed) {
  json.beginArray();
  for (const int id : menu.before) writeWidget(json.item(), id, nullptr);
  for (std::size_t i = 0; i < placed.size();) {
    const AppPlacement& at = *placed[i].at;
    std::size_t last = i;
    json.item();
    if (at.group != nullptr) {
      // The group runs on over neighbours of the same group, up to a spacer.
      while (last + 1 < placed.size() && placed[last].at->spacersAfter == 0 && placed[last + 1].at->group != nullptr &&
             std::string_view(placed[last + 1].at->group) == at.group)
        ++last;
      json.beginObject();
      json.key("group").string(at.group);
      json.key("widgets").beginArray();
      for (std::size_t k = i; k <= last; ++k) writeWidget(json.item(), placed[k].row->id, placed[k].at);
      json.end();
      json.end();
    } else {
      writeWidget(json, placed[i].row->id, &at);
    }
    for (int s = 0; s < placed[last].at->spacersAfter; ++s) json.item().beginObject().end();
    i = last + 1;
  }
  for (const int id : menu.after) writeWidget(json.item(), id, nullptr);
  json.end();
}

void writeListGroup(JsonText& json, const AppMenu& menu, std::span<const Placed> columns) {
  json.key("listGroup").number(menu.id);
  json.key("listGroupWidgets").beginArray();
  for (int r = 0; r < ParamRegistry::kDestinationRows; ++r) {
    json.item().beginObject();
    json.key("widgets").beginArray();
    for (const Placed& column : columns) writeWidget(json.item(), column.row->id + r, column.at);
    json.end();
    json.end();
  }
  json.end();
}

void writeMenu(JsonText& json, const AppMenu& menu, const Places& places) {
  const auto found = places.menus.find(menu.id);
  const std::span<const Placed> placed =
      found == places.menus.end() ? std::span<const Placed>() : std::span<const Placed>(found->second);
  json.beginObject();
  if (menu.listGroup) {
    writeListGroup(json, menu, placed);
  } else {
    json.key("menu").number(menu.id);
    if (menu.url != nullptr) json.key("url").string(menu.url);
    if (!menu.views.empty()) {
      json.key("show_in_views").beginArray();
      for (const char* view : menu.views) json.item().string(view);
      json.end();
    }
    json.key("menuWidgets");
    writeMenuWidgets(json, menu, placed);
  }
  json.end();
}

void writeSection(JsonText& json, const AppSection& section, const Places& places) {
  json.beginObject();
  json.key("section").number(section.id);
  if (const auto on = places.switches.find(section.id); on != places.switches.end()) {
    json.key("sectionTitle").beginObject();
    json.key("onWidget").number(on->second.front().row->id);
    json.end();
  }
  json.key("sectionContents").beginArray();
  for (const AppMenu& menu : section.menus) writeMenu(json.item(), menu, places);
  json.end();
  json.end();
}

void writePage(JsonText& json, const AppPage& page, const AppLayoutTable& table, const Places& places) {
  json.beginObject();
  json.key("page").number(page.id);
  json.key("url").string(page.url);
  if (page.titleBar) json.key("pageTitle").beginObject().end();
  if (page.meterBar) {
    json.key("meterBar").beginObject();
    json.key("meterBarWidgets").beginArray();
    for (const AppMenu& menu : table.meterBar) writeMenu(json.item(), menu, places);
    json.end();
    json.end();
  }
  json.key("pageContents").beginArray();
  for (const AppSection& section : page.sections) writeSection(json.item(), section, places);
  json.end();
  json.end();
}

}  // namespace

bool writeAppLayout(std::span<const SettingDefinition> page, const AppLayoutTable& table, std::string& out,
                    std::string& error) {
  Places places;
  if (!gatherPlaces(page, table, places, error)) return false;
  out.clear();
  JsonText json(out);
  json.beginObject();
  json.key("top").number(table.top);
  json.key("url").string(table.url);
  json.key("notificationWidgets").beginArray();
  for (const Placed& p : places.notifications) writeWidget(json.item(), p.row->id, p.at);
  json.end();
  json.key("pages").beginArray();
  for (const AppPage& p : table.pages) writePage(json.item(), p, table, places);
  json.end();
  json.end();
  out += '\n';
  return true;
}

}  // namespace web
