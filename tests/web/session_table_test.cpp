#include "web/exchange/session_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "web/displays/scope_levels.h"
#include "web/pages/help_text_table.h"
#include "web/server/request_text.h"

using web::SessionTable;

TEST(SessionTable, LookupsAgeEverySessionAndRenewTheOneFound) {
  SessionTable t;
  EXPECT_EQ(t.findSession(5), -1);  // nothing in use: nothing ages
  for (int s = 0; s < SessionTable::kSlots; ++s) EXPECT_EQ(t.age[s], -1);

  int a = t.newSessionWithDraw(100);
  int b = t.newSessionWithDraw(200);
  EXPECT_EQ(a, 100);
  EXPECT_EQ(t.viewBase[0], 3);
  EXPECT_EQ(t.viewBase[1], 5);
  EXPECT_EQ(t.findSession(999), -1);  // unknown: still ages both
  EXPECT_EQ(t.age[0], 1);
  EXPECT_EQ(t.age[1], 1);
  EXPECT_EQ(t.findSession(b), 5);
  EXPECT_EQ(t.age[0], 2);
  EXPECT_EQ(t.age[1], 0);
  t.age[0] = SessionTable::kAgeLimit;
  t.findSession(b);
  EXPECT_EQ(t.age[0], SessionTable::kAgeLimit);
  EXPECT_EQ(t.findSession(-1), -1);  // never matches a free slot
}

TEST(SessionTable, ANewSessionTakesAFreeSlotElseTheOldestAndANumberNoSlotHolds) {
  SessionTable t;
  for (int s = 0; s < SessionTable::kSlots; ++s) {
    EXPECT_EQ(t.newSessionWithDraw(7), 7 + s);  // a drawn number already held is raised
    EXPECT_EQ(t.viewBase[s], 2 * s + 3);
    t.findSession(7 + s);
  }
  // Ages now 12, 11, ..., 0: slot 0 is the oldest.
  EXPECT_EQ(t.age[0], 12);
  t.age[1] = 12;  // a tie goes to the lower slot
  int evicted = t.guiIndex[0];
  int fresh = t.newSessionWithDraw(evicted);
  EXPECT_NE(fresh, evicted);  // the evicted page is refused, never served as the new one
  EXPECT_EQ(t.guiIndex[0], fresh);
  EXPECT_EQ(t.findSession(evicted), -1);

  std::set<int> seen;
  SessionTable r;
  for (int i = 0; i < 40; ++i) {
    int g = r.newSession();
    EXPECT_GE(g, 1);  // 0 asks "/objects.js" for a new session, -1 is sessionless
    r.findSession(g);
  }
  for (int s = 0; s < SessionTable::kSlots; ++s) seen.insert(r.guiIndex[s]);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(SessionTable::kSlots));
}

TEST(SessionTable, ViewSlotsAndButtonSequences) {
  EXPECT_EQ(SessionTable::viewSlotOf(5, 0), 5);
  EXPECT_EQ(SessionTable::viewSlotOf(5, 1), 6);
  EXPECT_EQ(SessionTable::viewSlotOf(5, 25), 30);
  EXPECT_EQ(SessionTable::viewSlotOf(5, 26), 30);
  EXPECT_EQ(SessionTable::viewSlotOf(5, -5), 0);
  EXPECT_EQ(SessionTable::viewSlotOf(5, -6), 30);
  EXPECT_EQ(SessionTable::viewSlotOf(27, 4), 30);
  EXPECT_EQ(SessionTable::viewSlotOf(29, 0), 29);

  SessionTable t;
  EXPECT_EQ(t.lastButtonSequence(3), -1);
  t.newSessionWithDraw(1);
  EXPECT_EQ(t.lastButtonSequence(3), 0);
  EXPECT_EQ(t.lastButtonSequence(4), 0);
  t.setLastButtonSequence(4, 9);
  EXPECT_EQ(t.lastButtonSequence(4), 9);
  t.setLastButtonSequence(31, 9);  // outside the table: ignored
  EXPECT_EQ(t.lastButtonSequence(31), -1);
  EXPECT_EQ(t.lastButtonSequence(-1), -1);
}

// The view that typed each secret text: a session's view slot, named with the
// session's first view slot; a client without a session (or outside the
// sessions' slots) is no page's view; a new session in a slot starts without
// the text its predecessor typed, and leaves the other sessions' as they are.
TEST(SessionTable, TypistsOfTheSecretTexts) {
  SessionTable t;
  EXPECT_FALSE(t.typedBy(0, -1, -1));
  t.newSessionWithDraw(1);  // view slots 3 and 4
  t.newSessionWithDraw(2);  // 5 and 6
  t.setTypist(0, 3, 4);
  t.setTypist(1, 5, 5);
  EXPECT_TRUE(t.typedBy(0, 3, 4));
  EXPECT_FALSE(t.typedBy(0, 3, 3));  // the session's other view slot
  EXPECT_FALSE(t.typedBy(0, 5, 4));  // another session addressing that slot
  EXPECT_TRUE(t.typedBy(1, 5, 5));
  EXPECT_FALSE(t.typedBy(2, 3, 4));  // no such text
  // Slot 0's session is the oldest: the next one takes its view slots.
  t.findSession(2);
  t.age[0] = 100;
  for (int s = 2; s < SessionTable::kSlots; ++s) t.newSessionWithDraw(10 + s);
  t.newSessionWithDraw(99);
  EXPECT_EQ(t.viewBase[0], 3);
  EXPECT_FALSE(t.typedBy(0, 3, 4));
  EXPECT_TRUE(t.typedBy(1, 5, 5));
  // Without a session: nobody's.
  t.setTypist(1, SessionTable::kSessionlessViewBase, 29);
  EXPECT_FALSE(t.typedBy(1, SessionTable::kSessionlessViewBase, 29));
  EXPECT_FALSE(t.typedBy(1, 5, 5));
  t.setTypist(0, 5, 6);
  t.clearTypist(0);
  EXPECT_FALSE(t.typedBy(0, 5, 6));
  t.setTypist(0, 5, 6);
  t.clear();
  EXPECT_FALSE(t.typedBy(0, 5, 6));
}

TEST(RequestText, NumbersMethodsHeadsAndOrigins) {
  const char* end = nullptr;
  EXPECT_EQ(web::parsePathNumber(" \t+12abc", &end), 12);
  EXPECT_STREQ(end, "abc");
  EXPECT_EQ(web::parsePathNumber("-1/"), -1);
  EXPECT_EQ(web::parsePathNumber("x"), 0);
  EXPECT_EQ(web::parsePathNumber("99999999999"), 2147483647);
  EXPECT_EQ(web::parsePathNumber("-99999999999"), -2147483647 - 1);

  std::size_t start = 0;
  EXPECT_EQ(web::parseRequestMethod("get /a", 6, &start), web::RequestMethod::kGet);
  EXPECT_EQ(start, 4u);
  EXPECT_EQ(web::parseRequestMethod("PoSt\t/a", 7, &start), web::RequestMethod::kPost);
  EXPECT_EQ(start, 5u);
  EXPECT_EQ(web::parseRequestMethod("GETX /a", 7, &start), web::RequestMethod::kNone);
  EXPECT_EQ(web::parseRequestMethod("HEAD /a", 7, &start), web::RequestMethod::kNone);
  EXPECT_EQ(web::parseRequestMethod(" GET /", 6, &start), web::RequestMethod::kNone);

  EXPECT_TRUE(web::headEndsAt("a\r\n\r\n", 1, 5));
  EXPECT_FALSE(web::headEndsAt("a\r\n\r\n", 1, 4));
  EXPECT_TRUE(web::headEndsAt("a\r\r", 1, 3));
  EXPECT_FALSE(web::headEndsAt("a\n\n", 1, 3));
  // The end found from a position is the first position from there on at
  // which headEndsAt holds, within what was received (count), for every
  // start: CRs that end nothing, an end cut short by count, CR CR at the last
  // two bytes, ends before the start, and a long text of no CR.
  const std::string longNoEnd = std::string(40000, 'x') + "\r\n";
  const std::string heads[] = {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", "a\rb\r\nc\r\n\rd\r\r", "\r\r", "\r",
                               "\r\n\r\n\r\n\r\n", "x\r\n\r", longNoEnd + "\r\n"};
  for (const std::string& head : heads) {
    for (std::size_t count = 0; count <= head.size(); count += count < 64 ? 1 : 997) {
      for (std::size_t from = 0; from <= count; from += from < 64 ? 1 : 499) {
        std::size_t first = from;
        while (first + 1 < count && !web::headEndsAt(head.data(), first, count)) ++first;
        if (first + 1 >= count) first = count;
        EXPECT_EQ(web::headEndFrom(head.data(), from, count), first)
            << "from " << from << " of " << count << " in a head of " << head.size();
      }
    }
  }

  EXPECT_TRUE(web::requestOriginIsOwn(" HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(web::requestOriginIsOwn(" HTTP/1.1\r\nhost: Enc:8080\r\norigin: http://enc:8080\r\n"));
  EXPECT_FALSE(web::requestOriginIsOwn(" HTTP/1.1\r\nHost: enc:8080\r\nOrigin: http://evil.example\r\n"));
  EXPECT_FALSE(web::requestOriginIsOwn(" HTTP/1.1\r\nHost: enc:8080\r\nOrigin: null\r\n"));
  EXPECT_FALSE(web::requestOriginIsOwn(" HTTP/1.1\r\nOrigin: http://enc:8080\r\n"));  // no Host to compare with
  EXPECT_TRUE(web::requestOriginIsOwn(" HTTP/1.1\r\nHost: enc\r\nReferer: http://enc/st\r\n"));
  EXPECT_FALSE(web::requestOriginIsOwn(" HTTP/1.1\r\nHost: enc\r\nReferer: https://other/st\r\n"));
}

// Which heads become WebSocket connections (and go to their own workers):
// the same key rule as the upgrade itself.
TEST(RequestText, HeadsThatAskForAWebSocket) {
  struct Case {
    const char* head;
    bool webSocket;
    const char* key;  // what the upgrade reads after the path
  };
  const Case cases[] = {
      {"GET //websocket/ HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: abc==\r\n\r\n", true, "abc=="},
      {"get /x HTTP/1.1\r\nsec-websocket-key:\t:k1\r\n\r\n", true, "k1"},
      {"GET /x HTTP/1.1\r\nSec-WebSocket-Key: \r\n\r\n", false, ""},
      {"GET /x HTTP/1.1\r\nSec-WebSocket-Key:", false, ""},
      {"GET /x HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false, ""},
      {"GET /Sec-WebSocket-Key:k HTTP/1.1\r\n\r\n", false, ""},  // in the path it does not count
      {"GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n", true, ""},
      {"POST \tFAKEWEBSOCKET/update-1/", true, ""},
      {"GET /FAKEWEBSOCKET HTTP/1.0\r\n\r\n", false, ""},
      {"HEAD /x HTTP/1.1\r\nSec-WebSocket-Key: k\r\n\r\n", false, "k"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::headAsksForWebSocket(c.head, std::strlen(c.head)), c.webSocket) << c.head;
    const char* afterPath = std::strstr(c.head, " HTTP");
    EXPECT_EQ(web::findWebSocketKey(afterPath ? afterPath : ""), c.key) << c.head;
  }
}
TEST(ServerTables, HelpTextsAndScopeLevels) {
  static web::HelpTextTable help;
  help.fill();
  for (int id : {-1, 0, 11999, 12000}) {
    EXPECT_STREQ(help.helpText(id), "");
    EXPECT_EQ(help.isShown(id), 0);
  }

  std::uint8_t levels[8][8][4];
  web::computeScopeLevels(levels);
  auto row = [&](int a, int b) {
    return std::vector<int>{levels[a][b][0], levels[a][b][1], levels[a][b][2], levels[a][b][3]};
  };
  EXPECT_EQ(row(0, 0), (std::vector<int>{3, 0, 0, 0}));
  EXPECT_EQ(row(4, 4), (std::vector<int>{2, 2, 2, 2}));
  EXPECT_EQ(row(7, 7), (std::vector<int>{0, 0, 0, 3}));
  EXPECT_EQ(row(0, 4), (std::vector<int>{2, 2, 0, 0}));
  EXPECT_EQ(row(4, 0), (std::vector<int>{2, 0, 2, 0}));
}
using Arrival = SessionTable::Arrival;

// The record of each page of a session: requests named by session, page and
// identity, answered at the times of a mark clock the test counts up.
class PageRecord : public ::testing::Test {
 protected:
  static constexpr int kFirst = 3;   // the first session's view base
  static constexpr int kSecond = 5;  // the second's
  void SetUp() override {
    t.newSessionWithDraw(100);
    t.newSessionWithDraw(200);
    firstPage = t.newPageWithDraw(kFirst, 11, 0);
    secondPage = t.newPageWithDraw(kSecond, 22, 0);
  }
  // A change of the session's first page (the first session's, the second's;
  // any other base names the first session's page).
  Arrival arrive(int base, std::uint32_t identity, std::uint64_t fingerprint = 1) {
    return on(base, base == kSecond ? secondPage : firstPage, identity, fingerprint);
  }
  Arrival on(int base, std::uint32_t page, std::uint32_t identity, std::uint64_t fingerprint = 1) {
    return t.arrive(base, page, identity, true, fingerprint, ++now).arrival;
  }
  // A change that applied (a refusal of nothing), and one refused throughout.
  Arrival applied(std::uint32_t page, std::uint32_t identity) { return judged(page, identity, 0); }
  Arrival judged(std::uint32_t page, std::uint32_t identity, int flags) {
    SessionTable::Arrived a = t.arrive(kFirst, page, identity, true, 1, ++now);
    if (a.kept != nullptr) a.kept->refuse(0, flags);
    return a.arrival;
  }
  // What a poll of the page reads: the marks from this time on.
  std::uint64_t poll(std::uint32_t page, std::uint32_t identity, int base = kFirst) {
    return t.arrive(base, page, identity, false, 0, ++now).since;
  }
  SessionTable t;
  std::uint64_t now = 1;
  std::uint32_t firstPage = 0;
  std::uint32_t secondPage = 0;
};

// A page's change, kept with what it refused, found again by session, page,
// identity and fingerprint: the same identity with the same records is a
// second arrival; with other records, or from another session or page,
// another request; nothing kept without a session, page or identity, nor
// for a new session in the slot, which knows none of the pages before it.
TEST_F(PageRecord, ASecondArrivalIsTheSameIdentityWithTheSameRecordsOfTheSamePage) {
  SessionTable::Arrived first = t.arrive(kFirst, firstPage, 42, true, 7, ++now);
  ASSERT_EQ(first.arrival, Arrival::kFirst);
  ASSERT_NE(first.kept, nullptr);
  first.kept->refuse(2, 4);
  first.kept->refuse(3, 8);
  first.kept->refuse(1, 0);  // applied: nothing kept of it
  const SessionTable::Arrived again = t.arrive(kFirst, firstPage, 42, true, 7, ++now);
  ASSERT_EQ(again.arrival, Arrival::kAgain);
  ASSERT_NE(again.earlier, nullptr);
  EXPECT_EQ(again.kept, nullptr);
  EXPECT_EQ(again.earlier->flagsOf(2), 4);
  EXPECT_EQ(again.earlier->flagsOf(3), 8);
  EXPECT_EQ(again.earlier->flagsOf(1), 0);
  EXPECT_EQ(again.earlier->refusals.size(), 2u);
  EXPECT_EQ(t.rememberedCount(kFirst), 1) << "a second arrival takes no place";
  const std::uint32_t otherPage = t.newPageWithDraw(kFirst, 33, 0);
  struct Case {
    const char* name;
    int base;
    std::uint32_t page;
    std::uint32_t identity;
    std::uint64_t fingerprint;
    Arrival arrival;
  };
  const Case cases[] = {
      {"the same identity with other records: another request", kFirst, firstPage, 42, 8, Arrival::kFirst},
      {"that one again: its own second arrival", kFirst, firstPage, 42, 8, Arrival::kAgain},
      {"the first one again: still its own", kFirst, firstPage, 42, 7, Arrival::kAgain},
      {"another page's request of the identity", kFirst, otherPage, 42, 7, Arrival::kFirst},
      {"that one again", kFirst, otherPage, 42, 7, Arrival::kAgain},
      {"another session's request of the identity", kSecond, secondPage, 42, 7, Arrival::kFirst},
      {"the session's second view slot names no session", kFirst + 1, firstPage, 42, 7, Arrival::kUnkept},
      {"no session", SessionTable::kSessionlessViewBase, firstPage, 42, 7, Arrival::kUnkept},
      {"no identity", kFirst, firstPage, 0, 7, Arrival::kUnkept},
      {"no page", kFirst, 0, 42, 7, Arrival::kUnkept},
      {"a page of another session", kFirst, secondPage, 42, 7, Arrival::kUnknownPage},
      {"a page never handed out", kFirst, firstPage + 1, 43, 7, Arrival::kUnknownPage},
  };
  for (const Case& c : cases) EXPECT_EQ(on(c.base, c.page, c.identity, c.fingerprint), c.arrival) << c.name;
  EXPECT_EQ(t.rememberedCount(kFirst), 3);
  EXPECT_EQ(t.arrive(kFirst, firstPage, 44, false, 0, ++now).arrival, Arrival::kUnkept) << "a poll";
  EXPECT_EQ(t.rememberedCount(kFirst), 3) << "a poll took a place";
  // A new session in the second slot (the oldest) keeps none of the one
  // before it, its pages neither.
  for (int s = 2; s < SessionTable::kSlots; ++s) t.newSessionWithDraw(300 + s);
  t.findSession(100);
  ASSERT_EQ(t.newSessionWithDraw(999), 999);
  ASSERT_EQ(t.viewBase[1], kSecond);
  EXPECT_EQ(t.rememberedCount(kSecond), 0);
  EXPECT_EQ(t.pageCount(kSecond), 0);
  EXPECT_EQ(on(kSecond, secondPage, 42, 7), Arrival::kUnknownPage);
  secondPage = t.newPageWithDraw(kSecond, 22, 0);
  EXPECT_EQ(arrive(kSecond, 42, 7), Arrival::kFirst);
  EXPECT_EQ(arrive(kFirst, 42, 7), Arrival::kAgain);
}

// Identities a page did not use for a change (its polls), or that a script
// took before it under the page's number, never make the page's change a
// second arrival: the page's request is another one unless its records are
// the same.
TEST_F(PageRecord, IdentitiesTakenFirstByOtherRequestsNeverSkipThePagesChange) {
  for (std::uint32_t k = 1; k <= 16; ++k) EXPECT_EQ(arrive(kFirst, 1000 + k, 555), Arrival::kFirst);
  for (std::uint32_t k = 1; k <= 16; ++k) EXPECT_EQ(arrive(kFirst, 1000 + k, 777), Arrival::kFirst) << k;
}

// A page's last kOutcomesPerPage changes are kept however long ago they
// came; an older one applied is given up, and a late copy of it, or of any
// change at or before it, is refused, while an identity after it is new.
// The identities count up in 32 bits: across the wrap, the order holds.
TEST_F(PageRecord, APagesLatestChangesAreKeptAndALateCopyOfAnOlderOneIsRefused) {
  constexpr std::uint32_t K = SessionTable::kOutcomesPerPage;
  ASSERT_EQ(applied(firstPage, 5000), Arrival::kFirst);
  ASSERT_EQ(applied(firstPage, 5005), Arrival::kFirst);
  for (std::uint32_t k = 1; k < K - 1; ++k) ASSERT_EQ(applied(firstPage, 5005 + 2 * k), Arrival::kFirst);
  EXPECT_EQ(applied(firstPage, 5000), Arrival::kAgain) << "the oldest of the last changes";
  EXPECT_EQ(applied(firstPage, 5002), Arrival::kFirst) << "an identity unknown after the mark is new (the oldest goes)";
  EXPECT_EQ(t.rememberedCount(kFirst), static_cast<int>(K));
  EXPECT_EQ(applied(firstPage, 5000), Arrival::kForgotten) << "given up";
  EXPECT_EQ(applied(firstPage, 4000), Arrival::kForgotten);
  EXPECT_EQ(judged(firstPage, 5000, 0), Arrival::kForgotten) << "other records under a forgotten identity";
  EXPECT_EQ(applied(firstPage, 5001), Arrival::kFirst) << "after the mark, unknown: new";
  EXPECT_EQ(applied(firstPage, 5005), Arrival::kForgotten) << "given up for the one just kept";
  EXPECT_EQ(applied(firstPage, 5002), Arrival::kAgain) << "kept since its own arrival";
  EXPECT_EQ(t.rememberedCount(kFirst), static_cast<int>(K));
  // Across the wrap: the second session's page counts up to 2^32 - 1 and on from 1.
  for (std::uint32_t k = 1; k <= 0xFFFFu; ++k) poll(secondPage, k * SessionTable::kIdentitiesAhead, kSecond);
  for (std::uint32_t k = 0; k < K; ++k) {
    SessionTable::Arrived a = t.arrive(kSecond, secondPage, 0xFFFFFFF0u + k, true, 1, ++now);
    ASSERT_EQ(a.arrival, Arrival::kFirst) << k;
    a.kept->refuse(0, 0);
  }
  for (std::uint32_t k = 1; k <= K; ++k) ASSERT_EQ(arrive(kSecond, k), Arrival::kFirst) << k;
  EXPECT_EQ(arrive(kSecond, 0xFFFFFFFFu), Arrival::kForgotten);
  EXPECT_EQ(arrive(kSecond, 0xFFFFFFE0u), Arrival::kForgotten);
  EXPECT_EQ(arrive(kSecond, K), Arrival::kAgain);
  EXPECT_EQ(arrive(kSecond, K + 1), Arrival::kFirst);
}

// The mark moves only forward and only past changes that applied: changes
// that arrived out of order (501, then 500), both given up, leave it at 501;
// a refused change given up moves it not (it refuses again whenever it
// comes), so a script's refused changes under the page's next identities,
// however many, never make the page's own change there a late copy.
TEST_F(PageRecord, TheMarkMovesOnlyForwardAndOnlyPastChangesThatApplied) {
  constexpr std::uint32_t K = SessionTable::kOutcomesPerPage;
  ASSERT_EQ(applied(firstPage, 501), Arrival::kFirst);
  ASSERT_EQ(applied(firstPage, 500), Arrival::kFirst);
  for (std::uint32_t k = 0; k < K; ++k) ASSERT_EQ(applied(firstPage, 600 + k), Arrival::kFirst);
  EXPECT_EQ(applied(firstPage, 501), Arrival::kForgotten) << "the mark went back";
  EXPECT_EQ(applied(firstPage, 500), Arrival::kForgotten);
  EXPECT_EQ(applied(firstPage, 502), Arrival::kFirst);
  for (std::uint32_t k = 0; k < 400; ++k) ASSERT_EQ(judged(firstPage, 700 + k, 4), Arrival::kFirst) << k;
  EXPECT_EQ(applied(firstPage, 600 + K - 1), Arrival::kForgotten) << "the page's own changes given up";
  EXPECT_EQ(applied(firstPage, 700), Arrival::kFirst) << "a refused change moved the mark";
  EXPECT_EQ(applied(firstPage, 699), Arrival::kFirst);
}

// A page has one request in flight and counts up by one: a change named
// far past the latest identity its page named (a script that knows the
// page's number) is refused and moves nothing, nor does a poll so named;
// the page's next changes are new. Naming no page, such a change is kept
// nowhere; naming a page the session never handed out, refused so.
TEST_F(PageRecord, AnIdentityFarPastWhatItsPageSentIsRefusedAndMovesNothing) {
  const std::uint64_t polled = now + 1;  // the time the poll's answer takes
  poll(firstPage, 7);
  ASSERT_EQ(applied(firstPage, 8), Arrival::kFirst);
  const std::uint32_t far = 8 + (1u << 30);
  EXPECT_EQ(applied(firstPage, far), Arrival::kImplausible);
  EXPECT_EQ(applied(firstPage, 8 + SessionTable::kIdentitiesAhead + 1), Arrival::kImplausible);
  EXPECT_EQ(poll(firstPage, far), polled) << "a far poll moved what was sent";
  EXPECT_EQ(t.rememberedCount(kFirst), 1);
  for (std::uint32_t k = 0; k < 2 * SessionTable::kOutcomesPerPage; ++k)
    ASSERT_EQ(applied(firstPage, 9 + k), Arrival::kFirst) << "the far identity locked the page out";
  EXPECT_EQ(applied(firstPage, 8 + SessionTable::kIdentitiesAhead), Arrival::kFirst) << "within the limit";
  EXPECT_EQ(on(kFirst, 0, far), Arrival::kUnkept);
  EXPECT_EQ(on(kFirst, firstPage + 1, far), Arrival::kUnknownPage);
}

// Two pages of one session count their identities each from 1, their
// arrivals interleaved: what one page gave up never makes the other's
// change a late copy, each page's late copies are refused by its own mark,
// and what was sent is each page's own.
TEST_F(PageRecord, EachPageIsJudgedByItsOwnIdentitiesAndAnsweredFromWhatItWasSent) {
  constexpr std::uint32_t K = SessionTable::kOutcomesPerPage;
  const std::uint32_t second = t.newPageWithDraw(kFirst, 44, 0);
  for (std::uint32_t k = 1; k <= 3 * K; ++k) {
    ASSERT_EQ(applied(firstPage, k), Arrival::kFirst) << k;
    if (k % 3 == 0) {
      ASSERT_EQ(applied(second, k / 3), Arrival::kFirst) << k;
    }
  }
  struct Case {
    const char* name;
    std::uint32_t page;
    std::uint32_t identity;
    Arrival arrival;
  };
  const Case cases[] = {
      {"the second page's change kept", second, 1, Arrival::kAgain},
      {"the second page's next change", second, K + 1, Arrival::kFirst},
      {"a late copy of the first page's change given up", firstPage, 2 * K, Arrival::kForgotten},
      {"the first page's change kept", firstPage, 2 * K + 1, Arrival::kAgain},
      {"the first page's next change", firstPage, 3 * K + 1, Arrival::kFirst},
      {"a late copy of the second page's first, given up", second, 1, Arrival::kForgotten},
  };
  for (const Case& c : cases) EXPECT_EQ(applied(c.page, c.identity), c.arrival) << c.name;
  // What was sent: each request reads the marks from its page's previous
  // identity's answer on; the same identity again, or an older one, reads
  // what its first arrival read, and moves nothing; a request of no page
  // reads from the session's previous one of no page; no session, or a
  // page unknown, every mark.
  SessionTable pages;
  pages.newSessionWithDraw(100);
  const std::uint32_t a = pages.newPageWithDraw(kFirst, 1, 0);
  const std::uint32_t b = pages.newPageWithDraw(kFirst, 2, 0);
  const auto at = [&](std::uint32_t page, std::uint32_t identity, std::uint64_t time, int base = kFirst) {
    return pages.arrive(base, page, identity, false, 0, time).since;
  };
  const struct {
    const char* name;
    std::uint32_t page;
    std::uint32_t identity;
    std::uint64_t time;
    std::uint64_t since;
  } answers[] = {
      {"a's first request: every mark", a, 1, 10, 0},
      {"b's first request: every mark", b, 1, 11, 0},
      {"a's next: since a's first", a, 2, 12, 10},
      {"a's next again (its answer lost): the same", a, 2, 15, 10},
      {"b's next: since b's first, whatever a took", b, 2, 16, 11},
      {"a's next: since its first arrival of 2", a, 3, 17, 12},
      {"a late copy of a's 1: as now", a, 1, 18, 12},
      {"no page", 0, 0, 19, 0},
      {"no page again: since the one before", 0, 0, 20, 19},
      {"a page unknown: every mark", 9, 4, 21, 0},
  };
  for (const auto& r : answers) EXPECT_EQ(at(r.page, r.identity, r.time), r.since) << r.name;
  EXPECT_EQ(at(a, 4, 22, SessionTable::kSessionlessViewBase), 0u) << "no session";
  EXPECT_EQ(at(a, 4, 23), 17u);
}

// The memory is bounded: a page keeps its last kOutcomesPerPage changes,
// each with at most kRefusalsKept refusals (one that refused more is refused
// as a late copy when it comes again), and a session its last
// kPagesPerSession pages: so at most kSlots x kPagesPerSession records.
TEST_F(PageRecord, TheMemoryIsPagesTimesOneSmallRecord) {
  for (std::uint32_t k = 1; k <= 100; ++k) applied(firstPage, k);
  EXPECT_EQ(t.rememberedCount(kFirst), SessionTable::kOutcomesPerPage);
  SessionTable::Arrived many = t.arrive(kFirst, firstPage, 101, true, 1, ++now);
  for (int r = 0; r < SessionTable::kRefusalsKept; ++r) many.kept->refuse(r, 4);
  SessionTable::Arrived more = t.arrive(kFirst, firstPage, 102, true, 1, ++now);
  for (int r = 0; r <= SessionTable::kRefusalsKept; ++r) more.kept->refuse(r, 4);
  const SessionTable::Arrived again = t.arrive(kFirst, firstPage, 101, true, 1, ++now);
  ASSERT_EQ(again.arrival, Arrival::kAgain);
  EXPECT_EQ(again.earlier->flagsOf(SessionTable::kRefusalsKept - 1), 4);
  EXPECT_EQ(applied(firstPage, 102), Arrival::kForgotten) << "it keeps too little to answer again";
  SessionTable full;
  for (int s = 0; s < SessionTable::kSlots; ++s) {
    full.newSessionWithDraw(100 + s);
    const int base = full.viewBase[s];
    for (int p = 0; p < SessionTable::kPagesPerSession + 8; ++p) {
      const std::uint32_t page = full.newPageWithDraw(base, static_cast<std::uint32_t>(1000 + p), 0);
      for (std::uint32_t k = 1; k <= SessionTable::kOutcomesPerPage + 2; ++k)
        ASSERT_EQ(full.arrive(base, page, k, true, 1, ++now).arrival, Arrival::kFirst);
    }
    EXPECT_EQ(full.pageCount(base), SessionTable::kPagesPerSession);
    EXPECT_EQ(full.rememberedCount(base), SessionTable::kPagesPerSession * SessionTable::kOutcomesPerPage);
  }
}

// Each load hands out a page: a number 1..2^31-1 no other page of the
// session holds (a drawn number held is raised, past the largest to 1).
// The session knows its last kPagesPerSession pages: one more gives up
// the one least recently handed out or heard from (a change: a poll is
// none), and everything kept of it; a change of it then is refused as of an
// unknown page, nothing kept.
TEST_F(PageRecord, ASessionKnowsItsLastPagesAndRefusesOthers) {
  struct Draw {
    std::uint32_t drawn;
    std::uint32_t page;
  };
  SessionTable pages;
  pages.newSessionWithDraw(100);
  const Draw draws[] = {{5, 5}, {5, 6}, {0, 1}, {0x80000005u, 7}, {0x7FFFFFFFu, 0x7FFFFFFFu}, {0xFFFFFFFFu, 2}};
  for (const Draw& d : draws) EXPECT_EQ(pages.newPageWithDraw(kFirst, d.drawn, 0), d.page) << d.drawn;
  EXPECT_EQ(pages.newPage(SessionTable::kSessionlessViewBase, 0), 0u) << "no session, no page";
  std::set<std::uint32_t> drawn;
  for (int k = 0; k < 40; ++k) {
    const std::uint32_t n = t.newPage(kSecond, 0);
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 0x7FFFFFFFu);
    drawn.insert(n);
  }
  EXPECT_GT(drawn.size(), 35u) << "the page numbers are not drawn at random";

  ASSERT_EQ(arrive(kFirst, 40), Arrival::kFirst);
  std::vector<std::uint32_t> later;
  for (int k = 1; k < SessionTable::kPagesPerSession; ++k) later.push_back(t.newPageWithDraw(kFirst, 1000 + k, 0));
  ASSERT_EQ(t.pageCount(kFirst), SessionTable::kPagesPerSession);
  // The first page and a later one sent a change since those were handed
  // out, and another only polled: the next new page gives up the one handed
  // out longest ago without a change since.
  poll(later[1], 1);
  ASSERT_EQ(on(kFirst, later[0], 1), Arrival::kFirst);
  ASSERT_EQ(arrive(kFirst, 41), Arrival::kFirst);
  const int kept = t.rememberedCount(kFirst);
  t.newPageWithDraw(kFirst, 5000, 0);
  EXPECT_EQ(t.pageCount(kFirst), SessionTable::kPagesPerSession);
  EXPECT_EQ(on(kFirst, later[1], 1), Arrival::kUnknownPage) << "the least recently used page is still known";
  EXPECT_EQ(arrive(kFirst, 40), Arrival::kAgain);
  EXPECT_EQ(on(kFirst, later[0], 1), Arrival::kAgain);
  EXPECT_EQ(t.rememberedCount(kFirst), kept);
  // Pages enough to push out the first: its changes go with it, and a
  // late copy of them is refused as of an unknown page, nothing kept.
  for (int k = 0; k < SessionTable::kPagesPerSession; ++k) t.newPageWithDraw(kFirst, 6000 + k, 0);
  EXPECT_EQ(t.pageCount(kFirst), SessionTable::kPagesPerSession);
  EXPECT_EQ(t.rememberedCount(kFirst), 0);
  EXPECT_EQ(arrive(kFirst, 40), Arrival::kUnknownPage);
  EXPECT_EQ(arrive(kFirst, 42), Arrival::kUnknownPage);
  EXPECT_EQ(t.rememberedCount(kFirst), 0);
  EXPECT_EQ(t.pageCount(kSecond), 41) << "another session's pages";
}

// A page's change made on what it had drawn never writes over a value that
// another page, a script or the JSON API wrote since, whenever it arrives;
// a value the page had drawn, or its own earlier change, does not hold it
// back. The page names the answer it had drawn; the table keeps the times
// of its answers that followed a write, and an answer older than those kept
// reads as the page's declarations (refusing more, never less). Each row:
// who writes the element and when, against the answers of page P (its
// declarations at hand-out, its answers 1 and 2), the answer P's change
// names, how many of P's answers (each after a write elsewhere) come before
// the change, and whether the change is refused.
TEST(SessionTable, AChangeMadeBeforeANewerValueWasDrawnNeverWritesOverIt) {
  constexpr int kFirst = 3, kSecond = 5;
  constexpr int kPort = 4711, kOther = 4712;
  enum class When { kBeforeHandedOut, kBeforeDrawn, kAfterDrawn };
  enum class Writer { kPageP, kPageQ, kScriptOfTheSession, kJson, kOtherSession };
  const int drawnKept = SessionTable::kDrawnKept;
  const struct {
    const char* name;
    Writer writer;
    When when;
    std::uint32_t drawn;
    int answersBetween;
    bool refused;
  } rows[] = {
      {"another page wrote before P drew answer 2", Writer::kPageQ, When::kBeforeDrawn, 2, 0, false},
      {"another page wrote after P drew answer 2", Writer::kPageQ, When::kAfterDrawn, 2, 0, true},
      {"the JSON API wrote after", Writer::kJson, When::kAfterDrawn, 2, 0, true},
      {"a script of the session (no page) wrote after", Writer::kScriptOfTheSession, When::kAfterDrawn, 2, 0, true},
      {"another session's page wrote after", Writer::kOtherSession, When::kAfterDrawn, 2, 0, true},
      {"P itself wrote after (its earlier change)", Writer::kPageP, When::kAfterDrawn, 2, 0, false},
      {"P named answer 1: another page wrote before answer 2", Writer::kPageQ, When::kBeforeDrawn, 1, 0, true},
      {"P named its declarations: another page wrote before", Writer::kPageQ, When::kBeforeHandedOut, 0, 0, false},
      {"P named its declarations: another page wrote after", Writer::kPageQ, When::kBeforeDrawn, 0, 0, true},
      {"P named its own request: read as the answer before it", Writer::kPageQ, When::kAfterDrawn, 3, 0, true},
      {"answer 2 named after many answers: written before it", Writer::kPageQ, When::kBeforeDrawn, 2, drawnKept - 1,
       false},
      {"answer 2 named after many answers: written after it", Writer::kPageQ, When::kAfterDrawn, 2, drawnKept - 1,
       true},
      {"answer 2 named past the answers kept: read as the declarations", Writer::kPageQ, When::kBeforeDrawn, 2,
       drawnKept, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SessionTable t;
    std::uint64_t now = 10;
    t.newSessionWithDraw(100);
    t.newSessionWithDraw(200);
    const std::uint32_t q = t.newPageWithDraw(kFirst, 1, ++now);
    const std::uint32_t elsewhere = t.newPageWithDraw(kSecond, 2, ++now);
    std::uint32_t p = 0;
    // A write takes the clock's time now; an answer moves the clock on first.
    const auto write = [&](When when) {
      if (when != r.when) return;
      switch (r.writer) {
        case Writer::kPageP: t.noteWrite(kPort, kFirst, p, now); break;
        case Writer::kPageQ: t.noteWrite(kPort, kFirst, q, now); break;
        case Writer::kScriptOfTheSession: t.noteWrite(kPort, kFirst, 0, now); break;
        case Writer::kJson: t.noteWrite(kPort, -1, 0, now); break;
        case Writer::kOtherSession: t.noteWrite(kPort, kSecond, elsewhere, now); break;
      }
    };
    write(When::kBeforeHandedOut);
    p = t.newPageWithDraw(kFirst, 3, ++now);
    t.arrive(kFirst, p, 1, false, 0, ++now);
    write(When::kBeforeDrawn);
    t.arrive(kFirst, p, 2, false, 0, ++now);
    write(When::kAfterDrawn);
    std::uint32_t identity = 3;
    for (int k = 0; k < r.answersBetween; ++k) {
      t.noteWrite(kOther, kFirst, q, now);
      t.arrive(kFirst, p, identity++, false, 0, ++now);
    }
    const SessionTable::Arrived change =
        t.arrive(kFirst, p, r.drawn == 3 ? 3 : identity, true, 1, ++now, {true, r.drawn});
    ASSERT_TRUE(change.drawn);
    EXPECT_EQ(t.writesOverNewer(kPort, kFirst, p, change.drawnBefore), r.refused);
    EXPECT_FALSE(t.writesOverNewer(kOther + 1, kFirst, p, change.drawnBefore)) << "an element nobody wrote";
    // A change that names no answer drawn is not judged so.
    EXPECT_FALSE(t.arrive(kFirst, p, identity + 1, true, 1, ++now).drawn);
  }
}
