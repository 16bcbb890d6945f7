// The widget script of the legacy settings overview page: the builders that
// turn each widget line of the page into the HTML of a box, the update
// functions that the legacy client script calls with new values, the value
// senders that hand the operator's changes to the client script's
// on_receive, the mouse and touch handlers, and the script includes.
#pragma once
#include "web/pages/legacy_page_output.h"

namespace web {

// Writes the script section. widthProcent and widthPixels are the page's
// layout sums, the box is boxWidth by boxHeight pixels, and the last include
// ties the page to the session of guiIndex.
void writeSettingsOverviewScript(PageOutput& out, int widthProcent, int widthPixels, int boxWidth, int boxHeight,
                                 int guiIndex);

}  // namespace web
