// The style section of the legacy settings overview page: a comment banner and
// one style block whose column, group and box sizes follow the page's column
// width. The widget script that follows it sizes its boxes from the same
// numbers.
#pragma once
#include "web/pages/legacy_page_output.h"

namespace web {

inline constexpr const char* kLegacyImageBase = "/image/";  // where the legacy skin is served
inline constexpr int kLegacyDefaultColumnWidth = 224;       // a column width below 1 is replaced by it
inline constexpr int kLegacyMaxColumnWidth = 400;
inline constexpr int kLegacyBoxHeight = 80;  // pixels
inline constexpr int kLegacyBoxInset = 2;    // a box is this much narrower than its column

// Writes the style section (79 pieces) for the column width, 224 in place of
// a width below 1. Returns the width it used, which the page keeps.
int writeSettingsOverviewStyles(PageOutput& out, int columnWidth);

}  // namespace web
