// Web sessions: 13 slots binding the GUI index a page got from "/objects.js"
// to a pair of view slots. Used only under the server's request mutex.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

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

  // What a session's request that named its identity did, kept for a second
  // arrival of the same request (sent again by the page, by the browser on a
  // closed kept-alive connection, or by a proxy): which of its records (by
  // their order after the identity) were refused, with the refusal flags
  // their answers carried (on moved rows, no number of its form), so the
  // second answer says what the first said. The session's last
  // kRememberedRequests are kept; a new session in a slot starts with none.
  static constexpr int kRememberedRequests = 16;
  struct RequestOutcome {
    struct Refusal {
      int record = 0;
      int flags = 0;
    };
    std::uint32_t identity = 0;  // 0: none
    std::vector<Refusal> refusals;
    void refuse(int record, int flags);
    // The refusal flags of the record's answer (0: applied).
    int flagsOf(int record) const;
  };
  // The outcome of the session's request `identity` that arrived before, or
  // null (none kept, no session, identity 0).
  const RequestOutcome* outcomeOf(int viewBase, std::uint32_t identity) const;
  // A new outcome for the session's request `identity`, in place of the
  // session's oldest; null without a session or for identity 0.
  RequestOutcome* remember(int viewBase, std::uint32_t identity);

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
  struct Remembered {
    std::array<RequestOutcome, kRememberedRequests> outcomes;
    int next = 0;
  };
  std::array<Remembered, kSlots> remembered_;
  static int slotOf(int viewBase);
};

}  // namespace web
