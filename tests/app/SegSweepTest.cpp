// The sweep finds every pair that can give a record and says which shared
// ends are met, and pieces taken from it give the records of the tree's
// searches, in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "OutputCapture.h"
#include "TempFiles.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/ParallelAnalysis.h"
#include "analysis/SegPredicates.h"
#include "analysis/SegSweep.h"
#include "readers/SegTextReader.h"

namespace {

using support::StdoutCapture;
using support::TempFile;

std::string segLine(int x1, int y1, int x2, int y2) {
  return "(" + std::to_string(x1) + "," + std::to_string(y1) + "),(" +
         std::to_string(x2) + "," + std::to_string(y2) + ")\n";
}

// Segments on a small grid, so that most meet: shared ends, collinear
// overlaps, vertical segments, several through one point; with long ones
// among them, and single points when asked.
std::string crowdedFile(int numSegs, unsigned seed, bool points) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coord(0, 6), kind(0, 9), wide(-40, 40);
  std::string content;
  for (int i = 0; i < numSegs; ++i) {
    int k = kind(rng);
    int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
    if (k == 0) x2 = x1;           // vertical
    if (k == 1) y2 = y1;           // horizontal
    if (k == 2) x1 = y1, x2 = y2;  // on the diagonal
    if (k == 3) x1 = wide(rng), y1 = wide(rng), x2 = wide(rng), y2 = wide(rng);
    if (k == 4) x2 = 2 * x1 - 3, y2 = 2 * y1 - 3;  // through (3,3)
    if (!points && x1 == x2 && y1 == y2) ++x2;
    content += segLine(x1, y1, x2, y2);
  }
  return content;
}

// Every record's text in list order: on one thread with the tree's
// searches, or on threads with every piece taken from the sweep.
std::vector<std::string> recordTexts(const TempFile& input, bool swept) {
  StdoutCapture capture;
  SegRtSet set;
  set.packed = true;
  EXPECT_EQ(SUCCESS, buildFromText(set, input.name()));
  std::vector<std::string> texts;
  if (swept) {
    SingularityList list;
    EXPECT_EQ(0, findIncidencesInPieces(set.rtree, list, 3, *set.run, 0));
    for (auto* n = list.head; n != nullptr; n = n->next)
      texts.push_back(n->memb.text().chars);
  } else {
    IncidenceAnalysis analysis(set);
    double seconds = 0;
    EXPECT_EQ(SUCCESS, analysis.analyse(&seconds));
    for (auto* n = analysis.singularities.head; n != nullptr; n = n->next)
      texts.push_back(n->memb.text().chars);
  }
  capture.finish();
  return texts;
}

TEST(SegSweep, SweptPiecesGiveTheRecordsOfTheTree) {
  struct Case {
    const char* name;
    std::string input;
  };
  std::string rays, fan, bundle, grid;
  for (int k = 0; k < 40; ++k) {
    // Rays from one point, every second one written from its outer end.
    int x = 100 + (k % 7) * 13 - 40, y = 100 + (k / 7) * 11 - 30;
    rays += k % 2 ? segLine(100, 100, x, y) : segLine(x, y, 100, 100);
    // Segments through one point inside all of them, two of each slope.
    fan += segLine(50 - k / 2, 50 - (k / 2) % 5, 50 + k / 2, 50 + (k / 2) % 5);
    // Long parallel diagonals, with a few crossing the bundle.
    bundle += segLine(k * 3, 120 - k * 3, k * 3 + 120, 240 - k * 3);
  }
  bundle += segLine(0, 200, 200, 0) + segLine(60, 0, 60, 300);
  for (int k = 0; k < 12; ++k)
    grid += segLine(0, k, 11, k) + segLine(k, 0, k, 11);
  const Case cases[] = {
      {"rays from one point", rays},
      {"a fan crossing at its centre", fan},
      {"a bundle of diagonals and two crossers", bundle},
      {"a grid of verticals and horizontals", grid},
      {"collinear: overlaps, duplicates, chains, containment",
       segLine(0, 0, 4, 0) + segLine(2, 0, 6, 0) + segLine(0, 0, 4, 0) +
           segLine(4, 0, 8, 0) + segLine(1, 0, 3, 0) + segLine(8, 0, 0, 0) +
           segLine(0, 0, 2, 0)},
      {"vertical collinear and an end on a vertical",
       segLine(0, 0, 0, 5) + segLine(0, 3, 0, 9) + segLine(0, 9, 0, 12) +
           segLine(-3, 4, 0, 4) + segLine(0, 4, 3, 7) + segLine(-1, 6, 1, 6)},
      {"crossings at an end point of a third segment",
       segLine(0, 0, 4, 4) + segLine(0, 4, 4, 0) + segLine(2, 2, 5, 2) +
           segLine(2, -1, 2, 2) + segLine(1, 3, 3, 1)},
      {"crossing at a point off the grid",
       segLine(0, 0, 3, 1) + segLine(0, 1, 3, 0) + segLine(1, 0, 2, 1)},
      {"ends beyond 32-bit products",
       segLine(-2147483647, -2147483647, 2147483647, 2147483646) +
           segLine(-2147483647, 2147483647, 2147483647, -2147483646) +
           segLine(-2147483648, 0, 2147483647, 1) +
           segLine(0, -2147483648, 1, 2147483647)},
      {"a single point among segments",
       segLine(0, 0, 4, 0) + segLine(2, 0, 2, 0) + segLine(2, 0, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile input(c.input);
    std::vector<std::string> expected = recordTexts(input, false);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, recordTexts(input, true));
  }
}

TEST(SegSweep, SweptPiecesMatchTheTreeOnCrowdedRandomSets) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    TempFile input(crowdedFile(10 + (int)seed * 7, seed, seed % 8 == 0));
    EXPECT_EQ(recordTexts(input, false), recordTexts(input, true));
  }
}

// The pairs of a brute force over all pairs, by the detector's own tests:
// a common point and no shared end, or a shared end left in the same
// direction; and the ends met at a joint from another direction.
TEST(SegSweep, FindsExactlyThePairsThatCanGiveARecord) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(0, 2 + (int)seed % 9);
    std::vector<Seg> segs;
    while (segs.size() < 20 + seed) {
      Seg s = Seg::fromEnds(XyPointI(coord(rng), coord(rng)),
                            XyPointI(coord(rng), coord(rng)));
      if (!s.isPoint()) segs.push_back(s);
    }
    const int32_t n = (int32_t)segs.size();
    std::vector<std::pair<int32_t, int32_t>> expected;
    std::vector<uint8_t> expectedMet((size_t)n * 2, 0);
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < n; ++j) {
        if (i == j) continue;
        const Seg &a = segs[(size_t)i], &b = segs[(size_t)j];
        short hs[4], lx[4];
        fillHs(a, b, hs);
        fillLx(a, b, lx);
        bool meet = (reachesLine(hs) && reachesLine(hs + 2)) ||
                    (isOnLine(hs) && spansOverlap(lx));
        const XyPointI* aEnds[2] = {&a.start, &a.end};
        const XyPointI* bEnds[2] = {&b.start, &b.end};
        bool shared = false, sameWay = false;
        for (int e = 0; e < 2; ++e)
          for (int f = 0; f < 2; ++f) {
            if (*aEnds[e] != *bEnds[f]) continue;
            shared = true;
            // Same direction: collinear and both leave towards the same
            // side, which for stored ends means the same end slot.
            bool way = isOnLine(hs) && e == f;
            sameWay = sameWay || way;
            if (!way) expectedMet[(size_t)i * 2 + (size_t)e] = 1;
          }
        if (i < j && meet && (!shared || sameWay)) expected.emplace_back(i, j);
      }
    }
    std::vector<const Seg*> ptrs;
    for (const Seg& s : segs) ptrs.push_back(&s);
    SweepPairs found;
    ASSERT_EQ(0, sweepSegments(ptrs.data(), n, found));
    EXPECT_EQ(expected, found.pairs);
    EXPECT_EQ(expectedMet, found.endMetAtJoint);
  }
}

}  // namespace
