// The legacy frame pages: the style section and widget lines as pieces, and
// "/st", "/left/" and "/right/" from the real server on a loopback port over
// small settings pages: sessions, layout sums and column widths, the menu's
// expansion, unknown page IDs, and markup in labels shown as text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_int.h"
#include "params/p_layout.h"
#include "params/p_string.h"
#include "web/element_kinds.h"
#include "web/exchange/session_table.h"
#include "web/pages/legacy_pages.h"
#include "web/pages/legacy_script.h"
#include "web/pages/legacy_styles.h"
#include "web/pages/legacy_widgets.h"
#include "web_test_support.h"

using webtest::get;
using webtest::ServerFixture;

namespace {

const std::string kHtmlHead =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n"
    "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n";
// The overview page is UTF-8 like every other page.
const std::string kOverviewHead = kHtmlHead;
const std::string kSessionGone =
    "HTTP/1.0 409 SERVER ERROR\r\nContent-Type: application/octet-stream\r\n\r\nSession is no longer active";

constexpr int kMain = 10178;

// Records every piece.
struct Pieces : web::PageOutput {
  using web::PageOutput::put;
  void put(const char* text, std::size_t count) override {
    list.emplace_back(text, count);
    all.append(text, count);
  }
  std::vector<std::string> list;
  std::string all;
};

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t a = text.find(from);
  if (a == std::string::npos) return "";
  a += from.size();
  return text.substr(a, text.find(to, a) - a);
}

// A small settings page in the server's registry.
struct PageBuilder {
  explicit PageBuilder(ParamRegistry& r) : registry(r) {}
  template <class T>
  T* add(std::unique_ptr<T> e) {
    e->postConstruct();
    return registry.add(std::move(e));
  }
  PSubLevel* group(int id, int level, const char* label) {
    return add(std::make_unique<PSubLevel>(&owner, registry.textArea(), id, level, ParamLabelList(label)));
  }
  PHr* heading(int id, const char* text, int columns) {
    return add(std::make_unique<PHr>(&owner, registry.textArea(), id, text, columns));
  }
  PBr* columnBreak(int columns) { return add(std::make_unique<PBr>(&owner, registry.textArea(), columns)); }
  PBool* flag(int id, const char* label, bool value) {
    return add(std::make_unique<PBool>(&owner, registry.textArea(), id, value, BoolStyle::CheckBox, ParamKey("Flag"),
                                       ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList(label)));
  }
  PDec* port(int id, const char* label, int value) {
    return add(std::make_unique<PDec>(&owner, registry.textArea(), id, 5, value, ParamKey("Port"), ParamNameRecord("S"),
                                      ParamNameRecord("N"), ParamLabelList(label)));
  }
  PString* text(int id, const char* label, const char* value) {
    return add(std::make_unique<PString>(&owner, registry.textArea(), id, 64, value, ParamKey("Text"),
                                         ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList(label)));
  }
  ParamOwner owner;
  ParamRegistry& registry;
};

struct LegacyRoutes : ::testing::Test {
  LegacyRoutes() : page(server.host.registry) {}
  void start() { ASSERT_TRUE(server.start()); }
  std::string fetch(const std::string& path) { return get(server.port, path); }
  // A new session through the frameset: its GUI index.
  int openSession() {
    std::string reply = fetch("/st");
    return std::stoi(between(reply, "left/?", "\""));
  }
  ServerFixture server;
  PageBuilder page;
};

// ------------------------------------------------------------- style section

TEST(LegacyStyles, LengthFollowsTheDigitsOfTheColumnWidthIn79Pieces) {
  const struct {
    int width;
    int used;
    std::size_t bytes;
  } cases[] = {
      {1, 1, 7429},     {9, 9, 7429},     {22, 22, 7430}, {99, 99, 7430},
      {224, 224, 7431}, {400, 400, 7431}, {0, 224, 7431}, {-5, 224, 7431},
  };
  for (const auto& c : cases) {
    Pieces out;
    EXPECT_EQ(web::writeSettingsOverviewStyles(out, c.width), c.used) << c.width;
    EXPECT_EQ(out.list.size(), 79u) << c.width;
    EXPECT_EQ(out.all.size(), c.bytes) << c.width;
  }
}

TEST(LegacyStyles, SizesFromTheColumnWidth) {
  const struct {
    int width;
    const char* parts[4];
  } cases[] = {
      {224,
       {"    div.column-1-cols {width: 228px; float: left;}\n", "    div.column-8-cols {width:1796px; float: left;}\n",
        "width:222px; height: 80px; float: left;}\n", "top:  0px; width:224px; height: 13px;"}},
      {400,
       {"    div.column-1-cols {width: 404px; float: left;}\n", "    div.column-8-cols {width:3204px; float: left;}\n",
        "width:398px; height: 80px; float: left;}\n", "top:  0px; width:400px; height: 13px;"}},
      {1,
       {"    div.column-1-cols {width:   5px; float: left;}\n", "    div.column-8-cols {width:  12px; float: left;}\n",
        "width: -1px; height: 80px; float: left;}\n", "top:  0px; width:1px; height: 13px;"}},
  };
  for (const auto& c : cases) {
    Pieces out;
    web::writeSettingsOverviewStyles(out, c.width);
    for (const char* part : c.parts) EXPECT_NE(out.all.find(part), std::string::npos) << c.width << ": " << part;
  }
  Pieces out;
  web::writeSettingsOverviewStyles(out, 224);
  EXPECT_EQ(out.list[5], "<style type=\"text/css\">\n");
  EXPECT_EQ(out.list[12],
            "    div.enabled  { position:relative; width:100%; height:100%; color: #FFFFFF; "
            "text-overflow:ellipsis;white-space:nowrap; font-size: 11px;}\n");
  // The filter container's rule goes in three pieces around the image base.
  auto at = std::find(out.list.begin(), out.list.end(), std::string("/image/"));
  ASSERT_NE(at, out.list.end());
  EXPECT_EQ(at[-1], "    div.filter-container        { position: relative; float: left; background-image: url(");
  EXPECT_EQ(at[1], "web__bg_small.png); padding-left: 3px; width: 100%;}\n");
  EXPECT_EQ(out.list.back(), "\n\n\n\n");
  EXPECT_EQ(out.list[out.list.size() - 2], "</style>\n");
}

// --------------------------------------------------------------- widget script

TEST(LegacyScript, NumbersAndIncludesWithoutJQuery) {
  Pieces out;
  web::writeSettingsOverviewScript(out, 4, 4, 238, 80, 4711);
  EXPECT_NE(out.all.find("    var width_procent = 4;\n    var width_pixels = 4;\n"), std::string::npos);
  EXPECT_NE(out.all.find("      w = 238 * width_prc / 100;      h = 80 * height_prc / 100;\n"), std::string::npos);
  EXPECT_TRUE(
      out.all.ends_with("<script src=\"/image/main.js\"></script>\n"
                        "<script src=\"/image/orbeck.js\"></script>\n"
                        "<script src=\"../objects.js?4711\"></script>\n"));
  EXPECT_EQ(out.all.find("jquery"), std::string::npos);
  for (const char* name :
       {"function BoxIn(", "function WidgetBool(", "function update_old_checkbox(", "function update_old_enum(",
        "function clck(", "function slider_drag_internal(", "function clck_openclose(", "var block_slide = 0;"}) {
    EXPECT_NE(out.all.find(name), std::string::npos) << name;
  }
}

// ---------------------------------------------------------------- widget lines

struct WidgetLines : ::testing::Test {
  WidgetLines() : page(registry) {}
  std::string line(Param& e, int guiIndex = -1) {
    Pieces out;
    web::writeLegacyWidget(out, web::elementKinds(), sessions, e, e, guiIndex);
    return out.all;
  }
  std::string call(Param& e) { return between(line(e), " + ", " + BoxOut()"); }
  std::string box(Param& e) { return between(line(e), "document.write(", " + "); }
  ParamRegistry registry;
  PageBuilder page;
  web::SessionTable sessions;
};

TEST_F(WidgetLines, SwitchArguments) {
  PBool* plain = page.flag(500, "Enable|%s", false);
  PBool* on = page.flag(501, "Enable|%s", true);
  PBool* off = page.flag(502, "Enable|%s", false);
  off->enabled = false;
  PBool* inverted = page.flag(503, "Enable|%s", false);
  inverted->showInverted = true;
  const struct {
    PBool* element;
    const char* call;
    const char* enabledClass;
  } cases[] = {
      {plain, "WidgetBool(500, 1, 'off', \"Enable\", 0)", "'enabled'"},
      {on, "WidgetBool(501, 0, 'on', \"Enable\", 0)", "'enabled'"},
      {off, "WidgetBool(502, 1, 'off-disabled', \"Enable\", 0)", "'disabled'"},
      {inverted, "WidgetBool(503, 1, 'on', \"Enable\", 1)", "'enabled'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(*c.element), c.call);
    EXPECT_NE(box(*c.element).find(c.enabledClass), std::string::npos) << box(*c.element);
  }
}

TEST_F(WidgetLines, SevenPiecesOfADecimalField) {
  PDec* port = page.port(100, "Port|%d", 8080);
  Pieces out;
  web::writeLegacyWidget(out, web::elementKinds(), sessions, *port, *port, -1);
  const std::vector<std::string> expected = {
      "<script type=\"text/javascript\">document.write(",
      "BoxIn(100, 'panel2', \"Port\", 0, 'enabled', false, 100, 50)",
      " + ",
      "WidgetDec(100, '8080', 5)",
      " + ",
      "BoxOut()",
      ");</script>",
  };
  EXPECT_EQ(out.list, expected);
}

TEST_F(WidgetLines, LabelSplitAndCuts) {
  const struct {
    const char* text;
    bool split;
    const char* label;
    const char* value;
  } cases[] = {
      {"a|b|c", true, "a", "bc"},
      {"Gain|", true, "Gain", ""},
      {"no bar", false, "no bar", ""},
      {"0123456789012345678901234567890123456789|0123456789012345678901234567890123456789", true,
       "0123456789012345678901234567890", "01234567890123456789012345678901"},
  };
  for (const auto& c : cases) {
    std::string label, value;
    EXPECT_EQ(web::splitEntryText(c.text, label, value), c.split) << c.text;
    EXPECT_EQ(label, c.label) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST_F(WidgetLines, TextsLandEscapedForTheirPlace) {
  PString* s = page.text(600, "<b>Name</b>|%s", "a\"b'c\nd\re</script>\\");
  EXPECT_EQ(call(*s), "WidgetString(600, 'a&#34;b&#39;c\\nd\\re&lt;/script&gt;&#92;')");
  EXPECT_EQ(box(*s), "BoxIn(600, 'panel2', \"&lt;b&gt;Name&lt;/b&gt;\", -1, 'enabled', false, 100, 50)");
  s->hidden = true;  // a secret never reaches the page
  EXPECT_EQ(call(*s), "WidgetString(600, '*')");
}

TEST_F(WidgetLines, ChoicesCommandsAndUnknownKinds) {
  static const EnumOption kOptions[] = {{1, "A", "One"}, {2, "B", "Two & <three>"}};
  auto* choice =
      page.add(std::make_unique<PEnum>(&page.owner, registry.textArea(), 700, kOptions, true, 2, 1, 2, ParamKey("Ch"),
                                       ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList("Choice|%s")));
  EXPECT_EQ(call(*choice),
            "WidgetEnum(700, '<option value=\"1\">One</option><option value=\"2\" selected>Two "
            "&amp; &lt;three&gt;</option>')");
  choice->notDetected = true;
  std::snprintf(choice->notDetectedText, sizeof choice->notDetectedText, "%s", "old (not detected)");
  EXPECT_EQ(call(*choice),
            "WidgetEnum(700, '<option value=\"1\">One</option><option value=\"2\">Two &amp; "
            "&lt;three&gt;</option><option value=\"-9999\" selected>old (not detected)</option>')");
  auto* command = page.add(std::make_unique<PEnum>(&page.owner, registry.textArea(), 10371, kOptions, false, 2, 1, 1,
                                                   ParamKey("Cm"), ParamNameRecord("S"), ParamNameRecord("N"),
                                                   ParamLabelList("Reset|%s")));
  EXPECT_EQ(line(*command), "");
  PHr* hr = page.heading(800, "Levels", 2);
  EXPECT_EQ(call(*hr), "WidgetOpenButton(800, 0)");
  EXPECT_NE(box(*hr).find("BoxIn(800, 'closed', \"Levels\", 0,"), std::string::npos);
}

// An element of a kind that only needs its type code here.
struct PlainElement : Param {
  PlainElement(ParamRegistry& r, int id, int code, const char* label)
      : Param(nullptr, r.textArea(), id, code, ParamLabelList(label)) {}
};

TEST_F(WidgetLines, CallsByKind) {
  auto* delay =
      page.add(std::make_unique<PInt>(&page.owner, registry.textArea(), 900, 0, 100, 100, 25, ParamKey("Delay"),
                                      ParamNameRecord("S"), ParamNameRecord("N"), ParamLabelList("Delay|%d packets")));
  auto* button =
      page.add(std::make_unique<PButton>(&page.owner, registry.textArea(), 901, nullptr, ParamLabelList("Apply|")));
  PlainElement wave(registry, 902, ParamType::Wave, "Scope|");
  PlainElement empty(registry, 903, 1, "Nothing|");
  PlainElement odd(registry, 904, 99, "Odd|");
  PlainElement group(registry, 905, ParamType::SubLevel, "Group");  // label " ": kinds without a label line
  wave.layoutHint1 = 50;
  wave.layoutHint2 = 300;
  const struct {
    Param* element;
    const char* box;
    const char* call;
  } cases[] = {
      {delay, "BoxIn(900, 'panel2', \"Delay\", -2, 'enabled', false, 100, 50)",
       "WidgetSlider(900, 0.250000, 0.010000, '25 packets', 'Delay', 1)"},
      {button, "BoxIn(901, 'panel2', \"Apply\", 3, 'enabled', false, 100, 50)", "WidgetClickableButton(901)"},
      {&wave, "BoxIn(902, 'panel2', \" \", 0, 'enabled', false, 50, 300)", "Html5(902)"},
      {&empty, "BoxIn(903, 'panel2', \" \", 0, 'enabled', false, 100, 50)", "''"},
      {&odd, "BoxIn(904, 'empty', \" \", 0, 'enabled', false, 100, 50)", "'  Unknown type 99'"},
      {&group, "BoxIn(905, 'empty', \" \", 0, 'enabled', false, 100, 50)", "'  Unknown type 14'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(box(*c.element), c.box) << c.call;
    EXPECT_EQ(call(*c.element), c.call);
  }
}

// The destination list shows its label and the number of rows in use, in a
// box of its own line: the rows' columns below it stay aligned.
TEST_F(WidgetLines, ListManagerShowsItsCountOnALineOfItsOwn) {
  auto* list = page.add(std::make_unique<PListManager>(
      &page.owner, registry.textArea(), 906, 1, 100, 1, 1, ParamKey("Count"), ParamNameRecord("S"),
      ParamNameRecord("N"), ParamLabelList("Targets|"), 0, nullptr, nullptr, nullptr));
  list->setValue(3);
  EXPECT_EQ(box(*list), "BoxIn(906, 'panel2', \"Targets\", 0, 'enabled', false, 100, 50)");
  // It says the state of the rows the page is built with.
  EXPECT_EQ(call(*list), "'<div class=\"oldstyle\" id=\"906\" data-state=\"" + std::to_string(list->state()) +
                             "\"><div class=\"content-dec\">3</div></div>'");
  ASSERT_TRUE(list->activateListItem(0, 3));
  EXPECT_NE(call(*list).find("data-state=\"" + std::to_string(list->state()) + "\"><div class=\"content-dec\">4<"),
            std::string::npos)
      << call(*list);
  const std::string text = line(*list);
  EXPECT_EQ(text.find("Unknown type"), std::string::npos) << text;
  EXPECT_NE(text.find(" + BoxOut() + '<div class=\"newline\"></div>');</script>"), std::string::npos) << text;
}

TEST_F(WidgetLines, SessionLookupAgesEverySessionAndUnknownIndexesWriteNothing) {
  PDec* port = page.port(100, "Port|%d", 8080);
  const int gui = sessions.newSessionWithDraw(57);
  sessions.newSessionWithDraw(58);
  EXPECT_FALSE(line(*port, gui).empty());
  EXPECT_EQ(sessions.age[1], 1);
  EXPECT_EQ(line(*port, 12345), "");
  EXPECT_EQ(sessions.age[0], 1);
  EXPECT_EQ(sessions.age[1], 2);
  EXPECT_FALSE(line(*port, -1).empty());  // sessionless: nothing ages
  EXPECT_EQ(sessions.age[1], 2);
}

// ------------------------------------------------------------------- "/st"

TEST_F(LegacyRoutes, FramesetTakesSlotsInOrderAndCarriesTheIndexTwice) {
  start();
  const std::string first = fetch("/st");
  ASSERT_EQ(first.rfind(kHtmlHead, 0), 0u) << first;
  const web::SessionTable& sessions = server.server->sessions();
  EXPECT_EQ(sessions.viewBase[0], 3);
  EXPECT_EQ(sessions.age[0], 0);
  const std::string gui = std::to_string(sessions.guiIndex[0]);
  const std::string body = first.substr(kHtmlHead.size());
  EXPECT_EQ(body,
            "<html>\n<head>\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, "
            "maximum-scale=1.0, user-scalable=no\" />\n<title>Orbeck Kovalink Vorored web interface</title>\n"
            "<script type=\"text/javascript\">var top_gui_index = -1;var right_gui_index = -1;</script></head>\n"
            "<FRAMESET ID=\"LeftSet\" cols=\"128,1,*\" border=\"0\" framespacing=\"0\">\n"
            "  <FRAME src=\"left/?" +
                gui +
                "\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" name=\"left\" "
                "scrolling=\"no\" noresize>\n"
                "  <FRAME src=\"/html/Orbeck/white.html\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" "
                "name=\"white\" scrolling=\"no\" noresize>\n"
                "    <FRAME src=\"empty/?" +
                gui +
                "\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" "
                "name=\"right\" scrolling=\"auto\" noresize>\n"
                "</FRAMESET>\n<NOFRAMES><body>Please use a browser with frames support.</body></NOFRAMES>\n</html>\n");
  EXPECT_EQ(count(body, gui), 2);
  EXPECT_EQ(count(body, "= -1;"), 2);
  fetch("/st");
  EXPECT_EQ(sessions.viewBase[1], 5);
  EXPECT_NE(sessions.guiIndex[1], sessions.guiIndex[0]);
  EXPECT_EQ(fetch("/instance1/st").substr(kHtmlHead.size(), 7), "<html>\n");
  EXPECT_EQ(sessions.viewBase[2], 7);
}

// ----------------------------------------------------------------- "/right/"

TEST_F(LegacyRoutes, ColumnWidthFromTheFrameWidthAndTheLayoutSums) {
  // Groups whose layouts sum to 2, 4 and 6 column units.
  page.group(kMain, 0, "Main");
  page.group(2000, 1, "Two");
  page.heading(2001, "Wide", 2);
  page.port(2002, "Port|%d", 1);
  page.group(4000, 1, "Four");
  page.columnBreak(2);
  page.heading(4001, "Alpha", 2);
  page.port(4002, "Port|%d", 1);
  page.columnBreak(2);
  page.heading(4003, "Beta", 2);
  page.port(4004, "Port|%d", 2);
  page.group(6000, 1, "Six");
  page.heading(6001, "Wider", 6);
  start();
  const int gui = openSession();
  const struct {
    int group;
    int width;
    int sums;
    int column;
  } cases[] = {
      {2000, 5000, 2, 400}, {4000, 1000, 4, 240}, {6000, 50, 6, 224}, {4000, 0, 4, 224}, {2000, 600, 2, 290},
  };
  for (const auto& c : cases) {
    const std::string reply =
        fetch("/right/" + std::to_string(c.group) + "," + std::to_string(c.width) + "?" + std::to_string(gui));
    ASSERT_EQ(reply.rfind(kOverviewHead, 0), 0u) << reply.substr(0, 200);
    const std::string column = std::to_string(c.column);
    EXPECT_NE(reply.find("    var width_procent = " + std::to_string(c.sums) +
                         ";\n    var width_pixels = " + std::to_string(c.sums) + ";\n"),
              std::string::npos)
        << c.group << " " << c.width;
    EXPECT_NE(reply.find("top:  0px; width:" + column + "px; height: 13px;"), std::string::npos) << c.width;
    EXPECT_NE(reply.find("      w = " + std::to_string(c.column - 2) + " * width_prc / 100;"), std::string::npos)
        << c.width;
    EXPECT_EQ(server.server->legacyFrames().pageId(), c.group);
  }
}

TEST_F(LegacyRoutes, ElementPassOfTwoColumnsUnderHeadings) {
  page.group(kMain, 0, "Main");
  page.group(4000, 1, "Four");
  page.columnBreak(2);
  page.heading(100, "Alpha", 2);
  page.port(101, "Port|%d", 1);
  page.columnBreak(2);
  page.heading(200, "Beta", 2);
  page.port(201, "Port|%d", 2);
  page.group(5000, 1, "Next");
  page.port(501, "Port|%d", 3);
  start();
  const int gui = openSession();
  const std::string reply = fetch("/right/4000,1000?" + std::to_string(gui));
  const std::string g = std::to_string(gui);
  auto widget = [](int id, const char* label, const char* text, int align, const char* call) {
    return std::string("<script type=\"text/javascript\">document.write(BoxIn(") + std::to_string(id) + ", '" + label +
           "', \"" + text + "\", " + std::to_string(align) + ", 'enabled', false, 100, 50) + " + call +
           " + BoxOut());</script>";
  };
  auto heading = [&](int id, const char* text) {
    const std::string i = std::to_string(id);
    return "<div id=\"hr-closed-" + i + "\" class=\"hr-container-closed\"><div class=\"hr-top\"></div>" +
           widget(id, "closed", text, 0, ("WidgetOpenButton(" + i + ", 0)").c_str()) + "</div>\n" +
           "<div id=\"hr-open-" + i + "\" class=\"hr-container-open-2-cols\"><div class=\"hr-top\">" +
           "<div class=\"hr-heading\" onclick=\"clck_openclose(" + i + ");\">&nbsp;<B>" + text +
           "</B></div></div>\n<div class=\"filter-subcontainer\"></div>\n";
  };
  const std::string closeHeading = "</div>\n<div class=\"hr-empty-space-below\"></div>\n";
  const std::string closeColumn = "</div>\n<div class=\"column-horizontal-separator\">&nbsp;</div>\n";
  const std::string generated =
      "<!-- -------------------------------------------------------- -->\n"
      "<!--                                                          -->\n"
      "<!--                    Generated code                        -->\n"
      "<!--                                                          -->\n"
      "<!-- -------------------------------------------------------- -->\n";
  const std::string expectedBody = "<div class=\"column-2-cols\">" + heading(100, "Alpha") +
                                   widget(101, "panel2", "Port", 0, "WidgetDec(101, '1', 5)") + closeHeading +
                                   closeColumn + "<div class=\"column-2-cols\">" + heading(200, "Beta") +
                                   widget(201, "panel2", "Port", 0, "WidgetDec(201, '2', 5)") + closeHeading +
                                   closeColumn + "</div></div>\n</BODY>\n</HTML>\n";
  ASSERT_EQ(reply.rfind(kOverviewHead + "<div class=\"filter-container\"><div class=\"filter-content\"><HTML>\n"
                                        "<HEAD>\n<TITLE>Orbeck Kovalink Vorored settings overview</TITLE>\n",
                        0),
            0u);
  const std::size_t at = reply.find(generated);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(reply.substr(at + generated.size()), expectedBody);
  EXPECT_EQ(count(reply, "WidgetDec(501"), 0);  // the next group ends the page
}

TEST_F(LegacyRoutes, SessionsOfTheOverview) {
  page.group(kMain, 0, "Main");
  page.port(101, "Port|%d", 1);
  start();
  const web::SessionTable& sessions = server.server->sessions();
  // Without a GUI index the page opens a session and names it in its include.
  const std::string fresh = fetch("/right/");
  ASSERT_EQ(fresh.rfind(kOverviewHead, 0), 0u);
  EXPECT_EQ(sessions.viewBase[0], 3);
  EXPECT_NE(fresh.find("../objects.js?" + std::to_string(sessions.guiIndex[0]) + "\""), std::string::npos);
  EXPECT_NE(fresh.find("WidgetDec(101, '1', 5)"), std::string::npos);
  EXPECT_EQ(fetch("/right/10178,800?-1"), kSessionGone);
  EXPECT_EQ(sessions.age[0], 0);  // -1 ages nobody
  EXPECT_EQ(fetch("/right/10178,800?31999"), kSessionGone);
  EXPECT_EQ(sessions.age[0], 1);
}

TEST_F(LegacyRoutes, AnUnknownPageIdGivesThePageFrameWithoutElements) {
  page.group(kMain, 0, "Main");
  page.port(101, "Port|%d", 1);
  start();
  const int gui = openSession();
  for (const char* id : {"99999", "-3", "101"}) {
    const std::string reply = fetch(std::string("/right/") + id + ",800?" + std::to_string(gui));
    ASSERT_EQ(reply.rfind(kOverviewHead, 0), 0u) << id;
    EXPECT_EQ(count(reply, "document.write("), 0) << id;
    EXPECT_TRUE(reply.ends_with("-->\n</div></div>\n</BODY>\n</HTML>\n")) << id;
  }
  EXPECT_EQ(server.server->legacyFrames().pageId(), 101);
  // 0 or no digits select "Main".
  fetch("/right/abc,800?" + std::to_string(gui));
  EXPECT_EQ(server.server->legacyFrames().pageId(), kMain);
}

// ------------------------------------------------------------------ "/left/"

int menuLines(const std::string& page) { return count(page, "<div style=\"background-image"); }

TEST_F(LegacyRoutes, MenuExpansionFollowsTheLineEstimate) {
  // Main holds 25 groups; the third holds 10, whose second holds 4.
  page.group(kMain, 0, "Main");
  for (int i = 0; i < 25; ++i) {
    page.group(3000 + i, 1, "Level one");
    if (i == 2) {
      for (int j = 0; j < 10; ++j) {
        page.group(4000 + j, 2, "Level two");
        if (j == 1) {
          for (int k = 0; k < 4; ++k) page.group(5000 + k, 3, "Level three");
        }
      }
    }
  }
  start();
  const std::string gui = std::to_string(openSession());
  const struct {
    int selected;
    int lines;
  } cases[] = {
      {4001, 16},              // the selected group's 4, its parent's 10, the parent and "Main"
      {kMain, 26},             // "Main" and its 25
      {4000, 1 + 1 + 10},      // no children: shown among its siblings
      {5000, 1 + 1 + 10 + 4},  // the level above is listed with its siblings
  };
  for (const auto& c : cases) {
    const std::string reply = fetch("/left/" + std::to_string(c.selected) + "?" + gui);
    ASSERT_EQ(reply.rfind(kHtmlHead, 0), 0u);
    EXPECT_EQ(menuLines(reply), c.lines) << c.selected;
    EXPECT_EQ(count(reply, "headerselected.png"), 1) << c.selected;
  }
}

TEST_F(LegacyRoutes, AMenuOfSixteenRootGroupsIsExpandedWhole) {
  page.group(kMain, 0, "Main");
  for (int i = 0; i < 16; ++i) {
    page.group(3000 + i, 1, "Level one");
    if (i == 2) {
      for (int j = 0; j < 10; ++j) {
        page.group(4000 + j, 2, "Level two");
        if (j == 1) {
          for (int k = 0; k < 4; ++k) page.group(5000 + k, 3, "Level three");
        }
      }
    }
  }
  start();
  const std::string reply = fetch("/left/4001?" + std::to_string(openSession()));
  EXPECT_EQ(menuLines(reply), 1 + 16 + 10 + 4);  // the estimate reaches 32 exactly
}

TEST_F(LegacyRoutes, MenuLineTextsAndPages) {
  page.group(kMain, 0, "Main");
  page.group(10184, 1, "Web interface");
  page.group(3001, 1, std::string(30, '"').c_str());
  page.group(3002, 1, "<img src=x onerror=alert(1)> & 'q'");
  start();
  const int gui = openSession();
  const std::string reply = fetch("/left/?" + std::to_string(gui));
  const std::string g = std::to_string(gui);
  std::string spaces;
  for (int i = 0; i < 40; ++i) spaces += "&nbsp;";
  const std::string start =
      kHtmlHead +
      "<html>\n<head>\n<title>Orbeck Kovalink Vorored web interface - index</title>\n"
      "<style type=\"text/css\">\na { text-decoration:none; }\n</style>\n</head>\n"
      "<body style=\"font-size:10pt; white-space:nowrap; color:#FFFFFF; background-color:#102030; \">\n"
      "<div style=\"background-image: url(/image/web__subselection_headerselected.png); width:100%; "
      "height:21px; left:4px; top:3px;\"><a href=\"../left/10178?" +
      g + "\" onClick=\"parent.right.location='../right/10178,'+parent.right.innerWidth+'?" + g +
      "'\"><font color=#000000>Main" + spaces + "</font></a></div>\n";
  EXPECT_EQ(reply.rfind(start, 0), 0u) << reply.substr(0, start.size() + 100);
  EXPECT_EQ(menuLines(reply), 4);
  EXPECT_NE(reply.find("<a href=\"../left/10184?" + g +
                       "\" onClick=\"parent.right.location='../right/10184,'+"
                       "parent.right.innerWidth+'?" +
                       g + "'\"><font color=#FFFFFF>&nbsp;&nbsp;&nbsp;Web interface"),
            std::string::npos);
  // 30 double quotes: 25 whole references (125 bytes); none is cut.
  std::string quotes;
  for (int i = 0; i < 25; ++i) quotes += "&#34;";
  EXPECT_NE(reply.find("&nbsp;&nbsp;&nbsp;" + quotes + "&nbsp;"), std::string::npos);
  EXPECT_EQ(count(reply, "&#34;"), 25);
  // Markup in a label shows as text.
  EXPECT_NE(reply.find("&lt;img src=x onerror=alert(1)&gt; &amp; &#39;q&#39;"), std::string::npos);
  EXPECT_EQ(reply.find("<img"), std::string::npos);
  EXPECT_TRUE(reply.ends_with("<font size=1><br/></font>\n</body>\n</html>\n"));
  // Without a live session only the head and the tail.
  const std::string none = fetch("/left/");
  EXPECT_EQ(menuLines(none), 0);
  EXPECT_TRUE(none.ends_with("\">\n<font size=1><br/></font>\n</body>\n</html>\n"));
  // An unknown page: the root's line alone.
  EXPECT_EQ(menuLines(fetch("/left/99999?" + g)), 1);
  EXPECT_EQ(menuLines(fetch("/left/10184?-1")), 4);
}

}  // namespace
