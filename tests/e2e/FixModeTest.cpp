// Fix mode on segment text: the small cases written out, the guarantee of
// the rounding on random files (a check of the result finds nothing, every
// vertex is near its own segment, a second fix changes nothing), and the
// runs that must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {
namespace {

using boost::multiprecision::cpp_int;

struct Pt {
  int64_t x, y;
  bool operator==(const Pt& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Pt& o) const { return !(*this == o); }
};

struct Line {
  Pt first, second;
};

std::string text(const std::vector<Line>& lines) {
  std::string s;
  for (const Line& l : lines)
    s += "(" + std::to_string(l.first.x) + "," + std::to_string(l.first.y) +
         "),(" + std::to_string(l.second.x) + "," + std::to_string(l.second.y) +
         ")\n";
  return s;
}

std::vector<Line> parse(const std::string& s) {
  std::vector<Line> lines;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) {
    long long a, b, c, d;
    EXPECT_EQ(sscanf(l.c_str(), "(%lld,%lld),(%lld,%lld)", &a, &b, &c, &d), 4)
        << l;
    lines.push_back(Line{{a, b}, {c, d}});
  }
  return lines;
}

// Whether v lies within sqrt(2)/2 of the closed segment from a to b: its
// squared distance at most 1/2, in integers.
bool withinHalfDiagonal(const Pt& v, const Pt& a, const Pt& b) {
  cpp_int dx = b.x - a.x, dy = b.y - a.y;
  cpp_int wx = v.x - a.x, wy = v.y - a.y;
  cpp_int along = wx * dx + wy * dy;
  cpp_int len2 = dx * dx + dy * dy;
  if (along <= 0) return 2 * (wx * wx + wy * wy) <= 1;
  if (along >= len2) {
    cpp_int ux = v.x - b.x, uy = v.y - b.y;
    return 2 * (ux * ux + uy * uy) <= 1;
  }
  cpp_int cross = dx * wy - dy * wx;
  return 2 * cross * cross <= len2;
}

// Every input line became, in order, a chain of pieces from its first
// point to its second whose vertices all lie within sqrt(2)/2 of it.
void expectChainsNearInput(const std::vector<Line>& in,
                           const std::vector<Line>& out) {
  size_t k = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const Line& s = in[i];
    Pt at = s.first;
    do {
      ASSERT_LT(k, out.size()) << "input line " << i + 1 << " cut short";
      ASSERT_EQ(out[k].first, at) << "output line " << k + 1;
      at = out[k].second;
      ASSERT_TRUE(withinHalfDiagonal(at, s.first, s.second))
          << "vertex (" << at.x << "," << at.y << ") of input line " << i + 1;
      ++k;
    } while (at != s.second);
  }
  EXPECT_EQ(k, out.size());
}

int64_t pick(std::mt19937_64& rng, int64_t lo, int64_t hi) {
  return lo + (int64_t)(rng() % (uint64_t)(hi - lo + 1));
}

constexpr int64_t LO = INT32_MIN;
constexpr int64_t HI = INT32_MAX;

// Random files that the rounding finds hard: many segments on a small
// grid (shared ends, collinear stretches, duplicates), and long nearly
// parallel segments across the whole 32-bit plane meeting short ones near
// its corners and its diagonal.
std::vector<Line> randomLines(int family, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Line> lines;
  auto add = [&](Pt a, Pt b) {
    if (a != b) lines.push_back(Line{a, b});
  };
  if (family == 0) {
    for (int i = 0; i < 160; ++i)
      add({pick(rng, 0, 24), pick(rng, 0, 24)},
          {pick(rng, 0, 24), pick(rng, 0, 24)});
  } else if (family == 1) {
    for (int i = 0; i < 40; ++i)
      add({LO + pick(rng, 0, 40), LO + pick(rng, 0, 40)},
          {HI - pick(rng, 0, 40), HI - pick(rng, 0, 40)});
    for (int i = 0; i < 60; ++i) {
      int64_t t = pick(rng, LO, HI - 3);
      int64_t x = i % 3 == 0 ? LO + pick(rng, 0, 30) : t;
      int64_t y = i % 3 == 1 ? HI - pick(rng, 3, 30) : t + pick(rng, -2, 2);
      y = std::max(LO, std::min(HI - 3, y));
      add({x, y}, {x + pick(rng, 0, 3), y + pick(rng, 0, 3)});
    }
  } else {
    // Nearly vertical segments along the right border, and long ones
    // across them at shallow angles.
    for (int i = 0; i < 50; ++i)
      add({HI - pick(rng, 0, 6), LO + pick(rng, 0, 1000)},
          {HI - pick(rng, 0, 6), HI - pick(rng, 0, 1000)});
    for (int i = 0; i < 30; ++i) {
      int64_t y = pick(rng, LO, HI);
      add({HI - pick(rng, 7, 30), y}, {HI, y + pick(rng, -3, 3) * 1000003});
    }
  }
  return lines;
}

class FixRun {
 public:
  TempDir dir;

  // Runs a fix of content with the given steps; the fixed text.
  std::string fix(const std::string& content, const std::string& steps,
                  std::vector<std::string> more = {}) {
    dir.write("in.txt", content);
    std::vector<std::string> args = {"--fix=" + steps, "-q", "-o", "out.txt"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("in.txt");
    RunResult r = runCrosslint(args, dir.path());
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(r.err, "");
    return readFile(dir.path() + "/out.txt");
  }

  // The pixels a fix of content with node made hot to keep the result
  // stable, from its run line.
  long addedPixels(const std::string& content) {
    dir.write("in.txt", content);
    RunResult r =
        runCrosslint({"--fix=node", "-o", "out.txt", "in.txt"}, dir.path());
    size_t at = r.err.find(" crossings rounded, ");
    EXPECT_NE(at, std::string::npos) << r.err;
    return at == std::string::npos ? 0 : atol(r.err.c_str() + at + 20);
  }

  // The records a check of content reports, but free ends, as CSV rows.
  std::string problems(const std::string& content) {
    dir.write("check.txt", content);
    RunResult r = runCrosslint(
        {"-q", "-f", "csv", "--ignore=free-end", "check.txt"}, dir.path());
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    size_t header = r.out.find('\n');
    return header == std::string::npos ? r.out : r.out.substr(header + 1);
  }
};

TEST(FixMode, SmallCasesAsWritten) {
  struct Case {
    const char* name;
    const char* steps;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"an X", "node", "(0,0),(10,10)\n(0,10),(10,0)\n",
       "(0,0),(5,5)\n(5,5),(10,10)\n(0,10),(5,5)\n(5,5),(10,0)\n"},
      // The crossing at (5/2,5/2) rounds up on both axes: a pixel holds its
      // lower and left sides.
      {"an X off the grid", "node", "(0,0),(5,5)\n(0,5),(5,0)\n",
       "(0,0),(3,3)\n(3,3),(5,5)\n(0,5),(3,3)\n(3,3),(5,0)\n"},
      {"a T, written from its far end", "node", "(10,0),(0,0)\n(5,7),(5,0)\n",
       "(10,0),(5,0)\n(5,0),(0,0)\n(5,7),(5,0)\n"},
      {"a star of 8 through one point", "node",
       "(-4,0),(4,0)\n(0,-4),(0,4)\n(-4,-4),(4,4)\n(-4,4),(4,-4)\n"
       "(-4,-2),(4,2)\n(-4,2),(4,-2)\n(-2,-4),(2,4)\n(2,-4),(-2,4)\n",
       "(-4,0),(0,0)\n(0,0),(4,0)\n(0,-4),(0,0)\n(0,0),(0,4)\n"
       "(-4,-4),(0,0)\n(0,0),(4,4)\n(-4,4),(0,0)\n(0,0),(4,-4)\n"
       "(-4,-2),(0,0)\n(0,0),(4,2)\n(-4,2),(0,0)\n(0,0),(4,-2)\n"
       "(-2,-4),(0,0)\n(0,0),(2,4)\n(2,-4),(0,0)\n(0,0),(-2,4)\n"},
      // Nearly parallel segments crossing at (5,1/2), which rounds to
      // (5,1): the third segment passes that pixel below its centre, so
      // moving the crossing alone would make it cross the first anew. It is
      // rounded through (5,1) too; the first then passes the pixel of the
      // third's start without ending there, and (3,0), a pixel of its own
      // way, is made hot for it.
      {"a crossing that snaps onto a third segment", "node",
       "(0,0),(10,1)\n(0,1),(10,0)\n(-7,0),(9,1)\n",
       "(0,0),(3,0)\n(3,0),(5,1)\n(5,1),(9,1)\n(9,1),(10,1)\n"
       "(0,1),(3,1)\n(3,1),(5,1)\n(5,1),(10,0)\n"
       "(-7,0),(0,0)\n(0,0),(3,1)\n(3,1),(5,1)\n(5,1),(9,1)\n"},
      {"a coalescence", "node,dedup", "(0,0),(10,0)\n(15,0),(5,0)\n",
       "(0,0),(5,0)\n(5,0),(10,0)\n(15,0),(10,0)\n"},
      {"a coalescence without noding", "dedup",
       "(0,0),(10,0)\n(15,0),(5,0)\n(2,2),(8,-4)\n",
       "(0,0),(5,0)\n(5,0),(10,0)\n(15,0),(10,0)\n(2,2),(8,-4)\n"},
      {"a duplicity written both ways", "node,dedup",
       "(0,0),(3,4)\n(3,4),(0,0)\n", "(0,0),(3,4)\n"},
      {"a ring, closed at its first point", "node,dedup",
       "(0,0),(10,0)\n(10,0),(0,10)\n(0,10),(10,10)\n(10,10),(0,0)\n",
       "(0,0),(10,0)\n(10,0),(5,5)\n(5,5),(0,10)\n(0,10),(10,10)\n"
       "(10,10),(5,5)\n(5,5),(0,0)\n"},
      {"a line emptied by dedup", "dedup",
       "(0,0),(4,0)\n(4,0),(8,0)\n(0,0),(8,0)\n", "(0,0),(4,0)\n(4,0),(8,0)\n"},
      {"the removal mark honoured", "node", "(0,0),(10,10)\n(0,10),(10,0) 4\n",
       "(0,0),(10,10)\n"},
      // The undershooting end goes to the grid point of its foot point,
      // (8,21) for (7,21): the segment missed is rounded through it.
      {"an undershoot closed", "snap=3,node", "(0,20),(7,21)\n(8,25),(8,15)\n",
       "(0,20),(8,21)\n(8,25),(8,21)\n(8,21),(8,15)\n"},
      {"an overshoot trimmed, written from its far end", "node,snap=1.5",
       "(30,0),(20,0)\n(29,5),(29,-5)\n",
       "(29,0),(20,0)\n(29,5),(29,0)\n(29,0),(29,-5)\n"},
      {"near misses beyond the distance stay", "snap=0.5,node",
       "(0,20),(7,21)\n(8,25),(8,15)\n", "(0,20),(7,21)\n(8,25),(8,15)\n"},
      {"steps in any order", "dedup,node", "(0,0),(2,0)\n(0,0),(2,0)\n",
       "(0,0),(2,0)\n"},
      // Every piece is a line of its own already.
      {"a star of 3 broken", "node,dedup,break", "(0,0),(10,0)\n(5,0),(5,5)\n",
       "(0,0),(5,0)\n(5,0),(10,0)\n(5,0),(5,5)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixRun run;
    std::string out = run.fix(c.in, c.steps);
    EXPECT_EQ(out, c.out);
    // Without noding a crossing stays as it was.
    const std::string steps = c.steps;
    if (steps.find("node") != std::string::npos &&
        steps.find("dedup") != std::string::npos) {
      EXPECT_EQ(run.problems(out), "");
    }
  }
}

TEST(FixMode, RoundingHoldsItsGuaranteeOnRandomFiles) {
  long added = 0;  // the repetition must have been needed somewhere
  for (int family = 0; family < 3; ++family) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("family " + std::to_string(family) + " seed " +
                   std::to_string(seed));
      std::vector<Line> in = randomLines(family, seed);
      FixRun run;
      std::string noded = run.fix(text(in), "node");
      expectChainsNearInput(in, parse(noded));
      // Rounded pieces meet only at shared vertices; what repeats goes.
      std::string fixed = run.fix(text(in), "node,dedup");
      EXPECT_EQ(run.problems(fixed), "");
      EXPECT_EQ(run.fix(fixed, "node,dedup"), fixed);
      EXPECT_EQ(run.fix(noded, "node"), noded);
      added += run.addedPixels(text(in));
    }
  }
  EXPECT_GT(added, 0);
}

TEST(FixMode, ResultDoesNotDependOnThreads) {
  std::vector<Line> in = randomLines(1, 99);
  std::vector<Line> more = randomLines(0, 99);
  in.insert(in.end(), more.begin(), more.end());
  FixRun run;
  std::string one = run.fix(text(in), "node,dedup", {"--jobs=1"});
  EXPECT_EQ(run.fix(text(in), "node,dedup", {"--jobs=7"}), one);
  EXPECT_EQ(run.fix(text(in), "node,dedup", {"--jobs=3", "--build=insert"}),
            one);
}

// Segment text of several writing pieces (each some 5 * 10^4 input lines),
// made on the threads and written in order: crossings, repeated segments
// and lines that repeat in a later piece.
TEST(FixMode, ALongResultDoesNotDependOnThreads) {
  std::mt19937_64 rng(2024);
  std::string in;
  std::vector<std::string> lines;
  for (int i = 0; i < 160000; ++i) {
    if (i % 10 == 9) {
      in += lines[(size_t)pick(rng, 0, (int64_t)lines.size() - 1)];
      continue;
    }
    int64_t x = pick(rng, 0, 40000), y = pick(rng, 0, 40000);
    std::string line = "(" + std::to_string(x) + "," + std::to_string(y) +
                       "),(" + std::to_string(x + pick(rng, -30, 30)) + "," +
                       std::to_string(y + pick(rng, -30, 30)) + ")\n";
    lines.push_back(line);
    in += line;
  }
  FixRun run;
  std::string one = run.fix(in, "node,dedup", {"--jobs=1"});
  EXPECT_GT(one.size(), (size_t)3 << 20);
  for (const char* jobs : {"--jobs=2", "--jobs=5", "--jobs=16"})
    EXPECT_TRUE(run.fix(in, "node,dedup", {jobs}) == one) << jobs;
}

TEST(FixMode, RunLinesCountEachStep) {
  TempDir dir;
  dir.write("in.txt", "(0,0),(10,10)\n(0,10),(10,0)\n(0,0),(10,10)\n");
  RunResult r = runCrosslint({"--fix=node,dedup", "in.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(0,0),(5,5)\n(5,5),(10,10)\n(0,10),(5,5)\n(5,5),(10,0)\n");
  EXPECT_NE(r.err.find("node: 1 crossings rounded, 0 pixels added in 1 "
                       "rounds; 3 segments split, 3 vertices added\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("dedup: 2 repeated segments dropped, 1 lines emptied "
                       "and dropped\n"),
            std::string::npos)
      << r.err;
}

TEST(FixMode, LogNamesEveryChange) {
  TempDir dir;
  dir.write("in.txt", "(0,0),(10,10)\n(10,0),(0,10)\n(10,10),(0,0)\n");
  RunResult r = runCrosslint({"--fix=node,dedup", "-q", "--fix-log=log.csv",
                              "-o", "out.txt", "in.txt"},
                             dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.path() + "/log.csv"),
            "n,kind,line,before,after\n"
            "1,node,1,\"LINESTRING (0 0, 10 10)\",\"LINESTRING (0 0, 5 5, 10 "
            "10)\"\n"
            "2,node,2,\"LINESTRING (10 0, 0 10)\",\"LINESTRING (10 0, 5 5, 0 "
            "10)\"\n"
            "3,node,3,\"LINESTRING (10 10, 0 0)\",\"LINESTRING (10 10, 5 5, 0 "
            "0)\"\n"
            "4,dedup,3,\"LINESTRING (10 10, 5 5)\",\n"
            "5,dedup,3,\"LINESTRING (5 5, 0 0)\",\n");
  r = runCrosslint({"--fix=node,dedup", "-q", "--fix-log=log.geojson", "-o",
                    "out.txt", "in.txt"},
                   dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json log =
      nlohmann::json::parse(readFile(dir.path() + "/log.geojson"));
  ASSERT_EQ(log["features"].size(), 5u);
  const nlohmann::json& last = log["features"][4];
  EXPECT_EQ(last["properties"]["kind"], "dedup");
  EXPECT_EQ(last["properties"]["line"], 3);
  EXPECT_TRUE(last["properties"]["after"].is_null());
  EXPECT_EQ(last["geometry"]["coordinates"],
            nlohmann::json::parse("[[5,5],[0,0]]"));
}

TEST(FixMode, RefusalsWriteNothing) {
  TempDir dir;
  dir.write("in.txt", "(0,0),(10,10)\n(0,10),(10,0)\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--fix=node", "-o", "PG:dbname=x", "in.txt"}, 1, "ogr2ogr"},
      {{"--fix=node", "-f", "csv", "-o", "out.csv", "in.txt"},
       1,
       "writes segment text"},
      {{"--fix=node", "-o", "in.txt", "in.txt"}, 1, "in.txt"},
      {{"--fix=node,smooth", "-o", "out.txt", "in.txt"}, 2, "smooth"},
      {{"--fix=", "-o", "out.txt", "in.txt"}, 2, "--fix"},
      {{"--fix=snap=0,node", "-o", "out.txt", "in.txt"}, 2, "greater than 0"},
      {{"--fix=node", "--fix-log=log.txt", "-o", "out.txt", "in.txt"},
       1,
       ".csv or .geojson"},
      {{"--fix-log=log.csv", "-o", "out.txt", "in.txt"}, 2, "only with --fix"},
      {{"--fix=node", "--bbox=0,0,5,5", "-o", "out.txt", "in.txt"},
       1,
       "whole source"},
      {{"--fix=node", "--rule=no-crossing:segments", "-o", "out.txt", "in.txt"},
       1,
       "whatever the rules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    RunResult r = runCrosslint(c.args, dir.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"in.txt"});
  }
  EXPECT_EQ(readFile(dir.path() + "/in.txt"), "(0,0),(10,10)\n(0,10),(10,0)\n");
}

}  // namespace
}  // namespace e2e
