#include "web/exchange/session_table.h"

#include <gtest/gtest.h>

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

// The outcomes of a session's requests that named their identity: found by
// session and identity, the session's last kRememberedRequests, none for a
// new session in the slot, none without a session or identity.
TEST(SessionTable, KeepsTheOutcomesOfEachSessionsLastRequests) {
  SessionTable t;
  t.newSessionWithDraw(100);
  t.newSessionWithDraw(200);
  const int first = 3;
  const int second = 5;
  SessionTable::RequestOutcome* o = t.remember(first, 42);
  ASSERT_NE(o, nullptr);
  o->refuse(2, 4);
  o->refuse(3, 8);
  o->refuse(1, 0);  // applied: nothing kept of it
  ASSERT_NE(t.outcomeOf(first, 42), nullptr);
  EXPECT_EQ(t.outcomeOf(first, 42)->flagsOf(2), 4);
  EXPECT_EQ(t.outcomeOf(first, 42)->flagsOf(3), 8);
  EXPECT_EQ(t.outcomeOf(first, 42)->flagsOf(1), 0);
  EXPECT_EQ(t.outcomeOf(first, 42)->refusals.size(), 2u);
  EXPECT_EQ(t.outcomeOf(second, 42), nullptr);
  EXPECT_EQ(t.outcomeOf(first + 1, 42), nullptr);  // the session's second view slot names no session
  EXPECT_EQ(t.remember(SessionTable::kSessionlessViewBase, 42), nullptr);
  EXPECT_EQ(t.remember(first, 0), nullptr);
  EXPECT_EQ(t.outcomeOf(first, 0), nullptr);
  // Kept again under a new outcome of the same identity, it starts with no refusal.
  EXPECT_EQ(t.remember(first, 42)->flagsOf(2), 0);
  for (std::uint32_t k = 1; k < SessionTable::kRememberedRequests; ++k) t.remember(first, 1000 + k);
  EXPECT_NE(t.outcomeOf(first, 42), nullptr);
  t.remember(second, 77);
  EXPECT_NE(t.outcomeOf(first, 42), nullptr);  // another session's requests leave it
  t.remember(first, 2000);
  EXPECT_EQ(t.outcomeOf(first, 42), nullptr);  // the oldest given up
  EXPECT_NE(t.outcomeOf(first, 1001), nullptr);
  // A new session in the second slot (the oldest) keeps none of the one before it.
  for (int s = 2; s < SessionTable::kSlots; ++s) t.newSessionWithDraw(300 + s);
  t.findSession(100);
  ASSERT_EQ(t.newSessionWithDraw(999), 999);
  EXPECT_EQ(t.viewBase[1], second);
  EXPECT_EQ(t.outcomeOf(second, 77), nullptr);
  EXPECT_NE(t.outcomeOf(first, 1001), nullptr);
}
