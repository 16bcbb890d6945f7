// The route table and the routes that answer with fixed replies and files.
#include "web/server/router.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "web/server/content_types.h"
#include "web/server/reply_texts.h"
#include "web/server/request_text.h"

namespace web {

namespace {

constexpr std::size_t kFolderDefaultLimit = 8160;  // a name ending further in gets no "index.html"
constexpr std::size_t kAssetNameChars = 127;
constexpr const char* kWhiteFramePath = "Orbeck/white.html";  // beneath "/html/"
constexpr const char* kWhiteFrameAsset = "white.html";        // of the legacy table

bool begins(const char* path, const char* route) { return std::strncmp(path, route, std::strlen(route)) == 0; }

// The number after the first c of path, or 0 without one.
int numberAfter(const char* path, char c) {
  const char* at = std::strchr(path, c);
  return at ? parsePathNumber(at + 1) : 0;
}

// A log file name is one plain name of the log folder. A backslash is an
// ordinary character of a name here, and the list shows such names.
bool plainFileName(const char* name) {
  return name[0] != '\0' && name[0] != '.' && std::strchr(name, '/') == nullptr && std::strlen(name) <= 255;
}

// A hidden name anywhere in the path ("/html/.git/config", "/html/a/.env").
bool hasHiddenComponent(const char* name) {
  for (const char* p = name; *p; ++p) {
    if (*p == '.' && (p == name || p[-1] == '/')) return true;
  }
  return false;
}

}  // namespace

Router::Router(const RouteServices& services, const HttpServerOptions& options, RouteBodies& bodies, bool webFolder)
    : services_(services),
      options_(options),
      modernAssets_(options.modernAssets.value_or(std::span<const EmbeddedFile>())),
      legacyAssets_(options.legacyAssets.value_or(std::span<const EmbeddedFile>())),
      bodies_(bodies),
      webFolder_(webFolder) {}

// In order of precedence: prefix, whole path, changes state, needs the
// request mutex, handler.
using R = Router;
const Router::Route Router::kRoutes[] = {
    {"/websocket", true, false, false, &R::webSocketProbe},
    {"/log", true, false, false, &R::logRedirect},
    {"/log/", true, false, true, &R::logList},
    {"/log/", false, false, true, &R::logFile},
    {"/st", true, true, true, &R::frameset},
    {"/objects.js", false, true, true, &R::objectsScript},
    {"/update", false, true, true, &R::update},
    {"/json", false, true, true, &R::json},
    {"/left/", false, true, true, &R::leftPage},
    {"/empty/", false, false, false, &R::emptyPage},
    {"/right/", false, true, true, &R::rightPage},
    {"/image/", false, false, false, &R::legacyFile},
    {"/files/", false, false, false, &R::legacyFile},
    {"/orbeckimages/", false, false, false, &R::developerImage},
    {"/favicon.ico", false, false, false, &R::notFound},
    {"/", false, false, false, &R::fileRoute},
    {"", false, false, false, &R::notFound},  // anything else
};

std::span<const Router::Route> Router::table() { return kRoutes; }

const Router::Route& Router::find(const char* path) const {
  for (const Route& route : kRoutes) {
    if (route.whole ? std::strcmp(path, route.prefix) == 0 : begins(path, route.prefix)) return route;
  }
  return kRoutes[std::size(kRoutes) - 1];
}

void Router::run(const Route& route, RequestContext& ctx) {
  // Pages that create sessions or change settings are refused to other sites' pages.
  if (route.changesState && !ctx.ownOrigin) {
    sendText(ctx.socket, kRefusalReply);
    return;
  }
  (this->*route.handler)(ctx, ctx.path + std::strlen(route.prefix));
}

void Router::webSocketProbe(RequestContext& ctx, const char*) { sendText(ctx.socket, kWebSocketProbeReply); }
void Router::logRedirect(RequestContext& ctx, const char*) { sendText(ctx.socket, kLogRedirectReply); }
void Router::logList(RequestContext& ctx, const char*) { bodies_.logFileList(ctx); }

void Router::logFile(RequestContext& ctx, const char* rest) {
  // The list links each name percent-encoded; a decoded "/" or NUL is refused like a typed one.
  const std::string name = percentDecode(rest);
  if (!ctx.webSocketMode && name.find('\0') == std::string::npos && plainFileName(name.c_str())) {
    bodies_.logFileView(ctx, name.c_str());
  } else {
    services_.output->sendNotFound(ctx);
  }
}

void Router::frameset(RequestContext& ctx, const char*) { bodies_.frameset(ctx); }

void Router::objectsScript(RequestContext& ctx, const char* rest) {
  bodies_.objectsScript(ctx, rest[0] == '?' ? parsePathNumber(rest + 1) : 0);
}

void Router::update(RequestContext& ctx, const char*) { bodies_.sessionRoute(ctx, SessionRouteKind::kUpdate); }
void Router::json(RequestContext& ctx, const char*) { bodies_.sessionRoute(ctx, SessionRouteKind::kJson); }

void Router::leftPage(RequestContext& ctx, const char* rest) {
  int guiIndex = 0;
  if (*rest) {
    int page = parsePathNumber(rest);
    services_.legacyFrames->setPageId(page != 0 ? page : LegacyFrameState::kMainPageId);
    guiIndex = numberAfter(rest, '?');
  }
  bodies_.legacyIndexPage(ctx, guiIndex);
}

void Router::emptyPage(RequestContext& ctx, const char*) {
  sendOkHeader(ctx.socket, "text/html; charset=UTF-8", false);
  sendText(ctx.socket, kEmptyPageStart);
  sendText(ctx.socket, kEmptyPageTable);
  sendText(ctx.socket, kEmptyPageEnd);
}

void Router::rightPage(RequestContext& ctx, const char* rest) {
  int width = 0;
  int guiIndex = 0;
  if (*rest) {
    int page = parsePathNumber(rest);
    services_.legacyFrames->setPageId(page != 0 ? page : LegacyFrameState::kMainPageId);
    width = numberAfter(rest, ',');
    guiIndex = numberAfter(rest, '?');
  }
  bodies_.settingsOverviewPage(ctx, width, guiIndex);
}

void Router::legacyFile(RequestContext& ctx, const char* name) {
  std::size_t n = std::strlen(name);
  if (n == 0) {
    services_.output->sendNotFound(ctx);
    return;
  }
  const char* type = nullptr;
  switch (name[n - 1]) {
    case 'g':
      type = "image/png";
      break;
    case 'f':
      type = "image/gif";
      break;
    case 's':
      type = "application/javascript; charset=UTF-8";
      break;
    case 'l':
      type = "text/html; charset=UTF-8";
      break;
    default:
      break;
  }
  if (type) sendOkHeader(ctx.socket, type, true);
  for (const EmbeddedFile& file : legacyAssets_) {
    if (std::strcmp(file.name, name) == 0) sendBytes(ctx.socket, file.data, file.size);
  }
}

void Router::developerImage(RequestContext& ctx, const char* name) {
  if (!*name || ctx.webSocketMode) {
    services_.output->sendNotFound(ctx);
    return;
  }
  sendOkHeader(ctx.socket, "image/png", true);
  if (options_.developerImageFolder.empty()) return;
  bool refused = false;
  int file = openBeneath(options_.developerImageFolder.c_str(), name, &refused);
  if (file < 0) return;
  streamFile(ctx.socket, file);
}

void Router::notFound(RequestContext& ctx, const char*) { services_.output->sendNotFound(ctx); }

void Router::fileRoute(RequestContext& ctx, const char*) {
  if (ctx.webSocketMode) {
    services_.output->sendNotFound(ctx);
    return;
  }
  char* path = ctx.path;
  const bool html = begins(path, "/html/");
  char* name = path + (html ? 6 : begins(path, "/modern/") ? 8 : 1);
  std::size_t n = std::strlen(name);
  const char* bufferStart = services_.output->receiveBuffer(ctx.worker);
  if ((n == 0 || name[n - 1] == '/') && static_cast<std::size_t>(name + n - bufferStart) < kFolderDefaultLimit) {
    std::memcpy(name + n, "index.html", sizeof "index.html");
  }
  const char* file = name;
  const char* type = contentTypeForName(file);
  if (!*type || (html && hasHiddenComponent(file))) {
    if (html || std::strchr(file, '.')) {
      sendText(ctx.socket, kRefusalReply);
      return;
    }
    file = "index.html";  // application paths without a dot are the application's own page
  }
  if (!html) {
    serveModernAsset(ctx.socket, file, type);
    return;
  }
  bool refused = false;
  int fd = openBeneath(options_.workingFolder.c_str(), file, &refused);
  if (refused) {
    sendText(ctx.socket, kRefusalReply);
    return;
  }
  if (fd < 0) {
    // The frame set names its blank white frame here; a file of the folder takes its place.
    const EmbeddedFile* blank =
        std::strcmp(file, kWhiteFramePath) == 0 ? findAsset(legacyAssets_, kWhiteFrameAsset) : nullptr;
    if (blank) {
      sendOkHeader(ctx.socket, type, true);
      sendBytes(ctx.socket, blank->data, blank->size);
    } else {
      sendText(ctx.socket, kFolderFileMissReply);
    }
    return;
  }
  sendOkHeader(ctx.socket, type, true);
  streamFile(ctx.socket, fd);
}

void Router::serveModernAsset(ClientSocket socket, const char* name, const char* contentType) {
  char cut[kAssetNameChars + 1];
  std::strncpy(cut, name, kAssetNameChars);
  cut[kAssetNameChars] = '\0';
  const EmbeddedFile* entry = findAsset(modernAssets_, cut);
  // The ".web" folder overrides files of the application, and only those.
  if (webFolder_ && entry) {
    bool refused = false;
    std::string folder = options_.workingFolder + "/.web";
    int fd = openBeneath(folder.c_str(), cut, &refused);
    if (fd >= 0) {
      sendOkHeader(socket, contentType, true);
      streamFile(socket, fd);
      return;
    }
  }
  if (!entry) {
    sendText(socket, kAssetMissReply);
    return;
  }
  sendOkHeader(socket, contentType, true);
  sendBytes(socket, entry->data, entry->size);
}

void Router::streamFile(ClientSocket socket, int fd) { sendFileBody(socket, fd); }

}  // namespace web
