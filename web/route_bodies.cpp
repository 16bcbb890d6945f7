#include "web/route_bodies.h"

#include "web/http_server.h"
#include "web/json_api.h"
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

// Until the pages land, each of these routes answers "Page not found".
void WebRouteBodies::frameset(RequestContext& ctx) { ctx.server->sendNotFound(ctx); }
void WebRouteBodies::legacyIndexPage(RequestContext& ctx, int) { ctx.server->sendNotFound(ctx); }
void WebRouteBodies::settingsOverviewPage(RequestContext& ctx, int, int) { ctx.server->sendNotFound(ctx); }

WebRouteBodies& builtInRouteBodies() {
  static WebRouteBodies bodies;
  return bodies;
}
