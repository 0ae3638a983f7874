// Level listings and search listings on standard output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestTree.h"

namespace {

std::string levelText(XyRtree& t, short level) {
  return captureStdout([&] { t.printLevel(level); });
}

// With to = -1 the listing runs through the last level. printLevels puts a newline before and
// after the whole listing, and level 0 opens with one of its own.
std::string levelsText(XyRtree& t, short from, short to) {
  return captureStdout([&] { t.printLevels(from, to); });
}

TEST(PrintLevel, FiveRecordsInOneNode) {
  TestTree tt;
  for (int i = 0; i < 5; ++i) tt.insert(i, 0, i + 1, 1);
  // Level 0 is the root position above the top node, so it shows a null node and the tree's
  // totals. Records print as letters: ids 0 to 4 are a to e.
  EXPECT_EQ(levelText(tt.tree, 0),
            "\nL0:   <null node>  #records: 5 (a-e), #created nodes: 1\n");
  EXPECT_EQ(levelText(tt.tree, 1), "L1:   0: a,b,c,d,e\n");
  // Levels that do not exist.
  EXPECT_EQ(levelText(tt.tree, 2), "L2: \n");
  EXPECT_EQ(levelText(tt.tree, -1), "L-1: \n");
}

TEST(PrintLevel, EmptyTree) {
  TestTree tt;
  EXPECT_EQ(levelText(tt.tree, 0),
            "\nL0:   #records: 0 (a- ), #created nodes: 0\n");
  EXPECT_EQ(levelText(tt.tree, 1), "L1: \n");
  EXPECT_EQ(levelsText(tt.tree, 0, -1), "\n\n");
}

TEST(PrintLevels, AllLevelsOfASplitTree) {
  TestTree tt;
  // A node holds ten records, so the eleventh splits leaf 0: it keeps a and g to k, the new leaf 1
  // takes b to f, and a new top node gets number 2.
  for (int i = 0; i < 11; ++i) tt.insert(0, 0, 1, 1);
  EXPECT_EQ(levelsText(tt.tree, 0, -1),
            "\n"
            "\nL0:   <null node>  #records: 11 (a-k), #created nodes: 3\n"
            "L1:   2: 0,1\n"
            "L2:   0: a,k,j,i,h,g  1: b,c,d,e,f\n"
            "\n");
  EXPECT_EQ(levelsText(tt.tree, 1, 1), "\nL1:   2: 0,1\n\n");
  EXPECT_EQ(levelsText(tt.tree, 2, 1), "\n\n");
}

// The text of every node of `level`, in depth-first slot order, by direct
// access.
void nodeTexts(UfRep& rep, UfNode* node, int level, int wanted,
               std::vector<std::string>& out) {
  // numLevels counts the root position as level 0, so in a tree with numLevels 3 the leaves are at
  // level 2. Leaf members hold record ids instead of child pointers, so the recursion must not go
  // below them.
  bool leaf = level == rep.numLevels - 1;
  if (level == wanted) {
    std::ostringstream s;
    s << node->num << ": ";
    for (int j = 0; j < node->n; ++j) {
      if (j) s << ",";
      if (leaf)
        s << node->memb(j).id.alpha().chars;
      else
        s << node->memb(j).id.node->num;
    }
    out.push_back(s.str());
    return;
  }
  for (int j = 0; j < node->n && !leaf; ++j)
    nodeTexts(rep, node->memb(j).id.node, level + 1, wanted, out);
}

// Items are separated by two blanks; an item that would pass column 80
// starts a new line indented by four.
std::string wrappedLevel(UfRep& rep, int level) {
  std::vector<std::string> items;
  nodeTexts(rep, rep.root.id.node, 1, level, items);
  std::string out = "L" + std::to_string(level) + ": ";
  int column = 4;
  for (const std::string& t : items) {
    int w = (int)t.size();
    // Each item costs its width plus two blanks. From column 70 an item of 8 reaches 80 and stays;
    // one of 9 would reach 81, so it moves down and the column becomes 9 + 4 + 2 = 15.
    column += w + 2;
    if (column > 80) {
      column = w + 4 + 2;
      out += "\n    ";
    }
    out += "  " + t;
  }
  return out + "\n";
}

TEST(PrintLevel, LongLevelsWrapBeforeColumn80) {
  TestTree tt;
  for (int i = 0; i < 700; ++i) {
    // 11 and 700 share no factor, so k takes each value from 0 to 699 once, in scattered order. k
    // = 33 gives the unit square at (3,1).
    int k = (i * 11) % 700;
    tt.insert(k % 30, k / 30, k % 30 + 1, k / 30 + 1);
  }
  UfRep& rep = tt.rep();
  ASSERT_GE(rep.numLevels, 4);
  for (short level = 1; level < rep.numLevels; ++level) {
    std::string text = levelText(tt.tree, level);
    EXPECT_EQ(text, wrappedLevel(rep, level)) << "level " << level;
    // Every line within 80 columns, continuation lines indented.
    std::istringstream lines(text);
    std::string line;
    int numLines = 0;
    while (std::getline(lines, line)) {
      EXPECT_LE(line.size(), 80u);
      if (numLines++) {
        EXPECT_EQ(line.compare(0, 6, "      "), 0) << line;
      }
    }
    if (level == rep.numLevels - 1) {
      EXPECT_GT(numLines, 3);
    }
  }
  // Ids print in base 26 with a as zero: 699 = 1*676 + 0*26 + 23 gives b, a, x.
  EXPECT_EQ(levelText(tt.tree, 0),
            "\nL0:   <null node>  #records: 700 (a-bax), #created nodes: " +
                std::to_string(rep.numCreatedNodes) + "\n");
}

TEST(NodeText, NodeNumbersAreNotCutTo16Bits) {
  TestTree tt;
  for (int i = 0; i < 10; ++i) tt.insert(0, 0, 1, 1);
  // The counter supplies the next node's number. The split takes 70000 for the new leaf and 70001
  // for the new top; cut to 16 bits these would read 4464 and 4465.
  tt.rep().numCreatedNodes = 70000;
  tt.insert(0, 0, 1, 1);
  EXPECT_EQ(levelText(tt.tree, 1), "L1:   70001: 0,70000\n");
  EXPECT_EQ(tt.rep().numCreatedNodes, 70002);
}

TEST(NodeText, RootPositionAndInnerNode) {
  TestTree tt;
  for (int i = 0; i < 11; ++i) tt.insert(0, 0, 1, 1);
  UfMemb c;
  c.attach(&tt.rep(), NULL);
  EXPECT_STREQ(c.nodeText().chars, "<null node>");
  c.goDown(-1);
  EXPECT_STREQ(c.nodeText().chars, "2: 0,1");
  c.goTo(1);
  c.goDown(1);
  EXPECT_STREQ(c.nodeText().chars, "1: b,c,d,e,f");
}

class PrintSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    tt.insert(0, 0, 1, 1);
    // The fractional top edge shows in the listings as 4.0, since the tree stores rectangles
    // rounded outward to integers.
    tt.insert(2, 2, 3, 3.5);
    tt.insert(10, 10, 11, 11);
  }
  TestTree tt;
};

TEST_F(PrintSearch, EmptyResultPrintsOnlyTheHeading) {
  XyRange r = rect(5, 5, 6, 6);
  EXPECT_EQ(captureStdout([&] { tt.tree.printSearch(r); }),
            "\nSearch result for range (5.0,5.0),(6.0,6.0) :");
}

TEST_F(PrintSearch, RepeatedListingStartsOverEachTime) {
  Searcher s(tt.tree);
  XyRange r = rect(0, 0, 3, 3);
  const std::string once =
      "\nSearch result for range (0.0,0.0),(3.0,3.0) :"
      "\na: (0.0,0.0),(1.0,1.0)"
      "\nb: (2.0,2.0),(3.0,4.0)";
  EXPECT_EQ(captureStdout([&] {
              tt.tree.printSearch(s, r);
              tt.tree.printSearch(s);
            }),
            once + once);
  // The sequence number restarts with each listing; counting on from the first one would leave 3
  // here.
  EXPECT_EQ(s.cur.id.idx, 1);
  EXPECT_EQ(s.cur.seqIdx, 1);
}

TEST_F(PrintSearch, TwoPointFormsKeepTheCornersAsGiven) {
  XyPoint ll(3, 0), ur(0, 3);
  // Swapping the corners into order would list a and b; reversed in x, the range counts as empty
  // instead.
  EXPECT_EQ(captureStdout([&] { tt.tree.printSearch(ll, ur); }),
            "\nSearch result for range <empty range> :");

  Searcher s(tt.tree);
  XyPoint ll2(9.5, 9.5), ur2(20, 20);
  EXPECT_EQ(captureStdout([&] { tt.tree.printSearch(s, ll2, ur2); }),
            "\nSearch result for range (9.5,9.5),(20.0,20.0) :"
            "\nc: (10.0,10.0),(11.0,11.0)");
  // Only the y interval reversed: not empty, but it meets nothing.
  XyPoint ll3(9.5, 20), ur3(20, 9.5);
  EXPECT_EQ(captureStdout([&] { tt.tree.printSearch(s, ll3, ur3); }),
            "\nSearch result for range (9.5,20.0),(20.0,9.5) :");
}

TEST_F(PrintSearch, UnlimitedRangeListsEveryRecord) {
  XyRange all = unlimitedRange();
  EXPECT_EQ(captureStdout([&] { tt.tree.printSearch(all); }),
            "\nSearch result for range <not limited range> :"
            "\na: (0.0,0.0),(1.0,1.0)"
            "\nb: (2.0,2.0),(3.0,4.0)"
            "\nc: (10.0,10.0),(11.0,11.0)");
}

}  // namespace
