// Random segment files checked against the all-pairs reference analysis,
// which knows nothing of the R-tree: every pair and every end is examined
// directly. Reports are compared line by line in exact order: sorted up to
// 200 records, in reading order beyond.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CrosslintRun.h"
#include "ReferenceAnalysis.h"

namespace e2e {
namespace {

std::string segText(int x1, int y1, int x2, int y2) {
  return "(" + std::to_string(x1) + "," + std::to_string(y1) + "),(" +
         std::to_string(x2) + "," + std::to_string(y2) + ")";
}

struct Generated {
  std::string input;
  RunText run;  // headings and reader messages; no report
  std::vector<reference::Segment> analysed;  // stored and not removed
};

struct Pool {
  std::vector<int32_t> values;  // coordinates are drawn from these
  int minLines, maxLines;
};

Generated generate(unsigned seed, const Pool& pool) {
  std::mt19937 rng(seed);
  auto pick = [&] { return pool.values[rng() % pool.values.size()]; };
  Generated g;
  g.run.fileName = "in.txt";
  const int numLines =
      pool.minLines +
      static_cast<int>(rng() % (pool.maxLines - pool.minLines + 1));
  int order = 0;
  for (int i = 0; i < numLines; ++i) {
    int x1 = pick(), y1 = pick(), x2 = pick(), y2 = pick();
    if (rng() % 25 == 0) x2 = x1, y2 = y1;
    const bool marked = rng() % 20 == 0;
    const std::string text = segText(x1, y1, x2, y2);
    g.input += text + (marked ? " d\n" : "\n");
    if (x1 == x2 && y1 == y2) {
      g.run.readerMessages +=
          "Warning: segment " + text + " ignored (a point segment)\n";
      continue;
    }
    ++g.run.numSegments;
    if (marked && g.run.numRemoved < 10) {
      ++g.run.numRemoved;
      ++order;
      continue;
    }
    g.analysed.push_back(
        reference::Segment::fromWritten({x1, y1}, {x2, y2}, order++));
  }
  g.run.numRecords = g.run.numSegments;
  return g;
}

// Runs one generated file and reports any difference from the reference;
// the number of records through *numRecords.
::testing::AssertionResult agreesWithReference(unsigned seed, const Pool& pool,
                                               size_t* numRecords = nullptr) {
  Generated g = generate(seed, pool);
  std::vector<std::string> want = reference::reportLines(g.analysed);
  if (numRecords != nullptr) *numRecords = want.size();

  TempDir dir;
  dir.write(g.run.fileName, g.input);
  RunResult r = runCrosslint({g.run.fileName}, dir.path());
  auto fail = [&](const std::string& what) {
    return ::testing::AssertionFailure()
           << "seed " << seed << ": " << what << "\ninput:\n"
           << g.input << "\noutput:\n"
           << r.out << r.err;
  };
  if (!r.exited || r.status != 0 || !r.err.empty())
    return fail("abnormal end, status " + std::to_string(r.status));

  ParsedReport rep = parseReport(r.out);
  if (rep.heading != static_cast<int>(want.size()))
    return fail("report heading " + std::to_string(rep.heading) +
                ", expected " + std::to_string(want.size()) + " records");
  std::string difference;
  if (!reference::compareLines(rep.lines, want,
                               [&](const std::string& d) { difference = d; }))
    return fail("records differ: " + difference);

  // Everything around the records is fixed.
  RunText run = g.run;
  run.report = rep.lines;
  if (maskTimings(r.out) != expectedOutput(run))
    return fail("text around the report differs");
  return ::testing::AssertionSuccess();
}

void checkSeeds(unsigned first, unsigned count, const Pool& pool) {
  int failures = 0;
  for (unsigned seed = first; seed < first + count && failures < 3; ++seed) {
    ::testing::AssertionResult ok = agreesWithReference(seed, pool);
    if (!ok) {
      ADD_FAILURE() << ok.message();
      ++failures;
    }
  }
}

// Coordinates 0..6: collinear, touching, duplicate and reversed segments
// are all frequent.
TEST(BruteForce, SmallGrid) {
  checkSeeds(1, 200, {{0, 1, 2, 3, 4, 5, 6}, 5, 60});
}

// Coordinates at both ends of the 32-bit range, where differences need 33
// bits and their products more than 64.
TEST(BruteForce, ExtremeCoordinates) {
  checkSeeds(1001, 100,
             {{INT32_MIN, INT32_MIN + 1, -1073741824, -1, 0, 1, 1073741824,
               INT32_MAX - 1, INT32_MAX},
              5,
              60});
}

// Hundreds of segments: a tree of several levels, searched and condensed
// after the removals.
TEST(BruteForce, DeepTrees) {
  std::vector<int32_t> grid;
  for (int v = 0; v <= 40; ++v) grid.push_back(v);
  checkSeeds(2001, 10, {grid, 150, 450});
}

// Beyond 200 records the report keeps the reading order: by the file
// position of the preceding segment, then of the other one, a free end last.
TEST(BruteForce, ReadingOrderBeyondTheSortLimit) {
  std::vector<int32_t> grid;
  for (int v = 0; v <= 30; ++v) grid.push_back(v);
  for (unsigned seed = 3001; seed < 3006; ++seed) {
    size_t numRecords = 0;
    EXPECT_TRUE(agreesWithReference(seed, {grid, 120, 200}, &numRecords));
    EXPECT_GT(numRecords, 200u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace e2e
