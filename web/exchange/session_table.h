// Web sessions: 13 slots binding the GUI index a page got from "/objects.js"
// to a pair of view slots. Used only under the server's request mutex.
#pragma once
#include <cstdint>

namespace web {

class SessionTable {
 public:
  static constexpr int kSlots = 13;
  static constexpr int kViewSlots = 31;
  static constexpr int kSessionlessGuiIndex = -1;
  static constexpr int kSessionlessViewBase = 29;
  static constexpr int kFirstSessionViewBase = 3;  // session slot s has view slots 2s + 3 and 2s + 4
  static constexpr int kOverflowViewSlot = 30;
  static constexpr std::int32_t kAgeLimit = 0x7FFFFFF0;

  SessionTable() { clear(); }

  // Every field of every slot -1 (HttpServer::start).
  void clear();

  // Ages every used slot, then returns the view base of the slot holding
  // guiIndex (its age set to 0), or -1.
  int findSession(int guiIndex);
  // Takes the first free slot, else the oldest (lowest slot on a tie); draws
  // a number 1..32767 and raises it until no slot holds it. Returns it.
  int newSession();
  // Same, with the first draw given (tests).
  int newSessionWithDraw(int drawn);

  // The view slot of a record: base + view index when that lies in 0..30, else 30.
  static int viewSlotOf(int viewBase, int viewIndex) {
    unsigned sum = static_cast<unsigned>(viewBase) + static_cast<unsigned>(viewIndex);
    return sum < static_cast<unsigned>(kViewSlots) ? static_cast<int>(sum) : kOverflowViewSlot;
  }

  // The last button press acted on, kept per view slot (both view slots of a
  // new session start at 0); -1 outside 0..30 reads as "none" and is not stored.
  int lastButtonSequence(int viewSlot) const;
  void setLastButtonSequence(int viewSlot, int sequence);

  // Who typed each of the secret texts a press acts on (web/exchange/
  // typed_keys.h): a session's view, named by the session's first view slot
  // and the view slot, or no page's view (-1: written through the JSON API
  // or without a session). A new session in a slot starts with no text of
  // the one before it.
  static constexpr int kTypedTexts = 2;
  void setTypist(int text, int viewBase, int viewSlot);
  void clearTypist(int text);
  bool typedBy(int text, int viewBase, int viewSlot) const;

  std::int32_t guiIndex[kSlots];
  std::int32_t viewBase[kSlots];
  std::int32_t age[kSlots];

 private:
  std::int32_t lastButton_[kViewSlots];
  struct Typist {
    int viewBase = -1;
    int viewSlot = -1;
  };
  Typist typists_[kTypedTexts];
};

}  // namespace web
