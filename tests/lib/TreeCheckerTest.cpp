// The shared tree checker: every kind of damage it is there to see is seen.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestTree.h"

namespace {

// A three-level tree: top node 2 over leaves 0 and 1.
void buildIdentical11(TestTree& tt) {
  // A node holds 10 members, so the eleventh insert forces a split and gives the damage cases two
  // leaves under one top node.
  for (int i = 0; i < 11; ++i) tt.insert(0, 0, 1, 1);
}

TEST(TreeChecker, ReportsEachKindOfDamage) {
  struct {
    const char* name;
    std::function<void(UfRep&)> damage;
    const char* message;  // a part of the report
  } cases[] = {
      {"cover too large", [](UfRep& r) { r.root.id.node->memb(0).rng.urX = 5; },
       "child cover"},
      {"root cover", [](UfRep& r) { r.root.rng.llX = -3; }, "root rng"},
      {"parent link",
       [](UfRep& r) { r.root.id.node->memb(1).id.node->parentIdx = 0; },
       "wrong parent link"},
      {"count below minimum",
       [](UfRep& r) {
         UfNode* leaf = r.root.id.node->memb(1).id.node;
         // Slot 4 is cleared along with the lower count, so that it does not count as a stale
         // unused slot.
         leaf->memb(4).rng.setEmpty();
         leaf->memb(4).id.setNull();
         leaf->n = 4;
       },
       "count 4"},
      {"unused slot", [](UfRep& r) { r.root.id.node->memb(5).id.fromIdx(3); },
       "unused slot 5 not empty"},
      {"record count", [](UfRep& r) { r.numRecords = 12; }, "numRecords 12"},
      {"node number twice",
       [](UfRep& r) { r.root.id.node->memb(1).id.node->num = 0; },
       "number used twice"},
      {"leaf at the wrong depth", [](UfRep& r) { r.numLevels = 2; },
       "names a node"},
      {"owner's cache", [](UfRep& r) { r.owner->numRecords = 3; },
       "owner numRecords"},
  };
  for (auto& tc : cases) {
    TestTree tt;
    buildIdentical11(tt);
    // Shows the tree is sound beforehand, so a later failure comes from the damage alone.
    ASSERT_TRUE(treeIsValid(tt.rep())) << tc.name;
    UfRep& rep = tt.rep();
    const short numLevels = rep.numLevels;
    const int32_t numRecords = rep.numRecords;
    const UfRoot root = rep.root;
    UfNode* top = tt.top();
    UfNode blocks[3];
    NodeMemb membs[3][10];
    // Taken before the damage, so the undo reaches the blocks without relying on links or a root
    // that a case may have changed.
    UfNode* nodes[3] = {top, top->memb(0).id.node, top->memb(1).id.node};
    for (int k = 0; k < 3; ++k) {
      blocks[k] = *nodes[k];
      // All ten slots are saved, not just those in use, because one case writes to unused slot 5
      // of the top node.
      for (int j = 0; j < 10; ++j) membs[k][j] = nodes[k]->memb(j);
    }
    tc.damage(rep);
    ::testing::AssertionResult r = treeIsValid(rep);
    EXPECT_FALSE(r) << tc.name;
    // One kind of damage may raise several messages, so only the expected part is searched for.
    // Setting numLevels to 2, for example, also makes the record count disagree.
    EXPECT_NE(std::string(r.message()).find(tc.message), std::string::npos)
        << tc.name << ": " << r.message();
    // Undo, so that the tree can be freed.
    for (int k = 0; k < 3; ++k) {
      *nodes[k] = blocks[k];
      for (int j = 0; j < 10; ++j) nodes[k]->memb(j) = membs[k][j];
    }
    rep.numLevels = numLevels;
    rep.numRecords = numRecords;
    rep.root = root;
    // The owner's count lies outside rep, so restoring rep alone would leave the owner's cache
    // case damaged.
    tt.tree.numRecords = numRecords;
    // Confirms the undo was complete before tt goes out of scope and its tree is destroyed.
    ASSERT_TRUE(treeIsValid(rep)) << tc.name;
  }
}

}  // namespace
