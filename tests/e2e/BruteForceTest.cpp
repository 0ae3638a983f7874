// Random segment files checked against an all-pairs reference that knows
// nothing of the R-tree: every pair and every end is examined directly.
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

namespace e2e {
namespace {

struct Pt {
  int32_t x, y;
  bool operator==(const Pt& o) const { return x == o.x && y == o.y; }
};

struct Seg {
  Pt s, e;  // s precedes e in (x, y) order
  bool reversed;
  std::string text;  // as written
  int order;         // position in the file among stored segments
};

int sign(__int128 v) { return (v > 0) - (v < 0); }

int lexCompare(Pt p, Pt q) {
  return p.x != q.x ? sign(int64_t{p.x} - q.x) : sign(int64_t{p.y} - q.y);
}

// +1 when p lies counter-clockwise of the directed line a.s -> a.e.
int side(const Seg& a, Pt p) {
  int64_t dx = int64_t{a.e.x} - a.s.x, dy = int64_t{a.e.y} - a.s.y;
  int64_t px = int64_t{p.x} - a.s.x, py = int64_t{p.y} - a.s.y;
  return sign(__int128{dx} * py - __int128{dy} * px);
}

std::string segText(int x1, int y1, int x2, int y2) {
  return "(" + std::to_string(x1) + "," + std::to_string(y1) + "),(" +
         std::to_string(x2) + "," + std::to_string(y2) + ")";
}

std::string join4(const std::array<int, 4>& v) {
  return std::to_string(v[0]) + "," + std::to_string(v[1]) + "," +
         std::to_string(v[2]) + "," + std::to_string(v[3]);
}

using Key = std::tuple<int, int, int, int, int, int, int, int, int>;

struct Record {
  Key key;  // kind, then first's ends, then second's ends
  std::string text;
};

Record makeRecord(int kind, const Seg& a, const Seg& b, std::string text) {
  return {Key{kind, a.s.x, a.s.y, a.e.x, a.e.y, b.s.x, b.s.y, b.e.x, b.e.y},
          std::move(text)};
}

// Every singularity among `segs`, from the rules of the analysis: a pair
// is taken from the side of its preceding segment, an end is met by a
// crossing segment through it or by a collinear one reaching past it.
std::vector<Record> findSingularities(const std::vector<Seg>& segs) {
  std::vector<Record> recs;
  for (const Seg& a : segs) {
    bool met[2] = {false, false};
    for (const Seg& b : segs) {
      if (&a == &b) continue;
      const int sB[2] = {side(a, b.s), side(a, b.e)};
      const int sA[2] = {side(b, a.s), side(b, a.e)};
      const std::array<int, 4> lx = {lexCompare(b.s, a.s), lexCompare(b.s, a.e),
                                     lexCompare(b.e, a.s),
                                     lexCompare(b.e, a.e)};
      const bool atOnePoint = sB[0] != sB[1] && sA[0] != sA[1];
      const bool collinear = sB[0] == 0 && sB[1] == 0;
      const bool spansMeet = (lx[0] != -1 && lx[1] != 1) ||
                             (lx[2] != -1 && lx[3] != 1) || lx[0] != lx[3];
      if (!atOnePoint && !(collinear && spansMeet)) continue;

      if (atOnePoint) {
        met[0] |= sA[0] == 0;
        met[1] |= sA[1] == 0;
      } else {
        met[0] |= lx[0] == -1 && lx[2] >= 0;
        met[1] |= lx[1] <= 0 && lx[3] == 1;
      }

      auto crossesLine = [](const int* p) {
        return p[0] != 0 && p[0] == -p[1];
      };
      const bool crosses = crossesLine(sB) || crossesLine(sA);
      const bool endToEnd = b.s == a.e || b.e == a.s;
      if (atOnePoint ? !crosses : endToEnd) continue;  // joint, continuation

      int prec = sign(sB[0] - sB[1]);
      if (prec == 0) prec = -lx[0];
      if (prec == 0) prec = -lx[3];
      if (prec == 0) prec = sign(a.order - b.order);
      if (prec != -1) continue;

      const std::array<int, 4> hs = {sB[0], sB[1], sA[0], sA[1]};
      if (atOnePoint)
        recs.push_back(makeRecord(1, a, b,
                                  "Inner crossing: segments " + a.text +
                                      " and " + b.text + ", hs: (" + join4(hs) +
                                      ")"));
      else if (a.s == b.s && a.e == b.e)
        recs.push_back(makeRecord(3, a, b, "Duplicity: segment " + a.text));
      else
        recs.push_back(makeRecord(2, a, b,
                                  "Partial coalescence: segments " + a.text +
                                      " and " + b.text + ", lx: (" + join4(lx) +
                                      ")"));
    }
    if (met[0] && met[1]) continue;
    const bool firstWrittenMet = a.reversed ? met[1] : met[0];
    const char* words = !met[0] && !met[1] ? "both ends"
                        : firstWrittenMet  ? "second end"
                                           : "first end";
    recs.push_back(makeRecord(
        4, a, a, "Free end: segment " + a.text + ", (" + words + ")"));
  }
  return recs;
}

struct Generated {
  std::string input;
  RunText run;                // headings and reader messages; no report
  std::vector<Seg> analysed;  // stored and not removed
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
    Pt p{x1, y1}, q{x2, y2};
    const int c = lexCompare(p, q);
    if (c == 0) {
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
    g.analysed.push_back({c < 0 ? p : q, c < 0 ? q : p, c > 0, text, order++});
  }
  g.run.numRecords = g.run.numSegments;
  return g;
}

// Runs one generated file and reports any difference from the reference.
::testing::AssertionResult agreesWithReference(unsigned seed,
                                               const Pool& pool) {
  Generated g = generate(seed, pool);
  std::vector<Record> want = findSingularities(g.analysed);
  std::stable_sort(
      want.begin(), want.end(),
      [](const Record& a, const Record& b) { return a.key < b.key; });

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

  // Up to 200 records the report is sorted; records of equal key may come
  // in any order among themselves. Beyond that only the multiset counts.
  const bool sorted = want.size() <= 200;
  std::vector<std::string> got = rep.lines;
  if (got.size() != want.size()) return fail("record lines missing");
  for (size_t lo = 0; lo < want.size();) {
    size_t hi = sorted ? lo + 1 : want.size();
    while (hi < want.size() && want[hi].key == want[lo].key) ++hi;
    std::vector<std::string> wantGroup,
        gotGroup(got.begin() + lo, got.begin() + hi);
    for (size_t i = lo; i < hi; ++i) wantGroup.push_back(want[i].text);
    std::sort(wantGroup.begin(), wantGroup.end());
    std::sort(gotGroup.begin(), gotGroup.end());
    if (wantGroup != gotGroup) {
      std::string diff;
      for (const auto& s : wantGroup)
        if (!std::binary_search(gotGroup.begin(), gotGroup.end(), s))
          diff += "  missing: " + s + "\n";
      for (const auto& s : gotGroup)
        if (!std::binary_search(wantGroup.begin(), wantGroup.end(), s))
          diff += "  unexpected: " + s + "\n";
      return fail("records differ from position " + std::to_string(lo) + ":\n" +
                  diff);
    }
    lo = hi;
  }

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

}  // namespace
}  // namespace e2e
