#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Singularity.h"
#include "TestSupport.h"

namespace {

// An item parsed from a segment line, with a made-up identifier.
SegItem item(const char* text, int id = 0) {
  SegItem it;
  EXPECT_EQ(0, it.seg.fromStr(text));
  it.id = RecId(id);
  return it;
}

Singularity record(short kind, const char* first, const char* second,
                   int id = 0) {
  Singularity s;
  s.kind = kind;
  s.first = item(first, id);
  s.second = item(second, id);
  return s;
}

Singularity freeEnd(const char* text, short startMet, short endMet,
                    int id = 0) {
  Singularity s = record(Singularity::FREE_END, text, text, id);
  s.endFlags[0] = startMet;
  s.endFlags[1] = endMet;
  return s;
}

TEST(SingularityCompare, OrdersByKindThenStoredEnds) {
  Singularity a = record(Singularity::DUPLICITY, "(0,0),(1,0)", "(0,0),(1,0)");
  Singularity b =
      record(Singularity::INNER_CROSSING, "(9,9),(8,8)", "(9,0),(8,1)");
  EXPECT_EQ(1, a.compare(b));
  EXPECT_EQ(-1, b.compare(a));
  // Stored ends, not the written order, decide.
  Singularity c = record(2, "(2,0),(0,0)", "(5,0),(6,0)");
  Singularity d = record(2, "(0,0),(3,0)", "(1,0),(2,0)");
  EXPECT_EQ(-1, c.compare(d));
  Singularity e = record(2, "(0,0),(2,0)", "(5,0),(7,0)");
  EXPECT_EQ(-1, c.compare(e));
  // Only kind and coordinates count.
  Singularity f = c;
  f.first.id = RecId(77);
  f.hs[0] = 1;
  f.lx[3] = -1;
  EXPECT_EQ(0, c.compare(f));
}

TEST(SingularityListSort, GroupsKindsAndKeepsEqualRecordsInOrder) {
  SingularityList list;
  const Singularity made[] = {
      freeEnd("(2,0),(3,0)", 0, 0, 1),
      record(Singularity::DUPLICITY, "(4,4),(5,5)", "(5,5),(4,4)", 2),
      record(Singularity::PARTIAL_COALESCENCE, "(0,0),(2,0)", "(1,0),(3,0)", 3),
      record(Singularity::DUPLICITY, "(5,5),(4,4)", "(4,4),(5,5)", 4),
      record(Singularity::INNER_CROSSING, "(0,0),(2,2)", "(0,2),(2,0)", 5),
      freeEnd("(0,0),(1,0)", 0, 0, 6),
      record(Singularity::DUPLICITY, "(4,4),(5,5)", "(4,4),(5,5)", 7),
  };
  for (const Singularity& s : made) {
    ASSERT_EQ(0, list.appendNew());
    list.tail->memb = s;
  }
  LkList<Singularity>::Node* headBefore = list.head;
  list.sort();
  std::vector<int> ids;
  LkIter<Singularity> it(list);
  while (it.next() == 0) ids.push_back(it.item().first.id.idx);
  EXPECT_EQ((std::vector<int>{5, 3, 2, 4, 7, 6, 1}), ids);
  EXPECT_EQ(headBefore, list.head);
  EXPECT_EQ(7, list.numMembs);
}

TEST(SingularityText, ShowsSegmentsAsWrittenAndValuesAsStored) {
  Singularity cross =
      record(Singularity::INNER_CROSSING, "(2,0),(0,0)", "(1,1),(1,-1)");
  const short hs[4] = {-1, 1, 1, -1};
  std::copy(hs, hs + 4, cross.hs);
  Singularity coal =
      record(Singularity::PARTIAL_COALESCENCE, "(0,0),(2,0)", "(1,0),(3,0)");
  const short lx[4] = {1, -1, 1, 1};
  std::copy(lx, lx + 4, coal.lx);
  Singularity unknown = record(Singularity::NONE, "(0,0),(1,1)", "(0,0),(1,1)");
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
      {record(Singularity::DUPLICITY, "(3,4),(1,2)", "(1,2),(3,4)"),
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
  for (const auto& c : cases) {
    std::string expected =
        std::string("Free end: segment ") + c.seg + ", (" + c.words + ")";
    EXPECT_EQ(expected, freeEnd(c.seg, c.startMet, c.endMet).text().str());
  }
}

TEST(SingularityText, LongestLinesAreNotCut) {
  Singularity cross =
      record(Singularity::INNER_CROSSING,
             "(-2000000000,-1000000000),(-1000000000,-2000000000)",
             "(-2000000000,-2000000000),(-1000000000,-1000000000)");
  const short hs[4] = {-1, 1, 1, -1};
  std::copy(hs, hs + 4, cross.hs);
  std::string crossText = cross.text().str();
  EXPECT_EQ(149u, crossText.size());
  EXPECT_EQ(", hs: (-1,1,1,-1)", crossText.substr(crossText.size() - 17));

  Singularity coal =
      record(Singularity::PARTIAL_COALESCENCE,
             "(-2147483648,-2147483648),(-2147483647,-2147483647)",
             "(-2147483646,-2147483646),(-2147483648,-2147483648)");
  for (short& v : coal.lx) v = -1;
  EXPECT_EQ(156u, std::string(coal.text().str()).size());
}

TEST(SingularityListReport, PrintsHeadingAndLinesOrNothingFound) {
  SingularityList list;
  StdoutCapture none;
  list.report();
  EXPECT_EQ("\nNo singularity found in segment incidences.\n", none.finish());

  list.appendNew();
  list.tail->memb = freeEnd("(0,0),(1,0)", 0, 0);
  StdoutCapture some;
  list.report();
  EXPECT_EQ(
      "\nSingularities found in segment incidences (1):\n"
      "Free end: segment (0,0),(1,0), (both ends)\n",
      some.finish());
}

}  // namespace
