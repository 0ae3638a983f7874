#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "analysis/Singularity.h"

namespace {

using support::StdoutCapture;

// The segments of a test's records, members of one list as in a run.
class Segs {
 public:
  // A new member parsed from a segment line.
  const Seg* add(const char* text) {
    Seg s;
    EXPECT_EQ(0, s.fromStr(text));
    EXPECT_EQ(0, list.add(s));
    return list.lastMemb();
  }

  // A pair record of the given kind on two new members.
  Singularity record(short kind, const char* first, const char* second) {
    Singularity s;
    s.kind = kind;
    s.first = add(first);
    s.setSecond(add(second));
    return s;
  }

  // A free-end record on a new member, with the flags of its stored ends.
  Singularity freeEnd(const char* text, short startMet, short endMet) {
    Singularity s;
    s.kind = Singularity::FREE_END;
    s.first = add(text);
    s.setSecond(s.first);
    s.endFlags[0] = startMet;
    s.endFlags[1] = endMet;
    return s;
  }

 private:
  SegList list;  // owns the segments
};

TEST(SingularityCompare, OrdersByKindThenStoredEnds) {
  Segs segs;
  Singularity a =
      segs.record(Singularity::DUPLICITY, "(0,0),(1,0)", "(0,0),(1,0)");
  Singularity b =
      segs.record(Singularity::INNER_CROSSING, "(9,9),(8,8)", "(9,0),(8,1)");
  EXPECT_EQ(1, a.compare(b));
  EXPECT_EQ(-1, b.compare(a));
  // Stored ends, not the written order, decide.
  Singularity c = segs.record(2, "(2,0),(0,0)", "(5,0),(6,0)");
  Singularity d = segs.record(2, "(0,0),(3,0)", "(1,0),(2,0)");
  EXPECT_EQ(-1, c.compare(d));
  Singularity e = segs.record(2, "(0,0),(2,0)", "(5,0),(7,0)");
  EXPECT_EQ(-1, c.compare(e));
  // Only kind and coordinates count, not which of two duplicates is named.
  Singularity f = c;
  f.first = segs.add("(0,0),(2,0)");
  EXPECT_EQ(0, c.compare(f));
}

TEST(SingularityListSort, GroupsKindsAndKeepsEqualRecordsInOrder) {
  Segs segs;
  SingularityList list;
  const Singularity made[] = {
      segs.freeEnd("(2,0),(3,0)", 0, 0),
      segs.record(Singularity::DUPLICITY, "(4,4),(5,5)", "(5,5),(4,4)"),
      segs.record(Singularity::PARTIAL_COALESCENCE, "(0,0),(2,0)",
                  "(1,0),(3,0)"),
      segs.record(Singularity::DUPLICITY, "(5,5),(4,4)", "(4,4),(5,5)"),
      segs.record(Singularity::INNER_CROSSING, "(0,0),(2,2)", "(0,2),(2,0)"),
      segs.freeEnd("(0,0),(1,0)", 0, 0),
      segs.record(Singularity::DUPLICITY, "(4,4),(5,5)", "(4,4),(5,5)"),
  };
  // A record is known by its first segment: numbered 1 to 7 as made.
  std::map<const Seg*, int> number;
  for (const Singularity& s : made) number[s.first] = (int)number.size() + 1;
  for (const Singularity& s : made) {
    ASSERT_EQ(0, list.appendNew());
    list.tail->memb = s;
  }
  LkList<Singularity>::Node* headBefore = list.head;
  list.sort();
  std::vector<int> ids;
  LkIter<Singularity> it(list);
  while (it.next() == 0) ids.push_back(number[it.item().first]);
  EXPECT_EQ((std::vector<int>{5, 3, 2, 4, 7, 6, 1}), ids);
  EXPECT_EQ(headBefore, list.head);
  EXPECT_EQ(7, list.numMembs);
}

// Runs made in the tree's order of segments, each in the order the search
// met its neighbours, come out in reading order: by segment, then by
// neighbour, a free end last.
TEST(SingularityListRuns, FinishPutsRunsAndTheirRecordsInReadingOrder) {
  Segs segs;
  const Seg* s[5];
  for (int i = 0; i < 5; ++i) {
    std::string text = "(" + std::to_string(i) + ",0),(9,9)";
    s[i] = segs.add(text.c_str());
  }
  struct Made {
    int first, second;  // indexes into s; equal for a free end
  };
  const std::vector<std::vector<Made>> runsInTreeOrder = {
      {{3, 4}, {3, 3}, {3, 1}}, {{1, 2}}, {}, {{0, 0}}};
  const int runSegment[] = {3, 1, 2, 0};
  SingularityList list;
  for (size_t r = 0; r < runsInTreeOrder.size(); ++r) {
    list.beginRun(runSegment[r]);
    for (const Made& m : runsInTreeOrder[r]) {
      ASSERT_EQ(0, list.appendNew());
      Singularity& rec = list.tail->memb;
      rec.kind = m.first == m.second ? Singularity::FREE_END
                                     : Singularity::INNER_CROSSING;
      rec.first = s[m.first];
      rec.setSecond(s[m.second]);
    }
    ASSERT_EQ(0, list.endRun());
  }
  list.finish();
  std::vector<std::pair<int, int>> got;
  const LkList<Singularity>::Node* last = nullptr;
  for (const LkList<Singularity>::Node* n = list.head; n; n = n->next) {
    got.push_back(
        {(int)(n->memb.first - s[0]), (int)(n->memb.second() - s[0])});
    last = n;
  }
  EXPECT_EQ(last, list.tail);
  EXPECT_EQ(5, list.numMembs);
  EXPECT_EQ((std::vector<std::pair<int, int>>{
                {0, 0}, {1, 2}, {3, 1}, {3, 4}, {3, 3}}),
            got);
}

TEST(SingularityText, ShowsSegmentsAsWrittenAndValuesOfTheirStoredEnds) {
  Segs segs;
  Singularity cross =
      segs.record(Singularity::INNER_CROSSING, "(2,0),(0,0)", "(1,1),(1,-1)");
  Singularity coal = segs.record(Singularity::PARTIAL_COALESCENCE,
                                 "(0,0),(2,0)", "(1,0),(3,0)");
  Singularity unknown =
      segs.record(Singularity::NONE, "(0,0),(1,1)", "(0,0),(1,1)");
  struct {
    Singularity s;
    const char* text;
  } cases[] = {
      {cross,
       "Inner crossing: segments (2,0),(0,0) and (1,1),(1,-1), hs: "
       "(-1,1,1,-1)"},
      {coal,
       "Partial coalescence: segments (0,0),(2,0) and (1,0),(3,0), lx: "
       "(1,-1,1,1)"},
      {segs.record(Singularity::DUPLICITY, "(3,4),(1,2)", "(1,2),(3,4)"),
       "Duplicity: segment (3,4),(1,2)"},
      {unknown, "???"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.text, c.s.text().str());
}

TEST(SingularityText, NamesFreeEndsInInputOrder) {
  struct {
    const char* seg;    // segment as written
    short startMet;     // flag of the stored start
    short endMet;       // flag of the stored end
    const char* words;  // expected end words
  } cases[] = {
      {"(3,4),(1,2)", 0, 0, "both ends"},
      {"(1,2),(3,4)", 1, 0, "second end"},
      {"(1,2),(3,4)", 0, 1, "first end"},
      // Reversed: the stored end is the one written first.
      {"(3,4),(1,2)", 0, 1, "second end"},
      {"(3,4),(1,2)", 1, 0, "first end"},
  };
  Segs segs;
  for (const auto& c : cases) {
    std::string expected =
        std::string("Free end: segment ") + c.seg + ", (" + c.words + ")";
    EXPECT_EQ(expected, segs.freeEnd(c.seg, c.startMet, c.endMet).text().str());
  }
}

TEST(SingularityText, DangleKeepsItsChainLengthWithItsSegmentAsSecond) {
  Segs segs;
  Singularity d;
  d.kind = Singularity::DANGLE;
  d.first = segs.add("(3,4),(1,2)");
  d.setChainLength(0.1 + 0.2);
  // Its second is its first, whatever is set, and the length stays.
  d.setSecond(segs.add("(9,9),(8,8)"));
  d.endFlags[0] = 0;  // the stored start, written second, is free
  d.endFlags[1] = 1;
  EXPECT_EQ(d.first, d.second());
  EXPECT_EQ(0.1 + 0.2, d.chainLength());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(-2, d.hs()[i]);
    EXPECT_EQ(-2, d.lx()[i]);
  }
  Singularity same = d;
  same.first = segs.add("(1,2),(3,4)");
  EXPECT_EQ(0, d.compare(same));
  EXPECT_STREQ(
      "Dangle: segment (3,4),(1,2), (second end), chain length: "
      "0.30000000000000004",
      d.text().str());
}

TEST(SingularityText, LongestLinesAreNotCut) {
  Segs segs;
  Singularity cross =
      segs.record(Singularity::INNER_CROSSING,
                  "(-2000000000,-1000000000),(-1000000000,-2000000000)",
                  "(-2000000000,-2000000000),(-1000000000,-1000000000)");
  std::string crossText = cross.text().str();
  EXPECT_EQ(149u, crossText.size());
  EXPECT_EQ(", hs: (-1,1,1,-1)", crossText.substr(crossText.size() - 17));

  // The second wholly before the first: lx (-1,-1,-1,-1), the widest.
  Singularity coal =
      segs.record(Singularity::PARTIAL_COALESCENCE,
                  "(-2147483646,-2147483646),(-2147483646,-2147483645)",
                  "(-2147483648,-2147483648),(-2147483647,-2147483647)");
  std::string coalText = coal.text().str();
  // The longest line there is.
  EXPECT_EQ((size_t)Singularity::MAX_TEXT_LEN, coalText.size());
  EXPECT_EQ(", lx: (-1,-1,-1,-1)", coalText.substr(coalText.size() - 19));
}

TEST(SingularityListReport, PrintsHeadingAndLinesOrNothingFound) {
  Segs segs;
  SingularityList list;
  StdoutCapture none;
  EXPECT_EQ(0, list.report());
  EXPECT_EQ("\nNo singularity found in segment incidences.\n", none.finish());

  ASSERT_EQ(0, list.appendNew());
  list.tail->memb = segs.freeEnd("(0,0),(1,0)", 0, 0);
  StdoutCapture some;
  EXPECT_EQ(0, list.report());
  EXPECT_EQ(
      "\nSingularities found in segment incidences (1):\n"
      "Free end: segment (0,0),(1,0), (both ends)\n",
      some.finish());
}

}  // namespace
