// The modern asset table as the build embeds it: the seventeen names in
// their slot order, the files back to back in one blob, and each file what
// its name says (shell texts, skin colours, font formats, icon header).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "web/pages/asset_files.h"

namespace {

constexpr std::array<const char*, 17> kNames = {
    "favicon.ico",
    "index.html",
    "layout.json",
    "css/styles.css",
    "css/styles_qor.css",
    "css/styles_tarvo.css",
    "css/styles_pvk.css",
    "fonts/fa-solid-900.eot",
    "fonts/fa-solid-900.svg",
    "fonts/fa-solid-900.ttf",
    "fonts/fa-solid-900.woff",
    "fonts/fa-solid-900.woff2",
    "images/logo.svg",
    "images/logo_tarvo.svg",
    "js/dynamic-min.js",
    "js/encoding.js",
    "js/objectsloader-min.js",
};

std::string_view text(const char* name) {
  const web::EmbeddedFile* f = web::findAsset(web::modernAssetTable(), name);
  return f ? std::string_view(reinterpret_cast<const char*>(f->data), f->size) : std::string_view();
}

TEST(ModernAssetTable, SeventeenFilesInSlotOrderBackToBack) {
  auto table = web::modernAssetTable();
  ASSERT_EQ(table.size(), kNames.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_STREQ(table[i].name, kNames[i]);
    EXPECT_GT(table[i].size, 0u) << kNames[i];
    if (i > 0) {
      EXPECT_EQ(table[i].data, table[i - 1].data + table[i - 1].size) << kNames[i];
    }
  }
  EXPECT_EQ(web::findAsset(table, "CSS/styles.css"), nullptr);
  EXPECT_EQ(web::findAsset(table, "js/jquery.min.js"), nullptr);
}

TEST(ModernAssetTable, FilesAreWhatTheirNamesSay) {
  struct Case {
    const char* name;
    std::string_view starts;
    std::string_view contains;
  };
  const Case cases[] = {
      {"favicon.ico", std::string_view("\0\0\1\0", 4), ""},
      {"index.html", "<!DOCTYPE html>", "Loading. Just a sec!"},
      {"index.html", "", "/js/objectsloader-min.js"},
      {"index.html", "", "/css/styles.css"},
      {"layout.json", "{", "\"top\": 11030"},
      {"css/styles.css", "", "#831f82"},
      {"css/styles.css", "", "#f36600"},
      {"css/styles.css", "", "/fonts/fa-solid-900.woff2"},
      {"css/styles_tarvo.css", "", "#d2172e"},
      {"css/styles_tarvo.css", "", "#0ecaca"},
      {"css/styles_qor.css", "", "#831f82"},
      {"fonts/fa-solid-900.woff2", "wOF2", ""},
      {"fonts/fa-solid-900.woff", "wOFF", ""},
      {"fonts/fa-solid-900.ttf", std::string_view("\0\1\0\0", 4), ""},
      {"fonts/fa-solid-900.svg", "", "<font"},
      {"images/logo.svg", "<svg", ""},
      {"images/logo_tarvo.svg", "<svg", ""},
      {"js/dynamic-min.js", "", "websocket/"},
      {"js/encoding.js", "", "TextDecoder"},
      {"js/objectsloader-min.js", "", "objects.js"},
  };
  for (const Case& c : cases) {
    std::string_view file = text(c.name);
    EXPECT_EQ(file.substr(0, c.starts.size()), c.starts) << c.name;
    EXPECT_NE(file.find(c.contains), std::string_view::npos) << c.name << " lacks " << c.contains;
  }
  // The embedded-OpenType header carries its magic number at byte 34.
  std::string_view eot = text("fonts/fa-solid-900.eot");
  ASSERT_GT(eot.size(), 36u);
  EXPECT_EQ(eot.substr(34, 2), "LP");
  // The skins scaled to 0.75 and 0.85 differ from each other and from the default.
  EXPECT_NE(text("css/styles_qor.css"), text("css/styles_pvk.css"));
  EXPECT_NE(text("css/styles_qor.css"), text("css/styles.css"));
}

}  // namespace
