/*
 * Feeds small segment files through the incidence analysis and checks the near misses it reports:
 * free ends that stop short of another segment (undershoots) or run a little past one
 * (overshoots). The report tests go through analyse(), which builds a set from a temporary file,
 * runs the analysis with stdout captured and hands back the report lines to compare with literal
 * text. Other tests call the location, distance parsing and grid step functions directly. The
 * random test instead compares the records of the analysis with a brute-force search in exact
 * fractions, which takes its free ends from a first run without near misses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "ReportParser.h"
#include "TempFiles.h"
#include "analysis/ExactDistance.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/NearMiss.h"
#include "analysis/SegPredicates.h"
#include "engine/OptionChecks.h"
#include "readers/SegTextReader.h"

namespace {

using support::splitLines;
using support::StdoutCapture;
using support::TempFile;

// The report lines of an analysis with the given near distance.
std::vector<std::string> analyse(const std::string& content, uint32_t near) {
  TempFile file(content);
  StdoutCapture capture;
  SegRtSet set;
  IncidenceAnalysis analysis(set);
  // The distance has to be set before run(), which does the search for near misses.
  analysis.nearDistance = near;
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning a vector cannot do.
  EXPECT_EQ(SUCCESS, buildFromText(set, file.name()));
  analysis.run();
  std::vector<std::string> report;
  bool inReport = false;
  for (const std::string& line : splitLines(capture.finish())) {
    // The heading switches collecting on without being collected itself, and the first empty line
    // after it ends the report. Without a heading the result is empty.
    if (line.rfind("Singularities found", 0) == 0)
      inReport = true;
    else if (inReport && line.empty())
      break;
    else if (inReport)
      report.push_back(line);
  }
  return report;
}

bool isNearMissLine(const std::string& line) {
  // Searching backwards from position 0 can match only at the start of the line, so this is a
  // prefix test that does not scan the rest.
  return line.rfind("Undershoot:", 0) == 0 || line.rfind("Overshoot:", 0) == 0;
}

// Only the near-miss lines of a report.
std::vector<std::string> nearMissLines(const std::vector<std::string>& lines) {
  std::vector<std::string> near;
  for (const std::string& line : lines)
    if (isNearMissLine(line)) near.push_back(line);
  return near;
}

struct NearCase {
  const char* name;                // what the input shows
  const char* input;               // the segment file
  uint32_t near;                   // D
  std::vector<std::string> lines;  // the near-miss lines, sorted
};

// Two segments of the range limits' case: a long one, almost diagonal, and
// the squared length of a gap just over 9, which doubles find within 3.
#define LONG_SEG "(-2147384953,-2147015362),(2147165508,2128452227)"

// The distance is inclusive, and the printed measure is its square as an exact fraction. That is
// why the cases come in pairs: one distance that just excludes a gap or an overshoot, and a larger
// one that lets the same geometry through and shows its value.
TEST(NearMiss, ReportsUndershootsAndOvershootsWithinTheDistance) {
  // For the gap just over 3, the line through (13,-1) and (14,1000) has direction (1,1001), so its
  // squared distance from (10,0) is 3004 * 3004 / 1002002 = 4512008/501001, about 9.006: more than
  // 9, less than 16. For the overshoot just over 3, the crossing lies at x = 7 - 1/1001, which
  // leaves 3004/1001 up to x = 10, squared 9024016/1002001. With two shared stretches, (5,-1) is
  // equally far from (3,0) and (7,0), squared 5, so the stretch read first is named.
  const NearCase cases[] = {
      {"gap of exactly D",
       "(0,0),(10,0)\n(13,-5),(13,5)\n",
       3,
       {"Undershoot: segment (0,0),(10,0), (second end), to segment "
        "(13,-5),(13,5), squared gap: 9"}},
      {"gap just over D", "(0,0),(10,0)\n(13,-1),(14,1000)\n", 3, {}},
      {"the same gap within a larger D, and the other end's gap",
       "(0,0),(10,0)\n(13,-1),(14,1000)\n",
       4,
       {"Undershoot: segment (0,0),(10,0), (second end), to segment "
        "(13,-1),(14,1000), squared gap: 4512008/501001",
        "Undershoot: segment (13,-1),(14,1000), (first end), to segment "
        "(0,0),(10,0), squared gap: 10"}},
      {"foot at an end of B, gap measured to that end",
       "(0,0),(10,0)\n(12,1),(20,5)\n",
       3,
       {"Undershoot: segment (0,0),(10,0), (second end), to segment "
        "(12,1),(20,5), squared gap: 5",
        "Undershoot: segment (12,1),(20,5), (first end), to segment "
        "(0,0),(10,0), squared gap: 5"}},
      {"equally near segments: the one read first",
       "(10,0),(0,0)\n(7,3),(13,3)\n(7,-3),(13,-3)\n",
       3,
       {"Undershoot: segment (10,0),(0,0), (first end), to segment "
        "(7,3),(13,3), squared gap: 9",
        "Undershoot: segment (7,-3),(13,-3), (first end), to segment "
        "(10,0),(0,0), squared gap: 9",
        "Undershoot: segment (7,3),(13,3), (first end), to segment "
        "(10,0),(0,0), squared gap: 9"}},
      {"equally near segments read the other way round",
       "(10,0),(0,0)\n(7,-3),(13,-3)\n(7,3),(13,3)\n",
       3,
       {"Undershoot: segment (10,0),(0,0), (first end), to segment "
        "(7,-3),(13,-3), squared gap: 9",
        "Undershoot: segment (7,-3),(13,-3), (first end), to segment "
        "(10,0),(0,0), squared gap: 9",
        "Undershoot: segment (7,3),(13,3), (first end), to segment "
        "(10,0),(0,0), squared gap: 9"}},
      {"overshoot of exactly D",
       "(0,0),(10,0)\n(7,-5),(7,5)\n",
       3,
       {"Overshoot: segment (0,0),(10,0), (second end), past segment "
        "(7,-5),(7,5), squared length: 9"}},
      {"overshoot just over D", "(0,0),(10,0)\n(7,-5),(6,5000)\n", 3, {}},
      {"the same overshoot within a larger D",
       "(0,0),(10,0)\n(7,-5),(6,5000)\n",
       4,
       {"Overshoot: segment (0,0),(10,0), (second end), past segment "
        "(7,-5),(6,5000), squared length: 9024016/1002001"}},
      {"past two crossings only the nearest counts",
       "(13,-5),(3,5)\n(0,0),(10,0)\n(9,-6),(9,6)\n",
       2,
       {"Overshoot: segment (0,0),(10,0), (second end), past segment "
        "(9,-6),(9,6), squared length: 1"}},
      {"past a T: the end of B inside A, the one read first at that point",
       "(0,0),(10,0)\n(8,5),(8,0)\n(8,0),(8,-5)\n",
       2,
       {"Overshoot: segment (0,0),(10,0), (second end), past segment "
        "(8,5),(8,0), squared length: 4"}},
      {"a shared stretch between the crossing and the end",
       "(0,0),(10,0)\n(8,-5),(8,5)\n(8,0),(9,0)\n",
       3,
       {}},
      {"a stretch shared from the crossing on does not count",
       "(0,0),(10,0)\n(8,-5),(8,5)\n(7,0),(8,0)\n",
       3,
       {"Overshoot: segment (0,0),(10,0), (second end), past segment "
        "(8,-5),(8,5), squared length: 4"}},
      {"of two shared stretches the nearer start decides",
       "(0,0),(10,0)\n(2,0),(3,0)\n(5,-1),(5,1)\n(7,0),(8,0)\n",
       8,
       {"Undershoot: segment (5,-1),(5,1), (first end), to segment "
        "(2,0),(3,0), squared gap: 5",
        "Undershoot: segment (5,-1),(5,1), (second end), to segment "
        "(2,0),(3,0), squared gap: 5",
        "Overshoot: segment (5,-1),(5,1), (first end), past segment "
        "(0,0),(10,0), squared length: 1",
        "Overshoot: segment (5,-1),(5,1), (second end), past segment "
        "(0,0),(10,0), squared length: 1"}},
      {"an end that is a joint is not free; a joint's neighbour is no "
       "target",
       "(0,0),(10,0)\n(10,0),(10,5)\n(12,-5),(12,-1)\n",
       3,
       {"Undershoot: segment (12,-5),(12,-1), (second end), to segment "
        "(0,0),(10,0), squared gap: 5"}},
      {"one free end with both kinds",
       "(0,0),(10,0)\n(8,-5),(8,5)\n(12,-5),(12,5)\n",
       2,
       {"Undershoot: segment (0,0),(10,0), (second end), to segment "
        "(12,-5),(12,5), squared gap: 4",
        "Overshoot: segment (0,0),(10,0), (second end), past segment "
        "(8,-5),(8,5), squared length: 4"}},
      {"near +-2^31: just over D where doubles say within",
       LONG_SEG "\n(-916090339,-921192012),(-916090339,-921192002)\n"
                "(-1314373421,-1317705307),(-1314373401,-1317705307)\n",
       3,
       {}},
      {"near +-2^31: the same within a larger D",
       LONG_SEG "\n(-916090339,-921192012),(-916090339,-921192002)\n"
                "(-1314373421,-1317705307),(-1314373401,-1317705307)\n",
       4,
       {"Undershoot: segment (-916090339,-921192012),(-916090339,-921192002), "
        "(first end), to segment " LONG_SEG
        ", squared gap: 165252540458980039808/18361393383332392721",
        "Overshoot: segment (-1314373421,-1317705307),(-1314373401,"
        "-1317705307), (second end), past segment " LONG_SEG
        ", squared length: 18279623121691343281/2031069233843274769"}},
  };
  // The trace puts the case's name into a failure message, since the cases share one assertion.
  for (const NearCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, nearMissLines(analyse(c.input, c.near)));
  }
}

TEST(NearMiss, SortsAfterFreeEndsUndershootsFirst) {
  // The segments are read from right to left but expected from left to right, which shows that
  // this report is sorted. The extra parentheses keep the commas of the braced list from splitting
  // the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{
                "Inner crossing: segments (0,0),(10,0) and (8,-5),(8,5), hs: "
                "(-1,1,1,-1)",
                "Free end: segment (0,0),(10,0), (both ends)",
                "Free end: segment (8,-5),(8,5), (both ends)",
                "Free end: segment (12,-5),(12,5), (both ends)",
                "Undershoot: segment (0,0),(10,0), (second end), to segment "
                "(12,-5),(12,5), squared gap: 4",
                "Overshoot: segment (0,0),(10,0), (second end), past segment "
                "(8,-5),(8,5), squared length: 4"}),
            analyse("(12,-5),(12,5)\n(8,-5),(8,5)\n(0,0),(10,0)\n", 2));
}

TEST(NearMiss, UnsortedReportPutsNearMissesLastInReadingOrder) {
  // 70 groups of three records each, written from right to left: a segment
  // with a crossing near its end and one beyond.
  std::string content;
  // Counting down makes the reading order the opposite of the coordinate order, so a report sorted
  // by coordinates would fail the checks below.
  for (int i = 69; i >= 0; --i) {
    // Groups start 100 apart and are 12 wide, so a distance of 2 cannot reach from one group into
    // the next.
    int x = 100 * i;
    auto seg = [](int x1, int y1, int x2, int y2) {
      return "(" + std::to_string(x1) + "," + std::to_string(y1) + "),(" +
             std::to_string(x2) + "," + std::to_string(y2) + ")";
    };
    content += seg(x + 12, -5, x + 12, 5) + "\n" + seg(x, 0, x + 10, 0) + "\n" +
               seg(x + 8, -5, x + 8, 5) + "\n";
  }
  std::vector<std::string> lines = analyse(content, 2);
  // A group gives six records: one crossing, three free end records, one undershoot and one
  // overshoot. The check is fatal because the next line steps back 140 from the end, which needs
  // at least that many lines.
  ASSERT_EQ(70u * 6, lines.size());
  std::vector<std::string> near(lines.end() - 140, lines.end());
  for (int k = 0; k < 70; ++k) {
    // Near miss k belongs to the k-th group read: k = 0 is the group at x = 6900, k = 69 the one
    // at x = 0. The 70 undershoots fill the first half of the tail and the overshoots follow at 70
    // + k.
    int x = 100 * (69 - k);
    std::string a = "(" + std::to_string(x) + ",0),(" + std::to_string(x + 10) +
                    ",0), (second end), ";
    EXPECT_EQ("Undershoot: segment " + a + "to segment (" +
                  std::to_string(x + 12) + ",-5),(" + std::to_string(x + 12) +
                  ",5), squared gap: 4",
              near[k]);
    EXPECT_EQ("Overshoot: segment " + a + "past segment (" +
                  std::to_string(x + 8) + ",-5),(" + std::to_string(x + 8) +
                  ",5), squared length: 4",
              near[70 + k]);
  }
  // Adding 140 on the left avoids subtracting from an unsigned size, which would wrap around for a
  // short report.
  for (size_t i = 0; i + 140 < lines.size(); ++i)
    EXPECT_FALSE(isNearMissLine(lines[i])) << lines[i];
}

TEST(NearMiss, ZeroDistanceLeavesTheReportAsItIs) {
  const char* input = "(0,0),(10,0)\n(8,-5),(8,5)\n(12,-5),(12,5)\n";
  std::vector<std::string> lines = analyse(input, 0);
  // What remains is the crossing and one free end record for each of the three segments. With a
  // distance of 2 the same segments also give an undershoot and an overshoot.
  EXPECT_EQ(4u, lines.size());
  EXPECT_TRUE(nearMissLines(lines).empty());
}

// The location a structured writer shows, exact and in doubles.
TEST(NearMiss, LocationsAreTheGapAndTheOvershootingPiece) {
  SegList segs;
  Seg s;
  for (const char* text :
       {"(-5,0),(0,0)", "(1,-1),(-1,2)", "(3,1),(0,0)", "(0,1),(2,0)"}) {
    ASSERT_EQ(0, s.fromStr(text));
    ASSERT_EQ(0, segs.add(s));
  }
  // The pointers into the first block are taken after the last add; m[0] to m[3] follow the order
  // of the texts above.
  const Seg* m = segs.first->membs;
  // The foot of (0,0) on the line from (1,-1) to (-1,2) lies at parameter 5/13, which is the point
  // (3/13, 2/13). Its squared distance from the origin is (9 + 4) / 169 = 1/13.
  Singularity under =
      makeNearMiss(Singularity::UNDERSHOOT, &m[0], EndIdx::END, &m[1]);
  NearMissLocation gap = nearMissLocation(under);
  EXPECT_EQ("LINESTRING (0 0, 3/13 2/13)", gap.text);
  // The coordinates are x and y of the first point, then x and y of the second. Comparing for
  // equality is intended: each must be the double nearest to the exact fraction, as the division
  // on the left gives it.
  EXPECT_EQ(0.0, gap.coords[0]);
  EXPECT_EQ(3.0 / 13, gap.coords[2]);
  EXPECT_EQ(2.0 / 13, gap.coords[3]);
  EXPECT_EQ("1/13", nearMissMeasure(under).str());
  EXPECT_STREQ("second end", nearEndWords(under));

  // The end (0,0), written second, past the crossing at (6/5, 2/5).
  Singularity over =
      makeNearMiss(Singularity::OVERSHOOT, &m[2], EndIdx::START, &m[3]);
  // The piece runs from the crossing to the free end, while a gap runs from the free end to the
  // other segment. Its squared length is (36 + 4) / 25 = 8/5.
  NearMissLocation piece = nearMissLocation(over);
  EXPECT_EQ("LINESTRING (6/5 2/5, 0 0)", piece.text);
  EXPECT_EQ(6.0 / 5, piece.coords[0]);
  EXPECT_EQ(2.0 / 5, piece.coords[1]);
  EXPECT_EQ(0.0, piece.coords[3]);
  EXPECT_EQ(
      "Overshoot: segment (3,1),(0,0), (second end), past segment "
      "(0,1),(2,0), squared length: 8/5",
      std::string(over.text().chars));
}

TEST(NearMiss, ParsesTheDistanceAsAnExactDecimal) {
  // A null reason marks a text that must be accepted, and only then are num and den compared. For
  // a refused text they are fillers.
  struct Case {
    const char* text;
    uint64_t num, den;   // when accepted
    const char* reason;  // when refused
  };
  const char* const atMost = "the near distance must be at most 4294967295";
  const char* const positive = "the near distance must be greater than 0";
  const char* const notNumber = "the near distance is not a number";
  const char* const tooFine =
      "the near distance must be at least 1e-18, with at most 18 "
      "significant digits and 18 after the point";
  // Accepted values are expected in lowest terms, so 2.5 is 5/2 and 1e-4 is 1/10000. The upper
  // limit is tested on both sides, including a fraction just above it, and a negative zero counts
  // as a number that is not positive, not as malformed text.
  const Case cases[] = {
      {"3", 3, 1, nullptr},
      {"+7", 7, 1, nullptr},
      {"3.", 3, 1, nullptr},
      {"2.5", 5, 2, nullptr},
      {"0.0001", 1, 10000, nullptr},
      {"1e-4", 1, 10000, nullptr},
      {"1E-18", 1, 1000000000000000000u, nullptr},
      {"4294967295", 4294967295u, 1, nullptr},
      {"4294967295.0", 4294967295u, 1, nullptr},
      {"4294967296", 0, 0, atMost},
      {"4294967295.5", 0, 0, atMost},
      {"5e9", 0, 0, atMost},
      {"99999999999999999999999", 0, 0, atMost},
      {"1e-19", 0, 0, tooFine},
      {"0.1234567890123456789", 0, 0, tooFine},
      {"0", 0, 0, positive},
      {"0.000", 0, 0, positive},
      {"-0", 0, 0, positive},
      {"-3", 0, 0, positive},
      {"-2.5", 0, 0, positive},
      {"-1e-4", 0, 0, positive},
      {"", 0, 0, notNumber},
      {"abc", 0, 0, notNumber},
      {"3x", 0, 0, notNumber},
      {" 3", 0, 0, notNumber},
      {"-", 0, 0, notNumber},
      {"-+3", 0, 0, notNumber},
      {"1e", 0, 0, notNumber},
      {"nan", 0, 0, notNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh limit for each text, so that isSet() being false after a refusal shows that nothing
    // was stored for this text.
    NearLimit d;
    const char* reason = nearDistanceProblem(c.text, &d);
    if (c.reason == nullptr) {
      EXPECT_EQ(nullptr, reason);
      EXPECT_TRUE(d.numerator() == c.num && d.denominator() == c.den);
    } else {
      ASSERT_NE(nullptr, reason);
      EXPECT_STREQ(c.reason, reason);
      EXPECT_FALSE(d.isSet());
    }
  }
  // The overload for a number must accept the maximum itself and refuse the next value.
  EXPECT_EQ(nullptr, nearDistanceProblem(MAX_NEAR_DISTANCE));
  EXPECT_NE(nullptr, nearDistanceProblem(MAX_NEAR_DISTANCE + 1));
}

TEST(NearMiss, LimitInGridStepsIsExactAndItsReachCoversIt) {
  // 0.0001 on the grid 1e-7: 1000 steps; on 3e-5 (3/100000): 10/3 steps.
  NearLimit d(1, 10000);
  NearLimit onFine = d.inSteps(1, 10000000);
  EXPECT_EQ("1000000", onFine.squared().str());
  EXPECT_EQ(1000, onFine.reach());
  NearLimit onThirds = d.inSteps(3, 100000);
  EXPECT_EQ("100/9", onThirds.squared().str());
  // The reach is a whole number of steps and has to round up: with 3, points between 3 and 10/3
  // steps away would be left out of the search.
  EXPECT_EQ(4, onThirds.reach());
  // A distance far beyond any pair of 32-bit points reaches the cap only.
  NearLimit huge = NearLimit(4294967295u).inSteps(1, 1000000000000000000u);
  // The distance is about 4.3e27 steps here, so the reach is cut to the cap while the squared
  // limit keeps its full value.
  EXPECT_EQ(NearLimit::SEARCH_CAP, huge.reach());
  EXPECT_TRUE(huge.squared().isWide());
  EXPECT_FALSE(NearLimit().isSet());
}

// ---------------------------------------------------------------------------
// The reference: every pair of segments, rational arithmetic throughout.

using boost::multiprecision::cpp_rational;
typedef cpp_rational Q;

Q orient(const XyPointI& a, const XyPointI& b, const XyPointI& c) {
  // Twice the signed area of the triangle a, b, c: positive when c lies to the left of the way
  // from a to b, zero when the three are collinear. The conversion to Q comes before the
  // subtraction, so coordinates near the ends of the 32-bit range cannot overflow.
  return (Q(b.x) - a.x) * (Q(c.y) - a.y) - (Q(b.y) - a.y) * (Q(c.x) - a.x);
}

int sign(const Q& q) { return q > 0 ? 1 : (q < 0 ? -1 : 0); }

// c on the closed segment from a to b, given that the three are collinear.
bool inSpan(const XyPointI& a, const XyPointI& b, const XyPointI& c) {
  // The bounding box alone is enough because the points are collinear; for other points it would
  // accept too much.
  return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) &&
         std::min(a.y, b.y) <= c.y && c.y <= std::max(a.y, b.y);
}

bool segmentsMeet(const Seg& a, const Seg& b) {
  int o1 = sign(orient(a.start, a.end, b.start));
  int o2 = sign(orient(a.start, a.end, b.end));
  int o3 = sign(orient(b.start, b.end, a.start));
  int o4 = sign(orient(b.start, b.end, a.end));
  // Each segment has its ends strictly on opposite sides of the other, a proper crossing. A zero
  // sign makes a product zero and leaves the case to the tests below, which look for an end lying
  // on the other segment. They cover single points too: the signs taken along a point are zero,
  // and its span is just that point.
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (o1 == 0 && inSpan(a.start, a.end, b.start)) ||
         (o2 == 0 && inSpan(a.start, a.end, b.end)) ||
         (o3 == 0 && inSpan(b.start, b.end, a.start)) ||
         (o4 == 0 && inSpan(b.start, b.end, a.end));
}

Q squaredDistanceRef(const XyPointI& p, const Seg& b) {
  Q vx = Q(b.end.x) - b.start.x;
  Q vy = Q(b.end.y) - b.start.y;
  Q len2 = vx * vx + vy * vy;
  Q t = 0;
  // A segment of length zero keeps t = 0, which measures to its one point and avoids dividing by
  // zero.
  if (len2 != 0) {
    t = ((Q(p.x) - b.start.x) * vx + (Q(p.y) - b.start.y) * vy) / len2;
    // Clamping moves a foot beyond an end back to that end. From (10,0) to the segment
    // (12,1),(20,5), t is -20/80 = -1/4 and becomes 0, so the gap is measured to (12,1): 4 + 1 =
    // 5.
    t = std::max(Q(0), std::min(Q(1), t));
  }
  Q dx = Q(p.x) - (b.start.x + t * vx);
  Q dy = Q(p.y) - (b.start.y + t * vy);
  return dx * dx + dy * dy;
}

// The common points of b with the segment from e to f, as parameters along
// it: none, or an interval [lo, hi]; single says whether it is one point of
// two segments that are not collinear.
struct RefMeeting {
  bool meets = false;
  bool single = false;
  // Parameters are 0 at e and 1 at f, and count only when meets is true.
  Q lo;
  Q hi;
};

RefMeeting meetingRef(const XyPointI& e, const XyPointI& f, const Seg& b) {
  RefMeeting m;
  Seg a;
  a.start = e;
  a.end = f;
  if (!segmentsMeet(a, b)) return m;
  m.meets = true;
  Q rx = Q(f.x) - e.x, ry = Q(f.y) - e.y;
  Q sx = Q(b.end.x) - b.start.x, sy = Q(b.end.y) - b.start.y;
  Q den = rx * sy - ry * sx;
  // Not parallel, so the common point is unique. From e = (10,0) to f = (0,0) with b =
  // (7,-5),(7,5), den is -100 and the numerator -30, which puts the crossing at 3/10 of the way
  // from e.
  if (den != 0) {
    m.single = true;
    m.lo = m.hi = ((Q(b.start.x) - e.x) * sy - (Q(b.start.y) - e.y) * sx) / den;
    return m;
  }
  // Segments that meet with den = 0 are collinear, or one of them is a point. In both cases single
  // stays false, so they can block an overshoot but never serve as its crossing.
  Q rr = rx * rx + ry * ry;
  if (rr == 0) return m;  // a point: only its end
  Q t0 = ((Q(b.start.x) - e.x) * rx + (Q(b.start.y) - e.y) * ry) / rr;
  Q t1 = ((Q(b.end.x) - e.x) * rx + (Q(b.end.y) - e.y) * ry) / rr;
  // The ends of b are projected onto the way from e to f in either order, then cut to the part
  // that both segments share.
  m.lo = std::max(Q(0), std::min(t0, t1));
  m.hi = std::min(Q(1), std::max(t0, t1));
  return m;
}

std::string ratText(const Q& q) {
  // A cpp_rational is kept in lowest terms, so equal values give equal text, and whole numbers are
  // written without a denominator.
  std::string n = numerator(q).str();
  std::string d = denominator(q).str();
  return d == "1" ? n : n + "/" + d;
}

// The near-miss lines of the reference for the free ends a run found.
std::vector<std::string> referenceLines(SegRtSet& set, SingularityList& records,
                                        const Q& near) {
  // Kept as pointers into the set, in iteration order, because the search skips a segment by
  // comparing addresses and settles ties by position.
  std::vector<const Seg*> segs;
  ArIter<Seg> it(set);
  while (it.next() == 0)
    if (std::find(set.marked, set.marked + set.numMarked, it.memb) ==
        set.marked + set.numMarked)
      segs.push_back(it.memb);  // stored and not removed
  Q limit = near * near;
  std::vector<std::string> under;
  std::vector<std::string> over;
  for (auto* n = records.head; n != nullptr; n = n->next) {
    const Singularity& r = n->memb;
    if (r.kind != Singularity::FREE_END) continue;
    const Seg* a = r.first;
    for (int written = 0; written < 2; ++written) {
      // Ends are named as written in the input, but start and end are stored in an order that may
      // be swapped. For (3,1),(0,0) the stored start is (0,0), so the first written end is the
      // stored end.
      bool isStart = (written == 0) != (a->reversed() != 0);
      // A flag of 1 rules this end out; the record may still hold a free end on the other side.
      if (r.endFlags[isStart ? 0 : 1] == 1) continue;
      // e is the free end and f the far one, so parameters along the segment grow away from the
      // free end.
      XyPointI e = isStart ? a->start : a->end;
      XyPointI f = isStart ? a->end : a->start;
      std::string head = "segment " + std::string(a->str().chars) + ", (" +
                         (written == 0 ? "first end" : "second end") + "), ";
      const Seg* gapSeg = nullptr;
      Q gap;
      const Seg* crossSeg = nullptr;
      Q crossAt;
      for (const Seg* b : segs) {  // in reading order: the first one wins ties
        if (b == a) continue;
        RefMeeting m = meetingRef(e, f, *b);
        // A segment is a candidate for the gap only if it shares no point with a; one that meets a
        // can only supply a crossing. The crossing must lie strictly between e and f, so contact
        // at either end of a is no overshoot, while an end of b inside a is one.
        if (!m.meets) {
          Q g = squaredDistanceRef(e, *b);
          // The limit is inclusive, but a later segment must be strictly nearer to replace an
          // earlier one.
          if (g <= limit && (gapSeg == nullptr || g < gap)) {
            gapSeg = b;
            gap = g;
          }
        } else if (m.single && m.lo > 0 && m.lo < 1 &&
                   (crossSeg == nullptr || m.lo < crossAt)) {
          crossSeg = b;
          crossAt = m.lo;
        }
      }
      if (gapSeg != nullptr)
        under.push_back("Undershoot: " + head + "to segment " +
                        gapSeg->str().chars + ", squared gap: " + ratText(gap));
      if (crossSeg == nullptr) continue;
      // With e = (10,0), f = (0,0) and the crossing at x = 8, crossAt is 1/5. A stretch from (8,0)
      // to (9,0) covers 1/10 to 1/5 and blocks the overshoot; one from (7,0) to (8,0) starts at
      // 1/5, is not below crossAt and leaves it clear.
      bool clear = true;
      for (const Seg* b : segs) {
        if (b == a) continue;
        RefMeeting m = meetingRef(e, f, *b);
        // Any common point strictly between the end and the crossing.
        if (m.meets && m.lo < crossAt && m.hi > 0) clear = false;
      }
      // The parameter is squared along with the length, so no square root is needed: 3/10 of a
      // segment of length 10 gives 9/100 * 100 = 9.
      Q len =
          crossAt * crossAt *
          ((Q(f.x) - e.x) * (Q(f.x) - e.x) + (Q(f.y) - e.y) * (Q(f.y) - e.y));
      if (clear && len <= limit)
        over.push_back("Overshoot: " + head + "past segment " +
                       crossSeg->str().chars +
                       ", squared length: " + ratText(len));
    }
  }
  under.insert(under.end(), over.begin(), over.end());
  return under;
}

TEST(NearMiss, AgreesWithAllPairsReferenceOnRandomFiles) {
  // The fixed seed repeats the same files on each run with one standard library; the distributions
  // may map the numbers differently in another.
  std::mt19937 rng(20240615);
  std::uniform_int_distribution<int> coord(0, 14);
  std::uniform_int_distribution<int> step(-4, 4);
  int numNear = 0;
  for (int file = 0; file < 60; ++file) {
    // Short segments on a small grid: joints, crossings, overlaps,
    // duplicates and single points all occur.
    std::string content;
    // Between 8 and 19 segments, few enough for the reference to test each free end against the
    // whole file.
    int numSegs = 8 + file % 12;
    for (int i = 0; i < numSegs; ++i) {
      int x = coord(rng), y = coord(rng);
      content += "(" + std::to_string(x) + "," + std::to_string(y) + "),(" +
                 std::to_string(x + step(rng)) + "," +
                 std::to_string(y + step(rng)) + ")\n";
    }
    // Whole distances, and fractions of a unit: the limit between grid
    // points.
    const std::pair<uint32_t, uint32_t> distances[] = {
        {1, 1}, {2, 1}, {3, 1}, {6, 1}, {1, 2}, {3, 2}, {5, 2}, {7, 3}};
    for (auto [num, den] : distances) {
      // The trace holds the whole input and the distance, so a failure can be reproduced from its
      // message.
      SCOPED_TRACE(content + "near " + std::to_string(num) + "/" +
                   std::to_string(den));
      NearLimit near(num, den);
      TempFile input(content);
      StdoutCapture capture;
      SegRtSet set;
      IncidenceAnalysis analysis(set);
      ASSERT_EQ(SUCCESS, buildFromText(set, input.name()));
      analysis.run();  // without near misses, for the free ends
      // Built between the two runs, because it reads the free ends from the list that the second
      // run also writes to. Q(num) / den is the same fraction as the limit, without rounding.
      std::vector<std::string> expected =
          referenceLines(set, analysis.singularities, Q(num) / den);
      analysis.nearDistance = near;
      analysis.run();
      capture.finish();
      std::vector<std::string> found;
      for (auto* n = analysis.singularities.head; n != nullptr; n = n->next)
        if (n->memb.kind == Singularity::UNDERSHOOT ||
            n->memb.kind == Singularity::OVERSHOOT)
          found.push_back(n->memb.text().chars);
      // The records are sorted: compare as sets, order is tested above.
      std::sort(found.begin(), found.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, found);
      numNear += (int)found.size();
    }
  }
  // Two empty lists also compare equal, so the total guards against files in which neither search
  // finds anything.
  EXPECT_GT(numNear, 200);  // the files do exercise the search
}

}  // namespace
