// Inputs that the tree fuzzer found to break the tree, kept as regression
// tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "TestTree.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// A rectangle whose y interval is upside down is not empty (only x decides),
// yet holds no point: stored as given, it met no rectangle on its own y
// extent, so a search could not find it and a deletion could not remove it,
// and the covers above it were not the covers of their nodes. Whatever the
// tree does with it, a record it counts must be findable and deletable.
struct UpsideDownCase {
  const char* name;
  XyRange rect;
  XyRange ordered;  // the same rectangle with its y bounds in order
};

void PrintTo(const UpsideDownCase& c, std::ostream* os) { *os << c.name; }

class UpsideDownRecord : public ::testing::TestWithParam<UpsideDownCase> {};

TEST_P(UpsideDownRecord, IsRefusedOrStoredFindable) {
  const UpsideDownCase& c = GetParam();
  TestTree t;
  for (int i = 0; i < 12; i++)
    t.insert(3 * (i % 4), 3 * (i / 4), 3 * (i % 4) + 2, 3 * (i / 4) + 2);
  // Twice: the second one lies in the cover the first one left.
  std::vector<int> odd;
  std::vector<bool> isCounted;
  for (int k = 0; k < 2; k++) {
    int before = t.tree.numRecords;
    odd.push_back(t.insert(c.rect));
    isCounted.push_back(t.tree.numRecords == before + 1);
    ASSERT_TRUE(treeIsValid(t.rep())) << c.name;
  }
  for (int k = 0; k < 2; k++) {
    std::vector<int> found = searchIds(t.tree, c.ordered);
    bool isFound = std::count(found.begin(), found.end(), odd[k]) == 1;
    EXPECT_EQ(isFound, isCounted[k]) << c.name << ", record " << k;
    EXPECT_EQ(t.del(odd[k]), isCounted[k] ? 0 : -1) << c.name;
    ASSERT_TRUE(treeIsValid(t.rep())) << c.name;
  }
  EXPECT_EQ(t.tree.numRecords, 12);
}

INSTANTIATE_TEST_SUITE_P(
    FuzzRegressions, UpsideDownRecord,
    ::testing::Values(UpsideDownCase{"integral", rect(0, 12, 12, -12),
                                     rect(0, -12, 12, 12)},
                      UpsideDownCase{"below 32 bits", rect(-11, -10, 12, -3e9),
                                     rect(-11, -3e9, 12, -10)},
                      UpsideDownCase{"infinite", rect(1, kInf, 5, -kInf),
                                     rect(1, -kInf, 5, kInf)},
                      // Upside down as doubles, ordered once rounded outward.
                      UpsideDownCase{"within rounding", rect(2.5, 4.2, 3, 4.1),
                                     rect(2.5, 4.1, 3, 4.2)}),
    [](const ::testing::TestParamInfo<UpsideDownCase>& info) {
      std::string s = info.param.name;
      std::replace(s.begin(), s.end(), ' ', '_');
      return s;
    });

}  // namespace
