/*
 * Segment lines are parsed with Seg::fromStr, then the stored ends, flags and text form are
 * checked. Ends are stored in ascending order while a flag remembers the written order, so str()
 * can give back the input's order. A failed parse must leave the Seg as it was. The remaining
 * tests cover the bounding range and the two writers, writeDecimal and writeStr, at their extreme
 * values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/SegList.h"

namespace {

// A line that parses: the stored ends, the flags and the text form.
struct Accepted {
  const char* text;     // input line, comments already cut
  // The smaller x comes first, and y decides when x is equal: "(1,5),(1,2)" is stored as (1,2),
  // (1,5).
  XyPointI start, end;  // expected stored ends
  short reversed;       // expected reversed flag
  // 0 means no mark; a word that gives none, such as "xyz", does not make the line fail.
  short mark;           // expected mark
  // Blanks, plus signs, leading zeros and the mark word are not kept: "( +1,\t2),(0003,4)" prints
  // as "(1,2),(3,4)".
  const char* printed;  // expected str()
};

const Accepted ACCEPTED[] = {
    {"(3,4),(1,2)", {1, 2}, {3, 4}, 1, 0, "(3,4),(1,2)"},
    {"(1,5),(1,2)", {1, 2}, {1, 5}, 1, 0, "(1,5),(1,2)"},
    {"(1,2),(1,2)", {1, 2}, {1, 2}, 0, 0, "(1,2),(1,2)"},
    {"(1,2),(3,4)d", {1, 2}, {3, 4}, 0, 4, "(1,2),(3,4)"},
    {"(1,2),(3,4) 4", {1, 2}, {3, 4}, 0, 4, "(1,2),(3,4)"},
    {"(1,2),(3,4)xyz", {1, 2}, {3, 4}, 0, 0, "(1,2),(3,4)"},
    {"(1,2),(3,4)\tabc", {1, 2}, {3, 4}, 0, 1, "(1,2),(3,4)"},
    {"(1,2),(3,4) zzzzzzzzzzzzzzzzzzzzzzzz",
     {1, 2},
     {3, 4},
     0,
     2,
     "(1,2),(3,4)"},
    {"(1, 2),(3, -4)", {1, 2}, {3, -4}, 0, 0, "(1,2),(3,-4)"},
    {"( +1,\t2),(0003,4)", {1, 2}, {3, 4}, 0, 0, "(1,2),(3,4)"},
    // Four integers make a segment even when the closing ")" is missing;
    // the mark word is then not looked for.
    {"(1,2),(3,4", {1, 2}, {3, 4}, 0, 0, "(1,2),(3,4)"},
    {"(1,2),(3,4 d", {1, 2}, {3, 4}, 0, 0, "(1,2),(3,4)"},
    {"(2147483647,-2147483648),(-2147483648,2147483647)",
     {-2147483648, 2147483647},
     {2147483647, -2147483648},
     1,
     0,
     "(2147483647,-2147483648),(-2147483648,2147483647)"},
};

TEST(SegFromStr, AcceptsSegmentsInCanonicalOrder) {
  for (const Accepted& c : ACCEPTED) {
    SCOPED_TRACE(c.text);
    Seg s;
    ASSERT_EQ(0, s.fromStr(c.text));
    EXPECT_TRUE(s.start == c.start);
    EXPECT_TRUE(s.end == c.end);
    EXPECT_EQ(c.reversed, s.reversed());
    EXPECT_EQ(c.mark, s.mark());
    // Parsing must leave the bits above the lowest four clear.
    EXPECT_EQ(0, s.flags >> 4);
    EXPECT_EQ(-1, s.membIdx);
    EXPECT_STREQ(c.printed, s.str().str());
  }
}

TEST(SegFromStr, RejectsNonSegmentsAndLeavesTheSegUnchanged) {
  // Blanks are accepted before a number but not before a comma or an opening parenthesis. Several
  // entries fail only at the last number, so nothing may be stored until all four have been read.
  const char* const rejected[] = {
      "",
      "abc",
      "(1 ,2),(3,4)",  // blank before ","
      "(1,2), (3,4)",  // blank before "("
      " (1,2),(3,4)",
      "(1,2),(3)",
      "(1,2)",
      "(1,2),(3,x)",
      "(-,1),(2,3)",
      "(+-1,1),(2,3)",
      "(0x1,2),(3,4)",
      "(2147483648,0),(1,1)",  // integers beyond 32 bits
      "(0,-2147483649),(1,1)",
      "(0,0),(1,99999999999999999999)",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    Seg s;
    // Starting from a reversed segment makes the flags nonzero, so a failed parse that cleared
    // them would be noticed.
    s.fromStr("(7,8),(5,6)q");
    Seg before = s;
    EXPECT_EQ(-1, s.fromStr(text));
    EXPECT_TRUE(s.start == before.start && s.end == before.end);
    EXPECT_EQ(before.flags, s.flags);
  }
}

TEST(SegFromStr, PointSegmentIsAPoint) {
  Seg s;
  ASSERT_EQ(0, s.fromStr("(5,5),(5,5)"));
  EXPECT_TRUE(s.isPoint());
  ASSERT_EQ(0, s.fromStr("(5,5),(5,6)"));
  EXPECT_FALSE(s.isPoint());
}

TEST(SegBoundRng, SpansBothEnds) {
  Seg s;
  // Here y falls from start to end, so the lower left corner (0,1) takes its x from one end and
  // its y from the other.
  ASSERT_EQ(0, s.fromStr("(0,5),(4,1)"));
  XyRange r = s.boundRng();
  EXPECT_EQ(0.0, r.ll.x);
  EXPECT_EQ(1.0, r.ll.y);
  EXPECT_EQ(4.0, r.ur.x);
  EXPECT_EQ(5.0, r.ur.y);
}

// INT32_MIN matters because its positive counterpart does not fit in 32 bits.
TEST(WriteDecimal, PrintsAsPercentD) {
  // Every digit count, at both of its edges, and both signs.
  const int32_t values[] = {0,          1,         -1,
                            9,          10,        -10,
                            99,         100,       999,
                            1000,       -12345,    99999,
                            100000,     1234567,   -7654321,
                            99999999,   100000000, 999999999,
                            1000000000, INT32_MAX, INT32_MIN + 1,
                            INT32_MIN};
  for (int32_t v : values) {
    char expected[16];
    snprintf(expected, sizeof expected, "%d", v);
    char out[16];
    char* end = writeDecimal(out, v);
    // The text is taken up to the returned end, so no terminator is needed.
    EXPECT_EQ(std::string(expected), std::string(out, end)) << v;
  }
}

TEST(SegWriteStr, WidestSegmentFillsTheRoom) {
  Seg s;
  // Each number takes 11 characters and the punctuation 7, together 51. The returned end must
  // equal the end of the array, which leaves no room for a terminator.
  ASSERT_EQ(0,
            s.fromStr("(-2147483648,-2147483648),(-2147483647,-2147483647)"));
  char out[Seg::MAX_STR_LEN];
  EXPECT_EQ(out + Seg::MAX_STR_LEN, s.writeStr(out));
}

}  // namespace
