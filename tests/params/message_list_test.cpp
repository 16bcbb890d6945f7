#include <cstring>
#include <string>
#include <vector>

#include "foundation/user_message_list.h"
#include "params/p_orbeck_koek_error.h"
#include "params_test_support.h"

namespace {

struct MessageListTest : ParamsFixture {
  MessageListTest() : list(&owner, area, ID_ORBECK_KOEK_ERRORS) {}

  std::vector<std::uint8_t> body(int view = 3) {
    int length = -1;
    const std::uint8_t* bytes = list.serializeMessages(view, &length);
    return std::vector<std::uint8_t>(bytes, bytes + length);
  }
  // The body of an element whose only shown messages are the given ones.
  static std::vector<std::uint8_t> expectedBody(const std::vector<std::pair<int, std::pair<int, std::string>>>& shown) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 64; ++i) {
      out.push_back(static_cast<std::uint8_t>(i >> 8));
      out.push_back(static_cast<std::uint8_t>(i & 0xFF));
      int count = 0;
      std::string text;
      for (const auto& s : shown)
        if (s.first == i) count = s.second.first, text = s.second.second;
      out.push_back(static_cast<std::uint8_t>(count >> 8));
      out.push_back(static_cast<std::uint8_t>(count & 0xFF));
      if (count > 0) {
        std::string padded = text.substr(0, 256);
        if (padded.size() % 2 == 1) padded.push_back('\0');
        out.push_back(static_cast<std::uint8_t>(padded.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(padded.size() & 0xFF));
        out.insert(out.end(), padded.begin(), padded.end());
      }
    }
    return out;
  }
  void clearMarks() {
    for (int i = 0; i < kViewSlotCount; ++i) list.takeChanged(i);
  }

  POrbeckKoekError list;
};

TEST_F(MessageListTest, NewElementBody) {
  EXPECT_EQ(list.typeCode, ParamType::MessageList);
  EXPECT_EQ(list.currentLabels.count, 0);
  const std::vector<std::uint8_t> b = body();
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(b, expectedBody({}));
  EXPECT_EQ(b[4 * 63 + 1], 63);
  int length = -1;
  EXPECT_EQ(list.serializeMessages(31, &length), nullptr);
  EXPECT_EQ(length, 0);
}

TEST_F(MessageListTest, ExactBytesOfAShownMessage) {
  list.addMessage("Hello", 0);
  const std::vector<std::uint8_t> b = body();
  const std::uint8_t head[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 'H',  'e',
                               'l',  'l',  'o',  0x00, 0x00, 0x01, 0x00, 0x00};
  ASSERT_EQ(b.size(), 12u + 63u * 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 16), std::vector<std::uint8_t>(head, head + 16));
}

TEST_F(MessageListTest, RepeatsRaiseTheCount) {
  list.addMessage("2024/01/02 03:04:05 Sound card lost", 0);
  list.addMessage("2024/01/02 03:04:05 Sound card lost", 7);
  EXPECT_EQ(list.countAt(0), 2);
  EXPECT_EQ(list.keyAt(0), 0);  // the key of a repeat is not taken
  EXPECT_EQ(body(), expectedBody({{0, {2, "2024/01/02 03:04:05 Sound card lost"}}}));
}

TEST_F(MessageListTest, OddAndLongTexts) {
  const std::string odd = "123456789012345678901";  // 21 characters
  list.addMessage(odd.c_str(), 0);
  std::vector<std::uint8_t> b = body();
  EXPECT_EQ(b[4], 0);
  EXPECT_EQ(b[5], 22);
  EXPECT_EQ(b[6 + 21], 0);

  const std::string longText(300, 'z');
  list.addMessage(longText.c_str(), 0);
  b = body();
  const size_t second = 6 + 22;
  EXPECT_EQ(b[second + 1], 1);  // index 1
  EXPECT_EQ(b[second + 4], 1);  // length 256
  EXPECT_EQ(b[second + 5], 0);
  EXPECT_EQ(b.size(), 6 + 22 + 6 + 256 + 62 * 4u);
  // Compared as its first 256 characters.
  list.addMessage((std::string(256, 'z') + "different tail").c_str(), 0);
  EXPECT_EQ(list.countAt(1), 2);
}

TEST_F(MessageListTest, FullListDropsNewTexts) {
  for (int i = 0; i < 64; ++i) list.addMessage(("message " + std::to_string(i)).c_str(), 0);
  clearMarks();
  list.addMessage("one more", 0);
  EXPECT_TRUE(raised(list.changedInView).empty());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(list.countAt(i), 1);
  list.addMessage("message 12", 0);
  EXPECT_EQ(list.countAt(12), 2);
  EXPECT_EQ(raised(list.changedInView), allSlots());
}

TEST_F(MessageListTest, LargestBodyFitsTheReplyBuffer) {
  for (int i = 0; i < 64; ++i) list.addMessage((std::to_string(i) + std::string(300, 'x')).c_str(), 0);
  const std::vector<std::uint8_t> b = body(0);
  EXPECT_EQ(b.size(), 64u * 262u);
  EXPECT_LE(b.size(), static_cast<size_t>(POrbeckKoekError::kReplyBytes));
}

TEST_F(MessageListTest, DismissedMessagesComeBackInPlace) {
  for (int i = 0; i < 8; ++i) list.addMessage(("text " + std::to_string(i)).c_str(), 100 + i);
  list.dismissMessage(5);
  EXPECT_EQ(list.countAt(5), 0);
  list.addMessage("text 5", 999);
  EXPECT_EQ(list.countAt(5), 1);
  EXPECT_EQ(list.keyAt(5), 105);

  list.dismissMessage(6);
  list.replaceMessage(106, "replaced", 200);
  EXPECT_EQ(list.countAt(6), 1);
  EXPECT_EQ(list.keyAt(6), 200);
  // A dismissed slot is taken by a new text when it is the first free one.
  list.dismissMessage(2);
  list.addMessage("brand new", 300);
  EXPECT_EQ(list.keyAt(2), 300);
  // No slot holds the key: added.
  list.replaceMessage(4242, "added", 4242);
  EXPECT_EQ(list.countAt(8), 1);
}

TEST_F(MessageListTest, DismissCases) {
  list.dismissMessage(-1);
  EXPECT_TRUE(raised(list.changedInView).empty());
  list.addMessage("a", 0);
  list.addMessage("b", 0);
  clearMarks();
  list.dismissMessage(64);
  list.dismissMessage(-2);
  list.dismissMessage(3);  // not shown
  EXPECT_TRUE(raised(list.changedInView).empty());
  list.dismissMessage(-1);
  EXPECT_EQ(raised(list.changedInView), allSlots());
  EXPECT_EQ(list.countAt(0), 0);
  EXPECT_EQ(list.countAt(1), 0);
  EXPECT_EQ(body(), expectedBody({}));
  list.addMessage("", 0);  // an empty text is ignored
  list.replaceMessage(0, "", 0);
  EXPECT_EQ(body(), expectedBody({}));
}

// A condition that ended takes its entry off the list: hidden like a
// dismissal, marked for every view; its key's next post shows it again.
TEST_F(MessageListTest, RemovingByKeyHidesTheEntryUntilItsKeyIsPostedAgain) {
  list.addMessage("plain", 0);
  list.replaceMessage(22401, "destination 2 is on but has no address", 22401);
  clearMarks();
  list.removeMessage(4711);  // no slot holds it
  EXPECT_TRUE(raised(list.changedInView).empty());
  list.removeMessage(22401);
  EXPECT_EQ(raised(list.changedInView), allSlots());
  EXPECT_EQ(list.countAt(0), 1);
  EXPECT_EQ(list.countAt(1), 0);
  EXPECT_EQ(body(), expectedBody({{0, {1, "plain"}}}));
  list.replaceMessage(22401, "destination 2 is on but has no address", 22401);
  EXPECT_EQ(list.countAt(1), 1);
}

TEST_F(MessageListTest, TheBoardReplaysIntoTheElement) {
  UserMessageList board;
  board.postUserMessage(BoardLevel::kWarning, "before attach");
  board.attach(&list);
  EXPECT_EQ(list.countAt(0), 1);
  board.postUserMessage(BoardLevel::kError, "after attach");
  EXPECT_EQ(list.countAt(1), 1);
  const std::vector<std::uint8_t> b = body(30);
  const std::string all(b.begin(), b.end());
  EXPECT_NE(all.find("before attach"), std::string::npos);
  EXPECT_NE(all.find("after attach"), std::string::npos);
}

}  // namespace
