#include "web/exchange/session_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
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

// The memory of a session's changes, read on a clock the test moves.
class ChangesClock final : public platform::Clock {
 public:
  std::int64_t steadyNanos() const override { return nanos; }
  std::int64_t wallTicks() const override { return nanos / 100; }
  void advanceSeconds(std::int64_t s) { nanos += s * 1'000'000'000LL; }
  std::int64_t nanos = 5'000'000'000LL;
};

using Arrival = SessionTable::Arrival;

class SessionMemory : public ::testing::Test {
 protected:
  static constexpr int kFirst = 3;   // the first session's view base
  static constexpr int kSecond = 5;  // the second's
  void SetUp() override {
    t.setClock(&clock);
    t.newSessionWithDraw(100);
    t.newSessionWithDraw(200);
    firstPage = t.newPageWithDraw(kFirst, 11);
    secondPage = t.newPageWithDraw(kSecond, 22);
  }
  // A change of the session's first page (the first session's, the second's;
  // any other base names the first session's page).
  Arrival arrive(int base, std::uint32_t identity, std::uint64_t fingerprint = 1) {
    return on(base, base == kSecond ? secondPage : firstPage, identity, fingerprint);
  }
  Arrival on(int base, std::uint32_t page, std::uint32_t identity, std::uint64_t fingerprint = 1) {
    return t.arrive(base, page, identity, fingerprint).arrival;
  }
  SessionTable t;
  ChangesClock clock;
  std::uint32_t firstPage = 0;
  std::uint32_t secondPage = 0;
};

// A page's change, kept with what it refused, found again by session, page,
// identity and fingerprint: the same identity with the same records is a
// second arrival; with other records, or from another session or page,
// another request; nothing kept without a session, page or identity, nor
// for a new session in the slot, which knows none of the pages before it.
TEST_F(SessionMemory, ASecondArrivalIsTheSameIdentityWithTheSameRecordsOfTheSamePage) {
  SessionTable::Arrived first = t.arrive(kFirst, firstPage, 42, 7);
  ASSERT_EQ(first.arrival, Arrival::kFirst);
  ASSERT_NE(first.kept, nullptr);
  first.kept->refuse(2, 4);
  first.kept->refuse(3, 8);
  first.kept->refuse(1, 0);  // applied: nothing kept of it
  const SessionTable::Arrived again = t.arrive(kFirst, firstPage, 42, 7);
  ASSERT_EQ(again.arrival, Arrival::kAgain);
  ASSERT_NE(again.earlier, nullptr);
  EXPECT_EQ(again.kept, nullptr);
  EXPECT_EQ(again.earlier->flagsOf(2), 4);
  EXPECT_EQ(again.earlier->flagsOf(3), 8);
  EXPECT_EQ(again.earlier->flagsOf(1), 0);
  EXPECT_EQ(again.earlier->refusals.size(), 2u);
  EXPECT_EQ(t.rememberedCount(kFirst), 1) << "a second arrival takes no place";
  const std::uint32_t otherPage = t.newPageWithDraw(kFirst, 33);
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
  // A new session in the second slot (the oldest) keeps none of the one
  // before it, its pages neither.
  for (int s = 2; s < SessionTable::kSlots; ++s) t.newSessionWithDraw(300 + s);
  t.findSession(100);
  ASSERT_EQ(t.newSessionWithDraw(999), 999);
  ASSERT_EQ(t.viewBase[1], kSecond);
  EXPECT_EQ(t.rememberedCount(kSecond), 0);
  EXPECT_EQ(t.pageCount(kSecond), 0);
  EXPECT_EQ(on(kSecond, secondPage, 42, 7), Arrival::kUnknownPage);
  secondPage = t.newPageWithDraw(kSecond, 22);
  EXPECT_EQ(arrive(kSecond, 42, 7), Arrival::kFirst);
  EXPECT_EQ(arrive(kFirst, 42, 7), Arrival::kAgain);
}

// Identities a page did not use for a change (its polls), or that a script
// took before it, never make the page's change a second arrival: the
// page's request is another one unless its records are the same.
TEST_F(SessionMemory, IdentitiesTakenFirstByOtherRequestsNeverSkipThePagesChange) {
  for (std::uint32_t k = 1; k <= 16; ++k) EXPECT_EQ(arrive(kFirst, 1000 + k, 555), Arrival::kFirst);
  for (std::uint32_t k = 1; k <= 16; ++k) EXPECT_EQ(arrive(kFirst, 1000 + k, 777), Arrival::kFirst) << k;
}

// Each change is kept ten minutes whatever came since; after that it is
// given up, and a late copy of it, or of any change at or before it, is
// refused as forgotten, while a newer identity is a new request.
TEST_F(SessionMemory, AChangeIsKeptTenMinutesAndALateCopyAfterThatIsRefused) {
  ASSERT_EQ(arrive(kFirst, 5000), Arrival::kFirst);
  clock.advanceSeconds(60);
  ASSERT_EQ(arrive(kFirst, 5005), Arrival::kFirst);
  clock.advanceSeconds(540);  // the first is ten minutes old
  EXPECT_EQ(arrive(kFirst, 5000), Arrival::kAgain);
  EXPECT_EQ(arrive(kFirst, 5002), Arrival::kFirst) << "nothing given up yet: an unknown identity is new";
  clock.advanceSeconds(1);
  EXPECT_EQ(arrive(kFirst, 5000), Arrival::kForgotten);
  EXPECT_EQ(arrive(kFirst, 4000), Arrival::kForgotten);
  EXPECT_EQ(arrive(kFirst, 5000, 2), Arrival::kForgotten) << "other records under a forgotten identity";
  EXPECT_EQ(arrive(kFirst, 5005), Arrival::kAgain);
  EXPECT_EQ(arrive(kFirst, 5002), Arrival::kAgain) << "kept since its own arrival";
  EXPECT_EQ(arrive(kFirst, 5010), Arrival::kFirst);
  // An hour on, every one of them is forgotten, and the page's next change is new.
  clock.advanceSeconds(3600);
  for (std::uint32_t k : {5000u, 5002u, 5005u, 5010u}) EXPECT_EQ(arrive(kFirst, k), Arrival::kForgotten) << k;
  EXPECT_EQ(t.rememberedCount(kFirst), 0);
  EXPECT_EQ(arrive(kFirst, 5011), Arrival::kFirst);
  // The identities count up in 32 bits: across the wrap, the order holds.
  EXPECT_EQ(arrive(kSecond, 0xFFFFFFF0u), Arrival::kFirst);
  clock.advanceSeconds(601);
  EXPECT_EQ(arrive(kSecond, 5), Arrival::kFirst);
  EXPECT_EQ(arrive(kSecond, 0xFFFFFFF0u), Arrival::kForgotten);
  EXPECT_EQ(arrive(kSecond, 0xFFFFFFE0u), Arrival::kForgotten);
}

// Within ten minutes the session's memory is bounded: a page that commits
// a change every 150 ms for ten minutes has each still kept; beyond the
// bound (in count, or in bytes where the requests refused much) the oldest
// is given up and its late copy refused; other sessions keep theirs.
TEST_F(SessionMemory, TheMemoryIsBoundedPerSessionAndGivesUpItsOldest) {
  ASSERT_EQ(arrive(kSecond, 9), Arrival::kFirst);
  const std::uint32_t start = 0x7FFFF800u;  // across the sign of a 32-bit difference
  const int tenMinutes = 600 * 1000 / 150;
  ASSERT_LE(tenMinutes, SessionTable::kRememberedChanges);
  for (int k = 0; k < tenMinutes; ++k) {
    ASSERT_EQ(arrive(kFirst, start + static_cast<std::uint32_t>(k)), Arrival::kFirst) << k;
    if (k % 20 == 0) clock.nanos += 3'000'000'000LL;
  }
  EXPECT_EQ(arrive(kFirst, start), Arrival::kAgain) << "a fast page's first change of ten minutes";
  const int rest = SessionTable::kRememberedChanges - tenMinutes;
  for (int k = 0; k < rest; ++k) arrive(kFirst, start + static_cast<std::uint32_t>(tenMinutes + k));
  EXPECT_EQ(t.rememberedCount(kFirst), SessionTable::kRememberedChanges);
  EXPECT_EQ(arrive(kFirst, start), Arrival::kAgain);
  const std::uint32_t next = start + static_cast<std::uint32_t>(SessionTable::kRememberedChanges);
  EXPECT_EQ(arrive(kFirst, next), Arrival::kFirst);
  EXPECT_EQ(t.rememberedCount(kFirst), SessionTable::kRememberedChanges);
  EXPECT_EQ(arrive(kFirst, start), Arrival::kForgotten) << "the oldest given up";
  EXPECT_EQ(arrive(kFirst, start + 1), Arrival::kAgain);
  EXPECT_EQ(arrive(kSecond, 9), Arrival::kAgain) << "another session keeps its own";
  // Requests that refused much are held to the bytes.
  SessionTable bytes;
  bytes.setClock(&clock);
  bytes.newSessionWithDraw(100);
  const std::uint32_t page = bytes.newPage(kFirst);
  const int refusals = 1000;
  std::uint32_t identity = 1;
  std::size_t kept = 0;
  for (; identity < 400; ++identity) {
    SessionTable::Arrived a = bytes.arrive(kFirst, page, identity, 1);
    ASSERT_EQ(a.arrival, Arrival::kFirst);
    for (int r = 0; r < refusals; ++r) a.kept->refuse(r, 4);
    kept = std::max(kept, static_cast<std::size_t>(bytes.rememberedCount(kFirst)));
  }
  // (A request's refusals are counted from the next request on.)
  EXPECT_LE((kept - 1) * refusals * sizeof(SessionTable::RequestOutcome::Refusal), SessionTable::kRememberedBytes);
  EXPECT_GT(kept, 10u);
  EXPECT_EQ(bytes.arrive(kFirst, page, 1, 1).arrival, Arrival::kForgotten);
  EXPECT_EQ(bytes.arrive(kFirst, page, identity - 1, 1).arrival, Arrival::kAgain);
  // The bound is the session's, whatever its pages: sixteen pages of 300
  // changes each keep at most kRememberedChanges together.
  SessionTable many;
  many.setClock(&clock);
  many.newSessionWithDraw(100);
  std::vector<std::uint32_t> pages;
  for (int k = 0; k < 16; ++k) pages.push_back(many.newPage(kFirst));
  for (std::uint32_t id = 1; id <= 300; ++id)
    for (std::uint32_t p : pages) ASSERT_EQ(many.arrive(kFirst, p, id, 1).arrival, Arrival::kFirst);
  EXPECT_EQ(many.rememberedCount(kFirst), SessionTable::kRememberedChanges);
  EXPECT_EQ(many.arrive(kFirst, pages[0], 1, 1).arrival, Arrival::kForgotten) << "the oldest given up";
  EXPECT_EQ(many.arrive(kFirst, pages[15], 300, 1).arrival, Arrival::kAgain);
}

// Two pages of one session count their identities each from where it
// likes (here one across the 32-bit wrap, the other from 1, their arrivals
// interleaved): what one page gave up never makes the other's change a
// late copy, and each page's late copies are refused by its own mark.
TEST_F(SessionMemory, EachPageIsJudgedByItsOwnIdentitiesOnly) {
  const std::uint32_t second = t.newPageWithDraw(kFirst, 44);
  const struct {
    std::uint32_t page;
    std::uint32_t identity;
  } arrivals[] = {{firstPage, 0xFFFFFFFEu}, {second, 1}, {firstPage, 0xFFFFFFFFu}, {second, 2},
                  {firstPage, 1},           {second, 3}, {firstPage, 2}};
  for (const auto& a : arrivals) ASSERT_EQ(on(kFirst, a.page, a.identity), Arrival::kFirst) << a.identity;
  clock.advanceSeconds(601);
  struct Case {
    const char* name;
    std::uint32_t page;
    std::uint32_t identity;
    Arrival arrival;
  };
  const Case cases[] = {
      {"the second page's next change", second, 4, Arrival::kFirst},
      {"the first page's next change", firstPage, 3, Arrival::kFirst},
      {"a late copy of the first page's change before the wrap", firstPage, 0xFFFFFFFFu, Arrival::kForgotten},
      {"a late copy of the first page's last change given up", firstPage, 2, Arrival::kForgotten},
      {"a late copy of the second page's last change given up", second, 3, Arrival::kForgotten},
      {"a late copy of the second page's first", second, 1, Arrival::kForgotten},
      {"the second page's change kept", second, 4, Arrival::kAgain},
      {"the first page's change kept", firstPage, 3, Arrival::kAgain},
  };
  for (const Case& c : cases) EXPECT_EQ(on(kFirst, c.page, c.identity), c.arrival) << c.name;
}

// A page's mark of what was given up only moves forward: changes that
// arrived out of order (501, then 500), both given up, leave it at 501.
TEST_F(SessionMemory, APagesMarkOnlyMovesForward) {
  ASSERT_EQ(arrive(kFirst, 501), Arrival::kFirst);
  ASSERT_EQ(arrive(kFirst, 500), Arrival::kFirst);
  clock.advanceSeconds(601);
  EXPECT_EQ(arrive(kFirst, 501), Arrival::kForgotten) << "the mark went back";
  EXPECT_EQ(arrive(kFirst, 500), Arrival::kForgotten);
  EXPECT_EQ(arrive(kFirst, 502), Arrival::kFirst);
  // Given up by the bound, in the order they came, likewise.
  const std::uint32_t other = t.newPageWithDraw(kSecond, 5);
  ASSERT_EQ(arrive(kSecond, 9001), Arrival::kFirst);
  ASSERT_EQ(arrive(kSecond, 9000), Arrival::kFirst);
  for (std::uint32_t k = 0; k < SessionTable::kRememberedChanges; ++k)
    ASSERT_EQ(on(kSecond, other, 10000 + k), Arrival::kFirst);
  EXPECT_EQ(arrive(kSecond, 9001), Arrival::kForgotten) << "the mark went back";
  EXPECT_EQ(arrive(kSecond, 9002), Arrival::kFirst);
}

// A script that knows the session takes a page of its own and names an
// identity 2^30 past the page's and 4,096 more, and as many again, till
// the bound and the time give them up: the page's next change is new. Its
// far identities without a page are kept nowhere, and under a page the
// session never handed out they are refused.
TEST_F(SessionMemory, AScriptsFarIdentitiesNeverLockAPageOut) {
  const std::uint32_t page = 7;
  ASSERT_EQ(arrive(kFirst, page), Arrival::kFirst);
  const std::uint32_t far = page + (1u << 30) + 4096u;
  const std::uint32_t script = t.newPageWithDraw(kFirst, 99);
  for (std::uint32_t k = 0; k <= SessionTable::kRememberedChanges; ++k)
    ASSERT_EQ(on(kFirst, script, far + k), Arrival::kFirst) << k;
  EXPECT_EQ(on(kFirst, 0, far), Arrival::kUnkept);
  EXPECT_EQ(on(kFirst, script + 1, far), Arrival::kUnknownPage);
  EXPECT_EQ(on(kFirst, 0x7FFFFFFFu, far), Arrival::kUnknownPage);
  EXPECT_EQ(arrive(kFirst, page), Arrival::kForgotten) << "the page's own change given up by the bound";
  EXPECT_EQ(arrive(kFirst, page + 1), Arrival::kFirst) << "the script's identities locked the page out";
  clock.advanceSeconds(601);
  EXPECT_EQ(arrive(kFirst, page + 2), Arrival::kFirst) << "the script's identities locked the page out";
  EXPECT_EQ(on(kFirst, script, far), Arrival::kForgotten);
}

// Each load hands out a page: a number 1..2^31-1 no other page of the
// session holds (a drawn number held is raised, past the largest to 1).
// The session knows its last kPagesPerSession pages: one more gives up
// the one least recently handed out or heard from, and everything kept of
// it; a change of it then is refused as of an unknown page, nothing kept.
TEST_F(SessionMemory, ASessionKnowsItsLastPagesAndRefusesOthers) {
  struct Draw {
    std::uint32_t drawn;
    std::uint32_t page;
  };
  SessionTable pages;
  pages.newSessionWithDraw(100);
  const Draw draws[] = {{5, 5}, {5, 6}, {0, 1}, {0x80000005u, 7}, {0x7FFFFFFFu, 0x7FFFFFFFu}, {0xFFFFFFFFu, 2}};
  for (const Draw& d : draws) EXPECT_EQ(pages.newPageWithDraw(kFirst, d.drawn), d.page) << d.drawn;
  EXPECT_EQ(pages.newPage(SessionTable::kSessionlessViewBase), 0u) << "no session, no page";
  std::set<std::uint32_t> drawn;
  for (int k = 0; k < 40; ++k) {
    const std::uint32_t n = t.newPage(kSecond);
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 0x7FFFFFFFu);
    drawn.insert(n);
  }
  EXPECT_GT(drawn.size(), 35u) << "the page numbers are not drawn at random";

  ASSERT_EQ(arrive(kFirst, 40), Arrival::kFirst);
  std::vector<std::uint32_t> later;
  for (int k = 1; k < SessionTable::kPagesPerSession; ++k) later.push_back(t.newPageWithDraw(kFirst, 1000 + k));
  ASSERT_EQ(t.pageCount(kFirst), SessionTable::kPagesPerSession);
  // The first page sent a change since those were handed out: the next new
  // page gives up the one handed out longest ago without a word since.
  ASSERT_EQ(on(kFirst, later[0], 1), Arrival::kFirst);
  ASSERT_EQ(arrive(kFirst, 41), Arrival::kFirst);
  const int kept = t.rememberedCount(kFirst);
  t.newPageWithDraw(kFirst, 5000);
  EXPECT_EQ(t.pageCount(kFirst), SessionTable::kPagesPerSession);
  EXPECT_EQ(on(kFirst, later[1], 1), Arrival::kUnknownPage) << "the least recently used page is still known";
  EXPECT_EQ(arrive(kFirst, 40), Arrival::kAgain);
  EXPECT_EQ(on(kFirst, later[0], 1), Arrival::kAgain);
  EXPECT_EQ(t.rememberedCount(kFirst), kept);
  // Pages enough to push out the first: its changes go with it, and a
  // late copy of them is refused as of an unknown page, nothing kept.
  for (int k = 0; k < SessionTable::kPagesPerSession; ++k) t.newPageWithDraw(kFirst, 6000 + k);
  EXPECT_EQ(t.pageCount(kFirst), SessionTable::kPagesPerSession);
  EXPECT_EQ(t.rememberedCount(kFirst), 0);
  EXPECT_EQ(arrive(kFirst, 40), Arrival::kUnknownPage);
  EXPECT_EQ(arrive(kFirst, 42), Arrival::kUnknownPage);
  EXPECT_EQ(t.rememberedCount(kFirst), 0);
  EXPECT_EQ(t.pageCount(kSecond), 41) << "another session's pages";
}

// The memory's time as a test's environment may set it: whole seconds,
// from 1; anything else leaves the ten minutes. A change is kept that long.
TEST_F(SessionMemory, TheMemorysTimeMayBeShortenedByATest) {
  const struct {
    const char* text;
    std::int64_t nanos;
  } cases[] = {
      {nullptr, SessionTable::kRememberNanos}, {"", SessionTable::kRememberNanos},
      {"30", 30'000'000'000LL},                {"1", 1'000'000'000LL},
      {"0", SessionTable::kRememberNanos},     {"-5", SessionTable::kRememberNanos},
      {"12s", SessionTable::kRememberNanos},   {" 12", SessionTable::kRememberNanos},
      {"99999999999", SessionTable::kRememberNanos},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SessionTable::rememberNanosFrom(c.text), c.nanos) << (c.text ? c.text : "(unset)");
  t.setRememberNanos(SessionTable::rememberNanosFrom("30"));
  ASSERT_EQ(arrive(kFirst, 1), Arrival::kFirst);
  clock.advanceSeconds(30);
  EXPECT_EQ(arrive(kFirst, 1), Arrival::kAgain);
  clock.advanceSeconds(1);
  EXPECT_EQ(arrive(kFirst, 1), Arrival::kForgotten);
}
