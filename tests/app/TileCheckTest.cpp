// A check cut into tiles: the records of every tile, merged, are those of
// the one run over the whole file, each once, in every field and in the
// same order; for hand-made cases whose records sit on the tiles' edges and
// corners, on tilings from one cut to one tile per grid column.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "engine/CheckEngine.h"
#include "engine/TileCheck.h"

namespace {

std::string readWhole(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TileCase {
  const char* name;
  const char* text;  // segment text, within [0, 20) x [0, 20)
  uint32_t near;     // 0: no near misses
};

// Every record of these is on the cut x = 10 or y = 10 of the tilings
// below, or on their corner (10, 10), or in a tile of its own with a
// partner in the next.
const TileCase kCases[] = {
    {"crossing on a corner", "(5,5),(15,15)\n(5,15),(15,5)\n", 0},
    {"crossing on a cut, off the grid",
     "(0,0),(20,1)\n(10,-5),(10,5)\n(9,3),(10,4)\n(9,4),(10,3)\n", 0},
    {"T on a cut", "(5,12),(15,12)\n(10,12),(10,18)\n", 0},
    {"free end on a cut",
     "(10,3),(14,3)\n(14,3),(14,9)\n(6,3),(10,3)\n(10,15),(13,19)\n", 0},
    {"free at both ends, across a cut", "(5,8),(15,8)\n(3,1),(17,19)\n", 0},
    {"coalescence along a cut",
     "(10,0),(10,6)\n(10,4),(10,9)\n(8,2),(12,2)\n(10,2),(16,2)\n", 0},
    {"coalescence from a corner", "(10,10),(14,14)\n(8,8),(12,12)\n", 0},
    {"duplicity across a cut", "(7,7),(13,7)\n(13,7),(7,7)\n(7,7),(13,7)\n", 0},
    {"undershoot across a cut", "(0,15),(9,15)\n(10,13),(10,19)\n", 2},
    {"overshoot across a cut", "(3,17),(11,17)\n(10,16),(10,19)\n", 2},
    {"near misses on a corner",
     "(8,8),(9,9)\n(11,11),(12,12)\n(10,11),(11,10)\n(11,9),(10,8)\n", 3},
    {"removal marks in every tile",
     "(1,1),(19,19) d\n(1,19),(19,1) d\n(2,2),(4,4) d\n(12,2),(14,4) d\n"
     "(2,12),(4,14) d\n(12,12),(14,14) d\n(5,1),(5,19) d\n(15,1),(15,19) d\n"
     "(1,5),(19,5) d\n(1,15),(19,15) d\n(0,10),(20,10) d\n(10,0),(10,20) d\n"
     "(3,3),(17,17)\n",
     0},
};

// Tilings of [-30, 50) x [-30, 50) by their cuts in x and in y.
struct Tiling {
  std::vector<int64_t> xs, ys;
};

std::vector<Tiling> tilings() {
  std::vector<Tiling> t = {
      {{-30, 50}, {-30, 50}},          // one tile
      {{-30, 10, 50}, {-30, 50}},      // one cut
      {{-30, 10, 50}, {-30, 10, 50}},  // a corner
      {{-30, 5, 10, 15, 50}, {-30, 5, 10, 15, 50}},
  };
  Tiling columns;  // one tile per grid column and row near the records
  columns.xs.push_back(-30);
  for (int64_t c = -1; c <= 21; ++c) columns.xs.push_back(c);
  columns.xs.push_back(50);
  columns.ys = columns.xs;
  t.push_back(columns);
  return t;
}

CheckOptions optionsOf(const std::string& input, uint32_t near) {
  CheckOptions o;
  o.inputName = input;
  o.quiet = true;
  o.jobs = 1;
  if (near != 0) o.nearDistance = NearLimit(near);
  return o;
}

// The CSV report of the whole file.
std::string wholeReport(const std::string& input, uint32_t near,
                        const std::string& out) {
  CheckOptions o = optionsOf(input, near);
  o.formatName = "csv";
  o.outputName = out;
  EXPECT_EQ(runCheck(o).status, SUCCESS);
  return readWhole(out);
}

// The CSV report of the tiles' records merged.
std::string tiledReport(const std::string& input, uint32_t near,
                        const Tiling& t, const std::string& out) {
  std::vector<std::string> bytes;
  for (size_t j = 0; j + 1 < t.ys.size(); ++j)
    for (size_t i = 0; i + 1 < t.xs.size(); ++i) {
      CheckOptions o = optionsOf(input, near);
      o.tile.set = true;
      o.tile.x0 = t.xs[i];
      o.tile.x1 = t.xs[i + 1];
      o.tile.y0 = t.ys[j];
      o.tile.y1 = t.ys[j + 1];
      bytes.emplace_back();
      TileRecordWriter writer(bytes.back());
      EXPECT_EQ(runCheck(o, writer).status, SUCCESS);
    }
  std::vector<std::string_view> views(bytes.begin(), bytes.end());
  MergedTiles merged;
  std::string problem;
  EXPECT_TRUE(mergeTileRecords(views, merged, problem)) << problem;
  CheckOptions o = optionsOf(input, near);
  o.formatName = "csv";
  o.outputName = out;
  EXPECT_EQ(writeMergedTiles(merged, o, nullptr, input.c_str()).status,
            SUCCESS);
  return readWhole(out);
}

TEST(TileCheck, TilesMergeIntoTheWholeRun) {
  support::TempDir dir;
  const std::vector<Tiling> all = tilings();
  for (const TileCase& c : kCases) {
    const std::string input = dir.write("in.txt", c.text);
    const std::string whole =
        wholeReport(input, c.near, dir.path() + "/whole.csv");
    ASSERT_NE(whole.find('\n'), whole.rfind('\n')) << c.name << ": a record";
    for (size_t k = 0; k < all.size(); ++k)
      EXPECT_EQ(tiledReport(input, c.near, all[k], dir.path() + "/tiles.csv"),
                whole)
          << c.name << ", tiling " << k;
  }
}

// A tile reports only what it owns: a crossing on the corner (10, 10)
// belongs to the tile whose ranges start there.
TEST(TileCheck, OwnerOfAPointOnACorner) {
  Seg a = Seg::fromEnds(XyPointI(5, 5), XyPointI(15, 15));
  Seg b = Seg::fromEnds(XyPointI(5, 15), XyPointI(15, 5));
  Singularity s;
  s.kind = Singularity::INNER_CROSSING;
  s.first = &a;
  s.setSecond(&b);
  int owners = 0;
  for (int64_t x0 : {0, 10})
    for (int64_t y0 : {0, 10}) {
      TileBox t;
      t.set = true;
      t.x0 = x0;
      t.y0 = y0;
      t.x1 = x0 + 10;
      t.y1 = y0 + 10;
      if (tileOwns(t, s)) {
        ++owners;
        EXPECT_EQ(x0, 10);
        EXPECT_EQ(y0, 10);
      }
    }
  EXPECT_EQ(owners, 1);
}

TEST(TileCheck, RefusesRulesAndPictures) {
  support::TempDir dir;
  CheckOptions o = optionsOf(dir.write("in.txt", "(0,0),(5,5)\n"), 0);
  ASSERT_TRUE(parseTileBox("0,0,10,10", &o.tile));
  Rule rule;
  std::string problem;
  ASSERT_TRUE(parseRule("no-crossing:segments", rule, problem));
  o.rules.push_back(rule);
  EXPECT_NE(tileProblem(o).find("rules"), std::string::npos);
  o.rules.clear();
  o.formatName = "html";
  EXPECT_NE(tileProblem(o).find("html"), std::string::npos);
  o.formatName = "csv";
  EXPECT_EQ(tileProblem(o), "");
  for (const char* bad :
       {"0,0,0,10", "0,0,10", "0,0,10,10,", "a,0,1,1", "0,0,99999999999,1"})
    EXPECT_FALSE(parseTileBox(bad, &o.tile)) << bad;
}

}  // namespace
