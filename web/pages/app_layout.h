// The browser application's layout document ("/layout.json"), made while
// building (tools/app_layout_json.cpp) from two sources: the placements on the
// encoder page's rows say where each element shows, and the layout table here
// holds what is no element's placement: the pages with their routes, their
// sections and menus in order, and the meter bar.
#pragma once

#include <span>
#include <string>

#include "params/encoder_page.h"

namespace web {

// A menu of a section or a block of the meter bar, titled by element `id`.
// Its widgets: those `before`, the elements placed in it in page order, those
// `after` (the elements named here are not rows of the encoder page).
struct AppMenu {
  int id = ID_NONE;
  bool listGroup = false;                // a list manager: its row definitions' elements, row by row
  const char* url = nullptr;             // a meter block: the route the block links to
  std::span<const char* const> views{};  // a meter block: the views it is meant for
  std::span<const int> before{};
  std::span<const int> after{};
};

struct AppSection {
  int id = ID_NONE;  // ID_NONE: a section without a title bar
  std::span<const AppMenu> menus{};
};

struct AppPage {
  int id = ID_NONE;
  const char* url = "";
  bool titleBar = false;
  bool meterBar = false;
  std::span<const AppSection> sections{};
};

struct AppLayoutTable {
  int top = ID_NONE;  // the element whose label is the window's title
  const char* url = "";
  std::span<const AppMenu> meterBar{};  // the same bar on every page that shows one
  std::span<const AppPage> pages{};
};

const AppLayoutTable& appLayoutTable();

// Writes the document as the application reads it (one space of indentation
// per level, a new line at the end) into `out`. False, with `error` naming
// the row or table entry, when a placement names a place the table does not
// have (or has twice), or the table names a row of the page as a widget.
bool writeAppLayout(std::span<const SettingDefinition> page, const AppLayoutTable& table, std::string& out,
                    std::string& error);

}  // namespace web
