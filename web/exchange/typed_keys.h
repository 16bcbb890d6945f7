// The presses that act on a secret text the operator typed: "Activate hash"
// makes the text of "New hash" the stream key, "Password to hash" derives
// one from "New password". The server holds one such text for every client
// and shows it to each only as "*", so a press acts only on a text the same
// view typed: the same session's view slot (SessionTable::typedBy), or a
// text written earlier in the same request (the JSON API, a client without
// a session). Otherwise it does nothing and the board says what to type.
// Either way the press answers the view that pressed (its page, or the
// request) with what it did.
#pragma once

class PButton;

namespace web {

class SessionTable;

// The texts a request wrote, one bit per typed text.
struct KeysOfRequest {
  unsigned typed = 0;
};

// The typed text (0 .. SessionTable::kTypedTexts - 1) of the element with
// this ID, or -1.
int typedTextOf(int elementId);

// A write of the element with this ID by a request: when it is a typed
// text, the request holds it, and the session's view (its first view slot
// and the view slot) becomes its typist; no page's view when the request
// has no session (viewBase -1 for the JSON API). Sessions may be null (none
// to tell).
void noteTypedText(int elementId, KeysOfRequest& request, SessionTable* sessions, int viewBase, int viewSlot);

// Whether a press of the button with this ID may act: every button but the
// two above, and those when the request typed their text, or the same view
// did (with sessions; the JSON API passes none). When not, *typeFirst is the
// board text that says what to type, and where (a page's, a page-less
// "/update" client's at viewBase SessionTable::kSessionlessViewBase, or the
// JSON API's).
bool pressMayAct(int buttonId, const KeysOfRequest& request, const SessionTable* sessions, int viewBase, int viewSlot,
                 const char** typeFirst);

// What a press of a button says to the view that pressed it, and to the
// board. Only the two buttons above say anything: that their key was made
// (without the key), or why they did nothing. Each press leaves one line in
// the log: its action's where it made a key or refused the text, the line
// that goes with the board's notice where it did nothing.
struct PressAnswer {
  const char* text = nullptr;   // to the view that pressed; null: nothing to say
  bool done = false;            // the key was made
  const char* board = nullptr;  // to the board and the log as well: a press that did nothing
};

// A press of the button by the view (its first view slot and the view slot;
// sessions null for the JSON API): pressed when pressMayAct lets it (the
// button runs its action when it is available in the view), and answered.
// A press that made its key has taken its text: the action empties the
// field it typed in, so a text still there was refused (the board says why).
PressAnswer pressForView(PButton& button, const KeysOfRequest& request, const SessionTable* sessions, int viewBase,
                         int viewSlot);

}  // namespace web
