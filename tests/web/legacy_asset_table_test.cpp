// The legacy asset table as the build embeds it: the names in slot order, the
// files back to back in one blob, the repository's bytes under each name,
// and the table served by the real server under /image/ and /files/.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/pages/asset_files.h"
#include "web_test_support.h"

namespace {

constexpr std::array<const char*, 43> kNames = {
    "web__bg_container.png",
    "web__bg_containerHeader.png",
    "web__bg_small.png",
    "web__s.gif",
    "web__sliderback.png",
    "web__sliderback-disabled.png",
    "web__sliderbar.png",
    "web__sliderbar-disabled.png",
    "web__widget_off.png",
    "web__widget_off_L.png",
    "web__widget_off_M.png",
    "web__widget_off_R.png",
    "web__widget_off-disabled.png",
    "web__widget_off-disabled_L.png",
    "web__widget_off-disabled_M.png",
    "web__widget_off-disabled_R.png",
    "web__widget_on.png",
    "web__widget_on_L.png",
    "web__widget_on_M.png",
    "web__widget_on_R.png",
    "web__widget_on-disabled.png",
    "web__widget_on-disabled_L.png",
    "web__widget_on-disabled_M.png",
    "web__widget_on-disabled_R.png",
    "web__widget_panel2.png",
    "web__subselection_headerselected.png",
    "web__subselection_headernotselected.png",
    "web__button_L.png",
    "web__button_M.png",
    "web__button_R.png",
    "web__button-disabled_L.png",
    "web__button-disabled_M.png",
    "web__button-disabled_R.png",
    "web__widget_closed.png",
    "web__widget_opened.png",
    "web__widget_empty.png",
    "pralvik.png",
    "orbeck.js",
    "main.js",
    "favicon.ico",
    "AboutKovalinkEncoder.html",
    "AboutKovalinkDecoder.html",
    "white.html",
};

std::string sourceFile(std::string_view name) {
  const bool script = name.size() > 3 && name.substr(name.size() - 3) == ".js";
  std::string path = std::string(KOVALINK_SOURCE_DIR) + "/web/legacy/" + (script ? "" : "files/") + std::string(name);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the table holds under a name: the file of that name, and the overview
// page's client after the vocabulary, the row destinations and the record
// codec it uses.
std::string repositoryFile(std::string_view name) {
  if (name == "orbeck.js")
    return sourceFile("vocabulary.js") + sourceFile("row_destinations.js") + sourceFile("record_codec.js") +
           sourceFile("field_checks.js") + sourceFile(name);
  return sourceFile(name);
}

std::string_view bytes(const web::EmbeddedFile& f) {
  return std::string_view(reinterpret_cast<const char*>(f.data), f.size);
}

std::string okHeader(const std::string& type) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: hmax-age=3600\r\n\r\n";
}

TEST(LegacyAssetTable, NamesInSlotOrderFilesBackToBack) {
  auto table = web::legacyAssetTable();
  ASSERT_EQ(table.size(), kNames.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(table[i].name, kNames[i]);
    EXPECT_EQ(bytes(table[i]), repositoryFile(kNames[i])) << kNames[i];
    EXPECT_GT(table[i].size, 0u) << kNames[i];
    if (i > 0) {
      EXPECT_EQ(table[i].data, table[i - 1].data + table[i - 1].size) << kNames[i];
    }
  }
  // No jQuery; names are exact and case-sensitive.
  for (const char* absent : {"jquery-1.8.3.min.js", "Main.js", "web__widget_Empty.png", "/orbeck.js", ""}) {
    EXPECT_EQ(web::findAsset(table, absent), nullptr) << absent;
  }
}

TEST(LegacyAssetTable, ServedByTheServerWithTheTypeOfTheLastLetter) {
  webtest::ServerFixture f;
  ASSERT_TRUE(f.start());
  struct Row {
    const char* path;
    const char* file;  // null: nothing after the header
    const char* type;  // null: no header
  };
  const Row rows[] = {
      {"/image/web__widget_on_R.png", "web__widget_on_R.png", "image/png"},
      {"/files/web__widget_on_R.png", "web__widget_on_R.png", "image/png"},
      // The heading's open/close pictures the overview page names are there.
      {"/image/web__widget_closed.png", "web__widget_closed.png", "image/png"},
      {"/image/web__widget_opened.png", "web__widget_opened.png", "image/png"},
      // So is the box of an element the page cannot show.
      {"/image/web__widget_empty.png", "web__widget_empty.png", "image/png"},
      {"/image/web__s.gif", "web__s.gif", "image/gif"},
      {"/image/orbeck.js", "orbeck.js", "application/javascript; charset=UTF-8"},
      {"/image/main.js", "main.js", "application/javascript; charset=UTF-8"},
      {"/files/AboutKovalinkEncoder.html", "AboutKovalinkEncoder.html", "text/html; charset=UTF-8"},
      {"/files/AboutKovalinkDecoder.html", "AboutKovalinkDecoder.html", "text/html; charset=UTF-8"},
      {"/image/pralvik.png", "pralvik.png", "image/png"},
      {"/image/favicon.ico", "favicon.ico", nullptr},
      {"/image/jquery-1.8.3.min.js", nullptr, "application/javascript; charset=UTF-8"},
      // The frame set's separator frame: the working folder has none, the table's blank white page answers.
      {"/html/Orbeck/white.html", "white.html", "text/html; charset=UTF-8"},
  };
  for (const Row& r : rows) {
    std::string expected = (r.type ? okHeader(r.type) : "") + (r.file ? repositoryFile(r.file) : "");
    EXPECT_EQ(webtest::get(f.port, r.path), expected) << r.path;
  }
}

// The script and style pieces: each file of web/legacy/pieces cut at its
// marker lines, in file order, the text before the first marker left out.
TEST(LegacyPieceTable, TheFilesCutAtTheirMarkers) {
  std::vector<std::pair<std::string, std::string>> expected;
  for (const char* file : {"styles.css", "overview.js", "objects.js"}) {
    std::ifstream in(std::string(KOVALINK_SOURCE_DIR) + "/web/legacy/pieces/" + file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string opening = "/* piece: ";
    const std::string closing = " */";
    bool inPiece = false;  // the file's own comment comes before its first marker
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(opening) && line.ends_with(closing)) {
        std::string name = line.substr(opening.size(), line.size() - opening.size() - closing.size());
        expected.emplace_back(std::string(file) + "/" + name, "");
        inPiece = true;
      } else if (inPiece) {
        expected.back().second += line + "\n";
      }
    }
  }
  auto table = web::legacyPieceTable();
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].first) << i;
    EXPECT_EQ(bytes(table[i]), expected[i].second) << expected[i].first;
    EXPECT_EQ(bytes(table[i]).find("/* piece:"), std::string_view::npos) << expected[i].first;
  }
}

// The pieces are written into pages, never served as files.
TEST(LegacyPieceTable, NotServed) {
  webtest::ServerFixture f;
  ASSERT_TRUE(f.start());
  const std::string missing = webtest::get(f.port, "/image/no-such-piece.css");
  for (const char* path : {"/image/styles.css", "/image/styles.css/boxes", "/files/styles.css/boxes"})
    EXPECT_EQ(webtest::get(f.port, path), missing) << path;
}

}  // namespace
