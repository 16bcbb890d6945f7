// List operations on the encoder's destination list (100 rows of four
// elements), over the whole page: each row is named by its address text, and
// after every operation the request's completion commits the rows into the
// settings block the running sender is driven from.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "params/list_manager.h"
#include "params/p_bool.h"
#include "params/p_enum.h"
#include "params/p_int.h"
#include "params/p_string.h"
#include "settings_test_support.h"

namespace {

constexpr int kView = 29;  // a client without a session

struct ListManagerTest : EncoderPageFixture {
  ListManagerTest() {
    model.config = std::make_unique<KovalinkInstanceConfig>();
    registry->walks().commitSettings();
    registry->walks().refreshAll();
    registry->walks().refreshAfterApply(kView);
  }
  PListManager* list() { return element<PListManager>(PARAM_KVLK_OUTPUTCOUNT); }

  // Rows given as address texts, "" for a row left alone; each named row is
  // switched on, then the completion of a web request takes them in.
  void setRows(const std::vector<std::string>& hosts) {
    for (std::size_t n = 0; n < hosts.size(); ++n) {
      if (hosts[n].empty()) continue;
      element<PBool>(PARAM_KVLK_Enabled_0 + static_cast<int>(n))->setValue(true);
      element<PString>(PARAM_KVLK_IP_0 + static_cast<int>(n))->setValue(hosts[n].c_str());
    }
    registry->walks().finishWebRequest(true);
  }
  // The address of every row up to the last one that is active or holds one.
  std::vector<std::string> rows() {
    int last = -1;
    for (int n = 0; n < ParamRegistry::kDestinationRows; ++n) {
      if (element<PString>(PARAM_KVLK_IP_0 + n)->get()[0] != '\0' || activeRow(n)) last = n;
    }
    std::vector<std::string> out;
    for (int n = 0; n <= last; ++n) out.emplace_back(element<PString>(PARAM_KVLK_IP_0 + n)->get());
    return out;
  }
  bool activeRow(int n) { return registry->getById(PARAM_KVLK_IP_0 + n)->active; }
  const char* interfaceOf(int n) { return element<PEnum>(PARAM_KVLK_Interface_0 + n)->valueText(0); }
  // Saved, then read by a page built afresh, as a stop and a start do.
  void saveAndStartAgain() {
    ASSERT_TRUE(registry->store().saveSettings(file.c_str()));
    startFrom(file);
  }
  void startFrom(const std::string& path) {
    model.block = EncoderSettingsBlock{};
    build();
    registry->store().importSettingsFile(path.c_str());
    registry->walks().commitSettings();
    registry->walks().refreshAll();
    registry->walks().refreshAfterApply(kView);
  }
  TempFolder folder;
  std::string file = folder.file("Kovalink_Encoder.ini");
  std::vector<int> activeRows() {
    std::vector<int> out;
    for (int n = 0; n < ParamRegistry::kDestinationRows; ++n)
      if (activeRow(n)) out.push_back(n);
    return out;
  }
};

struct Case {
  const char* note;
  std::vector<std::string> start;  // rows set before, "" = left alone
  int operation;
  long long index;
  bool changed;
  std::vector<std::string> after;  // addresses of rows 0.. afterwards
  long long count;
};

std::vector<int> upTo(long long count) {
  std::vector<int> v;
  for (int n = 0; n < count; ++n) v.push_back(n);
  return v;
}

TEST_F(ListManagerTest, OperationsOnTheDestinationRows) {
  const Case cases[] = {
      {"remove 1 of A, B, C", {"a", "b", "c"}, ListOperation::kRemove, 1, true, {"a", "c"}, 2},
      {"add item at the end", {"a", "b", "c"}, ListOperation::kActivate, 3, true, {"a", "b", "c", ""}, 4},
      {"activate 0 shifts every row up", {"a", "b", "c"}, ListOperation::kActivate, 0, true, {"", "a", "b", "c"}, 4},
      {"activate 1 shifts the rows from 1", {"a", "b", "c"}, ListOperation::kActivate, 1, true, {"a", "", "b", "c"}, 4},
      {"remove the last row in use: no shift", {"a", "b", "c"}, ListOperation::kRemove, 2, true, {"a", "b"}, 2},
      {"a count of 1 (the minimum): remove does nothing", {"a"}, ListOperation::kRemove, 0, false, {"a"}, 1},
      {"remove at the count does nothing", {"a", "b"}, ListOperation::kRemove, 2, false, {"a", "b"}, 2},
      {"operation 3 does nothing", {"a", "b"}, 3, 0, false, {"a", "b"}, 2},
      {"operation 0 does nothing", {"a", "b"}, 0, 1, false, {"a", "b"}, 2},
      // Only rows 0 and 3 set: the first operation packs row 3 into row 1
      // (count 2), then removes row 0.
      {"first remove packs the list first", {"a", "", "", "d"}, ListOperation::kRemove, 0, true, {"d"}, 1},
      {"first add with nothing set", {}, ListOperation::kActivate, 1, true, {"", ""}, 2},
      // An add past the end of the list is refused: it would switch on a blank
      // row outside the list, which no list operation could reach again.
      {"activate beyond the count is refused", {"a"}, ListOperation::kActivate, 5, false, {"a"}, 1},
      {"activate below 0 is refused", {"a"}, ListOperation::kActivate, -1, false, {"a"}, 1},
  };
  for (const Case& c : cases) {
    model.block = EncoderSettingsBlock{};
    build();
    registry->walks().commitSettings();
    registry->walks().refreshAll();
    registry->walks().refreshAfterApply(kView);
    setRows(c.start);
    EXPECT_EQ(runListOperation(*list(), kView, c.operation, c.index), c.changed) << c.note;
    registry->walks().finishWebRequest(c.changed);
    EXPECT_EQ(list()->get(), c.count) << c.note;
    EXPECT_EQ(rows(), c.after) << c.note;
    EXPECT_EQ(activeRows(), upTo(c.count)) << c.note;
    // Committed: the settings block holds the same rows, and nothing beyond.
    for (int n = 0; n < ParamRegistry::kDestinationRows; ++n) {
      const std::string expected = n < static_cast<int>(c.after.size()) ? c.after[static_cast<std::size_t>(n)] : "";
      EXPECT_EQ(model.block.host[n], expected) << c.note << " row " << n;
      EXPECT_EQ(model.block.enabled[n], !expected.empty()) << c.note << " row " << n;
    }
  }
}

TEST_F(ListManagerTest, AFullListTakesNoMore) {
  std::vector<std::string> hosts;
  for (int n = 0; n < ParamRegistry::kDestinationRows; ++n) hosts.push_back("h" + std::to_string(n));
  setRows(hosts);
  ASSERT_EQ(list()->get(), 100);
  EXPECT_FALSE(runListOperation(*list(), kView, ListOperation::kActivate, 100));
  EXPECT_FALSE(runListOperation(*list(), kView, ListOperation::kActivate, 50));
  EXPECT_EQ(list()->get(), 100);
  EXPECT_TRUE(runListOperation(*list(), kView, ListOperation::kRemove, 0));
  registry->walks().finishWebRequest(true);
  EXPECT_EQ(list()->get(), 99);
  EXPECT_STREQ(model.block.host[0], "h1");
  EXPECT_STREQ(model.block.host[98], "h99");
  EXPECT_STREQ(model.block.host[99], "");
  EXPECT_FALSE(model.block.enabled[99]);
}

// A second page of its own beside the test's (another run of the program).
struct AnotherPage : ListManagerTest {
  void TestBody() override {}
};

// The state k states after s (k negative: before), counted round the states
// as the list counts them: 0 is none.
std::uint32_t stateAfter(std::uint32_t s, long long k) {
  const auto n = static_cast<long long>(PListManager::kStates);
  return static_cast<std::uint32_t>(1 + ((static_cast<long long>(s) - 1 + k) % n + n) % n);
}

// A list edit survives a stop and a start as it was: the rows the list holds,
// and no more. Each edit empties the rows past the count, whose interface the
// file then keeps as "Automatic"; read back, a row that holds nothing else is
// no row in use, so the count is the count before the stop. The rows a list
// edit makes show "Automatic" before and after.
TEST_F(ListManagerTest, ListEditsSurviveAStopAndAStart) {
  struct Edit {
    int operation;
    long long index;
  };
  const struct {
    const char* note;
    std::vector<Edit> edits;
    std::vector<std::string> after;  // "" a row a list edit made
  } cases[] = {
      {"delete row 1 of a, b, c", {{ListOperation::kRemove, 0}}, {"b", "c"}},
      {"delete the last row", {{ListOperation::kRemove, 2}}, {"a", "b"}},
      {"delete two rows", {{ListOperation::kRemove, 1}, {ListOperation::kRemove, 0}}, {"c"}},
      {"add at the end", {{ListOperation::kActivate, 3}}, {"a", "b", "c", ""}},
      {"add at the start", {{ListOperation::kActivate, 0}}, {"", "a", "b", "c"}},
      {"delete, then add between", {{ListOperation::kRemove, 2}, {ListOperation::kActivate, 1}}, {"a", "", "b"}},
      {"add two, delete one of the old", {{ListOperation::kActivate, 3}, {ListOperation::kActivate, 4},
                                          {ListOperation::kRemove, 1}}, {"a", "c", "", ""}},
  };
  for (const auto& c : cases) {
    model.block = EncoderSettingsBlock{};
    build();
    registry->walks().commitSettings();
    registry->walks().refreshAfterApply(kView);
    setRows({"a", "b", "c"});
    for (int n = 0; n < 3; ++n) element<PDec>(PARAM_KVLK_Port_0 + n)->setValue(40001 + n);
    registry->walks().finishWebRequest(true);
    for (const Edit& e : c.edits) {
      ASSERT_TRUE(runListOperation(*list(), kView, e.operation, e.index)) << c.note;
      registry->walks().finishWebRequest(true);
    }
    const auto count = static_cast<long long>(c.after.size());
    ASSERT_EQ(rows(), c.after) << c.note;
    std::vector<long long> ports;
    for (int n = 0; n < count; ++n) ports.push_back(element<PDec>(PARAM_KVLK_Port_0 + n)->get());
    for (int round = 0; round < 2; ++round) {
      const std::string at = std::string(c.note) + (round == 0 ? ", after the edits" : ", after a start");
      EXPECT_EQ(list()->get(), count) << at;
      EXPECT_EQ(rows(), c.after) << at;
      EXPECT_EQ(activeRows(), upTo(count)) << at;
      for (int n = 0; n < count; ++n) {
        EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0 + n)->get(), ports[static_cast<std::size_t>(n)]) << at << " row " << n;
        // A row a list edit made sends through the system's route, and says so.
        if (c.after[static_cast<std::size_t>(n)].empty()) {
          EXPECT_STREQ(interfaceOf(n), "Automatic") << at << " row " << n;
        }
      }
      // The rows past the count hold nothing but the interface the edits gave them.
      for (int n = static_cast<int>(count); n < ParamRegistry::kDestinationRows; ++n) {
        EXPECT_FALSE(registry->rows().holdsSetting(n)) << at << " row " << n;
        EXPECT_STREQ(interfaceOf(n), "Automatic") << at << " row " << n;
      }
      if (round == 0) saveAndStartAgain();
    }
  }
}

// A file as the earlier program wrote it after a list edit (it read back as
// 100 rows): the rows the count names, and every row past it holding only
// "Automatic". It reads as the count says. A row past the count that holds
// something an operator wrote (a file written by hand) still counts: an
// address, a port, the switch on or an interface named.
TEST_F(ListManagerTest, RowsThatHoldNothingDoNotCountAsUsed) {
  std::string automatic;
  for (int n = 1; n < ParamRegistry::kDestinationRows; ++n)
    automatic += "Orbeck Kovalink Interface " + std::to_string(n) + "=Automatic\r\n";
  const struct {
    const char* note;
    std::string rows;
    std::vector<int> active;
  } cases[] = {
      {"rows past the count hold \"Automatic\"", automatic, {0}},
      {"the defaults past the count", "Orbeck Kovalink Interface 7=\r\nOrbeck Kovalink Port 7=8854\r\n", {0}},
      {"an address past the count", "Orbeck Kovalink IP 7=10.0.0.7\r\n", {0, 7}},
      {"a port past the count", "Orbeck Kovalink Port 7=9000\r\n", {0, 7}},
      {"a row switched on past the count", "Orbeck Kovalink Enabled 7=1\r\n", {0, 7}},
      {"an interface named past the count", "Orbeck Kovalink Interface 7=eth1\r\n", {0, 7}},
      {"an interface not present past the count", "Orbeck Kovalink Interface 7=gone0\r\n", {0, 7}},
  };
  for (const auto& c : cases) {
    folder.write("earlier.ini", "[Orbeck Kovalink Vorored]\r\nNumber of active outputs=1\r\n"
                                "Orbeck Kovalink Enabled 0=1\r\nOrbeck Kovalink IP 0=127.0.0.1\r\n"
                                "Orbeck Kovalink Port 0=40001\r\nOrbeck Kovalink Interface 0=Automatic\r\n" +
                                    c.rows);
    startFrom(folder.file("earlier.ini"));
    EXPECT_EQ(list()->get(), static_cast<long long>(c.active.size())) << c.note;
    EXPECT_EQ(activeRows(), c.active) << c.note;
    EXPECT_STREQ(element<PString>(PARAM_KVLK_IP_0)->get(), "127.0.0.1") << c.note;
    EXPECT_EQ(element<PDec>(PARAM_KVLK_Port_0)->get(), 40001) << c.note;
  }
}

// A page names the rows it drew by the list's state; the list tells the first
// row any move since then moved: a delete or add at a row, from that row on
// (an add at the end from the old count, so no row before it); the count
// written, from the first row that came into the list or left it; the rows a
// compaction copies into. None since the current state; 0 for a state the
// list never had, or older than the moves it keeps. The same where the
// states wrap round (past the highest comes 1; 0 is no state).
void checkEachMoveSaysTheFirstRowItMoved(ListManagerTest& t, std::uint32_t start) {
  SCOPED_TRACE(start);
  PListManager& l = *t.list();
  t.setRows({"a", "b", "c", "d", "", "f"});  // row 4 unused: the first edit packs f into it
  // The origin that makes the state start here.
  const std::uint64_t n = PListManager::kStates;
  l.setStateOrigin(static_cast<std::uint32_t>((start - 1 + n - l.moves() % n) % n));
  ASSERT_EQ(l.state(), start);
  const auto since = [&](std::uint32_t state) { return l.firstRowMovedSince(state); };
  const std::uint32_t loaded = l.state();
  EXPECT_NE(loaded, 0u);
  EXPECT_EQ(since(loaded), PListManager::kNoRowMoved);
  EXPECT_EQ(since(0), 0);
  EXPECT_EQ(since(stateAfter(loaded, 1)), 0);  // ahead of the list

  struct Step {
    const char* note;
    std::function<void()> move;
    std::function<long long()> first;  // asked before the move
  };
  const auto row = [](long long n) { return [n] { return n; }; };
  const Step steps[] = {
      {"remove row 3 (packing f into row 4 first)", [&] { l.removeListItem(kView, 3); }, row(3)},
      {"add at the end", [&] { l.activateListItem(kView, l.get()); }, [&] { return l.get(); }},
      {"add at row 1", [&] { l.activateListItem(kView, 1); }, row(1)},
      {"the count written smaller", [&] { l.setValue(3); }, row(3)},
      {"the count written larger", [&] { l.setValue(5); }, row(3)},
      {"remove row 0", [&] { l.removeListItem(kView, 0); }, row(0)},
  };
  std::vector<std::uint32_t> before;
  std::vector<long long> firsts;
  for (const Step& s : steps) {
    before.push_back(l.state());
    firsts.push_back(s.first());
    s.move();
    EXPECT_NE(l.state(), 0u) << s.note;
    EXPECT_NE(l.state(), before.back()) << s.note;
    EXPECT_EQ(since(before.back()), firsts.back()) << s.note;
  }
  EXPECT_EQ(firsts[1], 4);  // a, b, c, f
  // Over several moves: the first row any of them moved.
  for (std::size_t k = 0; k < before.size(); ++k)
    EXPECT_EQ(since(before[k]), *std::min_element(firsts.begin() + static_cast<long>(k), firsts.end())) << k;
  EXPECT_EQ(since(l.state()), PListManager::kNoRowMoved);

  // Older than the moves kept: unsure, 0, even for moves past the last row.
  const std::uint32_t old = l.state();
  for (int i = 0; i < PListManager::kMovesKept; ++i) {
    l.activateListItem(kView, l.get());
    l.removeListItem(kView, l.get() - 1);
  }
  const std::uint32_t recent = stateAfter(l.state(), -PListManager::kMovesKept);
  EXPECT_EQ(since(recent), l.get());
  EXPECT_EQ(since(stateAfter(recent, -1)), 0);
  EXPECT_EQ(since(old), 0);
}

TEST_F(ListManagerTest, EachMoveSaysTheFirstRowItMoved) {
  // From the lowest state, and from one so high that the moves below cross
  // the highest state and start again at 1.
  checkEachMoveSaysTheFirstRowItMoved(*this, 1);
  AnotherPage wrapping;
  checkEachMoveSaysTheFirstRowItMoved(wrapping, static_cast<std::uint32_t>(PListManager::kStates - 2));
}

// Each list counts its states from an origin of its own, drawn at random:
// a state drawn from one run of the program (a list made by another start)
// reads as old in the next, where the rows may be others at the same places
// (a chance of about 2 in 2^32 that it does not). The same rows made the
// same way (a restart with the same settings) make the same moves: only the
// origin tells the runs apart.
TEST_F(ListManagerTest, AStateOfAnotherRunReadsAsOld) {
  setRows({"a", "b", "c"});
  const std::uint32_t drawn = list()->state();
  for (const std::vector<std::string>& rows : {std::vector<std::string>{"a", "b", "c"}, {"b", "c"}}) {
    AnotherPage nextRun;
    nextRun.setRows(rows);
    PListManager& l = *nextRun.list();
    SCOPED_TRACE(rows.size());
    EXPECT_NE(l.state(), 0u);
    EXPECT_NE(l.state(), drawn);
    EXPECT_EQ(l.firstRowMovedSince(drawn), 0);
  }
}

}  // namespace
