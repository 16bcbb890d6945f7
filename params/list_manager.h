// The list operations the web interface carries for a list manager: remove
// an item (closing the gap) and activate a blank item at an index (shifting
// the items from there on up by one). Both bring the list into its packed
// form first, once.
#pragma once

class PListManager;

namespace ListOperation {
constexpr int kRemove = 1;
constexpr int kActivate = 2;
}  // namespace ListOperation

// Runs operation kRemove or kActivate at the index for the view slot; any
// other operation does nothing. True when the list changed: the request then
// commits it (the running destinations follow) and saves it like any other
// setting written from the web.
bool runListOperation(PListManager& list, int view, int operation, long long index);
