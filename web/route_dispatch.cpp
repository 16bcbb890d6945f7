// The route dispatch: the first route of a fixed chain whose test holds
// answers the path; and the routes that answer with files.
#include <unistd.h>

#include <cstring>
#include <string>

#include "web/content_types.h"
#include "web/http_server.h"
#include "web/reply_texts.h"
#include "web/request_text.h"

namespace {

constexpr std::size_t kFolderDefaultLimit = 8160;  // a name ending further in gets no "index.html"
constexpr std::size_t kAssetNameChars = 127;
constexpr std::size_t kFilePieceBytes = 1024;

bool equals(const char* path, const char* route) { return std::strcmp(path, route) == 0; }
bool begins(const char* path, const char* route) { return std::strncmp(path, route, std::strlen(route)) == 0; }

// The number after the first c of path, or 0 without one.
int numberAfter(const char* path, char c) {
  const char* at = std::strchr(path, c);
  return at ? web::parsePathNumber(at + 1) : 0;
}

// A log file name is one plain name of the log folder.
bool plainFileName(const char* name) {
  return name[0] != '\0' && name[0] != '.' && std::strchr(name, '/') == nullptr &&
         std::strchr(name, '\\') == nullptr && std::strlen(name) <= 255;
}

}  // namespace

// Pages that create sessions or change settings are refused to other sites' pages.
bool HttpServer::refuseForeignOrigin(RequestContext& ctx) {
  if (ctx.ownOrigin) return false;
  web::sendText(ctx.socket, web::kRefusalReply);
  return true;
}

void HttpServer::dispatchRoute(RequestContext& ctx) {
  const char* path = ctx.path;
  const int fd = ctx.socket;
  if (equals(path, "/websocket")) {
    web::sendText(fd, web::kWebSocketProbeReply);
  } else if (equals(path, "/log")) {
    web::sendText(fd, web::kLogRedirectReply);
  } else if (equals(path, "/log/")) {
    bodies_->logFileList(ctx);
  } else if (begins(path, "/log/")) {
    if (plainFileName(path + 5)) {
      bodies_->logFileView(ctx, path + 5);
    } else {
      sendNotFound(ctx);
    }
  } else if (equals(path, "/st")) {
    if (!refuseForeignOrigin(ctx)) bodies_->frameset(ctx);
  } else if (begins(path, "/objects.js")) {
    if (!refuseForeignOrigin(ctx)) bodies_->objectsScript(ctx, path[11] == '?' ? web::parsePathNumber(path + 12) : 0);
  } else if (begins(path, "/update")) {
    if (!refuseForeignOrigin(ctx)) bodies_->sessionRoute(ctx, SessionRouteKind::kUpdate);
  } else if (begins(path, "/json")) {
    if (!refuseForeignOrigin(ctx)) bodies_->sessionRoute(ctx, SessionRouteKind::kJson);
  } else if (begins(path, "/left/")) {
    if (refuseForeignOrigin(ctx)) return;
    int guiIndex = 0;
    if (std::strlen(path) > 6) {
      int page = web::parsePathNumber(path + 6);
      legacyPageId.store(page != 0 ? page : kLegacyMainPageId);
      guiIndex = numberAfter(path, '?');
    }
    bodies_->legacyIndexPage(ctx, guiIndex);
  } else if (begins(path, "/empty/")) {
    web::sendOkHeader(fd, "text/html; charset=UTF-8", false);
    web::sendText(fd, web::kEmptyPageStart);
    web::sendText(fd, web::kEmptyPageTable);
    web::sendText(fd, web::kEmptyPageEnd);
  } else if (begins(path, "/right/")) {
    if (refuseForeignOrigin(ctx)) return;
    int width = 0;
    int guiIndex = 0;
    if (std::strlen(path) > 7) {
      int page = web::parsePathNumber(path + 7);
      legacyPageId.store(page != 0 ? page : kLegacyMainPageId);
      width = numberAfter(path, ',');
      guiIndex = numberAfter(path, '?');
    }
    bodies_->settingsOverviewPage(ctx, width, guiIndex);
  } else if (begins(path, "/image/") || begins(path, "/files/")) {
    serveLegacyRoute(ctx);
  } else if (begins(path, "/orbeckimages/")) {
    serveDeveloperImage(ctx);
  } else if (begins(path, "/favicon.ico")) {
    sendNotFound(ctx);
  } else if (begins(path, "/")) {
    serveFileRoute(ctx);
  } else {
    sendNotFound(ctx);
  }
}

void HttpServer::serveLegacyRoute(RequestContext& ctx) {
  const char* path = ctx.path;
  std::size_t n = std::strlen(path);
  if (n <= 7) {
    sendNotFound(ctx);
    return;
  }
  const char* type = nullptr;
  switch (path[n - 1]) {
    case 'g': type = "image/png"; break;
    case 'f': type = "image/gif"; break;
    case 's': type = "application/javascript; charset=UTF-8"; break;
    case 'l': type = "text/html; charset=UTF-8"; break;
    default: break;
  }
  if (type) web::sendOkHeader(ctx.socket, type, true);
  const char* name = path + 7;
  for (const web::EmbeddedFile& file : options_.legacyAssets) {
    if (std::strcmp(file.name, name) == 0) web::sendBytes(ctx.socket, file.data, file.size);
  }
}

void HttpServer::serveDeveloperImage(RequestContext& ctx) {
  if (std::strlen(ctx.path) <= 14) {
    sendNotFound(ctx);
    return;
  }
  web::sendOkHeader(ctx.socket, "image/png", true);
  if (options_.developerImageFolder.empty()) return;
  bool refused = false;
  int file = web::openBeneath(options_.developerImageFolder.c_str(), ctx.path + 14, &refused);
  if (file < 0) return;
  streamFile(ctx.socket, file);
  ::close(file);
}

void HttpServer::serveFileRoute(RequestContext& ctx) {
  char* path = ctx.path;
  const bool html = begins(path, "/html/");
  char* name = path + (html ? 6 : begins(path, "/modern/") ? 8 : 1);
  std::size_t n = std::strlen(name);
  const char* bufferStart = workers_[ctx.worker]->receiveBuffer.get();
  if ((n == 0 || name[n - 1] == '/') && static_cast<std::size_t>(name + n - bufferStart) < kFolderDefaultLimit) {
    std::memcpy(name + n, "index.html", sizeof "index.html");
  }
  const char* file = name;
  const char* type = web::contentTypeForName(file);
  if (!*type) {
    if (html || std::strchr(file, '.')) {
      web::sendText(ctx.socket, web::kRefusalReply);
      return;
    }
    file = "index.html";  // application paths without a dot are the application's own page
  }
  if (!html) {
    serveModernAsset(ctx.socket, file, type);
    return;
  }
  bool refused = false;
  int fd = web::openBeneath(options_.workingFolder.c_str(), file, &refused);
  if (refused) {
    web::sendText(ctx.socket, web::kRefusalReply);
    return;
  }
  if (fd < 0) {
    web::sendText(ctx.socket, web::kFolderFileMissReply);
    return;
  }
  web::sendOkHeader(ctx.socket, type, true);
  streamFile(ctx.socket, fd);
  ::close(fd);
}

void HttpServer::serveModernAsset(int socket, const char* name, const char* contentType) {
  char cut[kAssetNameChars + 1];
  std::strncpy(cut, name, kAssetNameChars);
  cut[kAssetNameChars] = '\0';
  const web::EmbeddedFile* entry = web::findAsset(options_.modernAssets, cut);
  // The ".web" folder overrides files of the application, and only those.
  if (webFolder_ && entry) {
    bool refused = false;
    std::string folder = options_.workingFolder + "/.web";
    int fd = web::openBeneath(folder.c_str(), cut, &refused);
    if (fd >= 0) {
      web::sendOkHeader(socket, contentType, true);
      streamFile(socket, fd);
      ::close(fd);
      return;
    }
  }
  if (!entry) {
    web::sendText(socket, web::kAssetMissReply);
    return;
  }
  web::sendOkHeader(socket, contentType, true);
  web::sendBytes(socket, entry->data, entry->size);
}

void HttpServer::streamFile(int socket, int fd) {
  char piece[kFilePieceBytes];
  for (;;) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) return;  // the end, or a read error
    if (web::sendBytes(socket, piece, static_cast<std::size_t>(n)) < 0 || stopping()) return;
  }
}
