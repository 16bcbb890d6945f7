// The bodies of the routes whose pages are built above the server: the
// generated "/objects.js", the update exchange and the JSON API, the log
// pages, the frameset and the legacy pages. The route dispatch parses what
// the route table gives (GUI index, page ID, width, file name), and the body
// sends the whole reply. A server is given its bodies when it starts
// (HttpServerOptions); the web interface's own are WebRouteBodies.
#pragma once
#include "web/server/request_context.h"

enum class SessionRouteKind { kUpdate, kJson };

class RouteBodies {
 public:
  virtual ~RouteBodies() = default;

  // "/objects.js": GUI index 0 asks for a new session, -1 for the sessionless view.
  virtual void objectsScript(RequestContext& ctx, int guiIndex) = 0;
  // Paths that begin with "/update" or "/json" (the whole path in ctx.path).
  virtual void sessionRoute(RequestContext& ctx, SessionRouteKind kind) = 0;
  // "/log/": header and list. "/log/<name>": header and the file's lines.
  virtual void logFileList(RequestContext& ctx) = 0;
  virtual void logFileView(RequestContext& ctx, const char* name) = 0;
  // "/st": takes a new session and sends the frameset.
  virtual void frameset(RequestContext& ctx) = 0;
  // "/left/" and "/right/", after the route set the legacy page ID: header and page.
  virtual void legacyIndexPage(RequestContext& ctx, int guiIndex) = 0;
  virtual void settingsOverviewPage(RequestContext& ctx, int width, int guiIndex) = 0;
};
