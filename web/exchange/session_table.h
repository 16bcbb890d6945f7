// Web sessions: 13 slots binding the GUI index a page got from "/objects.js"
// to a pair of view slots, and one record of each page of a session. Used
// only under the server's request mutex.
#pragma once
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace web {

// The answer a page's request names as the latest it had drawn when its
// changes were made (named: it names one).
struct DrawnAnswer {
  bool named = false;
  std::uint32_t identity = 0;
};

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
  // the session holds), which its requests name beside their identities.
  // The session knows its last kPagesPerSession pages: a new page beyond
  // that gives up the one least recently handed out or heard a change from,
  // with its record. 0 without a session; a new session in a slot has no page.
  // now: the mark clock's time the page's declarations are read at
  // (ParamOwner::takeAnswerTime), what the page has drawn before its first
  // answer.
  static constexpr int kPagesPerSession = 256;
  std::uint32_t newPage(int viewBase, std::uint64_t now);
  // Same, with the draw given (tests).
  std::uint32_t newPageWithDraw(int viewBase, std::uint32_t drawn, std::uint64_t now);
  // How many pages the session knows now (0 without a session).
  int pageCount(int viewBase) const;

  // What a page's request that carried a change did, kept for a second
  // arrival of it (sent again by the page, by the browser on a closed
  // kept-alive connection, or by a proxy): its identity and the fingerprint
  // of its change records (the same identity with other records is another
  // request); which of its records (by their order in it) were refused, with
  // the refusal flags their answers carried (on moved rows, no number of its
  // form); what a press in it answered; and whether any of its changes
  // applied. One that refused more than kRefusalsKept records keeps too
  // little to answer again: its second arrival is refused as a late copy.
  static constexpr int kRefusalsKept = 16;
  struct RequestOutcome {
    struct Refusal {
      int record = 0;
      int flags = 0;
    };
    std::uint32_t identity = 0;
    bool applied = false;
    bool whole = true;
    // The first press of the request that answered with words (its record,
    // whether it made its key, the words: a static text, null for none),
    // said again to a second arrival, whose press acts no more.
    bool pressDone = false;
    int pressRecord = 0;
    std::uint64_t fingerprint = 0;
    const char* pressText = nullptr;
    std::vector<Refusal> refusals;
    // A change record's answer: its refusal flags (0: applied).
    void refuse(int record, int flags);
    // The refusal flags of the record's answer (0: applied).
    int flagsOf(int record) const;
    void answerPress(int record, const char* text, bool done);
    // The words the record's press answered with (null: none).
    const char* pressAnswerOf(int record, bool* done) const;
  };

  // A page's record is the whole memory of its requests. A page has one
  // request in flight and counts its identities up from 1 (wrapping past
  // 2^32 - 1 to 1), so the record tells each request of it by its identity
  // (in that wrapping order) alone:
  //
  //   a change whose identity is ...               | is                          | answered
  //   ---------------------------------------------+-----------------------------+---------------------
  //   one of its last kOutcomesPerPage changes'     | a second arrival: nothing   | with the first's
  //     with the same records                       |   applied again             |   outcome
  //   at or before the latest applied change the    | a late copy: refused,       | flag 32
  //     record gave up (a mark: only moves forward) |   nothing applied           |
  //   more than kIdentitiesAhead past the latest    | implausible: refused,       | flag 128
  //     identity the page named                     |   nothing applied or moved  |
  //   any other                                     | new: applied, kept          |
  //
  // A change of a page the session does not know (never handed out, given
  // up, another session's) is refused (flag 64). A poll or a read takes no
  // place. What was sent to each page is its own too: the answer to a page's
  // request reads the elements marked since the answer to the page's
  // previous identity (a second arrival, or a late copy, of a request is
  // answered as its first arrival was, and moves nothing); a request of no
  // page of a session (a script's) reads those since the session's previous
  // such request; one of no session, or of a page the session does not
  // know, every mark. A page's record is at most kOutcomesPerPage outcomes,
  // each of at most kRefusalsKept refusals: the memory is bounded by
  // kSlots x kPagesPerSession records.
  static constexpr int kOutcomesPerPage = 16;
  static constexpr std::uint32_t kIdentitiesAhead = 1u << 16;
  enum class Arrival {
    kUnkept,       // no change, or no session, page or identity: judged as it comes, nothing kept
    kFirst,        // new: its outcome is kept (kept)
    kAgain,        // a second arrival (earlier: the first one's outcome)
    kForgotten,    // a late copy of a request given up: refused, nothing applied
    kImplausible,  // far past what its page sent: refused, nothing applied
    kUnknownPage,  // a page the session never handed out or no longer knows: refused, nothing applied
  };
  struct Arrived {
    Arrival arrival = Arrival::kUnkept;
    const RequestOutcome* earlier = nullptr;
    RequestOutcome* kept = nullptr;
    // The answer reads the elements marked at or after this time (Param::markedSince).
    std::uint64_t since = 0;
    // The request's changes were made on what the page had drawn: every
    // value written before this time (drawn: the request named it).
    bool drawn = false;
    std::uint64_t drawnBefore = 0;
  };
  // A request of the session, named by its page and its identity (0: none),
  // answered at the mark clock's time `now` (ParamOwner::takeAnswerTime);
  // change: it carries a change, whose records have the fingerprint given.
  // drawn: the identity of the page's latest answer it had drawn when its
  // changes were made (0: only its declarations), or none (Drawn{}).
  using Drawn = DrawnAnswer;
  Arrived arrive(int viewBase, std::uint32_t page, std::uint32_t identity, bool change, std::uint64_t fingerprint,
                 std::uint64_t now, Drawn drawn = {});
  // How many changes the session's pages keep now (0 without a session).
  int rememberedCount(int viewBase) const;

  // What wrote each element's value last from the web (a page's change, a
  // script's, the JSON API's: writer viewBase -1), at the mark clock's time
  // `now`. A change a page made on what it had drawn never writes over a
  // value another page or client wrote since, whenever its copy arrives:
  //
  //   the element's value was last written ...        | the page's change
  //   ------------------------------------------------+-------------------------------
  //   by no one, or before drawnBefore                | applies
  //   by this page (its own earlier change)           | applies
  //   by another page, client or script at or after   | is refused (flag 256), nothing
  //     drawnBefore (a value the page had not drawn)  |   applied, the value shown as it is
  //
  // What the page had drawn is the answer it names; the page keeps the times
  // of its answers that followed a write (kDrawnKept; earlier ones read as
  // the time the page was handed out, so an older claim refuses more, never
  // less).
  static constexpr int kDrawnKept = 32;
  void noteWrite(int id, int viewBase, std::uint32_t page, std::uint64_t now);
  bool writesOverNewer(int id, int viewBase, std::uint32_t page, std::uint64_t drawnBefore) const;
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
    std::uint32_t latest = 0;              // the latest identity it named
    std::uint32_t gaveUp = 0;              // the latest identity of an applied change given up (0: none)
    std::uint64_t used = 0;                // when it was handed out or last sent a change (the session's count)
    std::uint64_t born = 0;                // the mark clock's time its declarations were read at
    std::uint64_t answeredFrom = 0;        // the answer to `latest` reads the marks from this time on
    std::uint64_t latestTime = 0;          // the time the answer to `latest` took
    std::vector<RequestOutcome> outcomes;  // its last changes, the oldest first
    // Its answers that followed a write: identity and time, the oldest first.
    struct Answered {
      std::uint32_t identity = 0;
      std::uint64_t at = 0;
    };
    std::vector<Answered> drawable;
    // The values written before this time the page had drawn once it drew
    // the answer to `identity` (0: its declarations alone).
    std::uint64_t drawnBefore(std::uint32_t identity) const;
  };
  struct Session {
    std::vector<Page> pages;
    Page pageless;  // the requests that name no page
    std::uint64_t uses = 0;
    Page* pageOf(std::uint32_t number);
  };
  std::array<Session, kSlots> sessions_;
  struct Write {
    std::uint64_t at = 0;
    int viewBase = -1;
    std::uint32_t page = 0;
  };
  std::unordered_map<int, Write> writes_;
  std::uint64_t lastWriteAt_ = 0;
  static int slotOf(int viewBase);
};

}  // namespace web
