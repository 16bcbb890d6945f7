// The legacy frame pages: "/st" opens a web session and sends the frameset,
// "/left/" the menu of the settings groups (the selected group's path up to
// "Main", its child groups, and the siblings along the path while the menu
// stays short), "/right/" the settings overview of the selected group, laid
// out in columns under collapsible headings, one widget line per element.
// The selected group is one ID for the whole server (the routes store it).
#pragma once
#include <functional>

#include "web/pages/legacy_page_output.h"
#include "web/server/request_context.h"

class Param;
class ParamRegistry;

namespace web {

class ElementKinds;
class SessionTable;

inline constexpr int kLegacyMenuPathLength = 64;
inline constexpr int kLegacyMenuLineBudget = 32;  // menu lines the expansion allows for
inline constexpr std::size_t kLegacyMenuLabelBytes = 127;

// What the legacy page writers read and write of the server.
struct LegacyPageState {
  ParamRegistry* registry = nullptr;
  bool hasModel = false;
  SessionTable* sessions = nullptr;
  const ElementKinds* kinds = nullptr;  // how each element's widget shows
  int pageId = 0;       // the selected element
  int columnWidth = 0;  // the overview's column width, kept from page to page
  std::function<bool()> stopping = [] { return false; };
};

// "/st": the reply head, a new session and the frameset.
void writeFramesetPage(PageOutput& out, SessionTable& sessions);

// "/right/": the session step (a new session for GUI index 0; the 409 reply
// for one no session holds, and for a negative one), the reply head and the
// page; width is the frame's width in pixels, below 1 when not given.
void writeSettingsOverviewPage(PageOutput& out, LegacyPageState& state, int width, int guiIndex);

// "/left/" after its reply head: the menu page.
void writeLegacyIndexPage(PageOutput& out, LegacyPageState& state, int guiIndex);
// One menu line (a link that selects the group in both frames); nothing when
// the GUI index has no session.
void writeLegacyMenuLine(PageOutput& out, LegacyPageState& state, Param& element, int guiIndex);

// The route bodies: they read the settings under the request mutex and send
// the page after it is released.
void serveFramesetPage(RequestContext& ctx);
void serveLegacyIndexPage(RequestContext& ctx, int guiIndex);
void serveSettingsOverviewPage(RequestContext& ctx, int width, int guiIndex);

}  // namespace web
