// The message board: time-stamp prefix, ring, keyed replace, attach and replay.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/user_message_list.h"
#include "test_support.h"

namespace {

// Records what the board forwards, as the web interface's element would see it.
class RecordingTarget : public MessageBoardTarget {
 public:
  struct Call {
    std::string op;
    int searchKey;
    std::string text;
    int key;
  };
  void addMessage(const char* text, int key) override { calls.push_back({"add", 0, text, key}); }
  void replaceMessage(int searchKey, const char* text, int key) override {
    calls.push_back({"replace", searchKey, text, key});
  }
  void removeMessage(int searchKey) override { calls.push_back({"remove", searchKey, "", 0}); }
  std::vector<Call> calls;
};

constexpr std::size_t kPrefix = 20;

std::string body(const std::string& text) { return text.substr(kPrefix); }

// Texts of the ring, oldest first (empty slots left out).
std::vector<std::pair<int, std::string>> ringTexts(const UserMessageList& board) {
  std::vector<std::pair<int, std::string>> out;
  for (int i = 0; i < UserMessageList::kRingSize; ++i) {
    UserMessage m = board.slot(board.writeIndex() + i);
    if (m.level != kEmptyMessageLevel) out.emplace_back(m.key, body(m.text));
  }
  return out;
}

}  // namespace

TEST(UserMessageList, PrefixIsLocalDateAndTimeAndABlank) {
  testing_support::useCentralEuropeanTime();
  char buffer[kMessageTextBytes];
  std::int64_t t = testing_support::localTicks(2022, 2, 5, 9, 4, 3);
  EXPECT_EQ(formatTimestampPrefix(buffer, t / 10'000'000), 20u);
  EXPECT_STREQ(buffer, "2022/02/05 09:04:03 ");
  int n = formatTimestampedAt(t, buffer, "level {:.2f}% of {}", 0.5f, 3);
  EXPECT_STREQ(buffer, "2022/02/05 09:04:03 level 0.50% of 3\n");
  EXPECT_EQ(n, 36);
}

TEST(UserMessageList, LongMessageIsCutTo1022CharactersAndTheLineEnd) {
  char buffer[kMessageTextBytes];
  std::string long1500(1500, 'z');
  int n = formatTimestamped(buffer, "{}", long1500);
  EXPECT_EQ(n, 1520);
  EXPECT_EQ(buffer[1022], '\n');
  EXPECT_EQ(buffer[1023], '\0');
  UserMessage m = makeUserMessage(BoardLevel::kError, 0, buffer, n);
  EXPECT_EQ(std::string(m.text), std::string(buffer, 1022) + "\n");
  // A message that fits is stored without the line end.
  n = formatTimestamped(buffer, "short");
  m = makeUserMessage(BoardLevel::kError, 0, buffer, n);
  EXPECT_EQ(body(m.text), "short");
}

TEST(UserMessageList, BoardStartsEmptyAndKeepsTheNewest16) {
  UserMessageList board;
  EXPECT_EQ(board.writeIndex(), 0);
  EXPECT_FALSE(board.forwarding());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(board.slot(i).level, kEmptyMessageLevel);
  for (int i = 1; i <= 17; ++i) board.add(BoardLevel::kError, "message {}", i);
  auto texts = ringTexts(board);
  ASSERT_EQ(texts.size(), 16u);
  EXPECT_EQ(texts.front().second, "message 2");  // the first is lost
  EXPECT_EQ(texts.back().second, "message 17");
}

TEST(UserMessageList, KeyedReplaceKeepsThePlaceOfTheFirstPosting) {
  UserMessageList board;
  board.add(BoardLevel::kError, "first");
  board.addReplacing(1, BoardLevel::kWarning, 1, "status {}", 1);  // no key-1 line yet: appended
  board.add(BoardLevel::kError, "second");
  board.addReplacing(1, BoardLevel::kWarning, 1, "status {}", 2);
  board.addReplacing(1, BoardLevel::kWarning, 1, "status {}", 3);
  EXPECT_EQ(ringTexts(board), (std::vector<std::pair<int, std::string>>{{0, "first"}, {1, "status 3"}, {0, "second"}}));
  // A key-2 line takes the key-1 place; a later key-1 line is then new.
  board.addReplacing(1, BoardLevel::kWarning, 2, "back");
  board.addReplacing(1, BoardLevel::kWarning, 1, "gone again");
  EXPECT_EQ(ringTexts(board),
            (std::vector<std::pair<int, std::string>>{{0, "first"}, {2, "back"}, {0, "second"}, {1, "gone again"}}));
}

// An entry that goes (a condition that ended): before the attach it leaves
// the ring and is not replayed; afterwards the removal is forwarded. Key 0
// (plain appended lines) is never removed.
TEST(UserMessageList, RemovingByKeyTakesTheEntryOffTheBoard) {
  UserMessageList board;
  RecordingTarget target;
  board.add(BoardLevel::kError, "first");
  board.addReplacing(22001, BoardLevel::kError, 22001, "destination 2 is on but has no address");
  board.addReplacing(22002, BoardLevel::kError, 22002, "destination 3 is on but has no address");
  board.removeByKey(22001);
  board.removeByKey(0);
  board.removeByKey(4711);  // none: nothing happens
  EXPECT_EQ(ringTexts(board), (std::vector<std::pair<int, std::string>>{
                                  {0, "first"}, {22002, "destination 3 is on but has no address"}}));
  board.attach(&target);
  ASSERT_EQ(target.calls.size(), 2u);
  target.calls.clear();
  board.removeByKey(22002);
  ASSERT_EQ(target.calls.size(), 1u);
  EXPECT_EQ(target.calls[0].op, "remove");
  EXPECT_EQ(target.calls[0].searchKey, 22002);
}

TEST(UserMessageList, AttachReplaysOldestFirstThenForwards) {
  UserMessageList board;
  RecordingTarget target;
  board.attach(nullptr);  // ignored
  EXPECT_FALSE(board.forwarding());
  for (int i = 1; i <= 17; ++i) board.add(BoardLevel::kError, i == 5 ? 7 : 0, "m{}", i);
  board.addReplacing(7, BoardLevel::kFailure, 7, "m5 updated");
  board.attach(&target);
  EXPECT_TRUE(board.forwarding());
  ASSERT_EQ(target.calls.size(), 16u);
  EXPECT_EQ(body(target.calls[0].text), "m2");
  EXPECT_EQ(body(target.calls[3].text), "m5 updated");
  EXPECT_EQ(target.calls[3].key, 7);
  EXPECT_EQ(body(target.calls[15].text), "m17");
  target.calls.clear();
  board.add(BoardLevel::kWarning, "after");
  board.addReplacing(6, BoardLevel::kWarning, 6, "level {:.2f}", 1.5f);
  board.postUserMessage(BoardLevel::kFailure, "fixed {{text}}");
  ASSERT_EQ(target.calls.size(), 3u);
  EXPECT_EQ(target.calls[0].op, "add");
  EXPECT_EQ(body(target.calls[0].text), "after");
  EXPECT_EQ(target.calls[1].op, "replace");
  EXPECT_EQ(target.calls[1].searchKey, 6);
  EXPECT_EQ(body(target.calls[1].text), "level 1.50");
  EXPECT_EQ(body(target.calls[2].text), "fixed {text}");
}

TEST(UserMessageList, AttachWithNothingPostedReplaysNothing) {
  UserMessageList board;
  RecordingTarget target;
  board.attach(&target);
  EXPECT_TRUE(target.calls.empty());
}

TEST(UserMessageList, SimultaneousPostsKeepSeparateSlots) {
  UserMessageList board;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&board, t] {
      for (int i = 0; i < 4; ++i) board.add(BoardLevel::kWarning, "t{} m{}", t, i);
    });
  }
  for (std::thread& p : posters) p.join();
  EXPECT_EQ(ringTexts(board).size(), 16u);
}
