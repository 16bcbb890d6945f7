#include "web/legacy_styles.h"

namespace web {

namespace {
constexpr int kGroupColumns = 8;  // column groups of 1 to 8 columns
constexpr int kEnabledFontPx = 11;
constexpr int kSeparatorPx = 5;
constexpr int kFilterShiftPx = 2;
}  // namespace

int writeSettingsOverviewStyles(PageOutput& out, int columnWidth) {
  const int width = columnWidth < 1 ? kLegacyDefaultColumnWidth : columnWidth;
  out.put("<!-- -------------------------------------------------------- -->\n");
  out.put("<!--                                                          -->\n");
  out.put("<!--        CSS definitions - override to make new skin       -->\n");
  out.put("<!--                                                          -->\n");
  out.put("<!-- -------------------------------------------------------- -->\n");
  out.put("<style type=\"text/css\">\n");
  out.put("    body {font-family: Arial,Helvetica,sans-serif;}\n");
  out.put("    table {border: 0; table-layout: fixed;}\n");
  out.put("    td { padding:0px; text-align:left; }\n");
  out.put("    th { padding:0px; text-align:left; font-size: 15px;}\n");
  out.put("    tr { vertical-align:top; }\n");
  out.put("    td.test { background-color: #E0E0E0 }\n");
  out.putf(
      "    div.enabled  { position:relative; width:100%%; height:100%%; color: #FFFFFF; "
      "text-overflow:ellipsis;white-space:nowrap; font-size: %2dpx;}\n",
      kEnabledFontPx);
  out.putf(
      "    div.disabled { position:relative; width:100%%; height:100%%; color: #808080; "
      "text-overflow:ellipsis;white-space:nowrap; font-size: %2dpx;}\n",
      kEnabledFontPx);
  out.put("    select.enabled { background-color: #FFFFFF;}\n");
  out.put("    select.disabled { background-color: #8090A0;}\n");
  out.put("    input.enabled { background-color: #FFFFFF;}\n");
  out.put("    input.disabled { background-color: #8090A0;}\n");
  out.put("    div.newline {position: relative; clear: left;}\n");
  out.put(
      "    div.br-jumptonewline-emptyspace { position: relative; clear: left;                       height: 8px;}\n");
  out.put("    div.br-jumptonewline        { position: relative; clear: left;}\n");
  out.put("    div.column-0-cols {float: left;}\n");
  for (int n = 1; n <= kGroupColumns; ++n)
    out.putf("    div.column-%d-cols {width:%4dpx; float: left;}\n", n, n * width + 4);
  out.putf("    div.column-horizontal-separator {float: left; width: %dpx;}\n", kSeparatorPx);
  for (int n = 1; n <= kGroupColumns; ++n)
    out.putf(
        "    div.hr-container-open-%d-cols { position: relative; float:left; width:%4dpx; background-image: "
        "url(%sweb__bg_container.png);}\n",
        n, n * width + 4, kLegacyImageBase);
  out.put(
      "    div.hr-container-closed     { position: relative; float: left; position: absolute; visibility: hidden;}\n");
  out.put(
      "    div.hr-top                  { position: relative; clear: left;                       height: 20px; z-index: "
      "1;}\n");
  out.putf(
      "    div.hr-heading              { position: absolute;            width:100%%; height: 19px;                top: "
      "2px;    text-align: center; font-size: 11px; font-weight: 2000; color: #000000; background-image: "
      "url(%sweb__bg_containerHeader.png);}\n",
      kLegacyImageBase);
  out.putf(
      "    div.hr-separatorcontainer   { position: relative; clear: left; background-image: "
      "url(%sweb__bg_container.png);}\n",
      kLegacyImageBase);
  out.put("    div.hr-separatortop         { position: relative; clear: left;                       height: 0px;}\n");
  out.putf(
      "    div.hr-separatorheading     { position: relative;            top:  0px; width:%dpx; height: 13px;           "
      "                  text-align: left; font-size: 11px; font-weight: 500; color: #FFFFFF; z-index: 1;}\n",
      width);
  out.put("    div.hr-empty-space-below    { position: relative; width: 100%; height: 10px; float: left;}\n");
  out.putf(
      "    div.filter-subcontainer     { position: absolute; width:100%%; height: 100%%; z-index: 0; left: -%dpx; top: "
      "5px; }\n",
      kFilterShiftPx);
  out.put("    div.filter-container        { position: relative; float: left; background-image: url(");
  out.put(kLegacyImageBase);
  out.put("web__bg_small.png); padding-left: 3px; width: 100%;}\n");
  out.put("    div.filter-content          { position: relative; float: left; top: 3px;}\n");
  out.putf(
      "    div.box                     { position: relative; left: 5px; top:  0px; width:%3dpx; height:%3dpx; float: "
      "left;}\n",
      width - kLegacyBoxInset, kLegacyBoxHeight);
  out.put("    div.box-background          { position: absolute;            top:  0px; width: 100%; height: 100%;}\n");
  out.put(
      "    img.box-background-image    {                                           width: 100%; height: 100%; "
      "z-index:-10;}\n");
  out.putf(
      "    div.box-text                { position: absolute; left:  5%%; top:%3dpx; width:  90%%;                      "
      "    overflow:hidden; text-align: center;}\n",
      3);
  out.putf(
      "    div.box-text-left           { position: absolute; left:  5%%; top:%3dpx; width:  90%%;                      "
      "    overflow:hidden; text-align: left;}\n",
      0);
  out.putf(
      "    div.box-text-checkbox       { position: absolute; left:  5%%; top:%3dpx; width:  78%%;                      "
      "    overflow:hidden; text-align: center; z-index:30;}\n",
      11);
  out.putf(
      "    div.box-text-button         { position: absolute; left:  5%%; top:%3dpx; width:  90%%;                      "
      "    overflow:hidden; text-align: center; z-index:30;}\n",
      11);
  out.put("    div.content                 { position: absolute;            top:  0px; width: 100%; height: 100%; }\n");
  out.put("    div.content-checkbox        {  }\n");
  out.put(
      "    img.content-checkbox-gui    {                                                                      "
      "z-index:-20;}\n");
  out.put(
      "    img.content-button-gui      {                                                                      "
      "z-index:-20;}\n");
  out.putf(
      "    div.content-slider          { position: absolute; left: 0px; top:%3dpx; width: 100%%; height: 100%%;}\n", 3);
  out.put("    div.content-slider-gui      { position: absolute; left:  5%; top:  0px; width:  90%;}\n");
  out.putf(
      "    img.content-slider-gui-back { position: absolute;            top:%3dpx; width: 100%%; height:%3dpx; "
      "z-index:2;}\n",
      2, 28);
  out.putf(
      "    img.content-slider-gui-bar  { position: absolute;            top:%3dpx;              height:%3dpx; "
      "z-index:3;}\n",
      2, 28);
  out.putf(
      "    div.content-slider-value-text { position: absolute; left: 3px; top:%3dpx; width:  93%%;               "
      "z-index:4; overflow:hidden; text-align: %s;}\n",
      18, "right");
  out.putf(
      "    div.content-slider-title-text { position: absolute; right: 2px; top:%3dpx; width:  93%%;               "
      "z-index:4; overflow:hidden; text-align: left;}\n",
      6);
  out.putf(
      "    img.content-slider-capture  { position: absolute;            top:%3dpx; width: 100%%; height:%3dpx; "
      "z-index:5;}\n",
      4, 30);
  out.putf(
      "    div.content-enum            { position: absolute; left: 0px; top:%3dpx; width: 100%%;                       "
      "                    text-align: center;}\n",
      13);
  out.put(" select.content-enum-gui        {                                           width:  90%;}\n");
  out.putf(
      "    div.content-string          { position: absolute; left: 0px; top:%3dpx; width: 100%%;                       "
      "                    text-align: center;}\n",
      12);
  out.put("  input.content-string-gui      {                                           width:  90%;}\n");
  out.putf(
      "    div.content-hex             { position: absolute; left: 0px; top:%3dpx; width: 100%%;                       "
      "                    text-align: center;}\n",
      12);
  out.put("  input.content-hex-gui         {                                           width:  90%;}\n");
  out.putf(
      "    div.content-dec             { position: absolute; left: 0px; top:%3dpx; width: 100%%;                       "
      "                    text-align: center;}\n",
      12);
  out.put("  input.content-dec-gui         {                                           width:  90%;}\n");
  out.put("</style>\n");
  out.put("\n\n\n\n");
  return width;
}

}  // namespace web
