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

  // The move of the destination list (PListManager::moves) last shown to a
  // view slot; kNeverShown while its session has not been shown the list (a
  // new session's slots, the sessionless and overflow slots).
  static constexpr std::uint64_t kNeverShown = UINT64_MAX;
  std::uint64_t listShown(int viewSlot) const;
  void setListShown(int viewSlot, std::uint64_t move);

  std::int32_t guiIndex[kSlots];
  std::int32_t viewBase[kSlots];
  std::int32_t age[kSlots];

 private:
  std::int32_t lastButton_[kViewSlots];
  std::uint64_t listShown_[kViewSlots];
};

}  // namespace web
