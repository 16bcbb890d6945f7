#include "web/pages/legacy_styles.h"

#include "web/pages/legacy_pieces.h"

namespace web {

namespace {
constexpr int kGroupColumns = 8;  // column groups of 1 to 8 columns
}  // namespace

// The fixed rules come from web/legacy/pieces/styles.css, one piece per line;
// the rules sized by the column width and the banner and style tags are
// written here between them.
int writeSettingsOverviewStyles(PageOutput& out, int columnWidth) {
  const int width = columnWidth < 1 ? kLegacyDefaultColumnWidth : columnWidth;
  out.put("<!-- -------------------------------------------------------- -->\n");
  out.put("<!--                                                          -->\n");
  out.put("<!--        CSS definitions - override to make new skin       -->\n");
  out.put("<!--                                                          -->\n");
  out.put("<!-- -------------------------------------------------------- -->\n");
  out.put("<style type=\"text/css\">\n");
  putLegacyPieceLines(out, "styles.css/base");
  for (int n = 1; n <= kGroupColumns; ++n)
    out.putf("    div.column-%d-cols {width:%4dpx; float: left;}\n", n, n * width + 4);
  putLegacyPieceLines(out, "styles.css/separator");
  for (int n = 1; n <= kGroupColumns; ++n)
    out.putf(
        "    div.hr-container-open-%d-cols { position: relative; float:left; width:%4dpx; background-image: "
        "url(%sweb__bg_container.png);}\n",
        n, n * width + 4, kLegacyImageBase);
  putLegacyPieceLines(out, "styles.css/headings");
  out.putf(
      "    div.hr-separatorheading     { position: relative;            top:  0px; width:%dpx; height: 13px;           "
      "                  text-align: left; font-size: 11px; font-weight: 500; color: #FFFFFF; z-index: 1;}\n",
      width);
  putLegacyPieceLines(out, "styles.css/filter");
  // The filter container's picture address goes as a piece of its own.
  out.put("    div.filter-container        { position: relative; float: left; background-image: url(");
  out.put(kLegacyImageBase);
  out.put("web__bg_small.png); padding-left: 3px; width: 100%;}\n");
  putLegacyPieceLines(out, "styles.css/filter-content");
  out.putf(
      "    div.box                     { position: relative; left: 5px; top:  0px; width:%3dpx; height:%3dpx; float: "
      "left;}\n",
      width - kLegacyBoxInset, kLegacyBoxHeight);
  putLegacyPieceLines(out, "styles.css/boxes");
  out.put("</style>\n");
  out.put("\n\n\n\n");
  return width;
}

}  // namespace web
