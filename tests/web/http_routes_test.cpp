// The real server on a loopback port, asked with raw requests: fixed replies,
// route dispatch, files, request intake and the access-denied page.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "web/server/reply_texts.h"
#include "web/pages/web_route_bodies.h"
#include "tests/support/temp_folder.h"
#include "web_test_support.h"

using webtest::get;
using webtest::RawClient;
using webtest::request;
using webtest::ServerFixture;

namespace {

const std::string kNotFound = "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html\r\n\r\nPage not found";

std::string okHeader(const std::string& type, bool cacheable = true) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n" +
         (cacheable ? "Cache-Control: hmax-age=3600\r\n"
                    : "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n") +
         "\r\n";
}

const std::uint8_t kIndex[] = "<html>app</html>";
const std::uint8_t kCss[] = "body{}";
const std::uint8_t kJs[] = "var a;";
const std::uint8_t kFont[] = "woff2";
const std::uint8_t kLayout[] = "{}";
const std::uint8_t kIcon[] = "ICO";
const std::uint8_t kSvg[] = "<svg/>";
const std::uint8_t kLogo[] = "PNGDATA";
const std::uint8_t kGif[] = "GIF89";
const std::uint8_t kMain[] = "main();";
const std::uint8_t kAbout[] = "<p>about</p>";

template <std::size_t N>
web::EmbeddedFile file(const char* name, const std::uint8_t (&data)[N]) {
  return web::EmbeddedFile{name, data, static_cast<std::uint32_t>(N - 1)};
}

const web::EmbeddedFile kModern[] = {
    file("index.html", kIndex),
    file("css/styles.css", kCss),
    file("js/dynamic-min.js", kJs),
    file("layout.json", kLayout),
    file("fonts/fa-solid-900.woff2", kFont),
    file("favicon.ico", kIcon),
    file("images/logo.svg", kSvg),
};
const web::EmbeddedFile kLegacy[] = {
    file("pralvik.png", kLogo),
    file("web__s.gif", kGif),
    file("main.js", kMain),
    file("favicon.ico", kIcon),
    file("AboutKovalinkEncoder.html", kAbout),
};

// Records what the dispatch handed to the bodies.
class RecordingBodies : public WebRouteBodies {
 public:
  void objectsScript(RequestContext& ctx, int guiIndex) override { answer(ctx, "objects " + std::to_string(guiIndex)); }
  void sessionRoute(RequestContext& ctx, SessionRouteKind kind) override {
    answer(ctx, std::string(kind == SessionRouteKind::kUpdate ? "update " : "json ") + ctx.path);
  }
  void legacyIndexPage(RequestContext& ctx, int guiIndex) override {
    answer(ctx, "left " + std::to_string(ctx.services->legacyFrames->pageId()) + " " + std::to_string(guiIndex));
  }
  void settingsOverviewPage(RequestContext& ctx, int width, int guiIndex) override {
    answer(ctx, "right " + std::to_string(ctx.services->legacyFrames->pageId()) + " " + std::to_string(width) + " " +
                    std::to_string(guiIndex));
  }
  void logFileView(RequestContext& ctx, const char* name) override { answer(ctx, std::string("log ") + name); }

 private:
  static void answer(RequestContext& ctx, const std::string& text) { web::sendText(ctx.socket, text.c_str()); }
};

using testsupport::TempFolder;

}  // namespace

TEST(HttpRoutes, FixedRepliesByteForByte) {
  ServerFixture f;
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  // What the start prepared for the pages and displays.
  ASSERT_NE(f.server->analyser(), nullptr);
  EXPECT_EQ(f.server->analyser()->order, 11);
  EXPECT_EQ(f.server->legacyFrames().pageId(), HttpServer::kLegacyMainPageId);
  ASSERT_NE(f.server->displays(), nullptr);
  web::DisplayRaster& raster = f.server->displays()->raster();
  EXPECT_EQ(raster.topAt(3, HttpServer::kScopeColumns - 1), 9999);
  EXPECT_EQ(raster.upperMarkAt(0), 0);
  EXPECT_EQ(raster.lowerMarkAt(0), 9999);
  EXPECT_EQ(raster.dotLevels()[4][4][3], 2);
  EXPECT_EQ(get(port, "/log"), "HTTP/1.0 302 Found\r\nLocation: /log/\r\n\r\n");
  EXPECT_EQ(get(port, "/websocket"), "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n");
  std::string notFound = get(port, "/favicon.ico?v=2");
  EXPECT_EQ(notFound, kNotFound);
  EXPECT_EQ(notFound.size(), 65u);
  EXPECT_EQ(get(port, "*"), kNotFound);
  EXPECT_EQ(get(port, "http://127.0.0.1/log"), kNotFound);
  EXPECT_EQ(get(port, "/image/"), kNotFound);
  EXPECT_EQ(get(port, "/orbeckimages/"), kNotFound);
  EXPECT_EQ(get(port, "/orbeckimages/x.png"), okHeader("image/png"));  // no image folder: the header alone
  EXPECT_EQ(get(port, "/empty/?7"), okHeader("text/html; charset=UTF-8", false) + web::kEmptyPageStart +
                                        web::kEmptyPageTable + web::kEmptyPageEnd);
  // The legacy frames: the frameset and the menu, and a session no one holds.
  EXPECT_EQ(get(port, "/st").rfind(okHeader("text/html; charset=UTF-8", false) + "<html>\n", 0), 0u);
  EXPECT_EQ(get(port, "/left/").rfind(okHeader("text/html; charset=UTF-8", false) + "<html>\n", 0), 0u);
  EXPECT_EQ(get(port, "/right/10184,800?5"), web::kSessionGoneReply);
  EXPECT_EQ(get(port, "/json-1/"), std::string(web::kJsonReplyHeader) + "{  }\n");
  // The instance prefix: only instance 0 (no number, 0 or 1) is served.
  EXPECT_EQ(get(port, "/instance1/log"), get(port, "/log"));
  EXPECT_EQ(get(port, "/instance0/log"), get(port, "/log"));
  EXPECT_EQ(get(port, "/instance/log"), get(port, "/log"));
  EXPECT_EQ(get(port, "/instance2/log"), kNotFound);
  // Case-sensitive: a file route, and a name without a dot is the application's page.
  EXPECT_EQ(get(port, "/Instance1/log").rfind("HTTP/1.0 200 OK\r\nContent-Type: \r\n", 0), 0u);
  EXPECT_NE(get(port, "/Instance1/log").find("Loading. Just a sec!"), std::string::npos);
  EXPECT_EQ(get(port, "/instancex"), kNotFound);  // routed as "x"
  // A POST is routed like a GET; its body is never read.
  EXPECT_EQ(request(port, "POST /log HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"), get(port, "/log"));
}

TEST(HttpRoutes, DispatchHandsTheRouteNumbersToTheBodies) {
  RecordingBodies bodies;
  HttpServerOptions options;
  options.routeBodies = &bodies;
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  EXPECT_EQ(get(port, "/objects.js?7"), "objects 7");
  EXPECT_EQ(get(port, "/objects.js?-1"), "objects -1");
  EXPECT_EQ(get(port, "/objects.js"), "objects 0");
  EXPECT_EQ(get(port, "/objects.json"), "objects 0");
  EXPECT_EQ(get(port, "/updates"), "update /updates");
  EXPECT_EQ(get(port, "/instance1/update12abc/x"), "update /update12abc/x");
  EXPECT_EQ(get(port, "/jsonp"), "json /jsonp");
  EXPECT_EQ(get(port, "/left/"), "left 10178 0");
  EXPECT_EQ(get(port, "/left/10184?5"), "left 10184 5");
  EXPECT_EQ(get(port, "/left/"), "left 10184 0");  // the bare route leaves the page alone
  EXPECT_EQ(get(port, "/left/0?5"), "left 10178 5");
  EXPECT_EQ(get(port, "/right/10184,1200?3"), "right 10184 1200 3");
  EXPECT_EQ(get(port, "/right/?3"), "right 10178 0 3");
  EXPECT_EQ(get(port, "/right/5,800?123"), "right 5 800 123");
  EXPECT_EQ(get(port, "/right/"), "right 5 0 0");
  EXPECT_EQ(get(port, "/log/kovalink_x.log"), "log kovalink_x.log");
  // Log names are plain names of the log folder.
  for (const char* path : {"/log/../etc/passwd", "/log/..%2f..%2fetc%2fpasswd", "/log//etc/passwd", "/log/.hidden"}) {
    EXPECT_EQ(get(port, path), kNotFound) << path;
  }
  // Pages that make sessions or change settings refuse other sites' pages.
  std::string foreign = "GET /update-1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n";
  EXPECT_EQ(request(port, foreign), web::kRefusalReply);
  std::string own = "GET /update-1/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\nReferer: http://127.0.0.1:1/\r\n\r\n";
  EXPECT_EQ(request(port, own), "update /update-1/");
}

TEST(HttpRoutes, StaticFilesAndContentTypes) {
  HttpServerOptions options;
  options.modernAssets = kModern;
  options.legacyAssets = kLegacy;
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  struct Row {
    const char* path;
    std::string reply;
  };
  const std::string index = "<html>app</html>";
  const Row rows[] = {
      {"/", okHeader("text/html; charset=UTF-8") + index},
      {"/modern/", okHeader("text/html; charset=UTF-8") + index},
      {"/index.html", okHeader("text/html; charset=UTF-8") + index},
      {"/settings", okHeader("") + index},  // no dot: the application page, empty type
      {"/a/b/c", okHeader("") + index},
      {"/modern", okHeader("") + index},
      {"/css/styles.css", okHeader("text/css") + "body{}"},
      {"/modern/css/styles.css", okHeader("text/css") + "body{}"},
      {"/js/dynamic-min.js", okHeader("application/javascript; charset=UTF-8") + "var a;"},
      {"/layout.json", okHeader("application/json") + "{}"},
      {"/fonts/fa-solid-900.woff2", okHeader("application/font-woff2") + "woff2"},
      {"/images/logo.svg", okHeader("image/svg+xml") + "<svg/>"},
      {"/modern/favicon.ico", okHeader("image/x-icon") + "ICO"},
      {"/readme.txt", web::kRefusalReply},
      {"/x.JS", web::kRefusalReply},
      {"/.js", web::kRefusalReply},
      {"/index.html?v=2", web::kRefusalReply},
      {"/dir/", web::kAssetMissReply},
      {"/st/", web::kAssetMissReply},
      {"/x.less", web::kAssetMissReply},
      {"/image/pralvik.png", okHeader("image/png") + "PNGDATA"},
      {"/files/pralvik.png", okHeader("image/png") + "PNGDATA"},
      {"/image/web__s.gif", okHeader("image/gif") + "GIF89"},
      {"/image/main.js", okHeader("application/javascript; charset=UTF-8") + "main();"},
      {"/files/AboutKovalinkEncoder.html", okHeader("text/html; charset=UTF-8") + "<p>about</p>"},
      {"/files/favicon.ico", "ICO"},  // last character 'o': no header
      {"/image/nothere.png", okHeader("image/png")},
      {"/image/x.jpg", okHeader("image/png")},
      {"/image/abc", ""},
      {"/image/pralvik.png?v=2", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(get(port, r.path), r.reply) << r.path;
}

TEST(HttpRoutes, DiskFilesStayInTheirFolderAndTheOverrideServesTableNamesOnly) {
  TempFolder outside;
  outside.write("secret.html", "SECRET");
  TempFolder work;
  work.write("index.html", "disk index");
  work.write("Orbeck/white.html", "white");
  work.write("docs/index.html", "docs");
  work.write("big.png", std::string(5000, 'p'));
  work.write(".web/index.html", "override index");
  work.write(".web/extra.html", "SECRET extra");
  ::symlink((outside.path + "/secret.html").c_str(), (work.path + "/link.html").c_str());
  HttpServerOptions options;
  options.workingFolder = work.path;
  options.modernAssets = kModern;
  options.developerImageFolder = work.path + "/Orbeck";
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  const int port = f.server->port();

  EXPECT_EQ(get(port, "/html/"), okHeader("text/html; charset=UTF-8") + "disk index");
  EXPECT_EQ(get(port, "/html/Orbeck/white.html"), okHeader("text/html; charset=UTF-8") + "white");  // the folder's own
  EXPECT_EQ(get(port, "/html/Orbeck/black.html"), web::kFolderFileMissReply);  // only the white frame has a stand-in
  EXPECT_EQ(get(port, "/html/docs/"), okHeader("text/html; charset=UTF-8") + "docs");
  EXPECT_EQ(get(port, "/html/big.png"), okHeader("image/png") + std::string(5000, 'p'));  // in 1,024-byte pieces
  EXPECT_EQ(get(port, "/html/missing.png"), web::kFolderFileMissReply);
  EXPECT_EQ(get(port, "/html/notes"), web::kRefusalReply);
  EXPECT_EQ(get(port, "/html/notes.txt"), web::kRefusalReply);
  EXPECT_EQ(get(port, "/"), okHeader("text/html; charset=UTF-8") + "override index");

  std::string rel = std::filesystem::relative(outside.path, work.path).string();
  const std::string hostile[] = {
      "/html/../" + rel + "/secret.html",
      "/html/" + rel + "/secret.html",
      "/html//" + outside.path.substr(1) + "/secret.html",
      "/html/%2e%2e/" + rel.substr(3) + "/secret.html",
      "/html/..%2f" + rel.substr(3) + "%2fsecret.html",
      "/html/link.html",
      "/html/docs/../../" + rel + "/secret.html",
      "/extra.html",
      "/modern/extra.html",
      "/../" + rel + "/secret.html",
      "/orbeckimages/../../" + rel + "/secret.html",
      "/orbeckimages/../link.html",
      "/image/../../" + rel + "/secret.html",
      "/log/../../" + rel + "/secret.html",
  };
  for (const std::string& path : hostile) {
    std::string reply = get(port, path);
    EXPECT_EQ(reply.find("SECRET"), std::string::npos) << path;
    EXPECT_FALSE(reply.empty() && path.rfind("/image/", 0) != 0) << path;
  }
  EXPECT_EQ(get(port, "/html/../" + rel + "/secret.html"), web::kRefusalReply);
  EXPECT_EQ(get(port, "/html/link.html"), web::kFolderFileMissReply);
  EXPECT_EQ(get(port, "/extra.html"), web::kAssetMissReply);
}

TEST(HttpRoutes, RequestIntake) {
  ServerFixture f;
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  const std::string redirect = get(port, "/log");
  {  // the blank line split over two receives
    RawClient c(port);
    c.send("GET /log HTTP/1.0\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send("\r\n");
    EXPECT_EQ(c.readAll(), redirect);
  }
  EXPECT_EQ(request(port, "GET /log HTTP/1.0\r\r"), redirect);
  EXPECT_EQ(request(port, "get\t  /log HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), redirect);
  {  // lines ended by LF only: served once the client ends its side
    RawClient c(port);
    c.send("GET /log HTTP/1.0\n\n");
    c.shutdownWrite();
    EXPECT_EQ(c.readAll(), redirect);
  }
  {
    RawClient c(port);
    c.send("GET /log");
    c.shutdownWrite();
    EXPECT_EQ(c.readAll(), redirect);
  }
  for (const char* head : {"HEAD /log HTTP/1.0\r\n\r\n", "PUT /log HTTP/1.0\r\n\r\n", "GETX /log HTTP/1.0\r\n\r\n",
                           " GET /log HTTP/1.0\r\n\r\n"}) {
    EXPECT_EQ(request(port, head), "") << head;
  }
  {
    RawClient c(port);
    c.send("GE");
    c.shutdownWrite();
    EXPECT_EQ(c.readAll(), "");
  }
  // The path ends at the first blank.
  EXPECT_EQ(request(port, "GET /log and more HTTP/1.0\r\n\r\n"), redirect);
  // An oversized head is refused, and the server goes on serving.
  std::string huge = "GET /log HTTP/1.0\r\nX: " + std::string(40000, 'a');
  RawClient big(port);
  big.send(huge);
  EXPECT_EQ(big.readAll(),
            "HTTP/1.0 431 REQUEST HEADER FIELDS TOO LARGE\r\nContent-Type: text/html\r\n\r\nRequest head too large");
  EXPECT_EQ(get(port, "/log"), redirect);
}

TEST(HttpRoutes, AccessDeniedPageShowsTheClientsAddress) {
  ServerFixture f({}, "");  // the default list: 127.0.0.1 only
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  const std::string page = std::string(web::kDeniedHeader) + web::kDeniedBodyStart + web::kDeniedExplanation +
                           "<b>Your IP address is: 127.0.0.2</b><BR/>" + web::kDeniedBodyEnd;
  EXPECT_NE(page.find("198.51.100.117"), std::string::npos);
  EXPECT_EQ(request(port, "GET /log HTTP/1.0\r\n\r\n", "127.0.0.2"), page);
  {  // even when it sends nothing at all
    RawClient c(port, "127.0.0.2");
    c.shutdownWrite();
    EXPECT_EQ(c.readAll(), page);
  }
  EXPECT_EQ(request(port, "GET /log HTTP/1.0\r\n\r\n", "127.0.0.1"), get(port, "/log"));

  // A change of the text takes effect at the next connection.
  f.host.setAllowList("127.0.0.2");
  EXPECT_EQ(request(port, "GET /log HTTP/1.0\r\n\r\n", "127.0.0.2"), get(port, "/log"));
  // A malformed entry never widens access and is reported.
  f.host.setAllowList("/ 1.2.3.4/33");
  EXPECT_EQ(request(port, "GET /log HTTP/1.0\r\n\r\n", "127.0.0.2"), page);
  EXPECT_TRUE(f.host.boardHas("malformed entries ignored"));
  EXPECT_TRUE(f.host.boardHas("\"1.2.3.4/33\""));
  f.host.setAllowList("/0");  // written by the operator: admits everyone
  EXPECT_EQ(request(port, "GET /log HTTP/1.0\r\n\r\n", "127.0.0.3"), get(port, "/log"));
}

TEST(HttpRoutes, NothingIsRoutedWithoutRegistryAndModel) {
  ServerFixture f;
  f.host.withContext = false;
  ASSERT_TRUE(f.start());
  RawClient c(f.server->port());
  c.send("GET /log HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c.readAll(), "");
  EXPECT_EQ(f.context.useCount.load(), 0);
}
