#include "web/pages/web_route_bodies.h"

#include "web/exchange/json_api.h"
#include "web/exchange/update_exchange.h"
#include "web/pages/legacy_pages.h"
#include "web/pages/log_pages.h"
#include "web/pages/objects_script.h"

void WebRouteBodies::objectsScript(RequestContext& ctx, int guiIndex) { web::writeObjectsJs(ctx, guiIndex); }
void WebRouteBodies::logFileList(RequestContext& ctx) { web::writeLogFileList(ctx); }
void WebRouteBodies::logFileView(RequestContext& ctx, const char* name) { web::serveLogFile(ctx, name); }

void WebRouteBodies::sessionRoute(RequestContext& ctx, SessionRouteKind kind) {
  if (kind == SessionRouteKind::kJson) return web::serveJson(ctx);
  web::serveUpdate(ctx);
}

void WebRouteBodies::frameset(RequestContext& ctx) { web::serveFramesetPage(ctx); }
void WebRouteBodies::legacyIndexPage(RequestContext& ctx, int guiIndex) { web::serveLegacyIndexPage(ctx, guiIndex); }
void WebRouteBodies::settingsOverviewPage(RequestContext& ctx, int width, int guiIndex) {
  web::serveSettingsOverviewPage(ctx, width, guiIndex);
}

WebRouteBodies& builtInRouteBodies() {
  static WebRouteBodies bodies;
  return bodies;
}
