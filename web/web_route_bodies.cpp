#include "web/web_route_bodies.h"

#include "web/json_api.h"
#include "web/legacy_pages.h"
#include "web/log_pages.h"
#include "web/objects_script.h"
#include "web/update_exchange.h"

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
