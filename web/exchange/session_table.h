// Web sessions: 13 slots binding the GUI index a page got from "/objects.js"
// to a pair of view slots. Used only under the server's request mutex.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/clock.h"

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

  // The pages of a session: each load of "/objects.js" for it hands the page
  // a number of its own (drawn at random, 1..2^31-1, none another page of
  // the session holds), which its requests name beside their identities; a
  // page counts its identities up from 1. The session knows its last
  // kPagesPerSession pages: a new page beyond that gives up the one least
  // recently handed out or heard from with everything kept of it. 0 without
  // a session.
  static constexpr int kPagesPerSession = 256;
  std::uint32_t newPage(int viewBase);
  // Same, with the draw given (tests).
  std::uint32_t newPageWithDraw(int viewBase, std::uint32_t drawn);
  // How many pages the session knows now (0 without a session).
  int pageCount(int viewBase) const;

  // What a page's request that carried a change and named its identity did,
  // kept for a second arrival of the same request (sent again by the page,
  // by the browser on a closed kept-alive connection, or by a proxy): which
  // of its records (by their order in it) were refused, with the refusal
  // flags their answers carried (on moved rows, no number of its form), and
  // what a press in it answered, so the second answer says what the first
  // said. A second arrival is the same page and identity with the same
  // records (the fingerprint of its change records): the same identity with
  // other records is another request. Only requests that carry a change are
  // kept (a poll takes no place), each for the memory's time
  // (kRememberNanos unless set otherwise), in the order they arrived across
  // the session's pages; the oldest is given up before that only where the
  // session's memory would pass kRememberedChanges or kRememberedBytes (a
  // page committing a change every 150 ms for ten minutes stays within).
  // Each page counts its identities up, and keeps its own mark of the
  // latest identity given up (it only moves forward, in wrapping order), so
  // a request of the page that the session no longer knows whose identity
  // is at or before its page's mark is a late copy of a forgotten request;
  // another page's or a script's identities never touch it. A new session
  // in a slot starts with no page and nothing kept.
  static constexpr int kRememberedChanges = 4096;
  static constexpr std::size_t kRememberedBytes = 256 * 1024;
  static constexpr std::int64_t kRememberNanos = 600LL * 1'000'000'000LL;
  struct RequestOutcome {
    struct Refusal {
      int record = 0;
      int flags = 0;
    };
    std::uint32_t identity = 0;
    std::uint32_t page = 0;
    // The first press of the request that answered with words (its record,
    // whether it made its key, the words: a static text, null for none),
    // said again to a second arrival, whose press acts no more. (Laid out
    // small: a session keeps thousands of these.)
    std::uint16_t pressRecord = 0;
    bool pressDone = false;
    std::uint64_t fingerprint = 0;
    std::int64_t arrivedNanos = 0;
    const char* pressText = nullptr;
    std::vector<Refusal> refusals;
    void refuse(int record, int flags);
    // The refusal flags of the record's answer (0: applied).
    int flagsOf(int record) const;
    void answerPress(int record, const char* text, bool done);
    // The words the record's press answered with (null: none).
    const char* pressAnswerOf(int record, bool* done) const;
  };
  enum class Arrival {
    kUnkept,       // no session, page or identity: judged as it comes, nothing kept
    kFirst,        // new: its outcome is kept (kept)
    kAgain,        // a second arrival (earlier: the first one's outcome)
    kForgotten,    // a late copy of a request given up: refused, nothing applied
    kUnknownPage,  // a page the session never handed out or no longer knows: refused, nothing applied
  };
  struct Arrived {
    Arrival arrival = Arrival::kUnkept;
    const RequestOutcome* earlier = nullptr;
    RequestOutcome* kept = nullptr;
  };
  // A request of the session that carries a change, named by its page, its
  // identity and the fingerprint of its change records.
  Arrived arrive(int viewBase, std::uint32_t page, std::uint32_t identity, std::uint64_t fingerprint);
  // How many requests the session keeps now (0 without a session).
  int rememberedCount(int viewBase) const;
  // The clock the memory's ages are read on (tests drive it); null: the system's.
  void setClock(const platform::Clock* clock) { clock_ = clock; }
  // How long a change is kept (kept across clear()). A test may shorten it
  // through the environment: rememberNanosFrom gives the time a value of
  // kRememberSecondsVariable names (whole seconds, 1 and more), or
  // kRememberNanos for none or any other text.
  static constexpr const char* kRememberSecondsVariable = "KOVALINK_REMEMBER_SECONDS";
  static std::int64_t rememberNanosFrom(const char* seconds);
  void setRememberNanos(std::int64_t nanos) { rememberNanos_ = nanos; }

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
  struct Page {
    std::uint32_t number = 0;
    bool gaveUp = false;
    std::uint32_t lastGivenUp = 0;  // the latest identity of it given up, in wrapping order
    std::uint64_t used = 0;         // when it was handed out or last sent a change (the session's count)
  };
  struct Remembered {
    std::deque<RequestOutcome> outcomes;  // in the order they arrived
    std::vector<Page> pages;
    std::uint64_t uses = 0;
    Page* pageOf(std::uint32_t number);
    void giveUpOldest();
    void giveUpLeastUsedPage();
    std::size_t bytes() const;
  };
  std::array<Remembered, kSlots> remembered_;
  const platform::Clock* clock_ = nullptr;
  std::int64_t rememberNanos_ = kRememberNanos;
  static int slotOf(int viewBase);
};

}  // namespace web
