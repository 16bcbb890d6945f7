// "/objects.js" from the real server on a loopback port: the reply's bytes,
// the sessions it takes and finds, the 409 reply, and a script that Node
// evaluates whatever the labels and values hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_int.h"
#include "params/p_layout.h"
#include "params/p_string.h"
#include "tests/support/temp_folder.h"
#include "web/pages/objects_script_prelude.h"
#include "web/server/reply_texts.h"
#include "web_test_support.h"

using webtest::get;
using webtest::ServerFixture;

namespace {

const std::string kScriptHead =
    "HTTP/1.0 200 OK\r\nContent-Type: application/javascript; charset=UTF-8\r\n"
    "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n";

std::string scriptStart(const std::string& gui, const std::string& page) {
  return kScriptHead + "var WEBSOCKETS_SUPPORTED = true ;\n\nvar GUI_INDEX = \"" + gui + "\";\nvar PAGE_NUMBER = \"" +
         page + "\";\n\n" + std::string(web::objectsScriptPrelude());
}

// The GUI index a reply carries, or "" when it has none.
std::string guiOf(const std::string& reply) {
  const std::string lead = "var GUI_INDEX = \"";
  std::size_t at = reply.find(lead);
  if (at == std::string::npos) return "";
  at += lead.size();
  return reply.substr(at, reply.find('"', at) - at);
}

// A JSON string literal as JSON.stringify writes it for ASCII text.
std::string json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct ObjectsScriptRoute : ::testing::Test {
  ObjectsScriptRoute() { area = server.host.registry.textArea(); }

  template <class T>
  T* add(std::unique_ptr<T> e) {
    e->postConstruct();
    return server.host.registry.add(std::move(e));
  }
  void buildPage() {
    add(std::make_unique<PHr>(&owner, area, 10051, "Web", 1));
    add(std::make_unique<PDec>(&owner, area, 525, 5, 8080, ParamKey("WebPort"), ParamNameRecord("Web interface"),
                               ParamNameRecord("Port"), ParamLabelList("Port|%d")));
    lamp = add(std::make_unique<PBool>(&owner, area, 524, true, BoolStyle::Switch, ParamKey("WebEnab"),
                                       ParamNameRecord("Web interface"), ParamNameRecord("Enable"),
                                       ParamLabelList("Enable web interface|%s")));
  }

  ParamOwner owner;
  ServerFixture server;
  char* area = nullptr;
  PBool* lamp = nullptr;
};

TEST_F(ObjectsScriptRoute, TheReplyIsTheHeadTheVariablesThePreludeAndTheDeclarations) {
  buildPage();
  ASSERT_TRUE(server.start());
  const std::string reply = get(server.port, "/objects.js?-1");
  const std::string start = scriptStart("-1", "0");
  ASSERT_EQ(reply.substr(0, start.size()), start);
  const std::string rest = reply.substr(start.size());
  const std::string expected =
      "AddHeader(10051,true,true,[\"Web\",\"\",\"\",\"\"],[\"\",\"\",\"\",\"\"]);\n"
      "AddDec(525,true,true,[\"Port\",\"\",\"\",\"\"],[\"8080\",\"\",\"\",\"\"],true,\"8080\",5);\n"
      "WIDGET[525].help = \"Web interface port number.\\n\\nThe port number at which the web interface can be "
      "reached. To access it, go to ";
  EXPECT_EQ(rest.substr(0, expected.size()), expected);
  // The help names this server's port; the switch's help is not shown.
  std::size_t helpEnd = rest.find("\";\n", expected.size());
  ASSERT_NE(helpEnd, std::string::npos);
  const std::string help = rest.substr(expected.size(), helpEnd - expected.size());
  EXPECT_TRUE(help.find(":" + std::to_string(server.port)) != std::string::npos ||
              help.find("the address of this pc with this port") == 0)
      << help;
  EXPECT_EQ(
      rest.substr(helpEnd),
      "\";\nAddBool(524,true,true,[\"Enable web interface\",\"\",\"\",\"\"],[\"YES\",\"\",\"\",\"\"],true,1,1,0);\n");

  // Without elements the script ends with the prelude.
  server.host.registry.destroy();
  EXPECT_EQ(get(server.port, "/objects.js?-1"), scriptStart("-1", "0"));
}

TEST_F(ObjectsScriptRoute, EveryLoadTakesASessionThatLaterLoadsFind) {
  buildPage();
  lamp->availableInView[29] = false;  // the sessionless view: declared inactive there
  ASSERT_TRUE(server.start());
  auto taken = [&] {
    int n = 0;
    for (int s = 0; s < web::SessionTable::kSlots; ++s) n += server.server->sessions().guiIndex[s] != -1;
    return n;
  };

  // Each load is a page of its session: a number of its own, which the
  // session knows.
  const auto pages = [&](const std::string& gui) {
    return server.server->sessions().pageCount(server.server->sessions().findSession(std::stoi(gui)));
  };
  const auto pageText = [](const std::string& reply) { return std::to_string(webtest::pageNumberIn(reply)); };
  const std::string first = get(server.port, "/objects.js");
  const std::string gui = guiOf(first);
  ASSERT_FALSE(gui.empty());
  EXPECT_GE(std::stoi(gui), 1);
  EXPECT_NE(webtest::pageNumberIn(first), 0u);
  EXPECT_EQ(first.substr(0, scriptStart(gui, pageText(first)).size()), scriptStart(gui, pageText(first)));
  EXPECT_NE(first.find("AddBool(524,true,true,"), std::string::npos);
  EXPECT_EQ(taken(), 1);
  EXPECT_EQ(pages(gui), 1);

  // The same index again: the same session, nothing new but a page of it;
  // and a reply that differs from the first in nothing else.
  const std::string again = get(server.port, "/objects.js?" + gui);
  EXPECT_NE(pageText(again), pageText(first));
  EXPECT_NE(webtest::pageNumberIn(again), 0u);
  std::string sameSession = again;
  sameSession.replace(sameSession.find(pageText(again) + "\";"), pageText(again).size(), pageText(first));
  EXPECT_EQ(sameSession, first);
  EXPECT_EQ(taken(), 1);
  EXPECT_EQ(pages(gui), 2);
  // "?0" and "?" with no digits take new sessions.
  const std::string second = get(server.port, "/objects.js?0");
  EXPECT_NE(guiOf(second), gui);
  EXPECT_EQ(pages(guiOf(second)), 1);
  EXPECT_EQ(guiOf(get(server.port, "/objects.js?x")).empty(), false);
  EXPECT_EQ(taken(), 3);
  // Two loads differ only in their GUI index and page lines.
  std::string a = first, b = second;
  a.replace(a.find(gui + "\";"), gui.size(), "G");
  b.replace(b.find(guiOf(second) + "\";"), guiOf(second).size(), "G");
  a.replace(a.find(pageText(first) + "\";"), pageText(first).size(), "P");
  b.replace(b.find(pageText(second) + "\";"), pageText(second).size(), "P");
  EXPECT_EQ(a, b);

  // The sessionless view: no session, no page, its own view slot.
  const std::string sessionless = get(server.port, "/objects.js?-1");
  EXPECT_NE(sessionless.find("AddBool(524,true,false,"), std::string::npos);
  EXPECT_EQ(webtest::pageNumberIn(sessionless), 0u);
  EXPECT_EQ(taken(), 3);

  // An index no session holds: the 409 text alone.
  const std::string lost = get(server.port, "/objects.js?32768");
  EXPECT_EQ(lost, web::kSessionGoneReply);
  EXPECT_EQ(lost,
            "HTTP/1.0 409 SERVER ERROR\r\nContent-Type: application/octet-stream\r\n\r\nSession is no longer active");
  EXPECT_EQ(lost.size(), 96u);
  EXPECT_EQ(taken(), 3);
}

TEST_F(ObjectsScriptRoute, AScriptWithAwkwardTextsStillEvaluatesAndShowsThemUnchanged) {
  const std::string awkwardLabel = "Say \"hi\" \\ </script>\nit's";
  const std::string awkwardValue = "v\"a\\l</script>\nue'\r<!--";
  static const EnumOption options[] = {{1, "a", "</script> \"one\"\\", 0}, {2, "b", "two\nlines", 1}};
  add(std::make_unique<PString>(&owner, area, 4121, 1024, awkwardValue.c_str(), ParamKey("WebWhite"),
                                ParamNameRecord("Web interface"), ParamNameRecord("Whitelist"),
                                ParamLabelList((awkwardLabel + "|%s").c_str())));
  add(std::make_unique<PEnum>(&owner, area, 4016, options, false, 2, 1, 2, ParamKey("KVLKBaud"), ParamNameRecord("S"),
                              ParamNameRecord("N"), ParamLabelList((awkwardLabel + "|%s").c_str())));
  add(std::make_unique<PHr>(&owner, area, 10053, awkwardLabel.c_str(), 1));
  ASSERT_TRUE(server.start());

  testsupport::TempFolder folder("objects_script");
  const std::string file = folder.write("reply.txt", get(server.port, "/objects.js?-1"));
  const std::string command = std::string("node ") + KOVALINK_TEST_DATA_DIR + "/objects_check.js " + file + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, std::string> facts;
  char line[65536];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    std::size_t blank = l.find(' ');
    if (l.rfind("w ", 0) == 0) blank = l.find(' ', 2);
    facts[l.substr(0, blank)] = blank == std::string::npos ? "" : l.substr(blank + 1);
  }
  ASSERT_EQ(::pclose(pipe), 0) << "node failed: " << facts["error"];
  EXPECT_EQ(facts["gui"], "-1");
  EXPECT_EQ(facts["websockets"], "true");
  EXPECT_EQ(facts["declarations"], "3");
  EXPECT_EQ(facts["helps"], "2");

  const std::string text = facts["w 4121"];
  EXPECT_NE(text.find("\"label\":[" + json(awkwardLabel) + ",\"\",\"\",\"\"]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"value\":" + json(awkwardValue) + ","), std::string::npos) << text;
  EXPECT_NE(text.find("\"max_len\":1024"), std::string::npos) << text;
  const std::string choice = facts["w 4016"];
  EXPECT_NE(choice.find("\"options\":[{\"v\":1,\"l\":0,\"t\":" + json("</script> \"one\"\\") +
                        "},{\"v\":2,\"l\":1,\"t\":" + json("two\nlines") + "}]"),
            std::string::npos)
      << choice;
  EXPECT_NE(choice.find("\"value\":[" + json("two\nlines") + ",\"\",\"\",\"\"]"), std::string::npos) << choice;
  EXPECT_NE(choice.find("\"help\":\"The recommended bitrate"), std::string::npos) << choice;
  EXPECT_NE(facts["w 10053"].find("\"label\":[" + json(awkwardLabel) + ","), std::string::npos) << facts["w 10053"];
}

}  // namespace
