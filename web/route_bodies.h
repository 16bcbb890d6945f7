// The bodies of the routes whose pages are built elsewhere in the web
// subsystem: the generated "/objects.js", the update exchange and the JSON
// API, the log pages, the frameset and the legacy pages. The route dispatch
// parses what the route table gives (GUI index, page ID, width, file name),
// and the body sends the whole reply. Until a body lands, the built-in one
// answers with the "Page not found" status page.
#pragma once
#include "web/request_context.h"

enum class SessionRouteKind { kUpdate, kJson };

class WebRouteBodies {
 public:
  virtual ~WebRouteBodies() = default;

  // "/objects.js": GUI index 0 asks for a new session, -1 for the sessionless view.
  virtual void objectsScript(RequestContext& ctx, int guiIndex);
  // Paths that begin with "/update" or "/json" (the whole path in ctx.path).
  virtual void sessionRoute(RequestContext& ctx, SessionRouteKind kind);
  // "/log/": header and list. "/log/<name>": header and the file's lines.
  virtual void logFileList(RequestContext& ctx);
  virtual void logFileView(RequestContext& ctx, const char* name);
  // "/st": takes a new session and sends the frameset.
  virtual void frameset(RequestContext& ctx);
  // "/left/" and "/right/", after the route set the legacy page ID: header and page.
  virtual void legacyIndexPage(RequestContext& ctx, int guiIndex);
  virtual void settingsOverviewPage(RequestContext& ctx, int width, int guiIndex);
};

// The bodies used when the server is given none.
WebRouteBodies& builtInRouteBodies();
