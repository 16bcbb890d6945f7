// Requests from other sites: the Host check against names pointed at this
// machine, foreign origins and cross-site fetches on the routes that change
// state, and the hidden names of the folder route. The real server on
// loopback; a route body that counts what reached it shows that a refused
// request changed nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "web/pages/web_route_bodies.h"
#include "web/server/host_check.h"
#include "web/server/reply_texts.h"
#include "web_test_support.h"

using webtest::request;
using webtest::ServerFixture;

namespace {

class CountingBodies : public WebRouteBodies {
 public:
  void sessionRoute(RequestContext& ctx, SessionRouteKind) override {
    reached.fetch_add(1);
    web::sendText(ctx.socket, "HTTP/1.0 200 OK\r\n\r\nreached");
  }
  void objectsScript(RequestContext& ctx, int) override { sessionRoute(ctx, SessionRouteKind::kUpdate); }
  void frameset(RequestContext& ctx) override { sessionRoute(ctx, SessionRouteKind::kUpdate); }
  std::atomic<int> reached{0};
};

TEST(HostCheck, NamesThatPassAndNamesThatDoNot) {
  const std::vector<std::string> names = {"studio-pc", "studio-pc.example.net"};
  struct Row {
    const char* host;
    bool local;
  };
  const Row rows[] = {
      {"", true},  // no Host header: scripts and HTTP/1.0 tools
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"192.168.1.20:80", true},
      {"[::1]:8080", true},
      {"[fe80::1]", true},
      {"localhost", true},
      {"LocalHost:8080", true},
      {"localhost.", true},
      {"studio-pc", true},
      {"STUDIO-PC:8080", true},
      {"studio-pc.example.net", true},
      {"attacker.example", false},
      {"localhost.attacker.example", false},
      {"studio-pc.attacker.example", false},
      {"127.0.0.1.attacker.example", false},
      {"studio", false},
      {"[::1", false},
      {"[::1]x", false},
      {"127.0.0.1:80x", false},
      {"[not-an-address]", false},
      {":8080", false},
  };
  for (const Row& r : rows) EXPECT_EQ(web::hostHeaderIsLocal(r.host, names), r.local) << r.host;
  EXPECT_FALSE(web::hostHeaderIsLocal(std::string(300, 'a'), names));
}

TEST(CrossSite, ForeignRequestsAreRefusedAndChangeNothing) {
  CountingBodies bodies;
  HttpServerOptions options;
  options.routeBodies = &bodies;
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  const std::string ok = "HTTP/1.0 200 OK\r\n\r\nreached";
  const std::string machine = web::machineHostNames().empty() ? "localhost" : web::machineHostNames()[0];
  auto ask = [&](const std::string& path, const std::string& headers) {
    return request(port, "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n");
  };

  struct Row {
    const char* what;
    std::string headers;
    bool served;
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const Row rows[] = {
      {"no headers (a script)", "", true},
      {"own Host and Origin", host + "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n", true},
      {"this machine's name", "Host: " + machine + ":" + std::to_string(port) + "\r\n", true},
      {"same-origin fetch", host + "Sec-Fetch-Site: same-origin\r\n", true},
      {"typed into the address bar", host + "Sec-Fetch-Site: none\r\n", true},
      {"foreign Origin", host + "Origin: http://attacker.example\r\n", false},
      {"foreign Referer", host + "Referer: http://attacker.example/page.html\r\n", false},
      {"cross-site fetch", host + "Sec-Fetch-Site: cross-site\r\n", false},
      {"cross-site fetch, any case", host + "sec-fetch-site: Cross-Site\r\n", false},
      {"foreign Host (a rebound name)", "Host: attacker.example:" + std::to_string(port) + "\r\n", false},
      {"rebound name with a matching Origin",
       "Host: attacker.example:" + std::to_string(port) +
           "\r\nOrigin: http://attacker.example:" + std::to_string(port) + "\r\n",
       false},
  };
  for (const char* path : {"/update-1/", "/json-1/", "/objects.js?0", "/st"}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(path) + ": " + r.what);
      const int before = bodies.reached.load();
      const std::string reply = ask(path, r.headers);
      if (r.served) {
        EXPECT_EQ(reply, ok);
        EXPECT_EQ(bodies.reached.load(), before + 1);
      } else {
        EXPECT_EQ(reply.rfind("HTTP/1.0 403 FORBIDDEN\r\n", 0), 0u) << reply;
        EXPECT_EQ(bodies.reached.load(), before);
      }
    }
  }
  // A foreign Host is refused on every route, with the page that names the way in.
  EXPECT_EQ(ask("/log", "Host: attacker.example\r\n"), web::kForeignHostReply);
  EXPECT_EQ(ask("/", "Host: attacker.example\r\n"), web::kForeignHostReply);
  // Files are no state: another site's page may still show them.
  EXPECT_EQ(ask("/log", host + "Sec-Fetch-Site: cross-site\r\n"), web::kLogRedirectReply);

  // The WebSocket upgrade: refused from a rebound name or a cross-site page.
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n";
  EXPECT_EQ(ask("/ws", "Host: attacker.example\r\n" + upgrade), web::kForeignHostReply);
  EXPECT_EQ(ask("/ws", host + "Sec-Fetch-Site: cross-site\r\n" + upgrade), web::kRefusalReply);
  webtest::RawClient own(port);
  own.send("GET /ws HTTP/1.1\r\n" + host + upgrade + "\r\n");
  EXPECT_EQ(own.readHead().rfind("HTTP/1.1 101 ", 0), 0u);
}

TEST(CrossSite, FolderRouteServesNoHiddenNameAndNoFolder) {
  testsupport::TempFolder work;
  work.write("page.html", "page");
  work.write(".hidden", "SECRET");
  work.write(".hidden.html", "SECRET");
  work.write(".git/config.html", "SECRET");
  work.write("sub/.env.json", "SECRET");
  work.write("sub/ok.json", "{}");
  work.write("folder.html/inside.html", "inside");  // a folder with a file name
  HttpServerOptions options;
  options.workingFolder = work.path;
  ServerFixture f(options);
  ASSERT_TRUE(f.start());
  const int port = f.server->port();
  const std::string page = webtest::get(port, "/html/page.html");
  EXPECT_EQ(page.substr(page.size() - 4), "page");
  const std::string json = webtest::get(port, "/html/sub/ok.json");
  EXPECT_EQ(json.substr(json.size() - 2), "{}");
  struct Row {
    const char* path;
    const char* reply;
  };
  const Row rows[] = {
      {"/html/.hidden", web::kRefusalReply},
      {"/html/.hidden.html", web::kRefusalReply},
      {"/html/.git/config.html", web::kRefusalReply},
      {"/html/sub/.env.json", web::kRefusalReply},
      {"/html/sub", web::kRefusalReply},                 // a folder name
      {"/html/folder.html", web::kFolderFileMissReply},  // a folder, not a regular file
  };
  for (const Row& r : rows) EXPECT_EQ(webtest::get(port, r.path), r.reply) << r.path;
}

}  // namespace
