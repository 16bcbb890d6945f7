#include "web/pages/legacy_script.h"

#include "web/pages/legacy_pieces.h"

namespace web {

namespace {

constexpr const char* kGenerationBanner =
    "<!-- -------------------------------------------------------- -->\n"
    "<!--                                                          -->\n"
    "<!--    Widget generation code - override to make new skin    -->\n"
    "<!--                                                          -->\n"
    "<!-- -------------------------------------------------------- -->\n";

constexpr const char* kBehaviourBanner =
    "<!-- -------------------------------------------------------- -->\n"
    "<!--                                                          -->\n"
    "<!--      Remaining JavaScript code. Controls behavior.       -->\n"
    "<!--                                                          -->\n"
    "<!-- -------------------------------------------------------- -->\n";

constexpr const char* kScriptStart = "<script type=\"text/javascript\">\n";
constexpr const char* kScriptEnd = "</script>\n";

}  // namespace

void writeSettingsOverviewScript(PageOutput& out, int widthProcent, int widthPixels, int boxWidth, int boxHeight,
                                 int guiIndex) {
  out.put(kGenerationBanner);
  out.put(kScriptStart);
  putLegacyPiece(out, "overview.js/early-notice");
  out.putf("    var width_procent = %d;\n    var width_pixels = %d;\n", widthProcent, widthPixels);
  putLegacyPiece(out, "overview.js/image-globals");
  putLegacyPiece(out, "overview.js/box-in-head");
  out.putf("      w = %d * width_prc / 100;      h = %d * height_prc / 100;\n", boxWidth, boxHeight);
  putLegacyPiece(out, "overview.js/builders");
  out.put(kScriptEnd);
  out.put("\n\n\n\n");
  out.put(kBehaviourBanner);
  out.put(kScriptStart);
  putLegacyPiece(out, "overview.js/behaviour");
  out.put(kScriptEnd);
  out.put("\n");
  // The pages carry no jQuery: the widget code above needs none.
  out.put("<script src=\"/image/main.js\"></script>\n");
  out.put("<script src=\"/image/orbeck.js\"></script>\n");
  out.putf("<script src=\"../objects.js?%d\"></script>\n", guiIndex);
}

}  // namespace web
