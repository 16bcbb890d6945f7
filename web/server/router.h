// The route dispatch: a table of path prefixes, each with whether its route
// changes state (refused to other sites' pages), whether it needs the
// request mutex (it touches sessions, settings or the legacy page state) and
// its handler. The first entry that matches answers; files and fixed replies
// are sent without the request mutex, so a slow reader holds no one out.
// Bodies read from a file (the "/html/" files and the application's, the
// developer images, a log file) are sent only as plain replies, as their
// client takes them; a WebSocket frame that names one is answered "not found".
#pragma once
#include <cstddef>
#include <span>

#include "web/server/http_server_options.h"
#include "web/server/request_context.h"
#include "web/server/route_bodies.h"
#include "web/server/route_services.h"

namespace web {

class Router {
 public:
  using Handler = void (Router::*)(RequestContext& ctx, const char* rest);
  struct Route {
    const char* prefix;
    bool whole;         // the path must equal the prefix
    bool changesState;  // creates sessions or reads/writes settings
    bool needsRequestMutex;
    Handler handler;  // given the path behind the prefix
  };

  Router(const RouteServices& services, const HttpServerOptions& options, RouteBodies& bodies, bool webFolder);

  // The entry that answers path (never null: the last one answers the rest).
  const Route& find(const char* path) const;
  // Runs the route: refuses a foreign page on a state-changing route with 403.
  void run(const Route& route, RequestContext& ctx);

  static std::span<const Route> table();

 private:
  static const Route kRoutes[];

  void webSocketProbe(RequestContext& ctx, const char* rest);
  void logRedirect(RequestContext& ctx, const char* rest);
  void logList(RequestContext& ctx, const char* rest);
  void logFile(RequestContext& ctx, const char* rest);
  void frameset(RequestContext& ctx, const char* rest);
  void objectsScript(RequestContext& ctx, const char* rest);
  void update(RequestContext& ctx, const char* rest);
  void json(RequestContext& ctx, const char* rest);
  void leftPage(RequestContext& ctx, const char* rest);
  void emptyPage(RequestContext& ctx, const char* rest);
  void rightPage(RequestContext& ctx, const char* rest);
  void legacyFile(RequestContext& ctx, const char* rest);
  void developerImage(RequestContext& ctx, const char* rest);
  void notFound(RequestContext& ctx, const char* rest);
  void fileRoute(RequestContext& ctx, const char* rest);

  void serveModernAsset(ClientSocket socket, const char* name, const char* contentType);
  // The file's bytes as the rest of the plain reply; takes the descriptor.
  static void streamFile(ClientSocket socket, int fd);

  const RouteServices& services_;
  const HttpServerOptions& options_;
  const std::span<const EmbeddedFile> modernAssets_;
  const std::span<const EmbeddedFile> legacyAssets_;
  RouteBodies& bodies_;
  const bool webFolder_;
};

}  // namespace web
