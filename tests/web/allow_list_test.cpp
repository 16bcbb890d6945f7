#include "web/server/allow_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using web::AllowList;

namespace {

std::uint32_t ip(int a, int b, int c, int d) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
         (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

struct Row {
  const char* text;
  std::vector<web::AllowEntry> entries;  // after entry 0
  bool rejects;                          // reported as malformed
};

// The rows of the allow-list notation. Rows marked "malformed" are the ones
// where a reading that admitted more (or other) clients is now refused and
// reported instead: "/", "/33", "1.2.3.4/8/16", octets above 255, stray characters.
const Row kRows[] = {
    {"", {}, false},
    {"/0", {{0, 0}}, false},
    {"192.168.100.127", {{ip(192, 168, 100, 127), 32}}, false},
    {"172.22.16.0/24", {{ip(172, 22, 16, 0), 24}}, false},
    {"172.22.16/24", {{ip(172, 22, 16, 0), 24}}, false},
    {"172.22.16.*", {{ip(172, 22, 16, 0), 24}}, false},
    {"192.*.*.*", {{ip(192, 0, 0, 0), 8}}, false},
    {"192/8", {{ip(192, 0, 0, 0), 8}}, false},
    {"127.0.0.1, 10.0.0.5;10.1.0.0/16", {{ip(127, 0, 0, 1), 32}, {ip(10, 0, 0, 5), 32}, {ip(10, 1, 0, 0), 16}}, false},
    {"*.*.*.*", {{0, 0}}, false},
    {"*", {{0, 32}}, false},
    {"127.0.0.1", {{ip(127, 0, 0, 1), 32}}, false},
    {"192.168.1.*", {{ip(192, 168, 1, 0), 24}}, false},
    {"10.*.*.*", {{ip(10, 0, 0, 0), 8}}, false},
    {"10.0.0.0/8", {{ip(10, 0, 0, 0), 8}}, false},
    {"192.168.1.0", {{ip(192, 168, 1, 0), 32}}, false},
    {"10.1", {{ip(10, 1, 0, 0), 32}}, false},
    {"10.*", {{ip(10, 0, 0, 0), 32}}, false},
    {"10.*.5.*", {{ip(10, 0, 5, 0), 24}}, false},
    {"1.2.3.*/16", {{ip(1, 2, 3, 0), 16}}, false},
    {"1.2.3.4.5", {}, true},
    {"1.2.3.4/8.5", {}, true},
    {"a,b;c d", {}, true},
    // malformed: every client before, now nobody
    {"/", {}, true},
    {"10.0.0.1/33", {}, true},
    {"1.2.3.4/33", {}, true},
    {"1.2.3.4/", {}, true},
    {"1.2.3.4/8/16", {}, true},
    // malformed: another address before (44.1.1.1, 12.3.4.5, 10.0.0.5), now nobody
    {"300.1.1.1", {}, true},
    {"1a2.3.4.5", {}, true},
    {"10.0.0.*5", {}, true},
    // a line break is no separator: the two addresses run together and are dropped
    {"10.0.0.1\n10.0.0.2", {}, true},
};

}  // namespace

TEST(AllowList, NotationTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    AllowList list;
    list.load(row.text);
    ASSERT_EQ(list.entryCount(), 1 + static_cast<int>(row.entries.size()));
    EXPECT_EQ(list.entry(0).address, AllowList::kLocalHost);
    EXPECT_EQ(list.entry(0).prefixBits, 32);
    for (std::size_t i = 0; i < row.entries.size(); ++i) {
      EXPECT_EQ(list.entry(static_cast<int>(i) + 1).address, row.entries[i].address) << i;
      EXPECT_EQ(list.entry(static_cast<int>(i) + 1).prefixBits, row.entries[i].prefixBits) << i;
    }
    EXPECT_EQ(!list.rejected().empty(), row.rejects);
    EXPECT_TRUE(list.admits(ip(127, 0, 0, 1)));
  }
}

TEST(AllowList, Matching) {
  struct Case {
    const char* text;
    std::uint32_t client;
    bool admitted;
  };
  const Case cases[] = {
      {"", ip(127, 0, 0, 1), true},
      {"", ip(127, 0, 0, 2), false},  // entry 0 is 127.0.0.1 alone, not 127/8
      {"/0", ip(203, 0, 113, 9), true},
      {"*.*.*.*", ip(8, 8, 8, 8), true},
      {"*", ip(8, 8, 8, 8), false},
      {"192.168.1.*", ip(192, 168, 1, 255), true},
      {"192.168.1.*", ip(192, 168, 2, 0), false},
      {"192.168.1.0", ip(192, 168, 1, 1), false},
      {"10.*", ip(10, 0, 0, 0), true},
      {"10.*", ip(10, 1, 0, 0), false},
      {"10.*.*.*", ip(10, 255, 3, 4), true},
      {"10.1.2.3/8", ip(10, 200, 0, 1), true},  // bits below the prefix play no part
      {"1.2.3.4 *.*.*.*", ip(99, 1, 1, 1), true},
      {"/", ip(99, 1, 1, 1), false},  // malformed: no longer admits everyone
      {"1.2.3.4/33", ip(99, 1, 1, 1), false},
      {"1.2.3.4/8/16", ip(99, 1, 1, 1), false},
      {"300.1.1.1", ip(44, 1, 1, 1), false},
      {"1.2.3.4, /, 5.6.7.8", ip(5, 6, 7, 8), true},  // a bad entry does not spoil the good ones
  };
  for (const Case& c : cases) {
    AllowList list;
    list.load(c.text);
    EXPECT_EQ(list.admits(c.client), c.admitted) << c.text << " " << std::hex << c.client;
  }
}

TEST(AllowList, SeparatorsRepeatAndTheTableHolds256) {
  AllowList list;
  list.load(" 1.2.3.4,,;; 5.6.7.8;");
  ASSERT_EQ(list.entryCount(), 3);
  EXPECT_EQ(list.entry(1).address, ip(1, 2, 3, 4));
  EXPECT_EQ(list.entry(2).address, ip(5, 6, 7, 8));
  EXPECT_TRUE(list.rejected().empty());

  std::string many;
  for (int i = 0; i < 300; ++i) many += std::to_string(i % 10) + ",";
  list.load(many.c_str());
  EXPECT_EQ(list.entryCount(), 256);
  EXPECT_EQ(list.overflowCount(), 45);
  EXPECT_EQ(list.entry(255).address, static_cast<std::uint32_t>(254 % 10) << 24);
}

TEST(AllowList, OnlyTheFirst1024CharactersCountAndRefreshParsesOnChange) {
  std::string text(1020, ' ');
  text += "10.0.0.1";  // cut after "10.0": an entry ends at the cut
  AllowList list;
  list.load(text.c_str());
  ASSERT_EQ(list.entryCount(), 2);
  EXPECT_EQ(list.entry(1).address, ip(10, 0, 0, 0));

  EXPECT_FALSE(list.refresh(text.c_str()));
  EXPECT_FALSE(list.refresh((text + "99").c_str()));  // differs only beyond 1,024 characters
  EXPECT_TRUE(list.refresh("192.168.0.1"));
  EXPECT_TRUE(list.admits(ip(192, 168, 0, 1)));
  EXPECT_FALSE(list.admits(ip(10, 0, 0, 0)));
}

TEST(AllowList, RejectedEntriesAreReportedAsTyped) {
  AllowList list;
  list.load("10.0.0.1 / 1.2.3.4/33 300.1.1.1 10.0.0.2");
  EXPECT_EQ(list.entryCount(), 3);
  EXPECT_EQ(list.rejected(), (std::vector<std::string>{"/", "1.2.3.4/33", "300.1.1.1"}));
}
