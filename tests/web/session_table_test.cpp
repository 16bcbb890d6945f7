#include "web/exchange/session_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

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
  }
  Arrival arrive(int base, std::uint32_t identity, std::uint64_t fingerprint = 1) {
    return t.arrive(base, identity, fingerprint).arrival;
  }
  SessionTable t;
  ChangesClock clock;
};

// A session's change, kept with what it refused, found again by session,
// identity and fingerprint: the same identity with the same records is a
// second arrival; with other records, or from another session, another
// request; nothing kept without a session or identity, nor for a new
// session in the slot.
TEST_F(SessionMemory, ASecondArrivalIsTheSameIdentityWithTheSameRecordsOfTheSameSession) {
  SessionTable::Arrived first = t.arrive(kFirst, 42, 7);
  ASSERT_EQ(first.arrival, Arrival::kFirst);
  ASSERT_NE(first.kept, nullptr);
  first.kept->refuse(2, 4);
  first.kept->refuse(3, 8);
  first.kept->refuse(1, 0);  // applied: nothing kept of it
  const SessionTable::Arrived again = t.arrive(kFirst, 42, 7);
  ASSERT_EQ(again.arrival, Arrival::kAgain);
  ASSERT_NE(again.earlier, nullptr);
  EXPECT_EQ(again.kept, nullptr);
  EXPECT_EQ(again.earlier->flagsOf(2), 4);
  EXPECT_EQ(again.earlier->flagsOf(3), 8);
  EXPECT_EQ(again.earlier->flagsOf(1), 0);
  EXPECT_EQ(again.earlier->refusals.size(), 2u);
  EXPECT_EQ(t.rememberedCount(kFirst), 1) << "a second arrival takes no place";
  struct Case {
    const char* name;
    int base;
    std::uint32_t identity;
    std::uint64_t fingerprint;
    Arrival arrival;
  };
  const Case cases[] = {
      {"the same identity with other records: another request", kFirst, 42, 8, Arrival::kFirst},
      {"that one again: its own second arrival", kFirst, 42, 8, Arrival::kAgain},
      {"the first one again: still its own", kFirst, 42, 7, Arrival::kAgain},
      {"another session's request of the identity", kSecond, 42, 7, Arrival::kFirst},
      {"the session's second view slot names no session", kFirst + 1, 42, 7, Arrival::kUnkept},
      {"no session", SessionTable::kSessionlessViewBase, 42, 7, Arrival::kUnkept},
      {"no identity", kFirst, 0, 7, Arrival::kUnkept},
  };
  for (const Case& c : cases) EXPECT_EQ(arrive(c.base, c.identity, c.fingerprint), c.arrival) << c.name;
  EXPECT_EQ(t.rememberedCount(kFirst), 2);
  // A new session in the second slot (the oldest) keeps none of the one before it.
  for (int s = 2; s < SessionTable::kSlots; ++s) t.newSessionWithDraw(300 + s);
  t.findSession(100);
  ASSERT_EQ(t.newSessionWithDraw(999), 999);
  ASSERT_EQ(t.viewBase[1], kSecond);
  EXPECT_EQ(t.rememberedCount(kSecond), 0);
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
  const int refusals = 1000;
  std::uint32_t identity = 1;
  std::size_t kept = 0;
  for (; identity < 400; ++identity) {
    SessionTable::Arrived a = bytes.arrive(kFirst, identity, 1);
    ASSERT_EQ(a.arrival, Arrival::kFirst);
    for (int r = 0; r < refusals; ++r) a.kept->refuse(r, 4);
    kept = std::max(kept, static_cast<std::size_t>(bytes.rememberedCount(kFirst)));
  }
  // (A request's refusals are counted from the next request on.)
  EXPECT_LE((kept - 1) * refusals * sizeof(SessionTable::RequestOutcome::Refusal), SessionTable::kRememberedBytes);
  EXPECT_GT(kept, 10u);
  EXPECT_EQ(bytes.arrive(kFirst, 1, 1).arrival, Arrival::kForgotten);
  EXPECT_EQ(bytes.arrive(kFirst, identity - 1, 1).arrival, Arrival::kAgain);
}
