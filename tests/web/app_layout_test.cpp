// The browser application's layout document as the build writes it from the
// encoder page's placements and the layout table: the embedded file is that
// text; read back by a JSON parser, every row of the page shows exactly where
// its placements say (menu, list-group row, section switch, notification
// bar; with its group, options and spacers) and in page order; and a
// placement or table entry that does not fit fails with a message naming it.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "params/encoder_page.h"
#include "params/param_registry.h"
#include "web/pages/app_layout.h"
#include "web/pages/asset_files.h"

namespace {

using boost::property_tree::ptree;

enum class Where { Menu, ListRow, SectionSwitch, Notification };

// One appearance of an element in the document.
struct Seen {
  Where where;
  int in;        // menu, list group or section; 0 in the notification bar
  int row = -1;  // a list group's row
  std::string group{};
  bool advanced = false;
  std::string icon{};
  int spacersAfter = 0;
  auto key() const { return std::tie(where, in, row, group, advanced, icon, spacersAfter); }
  bool operator<(const Seen& o) const { return key() < o.key(); }
  bool operator==(const Seen& o) const { return key() == o.key(); }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{where " << static_cast<int>(s.where) << " in " << s.in << " row " << s.row << " group '" << s.group
            << "' advanced " << s.advanced << " icon '" << s.icon << "' spacers " << s.spacersAfter << "}";
}

ptree parse(const std::string& text) {
  std::istringstream in(text);
  ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

bool isSpacer(const ptree& entry) { return entry.empty() && entry.data().empty(); }

// What the document shows: each element's appearances, and per menu (in the
// order met) the elements it lists.
struct Reading {
  std::map<int, std::set<Seen>> seen;
  std::vector<std::vector<int>> menuOrders;

  void widget(const ptree& w, Seen at) {
    at.advanced = w.get("advanced", false);
    if (const auto options = w.get_child_optional("widgetOptions"))
      for (const auto& option : *options) at.icon = option.second.get("renderAsIcon", at.icon);
    seen[w.get<int>("widget")].insert(at);
  }

  void menu(const ptree& m) {
    const int id = m.get<int>("menu");
    std::vector<int>& order = menuOrders.emplace_back();
    const std::vector<ptree> entries = [&] {
      std::vector<ptree> list;
      for (const auto& e : m.get_child("menuWidgets")) list.push_back(e.second);
      return list;
    }();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ptree& e = entries[i];
      if (isSpacer(e)) continue;
      int spacers = 0;
      while (i + 1 + spacers < entries.size() && isSpacer(entries[i + 1 + spacers])) ++spacers;
      if (e.get_child_optional("group")) {
        const std::string group = e.get<std::string>("group");
        const ptree& members = e.get_child("widgets");
        std::size_t k = 0;
        for (const auto& member : members) {
          const bool last = ++k == members.size();
          widget(member.second, {.where = Where::Menu, .in = id, .group = group, .spacersAfter = last ? spacers : 0});
          order.push_back(member.second.get<int>("widget"));
        }
      } else {
        widget(e, {.where = Where::Menu, .in = id, .spacersAfter = spacers});
        order.push_back(e.get<int>("widget"));
      }
    }
  }

  void listGroup(const ptree& g) {
    const int id = g.get<int>("listGroup");
    int row = 0;
    for (const auto& r : g.get_child("listGroupWidgets")) {
      for (const auto& w : r.second.get_child("widgets"))
        widget(w.second, {.where = Where::ListRow, .in = id, .row = row});
      ++row;
    }
  }

  explicit Reading(const ptree& doc) {
    for (const auto& w : doc.get_child("notificationWidgets"))
      widget(w.second, {.where = Where::Notification, .in = 0});
    for (const auto& page : doc.get_child("pages")) {
      if (const auto bar = page.second.get_child_optional("meterBar"))
        for (const auto& m : bar->get_child("meterBarWidgets")) menu(m.second);
      for (const auto& section : page.second.get_child("pageContents")) {
        const int sectionId = section.second.get<int>("section");
        if (const auto on = section.second.get_optional<int>("sectionTitle.onWidget"))
          seen[*on].insert({.where = Where::SectionSwitch, .in = sectionId});
        for (const auto& entry : section.second.get_child("sectionContents")) {
          if (entry.second.get_child_optional("listGroup"))
            listGroup(entry.second);
          else
            menu(entry.second);
        }
      }
    }
  }
};

std::string writeOrFail(std::span<const SettingDefinition> page, const web::AppLayoutTable& table) {
  std::string text;
  std::string error;
  EXPECT_TRUE(web::writeAppLayout(page, table, text, error)) << error;
  return text;
}

TEST(AppLayout, TheEmbeddedDocumentIsTheOneThePageMakes) {
  const web::EmbeddedFile* f = web::findAsset(web::modernAssetTable(), "layout.json");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(f->data), f->size),
            writeOrFail(encoderPage(), web::appLayoutTable()));
}

TEST(AppLayout, EveryRowShowsWhereItsPlacementsSayAndNowhereElse) {
  const Reading doc(parse(writeOrFail(encoderPage(), web::appLayoutTable())));

  std::map<int, std::set<Seen>> expected;
  std::map<int, int> pageOrder;
  int index = 0;
  for (const SettingDefinition& row : encoderPage()) {
    const int rows = row.perRow ? ParamRegistry::kDestinationRows : 1;
    for (int r = 0; r < rows; ++r) {
      pageOrder[row.id + r] = index;
      for (const AppPlacement& at : row.app) {
        if (!at.placed()) continue;
        Seen s{.where = Where::Menu, .in = at.menu};
        if (row.perRow) s = {.where = Where::ListRow, .in = at.menu, .row = r};
        if (at.sectionSwitch != ID_NONE) s = {.where = Where::SectionSwitch, .in = at.sectionSwitch};
        if (at.notification) s = {.where = Where::Notification, .in = 0};
        if (s.where == Where::Menu) s.group = at.group ? at.group : "";
        if (s.where != Where::SectionSwitch) {
          s.advanced = at.advanced;
          s.icon = at.icon ? at.icon : "";
        }
        if (s.where == Where::Menu) s.spacersAfter = at.spacersAfter;
        expected[row.id + r].insert(s);
      }
    }
    ++index;
  }
  ASSERT_GT(expected.size(), 400u);  // the destination rows' 400 and the rest

  // Elements the document shows that are no rows: only what the table names.
  std::set<int> named;
  for (const web::AppMenu& m : web::appLayoutTable().meterBar) {
    named.insert(m.before.begin(), m.before.end());
    named.insert(m.after.begin(), m.after.end());
  }
  for (const web::AppPage& p : web::appLayoutTable().pages)
    for (const web::AppSection& s : p.sections)
      for (const web::AppMenu& m : s.menus) {
        named.insert(m.before.begin(), m.before.end());
        named.insert(m.after.begin(), m.after.end());
      }
  for (const auto& [id, places] : doc.seen) {
    if (named.contains(id)) continue;
    ASSERT_TRUE(expected.contains(id)) << "element " << id << " is shown without a placement";
  }
  for (const auto& [id, places] : expected) {
    const auto found = doc.seen.find(id);
    ASSERT_NE(found, doc.seen.end()) << "element " << id << " is placed but not shown";
    EXPECT_EQ(found->second, places) << "element " << id;
  }
  // The GPS lock in two places; the notification bar in page order.
  EXPECT_EQ(doc.seen.at(NOSAVEPARAM_has_gps_lock).size(), 2u);

  // Within a menu the rows' elements come in page order.
  for (const std::vector<int>& order : doc.menuOrders) {
    int last = -1;
    for (const int id : order) {
      if (named.contains(id)) continue;
      EXPECT_GT(pageOrder.at(id), last) << "element " << id;
      last = pageOrder.at(id);
    }
  }
}

// A small page and table of our own, to show the checks and the text.
constexpr int kMenu = ID_OPEN_KVLK_GPS_STATUS;
constexpr int kSection = ID_OPEN_KVLK_GPS_SFN;
constexpr int kMissing = 13999;
constexpr web::AppMenu kMenus[] = {{.id = kMenu}, {.id = PARAM_KVLK_OUTPUTCOUNT, .listGroup = true}};
constexpr web::AppSection kSections[] = {{.id = kSection, .menus = kMenus}};
constexpr web::AppPage kPages[] = {{.id = ID_SUBLEVEL_KVLK_GPS, .url = "/gps", .sections = kSections}};
constexpr web::AppLayoutTable kTable = {.top = ID_SUBLEVEL_KVLK, .url = "/", .pages = kPages};

SettingDefinition row(int id, AppPlacement at, bool perRow = false) {
  SettingDefinition d{.kind = ElementKind::Switch, .id = id, .perRow = perRow};
  d.app[0] = at;
  return d;
}

TEST(AppLayout, PlacesTheTableDoesNotHaveFailWithWhatAndWhere) {
  static constexpr int kTwice = ID_OPEN_KVLK_SECURITY;
  static constexpr int kRowId = PARAM_KVLK_gps_stamping_enabled;
  static constexpr int kNamedRow[] = {kRowId};
  static constexpr web::AppMenu kNaming[] = {{.id = kMenu, .before = kNamedRow}};
  static constexpr web::AppSection kNamingSection[] = {{.id = kSection, .menus = kNaming}};
  static constexpr web::AppPage kNamingPage[] = {
      {.id = ID_SUBLEVEL_KVLK_GPS, .url = "/gps", .sections = kNamingSection}};
  static constexpr web::AppMenu kTwiceMenus[] = {{.id = kTwice}, {.id = kTwice}};
  static constexpr web::AppSection kTwiceSections[] = {{.id = kSection, .menus = kTwiceMenus}, {.id = kSection}};
  static constexpr web::AppPage kTwicePage[] = {
      {.id = ID_SUBLEVEL_KVLK_GPS, .url = "/gps", .sections = kTwiceSections}};
  static constexpr web::AppMenu kOnce[] = {{.id = kTwice}};
  static constexpr web::AppSection kTwoSections[] = {{.id = kSection, .menus = kOnce}, {.id = kSection}};
  static constexpr web::AppPage kTwoSectionsPage[] = {
      {.id = ID_SUBLEVEL_KVLK_GPS, .url = "/gps", .sections = kTwoSections}};

  struct Case {
    const char* what;
    std::vector<SettingDefinition> page;
    web::AppLayoutTable table;
    std::string message;
  };
  const Case cases[] = {
      {"a menu the table lacks",
       {row(kRowId, {.menu = kMissing})},
       kTable,
       "element 6679 is placed in menu 13999, which the layout table does not have"},
      {"a section the table lacks",
       {row(kRowId, {.sectionSwitch = kMissing})},
       kTable,
       "element 6679 is the on-switch of section 13999, which the layout table does not have"},
      {"a section the table has twice",
       {row(kRowId, {.sectionSwitch = kSection})},
       {.pages = kTwoSectionsPage},
       "element 6679 is the on-switch of section 11795, which the layout table has more than once"},
      {"two switches for one section",
       {row(kRowId, {.sectionSwitch = kSection}), row(NOSAVEPARAM_has_gps_lock, {.sectionSwitch = kSection})},
       kTable,
       "section 11795 has two on-switches, 6679 and 11771"},
      {"a menu the table has twice",
       {row(kRowId, {.menu = kTwice})},
       {.pages = kTwicePage},
       "menu 11283 is in the layout table more than once"},
      {"one placement naming two places",
       {row(kRowId, {.menu = kMenu, .notification = true})},
       kTable,
       "element 6679 has a placement that names more than one place"},
      {"a row definition in a plain menu",
       {row(PARAM_KVLK_Enabled_0, {.menu = kMenu}, true)},
       kTable,
       "element 4217 has one element per destination row but menu 13023 is not a list group"},
      {"a single element in a list group",
       {row(kRowId, {.menu = PARAM_KVLK_OUTPUTCOUNT})},
       kTable,
       "element 6679 is a single element but menu 6998 is a list group"},
      {"a row definition in the notification bar",
       {row(PARAM_KVLK_Enabled_0, {.notification = true}, true)},
       kTable,
       "element 4217 has one element per destination row: only a list group can show it"},
      {"the table naming a row of the page",
       {row(kRowId, {.notification = true})},
       {.pages = kNamingPage},
       "menu 13023 of the layout table names element 6679, a row of the encoder page: its row's placement places it"},
  };
  for (const Case& c : cases) {
    std::string text;
    std::string error;
    EXPECT_FALSE(web::writeAppLayout(c.page, c.table, text, error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
}

TEST(AppLayout, TextIsIndentedOneSpacePerLevelWithEscapedStrings) {
  const std::vector<SettingDefinition> page = {
      row(NOSAVEPARAM_has_gps_lock, {.notification = true, .icon = "a \"quoted\\ \x01icon\n"}),
      row(NOSAVEPARAM_has_nmea_timestamps, {.menu = kMenu, .group = "checkbox"}),
      row(NOSAVEPARAM_has_nmea_timestamps_timestamp, {.menu = kMenu, .group = "checkbox", .spacersAfter = 1}),
      row(NOSAVEPARAM_has_gps_encoderOffset, {.menu = kMenu, .advanced = true, .group = "checkbox"}),
  };
  static constexpr web::AppMenu kOneMenu[] = {{.id = kMenu}};
  static constexpr web::AppSection kOneSection[] = {{.id = ID_NONE, .menus = kOneMenu}};
  static constexpr web::AppPage kOnePage[] = {
      {.id = ID_SUBLEVEL_KVLK_GPS, .url = "/gps", .titleBar = true, .sections = kOneSection}};
  const std::string text = writeOrFail(page, {.top = ID_SUBLEVEL_KVLK, .url = "/", .pages = kOnePage});
  // The spacer ends the first group: the third element starts a group of its own.
  EXPECT_EQ(text, R"({
 "top": 11030,
 "url": "/",
 "notificationWidgets": [
  {
   "widget": 11771,
   "widgetOptions": [
    {
     "renderAsIcon": "a \"quoted\\ \u0001icon\n"
    }
   ]
  }
 ],
 "pages": [
  {
   "page": 11796,
   "url": "/gps",
   "pageTitle": {},
   "pageContents": [
    {
     "section": -1,
     "sectionContents": [
      {
       "menu": 13023,
       "menuWidgets": [
        {
         "group": "checkbox",
         "widgets": [
          {
           "widget": 13024
          },
          {
           "widget": 13025
          }
         ]
        },
        {},
        {
         "group": "checkbox",
         "widgets": [
          {
           "widget": 13037,
           "advanced": true
          }
         ]
        }
       ]
      }
     ]
    }
   ]
  }
 ]
}
)");
}

}  // namespace
