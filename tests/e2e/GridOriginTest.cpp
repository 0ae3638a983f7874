// A source whose coordinates do not fit in 32 bits from zero on its grid
// (millimetres on UTM northings) is read from an origin within its extent:
// it gives the records of the same data shifted to that origin by hand,
// with locations in source units that differ by the origin exactly. A span
// that no origin fits is one error line naming the extent and a grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "CrosslintRun.h"
#include "CsvReader.h"
#include "GisRecords.h"

namespace e2e {
namespace {

#ifdef CROSSLINT_HAVE_GDAL

using boost::multiprecision::cpp_rational;

// Millimetres as metres, exactly in decimal: 5000000002 is "5000000.002".
std::string metres(int64_t mm) {
  std::string sign = mm < 0 ? "-" : "";
  uint64_t m = mm < 0 ? (uint64_t)-mm : (uint64_t)mm;
  std::string frac = std::to_string(m % 1000);
  return sign + std::to_string(m / 1000) + "." +
         std::string(3 - frac.size(), '0') + frac;
}

typedef std::vector<std::vector<int64_t>> Polyline;  // parts of x, y pairs

// A CSV layer of polylines in millimetres, each written less (dx, dy).
std::string layerCsv(const std::vector<Polyline>& features, int64_t dx,
                     int64_t dy) {
  std::string s = "WKT,id\n";
  int id = 0;
  for (const Polyline& parts : features) {
    s += "\"MULTILINESTRING (";
    for (size_t p = 0; p < parts.size(); ++p) {
      s += p > 0 ? ",(" : "(";
      for (size_t k = 0; k < parts[p].size(); k += 2)
        s += (k > 0 ? "," : "") + metres(parts[p][k] - dx) + " " +
             metres(parts[p][k + 1] - dy);
      s += ")";
    }
    s += ")\"," + std::to_string(++id) + "\n";
  }
  return s;
}

// Near (500 km, 5000 km): a crossing at a point of fractions, two parts
// overlapping, a duplicate written backwards, a spur ending short of a road
// (straight and oblique) and free ends. The second layer holds the least
// northing, the first the least easting: one origin for both.
const std::vector<Polyline> kRoads = {
    {{500000001, 5000000102, 500010500, 5000010250}},
    {{500000001, 5000010250, 500010500, 5000000102}},
    {{500020000, 5000000500, 500030000, 5000000500},
     {500025000, 5000000500, 500040000, 5000000500}},
    {{500050000, 5000000500, 500060000, 5000005250}},
    {{500060000, 5000005250, 500050000, 5000000500}},
    {{500100000, 5000000000, 500100000, 5000020000}},
    {{500090250, 5000010125, 500099500, 5000010125}},
    {{500200000, 5000000000, 500210000, 5000003000}},
};
const std::vector<Polyline> kRivers = {
    {{500205001, 5000002700, 500205001, 4999990007, 500150003, 4999990007}},
};
const int64_t kMinX = 500000001, kMinY = 4999990007;

// The CSV report's fields by header name.
struct Report {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string field(size_t row, const std::string& name) const {
    for (size_t k = 0; k < header.size(); ++k)
      if (header[k] == name) return rows[row][k];
    return "<no " + name + ">";
  }
};

Report csvReport(const std::string& text) {
  Report r;
  auto rows = support::readCsvRows(text, true).rows;
  if (rows.empty()) return r;
  r.header = rows[0];
  r.rows.assign(rows.begin() + 1, rows.end());
  return r;
}

// The coordinates of a WKT location, "p/q" or "p", as rationals.
std::vector<cpp_rational> coordinates(const std::string& wkt) {
  std::vector<cpp_rational> out;
  std::string token;
  auto flush = [&] {
    if (token.empty()) return;
    size_t bar = token.find('/');
    out.push_back(
        bar == std::string::npos
            ? cpp_rational(boost::multiprecision::cpp_int(token))
            : cpp_rational(
                  boost::multiprecision::cpp_int(token.substr(0, bar)),
                  boost::multiprecision::cpp_int(token.substr(bar + 1))));
    token.clear();
  };
  for (char c : wkt) {
    if ((c >= '0' && c <= '9') || c == '-' || c == '/')
      token += c;
    else
      flush();
  }
  flush();
  return out;
}

// The output from the segment count on.
std::string fromSegmentCount(const std::string& out) {
  size_t pos = out.find(" segments in segment list\n");
  if (pos == std::string::npos) return "<no segment count>\n" + out;
  return maskTimings(out.substr(out.rfind('\n', pos) + 1));
}

class GridOrigin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveOgr2ogr()) GTEST_SKIP() << "ogr2ogr (gdal-bin) is not installed";
  }
  // A GeoPackage of both layers in UTM metres, each coordinate less
  // (dx, dy) millimetres.
  void makeSource(const std::string& name, int64_t dx, int64_t dy) {
    dir.write("roads.csv", layerCsv(kRoads, dx, dy));
    dir.write("rivers.csv", layerCsv(kRivers, dx, dy));
    ogr2ogr(dir.path(), {"-f", "GPKG", "-a_srs", "EPSG:32633", name,
                         "roads.csv", "-nln", "roads"});
    ogr2ogr(dir.path(), {"-update", "-a_srs", "EPSG:32633", name, "rivers.csv",
                         "-nln", "rivers"});
  }
  TempDir dir;
};

TEST_F(GridOrigin, MillimetresOnUtmGiveTheRecordsOfTheDataShiftedByHand) {
  // The lower-left corner plus 2^31 steps, so that grid coordinates span
  // [-2^31, 2^31).
  const int64_t ox = kMinX + ((int64_t)1 << 31);
  const int64_t oy = kMinY + ((int64_t)1 << 31);
  makeSource("utm.gpkg", 0, 0);
  makeSource("shifted.gpkg", ox, oy);
  const std::string originLine = "Grid origin " + metres(ox) + " " +
                                 metres(oy) +
                                 " (source units; grid coordinates are "
                                 "taken from it)\n";

  // The text report names the origin among the reading lines; its grid
  // coordinates are those of the shifted data.
  RunResult text = runCrosslint({"--grid=0.001", "utm.gpkg"}, dir.path());
  RunResult shiftedText =
      runCrosslint({"--grid=0.001", "shifted.gpkg"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(shiftedText.status, 0) << shiftedText.err;
  EXPECT_NE(text.out.find("Grid step 0.001 (as given)\n" + originLine +
                          "Layer roads: 8 features, 9 segments\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(shiftedText.out.find("Grid origin"), std::string::npos);
  EXPECT_EQ(fromSegmentCount(text.out), fromSegmentCount(shiftedText.out));

  RunResult csv = runCrosslint(
      {"--grid=0.001", "--near=1", "-f", "csv", "utm.gpkg"}, dir.path());
  RunResult shiftedCsv = runCrosslint(
      {"--grid=0.001", "--near=1", "-f", "csv", "shifted.gpkg"}, dir.path());
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(shiftedCsv.status, 0) << shiftedCsv.err;
  // On standard error with the other reading lines.
  EXPECT_NE(csv.err.find(originLine), std::string::npos) << csv.err;
  Report a = csvReport(csv.out), b = csvReport(shiftedCsv.out);
  ASSERT_EQ(a.header, b.header);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  const cpp_rational origin[2] = {cpp_rational(ox, 1000),
                                  cpp_rational(oy, 1000)};
  std::vector<std::string> kinds;
  for (size_t i = 0; i < a.rows.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    kinds.push_back(a.field(i, "kind"));
    for (const char* name :
         {"kind", "layer1", "fid1", "part1", "vertex1", "seg1", "layer2",
          "fid2", "part2", "vertex2", "seg2", "code", "measure"})
      EXPECT_EQ(a.field(i, name), b.field(i, name)) << name;
    const std::string loc = a.field(i, "location");
    const std::string shiftedLoc = b.field(i, "location");
    EXPECT_EQ(loc.substr(0, loc.find('(')),
              shiftedLoc.substr(0, shiftedLoc.find('(')));
    std::vector<cpp_rational> p = coordinates(loc), q = coordinates(shiftedLoc);
    ASSERT_EQ(p.size(), q.size()) << loc << " / " << shiftedLoc;
    for (size_t k = 0; k < p.size(); ++k)
      EXPECT_EQ(p[k], q[k] + origin[k % 2]) << loc << " / " << shiftedLoc;
    // The geometry in doubles, as the GIS formats carry it: the nearest
    // double of each exact coordinate.
    std::string wkt = a.field(i, "wkt");
    std::vector<double> shown;
    for (const char* c = wkt.c_str(); *c != 0;) {
      char* end;
      double v = strtod(c, &end);
      if (end == c) {
        ++c;
        continue;
      }
      shown.push_back(v);
      c = end;
    }
    ASSERT_EQ(shown.size(), p.size()) << wkt;
    for (size_t k = 0; k < p.size(); ++k)
      EXPECT_EQ(shown[k], p[k].convert_to<double>()) << wkt << " / " << loc;
  }
  for (const char* kind :
       {"crossing", "coalescence", "duplicity", "undershoot"})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;

  // The map draws both alike; only its extent and the records' locations,
  // in source units, differ.
  RunResult svg =
      runCrosslint({"-q", "--grid=0.001", "-f", "svg", "utm.gpkg"}, dir.path());
  RunResult shiftedSvg = runCrosslint(
      {"-q", "--grid=0.001", "-f", "svg", "shifted.gpkg"}, dir.path());
  ASSERT_EQ(svg.status, 0) << svg.err;
  const std::string extent = "extent (" + metres(kMinX) + ", " + metres(kMinY) +
                             ") to (500210, 5000020)";
  EXPECT_NE(svg.out.find(extent), std::string::npos) << svg.out;
  auto withoutExtentAndName = [](std::string s, const std::string& name) {
    size_t e = s.find(" segments, extent ");
    if (e != std::string::npos) s.erase(e, s.find('<', e) - e);
    for (size_t n; (n = s.find(name)) != std::string::npos;)
      s.erase(n, name.size());
    for (size_t n = 0; (n = s.find(" data-loc=\"", n)) != std::string::npos;)
      s.erase(n, s.find('"', n + 11) + 1 - n);
    return s;
  };
  EXPECT_EQ(withoutExtentAndName(svg.out, "utm.gpkg"),
            withoutExtentAndName(shiftedSvg.out, "shifted.gpkg"));
}

TEST_F(GridOrigin, TheExtentOfTheFeaturesReadDecidesAndASpanTooWideIsOneLine) {
  // The first feature fits with an origin on the grid 0.001; the second is
  // 5000 km away, beyond 2^32 millimetres.
  dir.write("wide.csv",
            "WKT,id\n"
            "\"LINESTRING (500000 5000000,500001 5000001)\",1\n"
            "\"LINESTRING (0 0,1 1)\",2\n");
  RunResult wide = runCrosslint({"--grid=0.001", "wide.csv"}, dir.path());
  ASSERT_TRUE(wide.exited);
  EXPECT_EQ(wide.status, 1);
  EXPECT_EQ(wide.err,
            "crosslint: wide.csv: layer wide, feature 1: coordinate 5000000 "
            "does not fit in 32 bits on the grid 0.001 (try --grid=0.01): "
            "the extent (0, 0) to (500001, 5000001) spans 2^32 steps or "
            "more\n");
  EXPECT_EQ(wide.out.find("segment incidences"), std::string::npos);
  // The grid suggested fits, from zero.
  RunResult suggested = runCrosslint({"--grid=0.01", "wide.csv"}, dir.path());
  EXPECT_EQ(suggested.status, 0) << suggested.err;
  EXPECT_EQ(suggested.out.find("Grid origin"), std::string::npos);
  // Without the far feature the features read fit from an origin.
  RunResult near = runCrosslint(
      {"--grid=0.001", "--where=id = '1'", "wide.csv"}, dir.path());
  EXPECT_EQ(near.status, 0) << near.err;
  EXPECT_NE(near.out.find("Grid origin 2647483.648 7147483.648 "),
            std::string::npos)
      << near.out;
  EXPECT_NE(near.out.find("(-2147483648,-2147483648),(-2147482648,"
                          "-2147482648)"),
            std::string::npos)
      << near.out;
}

#endif  // CROSSLINT_HAVE_GDAL

}  // namespace
}  // namespace e2e
