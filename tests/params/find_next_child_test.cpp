// The child groups of a group in page order, as the legacy menu lists them:
// on the encoder's own page, and on small pages with hidden groups, an
// alias that places a group defined elsewhere, and IDs without elements.
#include <memory>
#include <vector>

#include "params/p_layout.h"
#include "settings_test_support.h"

namespace {

std::vector<int> children(const ParamRegistry& registry, int group) {
  std::vector<int> ids;
  int resume = -1;
  for (Param* child = registry.findNextChild(group, group, &resume); child != nullptr;
       child = registry.findNextChild(group, child->id, &resume))
    ids.push_back(child->id);
  return ids;
}

using FindNextChildOnEncoderPage = EncoderPageFixture;

TEST_F(FindNextChildOnEncoderPage, ChildGroupsInPageOrder) {
  const struct {
    int group;
    std::vector<int> children;
  } cases[] = {
      {ID_SUBLEVEL_GLOBAL, {ID_SUBLEVEL_GLOBAL_WEB, ID_SUBLEVEL_KVLK, ID_SUBLEVEL_SOUNDCARDS_INPUT}},
      {ID_SUBLEVEL_KVLK, {ID_SUBLEVEL_KVLK_GPS, ID_SUBLEVEL_KVLK_SECURITY}},
      {ID_SUBLEVEL_GLOBAL_WEB, {}},
      {ID_SUBLEVEL_KVLK_GPS, {}},
      {ID_SUBLEVEL_SOUNDCARDS_INPUT, {}},
      {PARAM_WebserverPort, {}},  // not a group
      {-1, {}},
      {ID_IDCOUNT, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(children(*registry, c.group), c.children) << c.group;
}

// An alias entry: its own ID is its target's, and it has no position.
class AliasEntry : public Param {
 public:
  AliasEntry(ParamOwner* owner, char* area, int id) : Param(owner, area, id, ParamType::Alias, ParamLabelList("")) {}
};

struct SmallPage : ::testing::Test {
  template <class T>
  T* add(std::unique_ptr<T> e) {
    return registry.add(std::move(e));
  }
  PSubLevel* group(int id, int level) {
    return add(std::make_unique<PSubLevel>(&owner, registry.textArea(), id, level, ParamLabelList("G")));
  }
  ParamOwner owner;
  ParamRegistry registry{&owner};
};

TEST_F(SmallPage, HiddenAndUnlistedGroupsAreSkippedAndAnOuterGroupEndsTheList) {
  group(100, 0);
  group(101, 1);
  group(102, 2);  // deeper: never a child of 100
  group(103, 1)->visible = false;
  group(104, 1)->listedInOverview = false;
  group(105, 1);
  group(106, 0);  // the next top group ends 100's children
  group(107, 1);
  EXPECT_EQ(children(registry, 100), (std::vector<int>{101, 105}));
  EXPECT_EQ(children(registry, 101), (std::vector<int>{102}));
  EXPECT_EQ(children(registry, 106), (std::vector<int>{107}));
  int resume = -1;
  EXPECT_EQ(registry.findNextChild(100, 999, &resume), nullptr);  // an after-ID without element
}

TEST_F(SmallPage, AnAliasPlacesAGroupDefinedElsewhere) {
  group(200, 0);
  group(201, 1);
  add(std::make_unique<AliasEntry>(&owner, registry.textArea(), 301));  // stands for 301, defined below
  group(202, 1);
  group(300, 0);
  group(301, 1);
  int resume = -1;
  Param* first = registry.findNextChild(200, 200, &resume);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, 201);
  EXPECT_EQ(resume, -1);
  Param* second = registry.findNextChild(200, first->id, &resume);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->id, 301);
  EXPECT_EQ(resume, 2);  // the alias's position: 301's own lies beyond the section
  EXPECT_EQ(children(registry, 200), (std::vector<int>{201, 301, 202}));
}

}  // namespace
