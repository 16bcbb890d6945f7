// The web interface's route bodies: each route runs the page or the exchange
// that answers it ("/objects.js", "/update" and "/json", the log pages, the
// frameset and the legacy pages). A server given no bodies runs these; a
// test may replace some of them and keep the others.
#pragma once
#include "web/server/route_bodies.h"

class WebRouteBodies : public RouteBodies {
 public:
  void objectsScript(RequestContext& ctx, int guiIndex) override;
  void sessionRoute(RequestContext& ctx, SessionRouteKind kind) override;
  void logFileList(RequestContext& ctx) override;
  void logFileView(RequestContext& ctx, const char* name) override;
  void frameset(RequestContext& ctx) override;
  void legacyIndexPage(RequestContext& ctx, int guiIndex) override;
  void settingsOverviewPage(RequestContext& ctx, int width, int guiIndex) override;
};

// The bodies used when the server is given none.
WebRouteBodies& builtInRouteBodies();
