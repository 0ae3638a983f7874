// Whole outputs of small inputs: which pairs and ends are singular, how the
// records read, and how the report is ordered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {
namespace {

struct ReportCase {
  const char* name;
  const char* input;  // one segment per line, all of them valid
  std::vector<std::string> report;
};

// Test listings name a case, not its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

int countLines(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Diagonals of the square (-2e9,-2e9)..(-1e9,-1e9): a 149-character line.
const char* const kLongDiagonals =
    "(-2000000000,-1000000000),(-1000000000,-2000000000)\n"
    "(-2000000000,-2000000000),(-1000000000,-1000000000)\n";

// The line of this segment passes 1/(2^32-1) above (0,-1) at x = 0; the side
// of (0,-1) is decided by products near 2^63 that differ by one.
#define NEAR_MISS_LINE "(-2147483648,-2147483648),(2147483647,2147483645)"

const std::vector<ReportCase> kReportCases = {
    {"CrossingDiagonals",
     "(0,0),(2,2)\n(0,2),(2,0)\n",
     {"Inner crossing: segments (0,2),(2,0) and (0,0),(2,2), hs: (-1,1,1,-1)",
      "Free end: segment (0,0),(2,2), (both ends)",
      "Free end: segment (0,2),(2,0), (both ends)"}},
    {"T",
     "(0,0),(2,0)\n(1,0),(1,1)\n",
     {"Inner crossing: segments (0,0),(2,0) and (1,0),(1,1), hs: (0,1,1,-1)",
      "Free end: segment (0,0),(2,0), (both ends)",
      "Free end: segment (1,0),(1,1), (second end)"}},
    {"Joint",
     "(0,0),(1,0)\n(1,0),(1,1)\n",
     {"Free end: segment (0,0),(1,0), (first end)",
      "Free end: segment (1,0),(1,1), (second end)"}},
    {"Continuation",
     "(0,0),(1,0)\n(1,0),(2,0)\n",
     {"Free end: segment (0,0),(1,0), (first end)",
      "Free end: segment (1,0),(2,0), (second end)"}},
    {"Overlap",
     "(0,0),(2,0)\n(1,0),(3,0)\n",
     {"Partial coalescence: segments (0,0),(2,0) and (1,0),(3,0), lx: "
      "(1,-1,1,1)",
      "Free end: segment (0,0),(2,0), (first end)",
      "Free end: segment (1,0),(3,0), (second end)"}},
    {"Containment",
     "(0,0),(3,0)\n(1,0),(2,0)\n",
     {"Partial coalescence: segments (0,0),(3,0) and (1,0),(2,0), lx: "
      "(1,-1,1,-1)",
      "Free end: segment (0,0),(3,0), (both ends)"}},
    {"CommonStart",
     "(0,0),(2,0)\n(0,0),(1,0)\n",
     {"Partial coalescence: segments (0,0),(1,0) and (0,0),(2,0), lx: "
      "(0,-1,1,1)",
      "Free end: segment (0,0),(1,0), (first end)",
      "Free end: segment (0,0),(2,0), (both ends)"}},
    {"Duplicates",
     "(0,0),(2,0)\n(2,0),(0,0)\n",
     {"Duplicity: segment (0,0),(2,0)",
      "Free end: segment (0,0),(2,0), (both ends)",
      "Free end: segment (2,0),(0,0), (both ends)"}},
    {"ThreeCopies",
     "(0,0),(2,0)\n(0,0),(2,0)\n(0,0),(2,0)\n",
     {"Duplicity: segment (0,0),(2,0)", "Duplicity: segment (0,0),(2,0)",
      "Duplicity: segment (0,0),(2,0)",
      "Free end: segment (0,0),(2,0), (both ends)",
      "Free end: segment (0,0),(2,0), (both ends)",
      "Free end: segment (0,0),(2,0), (both ends)"}},
    {"ClosedTriangle", "(0,0),(4,0)\n(4,0),(0,3)\n(0,3),(0,0)\n", {}},
    {"SingleSegment",
     "(0,0),(5,1)\n",
     {"Free end: segment (0,0),(5,1), (both ends)"}},
    {"DisjointWithOverlappingBoxes",
     "(0,0),(4,4)\n(3,0),(4,2)\n",
     {"Free end: segment (0,0),(4,4), (both ends)",
      "Free end: segment (3,0),(4,2), (both ends)"}},
    // Reversed input: texts keep the written order, hs/lx the stored one,
    // end words name the ends as written.
    {"ReversedSingle",
     "(3,4),(1,2)\n",
     {"Free end: segment (3,4),(1,2), (both ends)"}},
    {"ReversedCrossing",
     "(2,0),(0,0)\n(1,1),(1,-1)\n",
     {"Inner crossing: segments (2,0),(0,0) and (1,1),(1,-1), hs: (-1,1,1,-1)",
      "Free end: segment (2,0),(0,0), (both ends)",
      "Free end: segment (1,1),(1,-1), (both ends)"}},
    {"ReversedJointFirstEnd",
     "(1,0),(0,0)\n(1,0),(1,1)\n",
     {"Free end: segment (1,0),(0,0), (second end)",
      "Free end: segment (1,0),(1,1), (second end)"}},
    {"ReversedJointSecondEnd",
     "(1,0),(0,0)\n(1,1),(1,0)\n",
     {"Free end: segment (1,0),(0,0), (second end)",
      "Free end: segment (1,1),(1,0), (first end)"}},
    {"ReversedT",
     "(0,0),(2,0)\n(1,1),(1,0)\n",
     {"Inner crossing: segments (0,0),(2,0) and (1,1),(1,0), hs: (0,1,1,-1)",
      "Free end: segment (0,0),(2,0), (both ends)",
      "Free end: segment (1,1),(1,0), (first end)"}},
    {"ReversedOverlap",
     "(2,0),(0,0)\n(3,0),(1,0)\n",
     {"Partial coalescence: segments (2,0),(0,0) and (3,0),(1,0), lx: "
      "(1,-1,1,1)",
      "Free end: segment (2,0),(0,0), (second end)",
      "Free end: segment (3,0),(1,0), (first end)"}},
    {"ReversedCommonEnd",
     "(2,0),(0,0)\n(1,0),(0,0)\n",
     {"Partial coalescence: segments (1,0),(0,0) and (2,0),(0,0), lx: "
      "(0,-1,1,1)",
      "Free end: segment (1,0),(0,0), (second end)",
      "Free end: segment (2,0),(0,0), (both ends)"}},
    {"LongLinePrintedWhole",
     kLongDiagonals,
     {"Inner crossing: segments "
      "(-2000000000,-1000000000),(-1000000000,-2000000000) and "
      "(-2000000000,-2000000000),(-1000000000,-1000000000), hs: (-1,1,1,-1)",
      "Free end: segment (-2000000000,-2000000000),(-1000000000,-1000000000), "
      "(both ends)",
      "Free end: segment (-2000000000,-1000000000),(-1000000000,-2000000000), "
      "(both ends)"}},
    {"FullRangeDiagonals",
     "(-2147483648,-2147483648),(2147483647,2147483647)\n"
     "(-2147483648,2147483647),(2147483647,-2147483648)\n",
     {"Inner crossing: segments (-2147483648,2147483647),(2147483647,"
      "-2147483648) and (-2147483648,-2147483648),(2147483647,2147483647), "
      "hs: (-1,1,1,-1)",
      "Free end: segment (-2147483648,-2147483648),(2147483647,2147483647), "
      "(both ends)",
      "Free end: segment (-2147483648,2147483647),(2147483647,-2147483648), "
      "(both ends)"}},
    {"FullRangeT",
     "(-2147483648,-2147483648),(2147483647,2147483647)\n(0,0),(5,-3)\n",
     {"Inner crossing: segments (0,0),(5,-3) and (-2147483648,-2147483648),"
      "(2147483647,2147483647), hs: (-1,1,0,-1)",
      "Free end: segment (-2147483648,-2147483648),(2147483647,2147483647), "
      "(both ends)",
      "Free end: segment (0,0),(5,-3), (second end)"}},
    {"FullRangeNearMissAbove",
     NEAR_MISS_LINE "\n(0,-1),(0,5)\n",
     {"Free end: segment " NEAR_MISS_LINE ", (both ends)",
      "Free end: segment (0,-1),(0,5), (both ends)"}},
    {"FullRangeNearMissCrossing",
     NEAR_MISS_LINE "\n(0,-1),(0,-5)\n",
     {"Inner crossing: segments " NEAR_MISS_LINE
      " and (0,-1),(0,-5), hs: (-1,1,1,-1)",
      "Free end: segment " NEAR_MISS_LINE ", (both ends)",
      "Free end: segment (0,-1),(0,-5), (both ends)"}},
};

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, WholeOutput) {
  const ReportCase& c = GetParam();
  TempDir dir;
  dir.write("in.txt", c.input);
  RunResult r = runCrosslint({"in.txt"}, dir.path());
  EXPECT_EQ(maskTimings(r.out),
            expectedOutput("in.txt", countLines(c.input), c.report))
      << "input:\n"
      << c.input;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Report, ::testing::ValuesIn(kReportCases),
                         [](const auto& info) { return info.param.name; });

// Marks: a trailing word whose first character has the low bits 4 (d, 4)
// removes the segment from the tree after the build, up to ten of them.
struct MarkCase {
  const char* name;
  std::string input;
  int numSegments;
  int numRemoved;
  std::vector<std::string> report;
};

// Test listings name a case, not its bytes.
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

std::string twelveMarked() {
  std::string s;
  for (int i = 0; i < 12; ++i)
    s += "(" + std::to_string(10 * i) + ",0),(" + std::to_string(10 * i + 1) +
         ",1) d\n";
  return s;
}

const std::vector<MarkCase> kMarkCases = {
    {"TrailingD",
     "(0,0),(2,0)\n(1,0),(3,0)d\n(5,5),(6,6)\n",
     3,
     1,
     {"Free end: segment (0,0),(2,0), (both ends)",
      "Free end: segment (5,5),(6,6), (both ends)"}},
    {"BlankThen4",
     "(0,0),(2,0)\n(1,0),(3,0) 4\n",
     2,
     1,
     {"Free end: segment (0,0),(2,0), (both ends)"}},
    {"OnlyFirstCharacterCounts",
     "(0,0),(2,0)\n(1,0),(3,0) dxyz\n(0,1),(2,1) xd\n",
     3,
     1,
     {"Free end: segment (0,0),(2,0), (both ends)",
      "Free end: segment (0,1),(2,1), (both ends)"}},
    {"OtherMarkKeepsSegment",
     "(0,0),(2,0)\n(1,0),(3,0) a\n",
     2,
     0,
     {"Partial coalescence: segments (0,0),(2,0) and (1,0),(3,0), lx: "
      "(1,-1,1,1)",
      "Free end: segment (0,0),(2,0), (first end)",
      "Free end: segment (1,0),(3,0), (second end)"}},
    {"RemovedDuplicate",
     "(0,0),(2,0)\n(2,0),(0,0) d\n(0,0),(2,0)\n",
     3,
     1,
     {"Duplicity: segment (0,0),(2,0)",
      "Free end: segment (0,0),(2,0), (both ends)",
      "Free end: segment (0,0),(2,0), (both ends)"}},
    {"TwelveMarkedOnlyTenRemoved",
     twelveMarked(),
     12,
     10,
     {"Free end: segment (100,0),(101,1), (both ends)",
      "Free end: segment (110,0),(111,1), (both ends)"}},
};

class Marks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(Marks, WholeOutput) {
  const MarkCase& c = GetParam();
  TempDir dir;
  dir.write("in.txt", c.input);
  RunResult r = runCrosslint({"in.txt"}, dir.path());
  RunText run;
  run.fileName = "in.txt";
  run.numSegments = run.numRecords = c.numSegments;
  run.numRemoved = c.numRemoved;
  run.report = c.report;
  EXPECT_EQ(maskTimings(r.out), expectedOutput(run)) << "input:\n" << c.input;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Removal, Marks, ::testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return info.param.name; });

// n disjoint short segments, written in descending order, each with both
// ends free: n records whose sorted order is the reverse of the file's.
struct Isolated {
  std::string input;
  std::vector<std::string> sortedReport;
};

Isolated isolatedSegments(int n) {
  Isolated iso;
  for (int i = n - 1; i >= 0; --i) {
    std::string seg = "(" + std::to_string(3 * i) + ",0),(" +
                      std::to_string(3 * i + 1) + ",1)";
    iso.input += seg + "\n";
    iso.sortedReport.push_back("Free end: segment " + seg + ", (both ends)");
  }
  std::reverse(iso.sortedReport.begin(), iso.sortedReport.end());
  return iso;
}

TEST(ReportOrder, TwoHundredRecordsAreSorted) {
  Isolated iso = isolatedSegments(200);
  TempDir dir;
  dir.write("in.txt", iso.input);
  RunResult r = runCrosslint({"in.txt"}, dir.path());
  EXPECT_EQ(maskTimings(r.out),
            expectedOutput("in.txt", 200, iso.sortedReport));
  EXPECT_EQ(r.status, 0);
}

TEST(ReportOrder, TwoHundredOneRecordsAreAllThere) {
  Isolated iso = isolatedSegments(201);
  TempDir dir;
  dir.write("in.txt", iso.input);
  RunResult r = runCrosslint({"in.txt"}, dir.path());
  ParsedReport rep = parseReport(r.out);
  EXPECT_EQ(rep.heading, 201);
  std::vector<std::string> lines = rep.lines;
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> all = iso.sortedReport;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(lines, all);
  // Only the record lines are left to the detection order.
  std::string out = maskTimings(r.out);
  std::string want = expectedOutput("in.txt", 201, iso.sortedReport);
  EXPECT_EQ(out.substr(0, out.find("):\n")), want.substr(0, want.find("):\n")));
  EXPECT_EQ(out.substr(out.rfind("\n\n")), want.substr(want.rfind("\n\n")));
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace e2e
