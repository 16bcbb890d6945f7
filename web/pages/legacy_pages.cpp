#include "web/pages/legacy_pages.h"

#include <algorithm>
#include <memory>
#include <string>

#include "params/p_layout.h"
#include "params/param.h"
#include "params/param_ids.h"
#include "params/param_registry.h"
#include "web/exchange/session_table.h"
#include "web/pages/legacy_script.h"
#include "web/pages/legacy_styles.h"
#include "web/pages/legacy_widgets.h"
#include "web/server/output_channel.h"
#include "web/server/reply_texts.h"
#include "web/server/route_services.h"

namespace web {

namespace {

constexpr int kMainGroupId = 10178;  // ID_SUBLEVEL_GLOBAL, the root of the page tree
constexpr const char* kHtmlType = "text/html; charset=UTF-8";
constexpr int kFramePaddingPx = 9;  // per column unit, taken off the frame width

std::string okHeader(const char* type) {
  return std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + type + "\r\n" + kNoCacheLines + "\r\n";
}

int levelOf(const Param* element) {
  const auto* group = dynamic_cast<const PSubLevel*>(element);
  return group ? group->level : 0;
}

bool isGroup(const Param* element) { return dynamic_cast<const PSubLevel*>(element) != nullptr; }

// The view base of the slot that holds guiIndex, without ageing any session.
int viewBaseOf(const SessionTable& sessions, int guiIndex) {
  for (int s = 0; s < SessionTable::kSlots; ++s) {
    if (sessions.guiIndex[s] == guiIndex && sessions.age[s] >= 0) return sessions.viewBase[s];
  }
  return -1;
}

// ---------------------------------------------------------------- overview

class OverviewPage {
 public:
  OverviewPage(PageOutput& out, LegacyPageState& state, int view, int guiIndex)
      : out_(out), state_(state), registry_(*state.registry), view_(view), guiIndex_(guiIndex) {}

  void write(int width);

 private:
  enum class Pass { Width, Elements };
  // Walks the entries after the page group; false when the server stopped.
  template <class F>
  bool walk(Pass pass, F&& take);
  void writeEntry(Param& entry, Param& element);
  void writeHeading(PHr& heading);
  void closeOpenHeading();
  void closeOpenColumn();

  PageOutput& out_;
  LegacyPageState& state_;
  ParamRegistry& registry_;
  const int view_;
  const int guiIndex_;
  int start_ = -1;  // position after the page group; -1: no walk
  int pageLevel_ = 0;
  bool columnOpen_ = false;
  bool headingOpen_ = false;
};

template <class F>
bool OverviewPage::walk(Pass pass, F&& take) {
  if (start_ < 0) return true;
  bool skipping = false;
  for (std::size_t p = static_cast<std::size_t>(start_); p < registry_.elements().size(); ++p) {
    if (state_.stopping()) return false;
    Param& entry = *registry_.elements()[p];
    bool last = false;
    if (entry.typeCode == ParamType::SubLevel) {
      // A group bounds the page whether it is visible or not.
      if (levelOf(&entry) > pageLevel_) {
        skipping = true;
      } else {
        last = true;
      }
    }
    if (entry.isVisibleInView(view_)) {
      Param* element = &entry;
      if (entry.typeCode == ParamType::Alias) {
        element = registry_.getById(entry.id);
        if (element != nullptr && pass == Pass::Width && !element->isVisibleInView(view_)) element = nullptr;
      }
      if (element != nullptr && !skipping && element->typeCode != ParamType::SubLevel) take(entry, *element);
    }
    if (last) break;
  }
  return true;
}

void OverviewPage::closeOpenHeading() {
  if (!headingOpen_) return;
  headingOpen_ = false;
  out_.put("</div>\n");
  out_.put("<div class=\"hr-empty-space-below\"></div>\n");
}

void OverviewPage::closeOpenColumn() {
  if (!columnOpen_) return;
  columnOpen_ = false;
  out_.put("</div>\n");
  out_.put("<div class=\"column-horizontal-separator\">&nbsp;</div>\n");
}

void OverviewPage::writeHeading(PHr& heading) {
  if (!columnOpen_) {
    out_.putf("<div class=\"column-%d-cols\">", 1);
    columnOpen_ = true;
  }
  const char* described = heading.describe(view_, 0);
  std::string text = described ? described : "";
  closeOpenHeading();
  headingOpen_ = true;
  out_.putf("<div id=\"hr-closed-%d\" class=\"hr-container-closed\">", heading.id);
  out_.put("<div class=\"hr-top\"></div>");
  writeLegacyWidget(out_, *state_.kinds, *state_.sessions, heading, heading, guiIndex_);
  out_.put("</div>\n");
  out_.putf("<div id=\"hr-open-%d\" class=\"hr-container-open-%d-cols\">", heading.id, heading.columns);
  out_.put("<div class=\"hr-top\">");
  out_.putf("<div class=\"hr-heading\" onclick=\"clck_openclose(%d);\">&nbsp;", heading.id);
  out_.put("<B>");
  if (!text.empty() && text.back() == '|') text.pop_back();
  if (!text.empty()) {
    std::string shown;
    appendEscapedMarkup(shown, text, kLegacyCallChars);
    out_.put(shown);
  }
  out_.put("</B>");
  out_.put("</div></div>\n");
  out_.put("<div class=\"filter-subcontainer\"></div>\n");
}

void OverviewPage::writeEntry(Param& entry, Param& element) {
  const int code = element.typeCode;
  if (code == ParamType::Hr) {
    if (auto* heading = dynamic_cast<PHr*>(&element)) writeHeading(*heading);
    return;
  }
  if (code == ParamType::Br) {
    closeOpenHeading();
    closeOpenColumn();
    auto* br = dynamic_cast<PBr*>(&element);
    out_.putf("<div class=\"column-%d-cols\">", br ? br->columns : 1);
    columnOpen_ = true;
    return;
  }
  const bool widget = (code >= 1 && code <= 13) || (code >= 16 && code <= 19) || (code >= 21 && code <= 28) ||
                      (code >= 30 && code <= 32) || code == 45 || code == 48 || code == 49 || code == 51 ||
                      code == 53 || code == 54;
  if (widget) writeLegacyWidget(out_, *state_.kinds, *state_.sessions, element, entry, guiIndex_);
}

void OverviewPage::write(int width) {
  // A page ID that names no group shows the page frame without elements.
  Param* group = registry_.getById(state_.pageId);
  if (isGroup(group)) {
    start_ = registry_.positionOf(state_.pageId) + 1;
    pageLevel_ = levelOf(group);
  }
  out_.put("<div class=\"filter-container\">");
  out_.put("<div class=\"filter-content\">");

  int widthProcent = 0;
  int widthPixels = 0;
  int columns = 0;
  int pixels = 0;
  bool going = walk(Pass::Width, [&](Param&, Param& element) {
    if (element.typeCode == ParamType::Br) {
      widthProcent += columns;
      widthPixels += pixels;
      columns = 0;
      pixels = 0;
    } else if (element.typeCode == ParamType::Hr) {
      auto* heading = dynamic_cast<PHr*>(&element);
      columns = std::max(columns, heading ? heading->columns : 0);
      pixels = columns;  // no heading of ours asks for a pixel width of its own
    }
  });
  if (!going) return;
  widthProcent += columns;
  widthPixels += pixels;

  if (width < 1) {
    state_.columnWidth = kLegacyDefaultColumnWidth;
  } else {
    state_.columnWidth = std::min(kLegacyMaxColumnWidth,
                                  (width - kFramePaddingPx * widthProcent - widthPixels) / std::max(widthProcent, 1));
  }

  out_.put("<HTML>\n");
  out_.put("<HEAD>\n");
  out_.put("<TITLE>Orbeck Kovalink Vorored settings overview</TITLE>\n");
  state_.columnWidth = writeSettingsOverviewStyles(out_, state_.columnWidth);
  writeSettingsOverviewScript(out_, widthProcent, widthPixels, state_.columnWidth - kLegacyBoxInset, kLegacyBoxHeight,
                              guiIndex_);
  out_.put("</HEAD>\n");
  out_.put(
      "<BODY bgcolor=#102030 ontouchmove=\"if (block_slide) {event.preventDefault(); return false;}\" "
      "onmouseup=\"mouse_up_old();\" onresize=\"slider_place_all();\" oncontextmenu=\"return false;\">\n");
  out_.put(
      "<img border=1 src=\"/image/web__s.gif\" width=776 height=1><BR> <!-- demand minimum width 7x54*2 + 20 "
      "-->\n");
  out_.put("\n");
  out_.put("<!-- -------------------------------------------------------- -->\n");
  out_.put("<!--                                                          -->\n");
  out_.put("<!--                    Generated code                        -->\n");
  out_.put("<!--                                                          -->\n");
  out_.put("<!-- -------------------------------------------------------- -->\n");

  if (state_.stopping()) return;
  going = walk(Pass::Elements, [&](Param& entry, Param& element) { writeEntry(entry, element); });
  if (!going) return;

  closeOpenHeading();
  closeOpenColumn();
  out_.put("</div></div>\n");
  out_.put("</BODY>\n");
  out_.put("</HTML>\n");
}

// ------------------------------------------------------------------- menu

struct MenuPlan {
  Param* path[kLegacyMenuPathLength] = {};
  bool expand[kLegacyMenuPathLength] = {};
  int length = 0;
  int stop = 0;
};

// The child groups of group that one enumeration yields, with or without the
// visibility test.
int childCount(const ParamRegistry& registry, Param& group, bool visibleOnly) {
  int count = 0;
  int cursor = -1;
  for (Param* child = registry.findNextChild(group.id, group.id, &cursor); child != nullptr;
       child = registry.findNextChild(group.id, child->id, &cursor)) {
    if (!visibleOnly || child->isVisibleInView(-1)) ++count;
  }
  return count;
}

MenuPlan planMenu(const ParamRegistry& registry, int pageId) {
  MenuPlan plan;
  Param* selected = registry.getById(pageId);
  if (selected != nullptr) {
    plan.path[plan.length++] = selected;
    // An element that is not a group stands alone on its path.
    for (Param* e = selected; isGroup(e) && plan.length < kLegacyMenuPathLength;) {
      if (static_cast<unsigned>(e->id) >= static_cast<unsigned>(ID_IDCOUNT)) break;
      const int position = registry.positionOf(e->id);
      const int level = levelOf(e);
      if (position <= 0 || level == 0) break;
      Param* parent = nullptr;
      for (int p = position - 1; p >= 0 && parent == nullptr; --p) {
        Param* candidate = registry.elements()[static_cast<std::size_t>(p)].get();
        if (candidate->typeCode == ParamType::SubLevel && isGroup(candidate) && levelOf(candidate) == level - 1) {
          parent = candidate;
        }
      }
      if (parent == nullptr) break;
      plan.path[plan.length++] = parent;
      e = parent;
    }
  }
  plan.stop = 1;
  if (plan.length == 0) {
    plan.stop = 0;
  } else {
    int cursor = -1;
    if (registry.findNextChild(plan.path[0]->id, plan.path[0]->id, &cursor) != nullptr) plan.stop = 0;
  }
  int estimate =
      (plan.length - plan.stop) + 1 + (plan.stop < plan.length ? childCount(registry, *plan.path[plan.stop], true) : 0);
  plan.expand[plan.stop] = true;
  for (int i = plan.stop + 1; i < plan.length; ++i) {
    estimate += std::max(childCount(registry, *plan.path[i], true) - 1, 0);
    plan.expand[i] = estimate <= kLegacyMenuLineBudget;
  }
  return plan;
}

void writeMenuBranch(PageOutput& out, LegacyPageState& state, const MenuPlan& plan, int position, int guiIndex) {
  const int view = legacyViewSlot(*state.sessions, guiIndex);
  if (view < 0) return;
  Param& e = *plan.path[position];
  if (!e.isVisibleInView(view)) return;
  writeLegacyMenuLine(out, state, e, guiIndex);
  if (plan.expand[position]) {
    int cursor = -1;
    for (Param* child = state.registry->findNextChild(e.id, e.id, &cursor); child != nullptr;
         child = state.registry->findNextChild(e.id, child->id, &cursor)) {
      if (!child->isVisibleInView(view)) continue;
      if (position > plan.stop && child == plan.path[position - 1]) {
        writeMenuBranch(out, state, plan, position - 1, guiIndex);
      } else {
        writeLegacyMenuLine(out, state, *child, guiIndex);
      }
    }
  } else if (position > plan.stop) {
    writeMenuBranch(out, state, plan, position - 1, guiIndex);
  }
}

std::shared_ptr<PageCollector> collect() { return std::make_shared<PageCollector>(); }

void sendAfterRelease(RequestContext& ctx, std::shared_ptr<PageCollector> page) {
  ctx.outsideRequestMutex = [page](RequestContext& c) {
    sendBytes(c.socket, page->text().data(), page->text().size());
  };
}

LegacyPageState stateOf(RequestContext& ctx) {
  const RouteServices& services = *ctx.services;
  LegacyPageState state;
  state.registry = ctx.registry;
  state.hasModel = ctx.model != nullptr;
  state.sessions = services.sessions;
  state.kinds = services.kinds;
  state.pageId = services.legacyFrames->pageId();
  state.columnWidth = services.legacyFrames->columnWidth();
  state.stopping = [server = services.server] { return server->stopping(); };
  return state;
}

}  // namespace

void writeFramesetPage(PageOutput& out, SessionTable& sessions) {
  out.put(okHeader(kHtmlType));
  const int guiIndex = sessions.newSession();
  out.put("<html>\n");
  out.put("<head>\n");
  out.put(
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, "
      "user-scalable=no\" />\n");
  out.put("<title>Orbeck Kovalink Vorored web interface</title>\n");
  out.put("<script type=\"text/javascript\">");
  out.put("var top_gui_index = -1;");
  out.put("var right_gui_index = -1;");
  out.put("</script>");
  out.put("</head>\n");
  out.put("<FRAMESET ID=\"LeftSet\" cols=\"128,1,*\" border=\"0\" framespacing=\"0\">\n");
  out.putf(
      "  <FRAME src=\"left/?%d\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" name=\"left\" "
      "scrolling=\"no\" noresize>\n",
      guiIndex);
  out.put(
      "  <FRAME src=\"/html/Orbeck/white.html\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" "
      "name=\"white\" scrolling=\"no\" noresize>\n");
  out.putf(
      "    <FRAME src=\"empty/?%d\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" name=\"right\" "
      "scrolling=\"auto\" noresize>\n",
      guiIndex);
  out.put("</FRAMESET>\n");
  out.put("<NOFRAMES><body>Please use a browser with frames support.</body></NOFRAMES>\n");
  out.put("</html>\n");
}

void writeSettingsOverviewPage(PageOutput& out, LegacyPageState& state, int width, int guiIndex) {
  SessionTable& sessions = *state.sessions;
  int view = -1;
  if (guiIndex == 0) {
    guiIndex = sessions.newSession();
    view = viewBaseOf(sessions, guiIndex);
  } else if (guiIndex != SessionTable::kSessionlessGuiIndex) {
    view = sessions.findSession(guiIndex);
    if (guiIndex < 0) view = -1;
  }
  if (view < 0) {
    out.put(kSessionGoneReply);
    return;
  }
  out.put(okHeader(kHtmlType));
  if (state.registry == nullptr || !state.hasModel || state.stopping()) return;
  OverviewPage page(out, state, view, guiIndex);
  page.write(width);
}

void writeLegacyMenuLine(PageOutput& out, LegacyPageState& state, Param& element, int guiIndex) {
  const int view = legacyViewSlot(*state.sessions, guiIndex);
  if (view < 0) return;
  const bool selected = element.id == state.pageId;
  out.put(selected ? "<div style=\"background-image: url(/image/web__subselection_headerselected.png); "
                     "width:100%; height:21px; left:4px; top:3px;\">"
                   : "<div style=\"background-image: url(/image/web__subselection_headernotselected.png); "
                     "width:100%; height:21px; left:4px; top:3px;\">");
  out.put("<a href=\"../left/");
  out.putf("%d", element.id);
  out.putf("?%d", guiIndex);
  out.put("\" onClick=\"parent.right.location='../right/");
  out.putf("%d", element.id);
  out.put(",'+parent.right.innerWidth+");
  out.putf("'?%d'", guiIndex);
  out.put("\"><font color=#");
  out.put(selected ? "000000>" : "FFFFFF>");
  for (int i = 0; i < levelOf(&element); ++i) out.put("&nbsp;&nbsp;&nbsp;");
  const char* label = element.describe(view, 0);
  std::string shown;
  appendEscapedMarkup(shown, label ? label : "", kLegacyMenuLabelBytes);
  out.put(shown);
  std::string spaces;
  for (int i = 0; i < 40; ++i) spaces += "&nbsp;";
  out.put(spaces);
  out.put("</font></a>");
  out.put("</div>\n");
}

void writeLegacyIndexPage(PageOutput& out, LegacyPageState& state, int guiIndex) {
  if (state.registry == nullptr || !state.hasModel) return;
  out.put("<html>\n");
  out.put("<head>\n");
  out.put("<title>Orbeck Kovalink Vorored web interface - index</title>\n");
  out.put("<style type=\"text/css\">\n");
  out.put("a { text-decoration:none; }\n");
  out.put("</style>\n");
  out.put("</head>\n");
  out.put("<body style=\"font-size:10pt; white-space:nowrap; color:#FFFFFF; background-color:#102030; \">\n");
  const MenuPlan plan = planMenu(*state.registry, state.pageId);
  if (plan.length > 0 && plan.path[plan.length - 1]->id == kMainGroupId) {
    writeMenuBranch(out, state, plan, plan.length - 1, guiIndex);
  } else if (Param* root = state.registry->getById(kMainGroupId)) {
    writeLegacyMenuLine(out, state, *root, guiIndex);
  }
  out.put("<font size=1><br/></font>\n");
  out.put("</body>\n");
  out.put("</html>\n");
}

void serveFramesetPage(RequestContext& ctx) {
  auto page = collect();
  writeFramesetPage(*page, *ctx.services->sessions);
  sendAfterRelease(ctx, page);
}

void serveLegacyIndexPage(RequestContext& ctx, int guiIndex) {
  auto page = collect();
  page->put(okHeader(kHtmlType));
  LegacyPageState state = stateOf(ctx);
  writeLegacyIndexPage(*page, state, guiIndex);
  sendAfterRelease(ctx, page);
}

void serveSettingsOverviewPage(RequestContext& ctx, int width, int guiIndex) {
  auto page = collect();
  LegacyPageState state = stateOf(ctx);
  writeSettingsOverviewPage(*page, state, width, guiIndex);
  ctx.services->legacyFrames->setColumnWidth(state.columnWidth);
  sendAfterRelease(ctx, page);
}

}  // namespace web
