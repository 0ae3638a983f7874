// GIS sources read through OGR give the records of the equivalent segment
// text file: the same network as text, Shapefile, GeoPackage, GeoJSON,
// FlatGeobuf, CSV and a PostGIS table; fractional coordinates on a decimal
// grid; geometry parts and source references; and one clear line for every
// kind of bad input. Fixtures are made in the test with ogr2ogr.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CrosslintRun.h"
#include "CsvReader.h"
#include "GisRecords.h"
#include "PostgisServer.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

RunResult check(const std::vector<std::string>& args, const std::string& cwd) {
  return runCrosslint(args, cwd);
}

// The one error line of a failed run, without the "crosslint: " prefix.
std::string errorLine(const RunResult& r) {
  std::string e = r.err;
  const std::string prefix = "crosslint: ";
  if (e.compare(0, prefix.size(), prefix) != 0) return "<no prefix> " + e;
  e = e.substr(prefix.size());
  if (e.empty() || e.back() != '\n' || e.find('\n') != e.size() - 1)
    return "<not one line> " + e;
  e.pop_back();
  return e;
}

#ifdef CROSSLINT_HAVE_GDAL

// The same analysis by the test driver that can also list every segment's
// source ("--sources"), records or not.
RunResult checkSources(const std::vector<std::string>& args,
                       const std::string& cwd) {
  return runProgram(OGR_CHECK_EXE, args, cwd);
}

// The output from the segment count on, where a GIS source's run and a
// text file's run must agree byte for byte.
std::string fromSegmentCount(const std::string& out) {
  size_t pos = out.find(" segments in segment list\n");
  if (pos == std::string::npos) return "<no segment count>\n" + out;
  size_t start = out.rfind('\n', pos);
  return maskTimings(out.substr(start == std::string::npos ? 0 : start + 1));
}

// A network of polylines, written both as a CSV with a WKT column and as a
// segment text file of its vertex pairs.
struct Network {
  std::vector<std::vector<std::vector<const char*>>> features;  // parts

  std::string csv() const {
    std::string s = "WKT,id\n";
    int id = 0;
    for (const auto& parts : features) {
      s += parts.size() == 1 ? "\"LINESTRING (" : "\"MULTILINESTRING ((";
      for (size_t p = 0; p < parts.size(); ++p) {
        if (p > 0) s += "),(";
        for (size_t v = 0; v < parts[p].size(); ++v)
          s += (v > 0 ? "," : "") + std::string(parts[p][v]);
      }
      s += parts.size() == 1 ? ")\"" : "))\"";
      s += "," + std::to_string(++id) + "\n";
    }
    return s;
  }
  // Segment lines "(x1,y1),(x2,y2)" from the vertices "x y"; snapped gives
  // each vertex's grid coordinates in the same order when not empty.
  std::string text(const std::vector<const char*>& snapped = {}) const {
    std::string s = "# the network as segments\n";
    size_t k = 0;
    auto point = [&](const char* xy) {
      std::string t = snapped.empty() ? xy : snapped[k++];
      return "(" + t.replace(t.find(' '), 1, ",") + ")";
    };
    for (const auto& parts : features)
      for (const auto& part : parts) {
        std::string prev = point(part[0]);
        for (size_t v = 1; v < part.size(); ++v) {
          std::string cur = point(part[v]);
          s += prev + "," + cur + "\n";
          prev = cur;
        }
      }
    return s;
  }
};

// Every kind of record: a square with its diagonals crossing, a spur
// crossing its side, two parts of one feature overlapping, a duplicate
// written backwards, and free ends.
const Network kNetwork = {{
    {{"0 0", "10 0", "10 10", "0 10", "0 0"}},
    {{"0 0", "10 10"}},
    {{"10 0", "0 10"}},
    {{"5 -5", "5 2"}},
    {{"20 0", "30 0"}, {"25 0", "40 0"}},
    {{"50 0", "60 5"}},
    {{"60 5", "50 0"}},
    {{"-3 20", "-1000000 -2000000", "2000000000 -2147483648"}},
}};

class GisInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveOgr2ogr()) GTEST_SKIP() << "ogr2ogr (gdal-bin) is not installed";
  }
  TempDir dir;
};

TEST_F(GisInput, EveryFormatGivesTheRecordsOfTheTextFile) {
  dir.write("roads.txt", kNetwork.text());
  dir.write("roads.csv", kNetwork.csv());
  RunResult text = runCrosslint({"roads.txt"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.out;
  ASSERT_NE(text.out.find("Partial coalescence"), std::string::npos);
  ASSERT_NE(text.out.find("Duplicity"), std::string::npos);
  ASSERT_NE(text.out.find("Inner crossing"), std::string::npos);

  struct Format {
    const char* file;
    std::vector<std::string> options;
  };
  const Format formats[] = {
      {"roads.csv", {}},  // read by OGR directly: its first line is a header
      {"roads.shp", {"-f", "ESRI Shapefile"}},
      {"roads.gpkg", {"-f", "GPKG"}},
      {"roads.geojson", {"-f", "GeoJSON"}},
      // Without the index, features stay in their order.
      {"roads.fgb", {"-f", "FlatGeobuf", "-lco", "SPATIAL_INDEX=NO"}},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.file);
    if (f.options.size() > 0) {
      std::vector<std::string> args = f.options;
      for (const char* a : {f.file, "roads.csv", "-nln", "roads"})
        args.push_back(a);
      ogr2ogr(dir.path(), args);
    }
    RunResult r = check({"--grid=1", f.file}, dir.path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fromSegmentCount(r.out), fromSegmentCount(text.out));
    std::string head = "\nReading segments from OGR source " +
                       std::string(f.file) +
                       "...\nGrid step 1 (as given)\n"
                       "Layer roads: 8 features, 13 segments\n"
                       "13 segments in segment list\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
  }
}

TEST_F(GisInput, FractionalCoordinatesEqualTheTextOfTheirGridPoints) {
  // 1234.567 and -0.0035 are not doubles; the doubles of 1.0005 and
  // -99999.9995 miss their ties on either side and round that way; 7.0001
  // and 7.0004 merge into one grid point.
  const Network fractional = {{
      {{"1234.567 -0.0035", "0.0044 1234.567"}},
      {{"0 0", "1234.567 1234.567"}},
      {{"7.0001 7", "7.0004 7", "1.0005 -99999.9995"}},
  }};
  const std::vector<const char*> snapped = {
      "1234567 -4", "4 1234567",        // first feature
      "0 0",        "1234567 1234567",  // second
      "7000 7000",  "7000 7000",       "1000 -100000000",
  };
  std::string expected = fractional.text(snapped);
  // The merged vertices are no segment.
  expected.replace(expected.find("(7000,7000),(7000,7000)\n"), 24, "");
  dir.write("snapped.txt", expected);
  dir.write("in.csv", fractional.csv());
  ogr2ogr(dir.path(), {"-f", "GPKG", "-a_srs", "EPSG:32633", "net.gpkg",
                       "in.csv", "-nln", "net"});
  RunResult text = runCrosslint({"snapped.txt"}, dir.path());
  RunResult r = check({"--grid=0.001", "net.gpkg"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fromSegmentCount(r.out), fromSegmentCount(text.out));
  EXPECT_NE(r.out.find("\nLayer net: 3 features, 3 segments\n"
                       "  1 segments collapsed to points by the grid\n"),
            std::string::npos)
      << r.out;
}

TEST_F(GisInput, DefaultGridFollowsTheCrs) {
  struct Case {
    const char* name;
    std::vector<std::string> ogrOptions;  // making name from in.csv
    const char* gridLine;
    const char* segment;  // of LINESTRING (12.3456789 45.1,180 -90)
  };
  const Case cases[] = {
      {"in.csv",
       {},
       "Grid step 1 (default without a CRS)",
       "(12,45),(180,-90)"},
      {"plain.gpkg",
       {"-f", "GPKG"},
       "Grid step 1 (default without a CRS)",
       "(12,45),(180,-90)"},
      {"geo.geojson",
       {"-f", "GeoJSON"},
       "Grid step 1e-7 (default for a geographic CRS)",
       "(123456789,451000000),(1800000000,-900000000)"},
      {"utm.gpkg",
       {"-f", "GPKG", "-a_srs", "EPSG:32633"},
       "Grid step 0.01 (default for a projected CRS)",
       "(1235,4510),(18000,-9000)"},
  };
  dir.write("in.csv", "WKT,id\n\"LINESTRING (12.3456789 45.1,180 -90)\",1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.ogrOptions.empty()) {
      std::vector<std::string> args = c.ogrOptions;
      args.push_back(c.name);
      args.push_back("in.csv");
      ogr2ogr(dir.path(), args);
    }
    RunResult r = check({c.name}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("\n") + c.gridLine + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Free end: segment " + std::string(c.segment) +
                         ", (both ends)"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(GisInput, PartsRingsAndSkippedGeometriesKeepTheirSources) {
  dir.write("shapes.csv",
            "WKT,id\n"
            "\"POLYGON ((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))\",1\n"
            "\"MULTIPOLYGON (((10 0,14 0,14 4,10 0)),"
            "((20 0,24 0,24 4,20 0),(21 1,22 1,22 2,21 1)))\",2\n"
            "\"POINT (5 5)\",3\n"
            ",4\n"
            "\"LINESTRING Z (0 10 5,3 14 7)\",5\n"
            "\"LINESTRING (30 0,30 0,30.4 0,31 0)\",6\n");
  dir.write("arcs.csv", "WKT,id\n\"CIRCULARSTRING (40 0,50 10,60 0)\",1\n");
  dir.write("places.csv", "WKT,id\n\"POINT (1 1)\",1\n");
  ogr2ogr(dir.path(), {"-f", "GPKG", "s.gpkg", "shapes.csv", "-nln", "shapes"});
  ogr2ogr(dir.path(), {"-update", "s.gpkg", "arcs.csv", "-nln", "arcs"});
  ogr2ogr(dir.path(), {"-update", "s.gpkg", "places.csv", "-nln", "places",
                       "-nlt", "POINT"});

  // By default every line or polygon layer is read; points are not.
  RunResult r = checkSources({"--sources", "s.gpkg"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Grid step 1 (default without a CRS)\n"
                       "Layer shapes: 6 features, 17 segments\n"
                       "  1 point geometries skipped\n"
                       "  1 empty geometries skipped\n"
                       "  1 repeated vertices skipped\n"
                       "  1 segments collapsed to points by the grid\n"
                       "Layer arcs: 1 features, "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Layer places"), std::string::npos);
  // Rings are numbered through all polygons of a feature; a vertex index
  // counts within its ring; Z is dropped; a collapsed pair leaves a gap.
  const std::string sources =
      "\nSources:\n"
      "(0,0),(4,0) shapes 1 0 0\n(4,0),(4,4) shapes 1 0 1\n"
      "(4,4),(0,0) shapes 1 0 2\n(1,1),(2,1) shapes 1 1 0\n"
      "(2,1),(2,2) shapes 1 1 1\n(2,2),(1,1) shapes 1 1 2\n"
      "(10,0),(14,0) shapes 2 0 0\n(14,0),(14,4) shapes 2 0 1\n"
      "(14,4),(10,0) shapes 2 0 2\n(20,0),(24,0) shapes 2 1 0\n"
      "(24,0),(24,4) shapes 2 1 1\n(24,4),(20,0) shapes 2 1 2\n"
      "(21,1),(22,1) shapes 2 2 0\n(22,1),(22,2) shapes 2 2 1\n"
      "(22,2),(21,1) shapes 2 2 2\n(0,10),(3,14) shapes 5 0 0\n"
      "(30,0),(31,0) shapes 6 0 2\n(40,0),";
  EXPECT_NE(r.out.find(sources), std::string::npos) << r.out;
  // The arc is linearised into a chain from one end to the other.
  EXPECT_NE(r.out.find(",(60,0) arcs 1 0 "), std::string::npos) << r.out;

  // A layer by name, and a filter as written.
  r = checkSources({"--layer=shapes", "--where=id >= 5", "--sources", "s.gpkg"},
                   dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Layer shapes: 2 features, 2 segments\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Layer arcs"), std::string::npos);
  r = check({"--layer=places", "--layer=arcs", "s.gpkg"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Layer places: 1 features, 0 segments\n"
                       "  1 point geometries skipped\nLayer arcs: "),
            std::string::npos)
      << r.out;
}

TEST_F(GisInput, TheOnlyLayerOfASourceIsReadWhateverItsGeometries) {
  // A source of one point layer is what the user asked for: read, its
  // points skipped, rather than refused for having no line layer.
  dir.write("places.csv", "WKT,id\n\"POINT (1 1)\",1\n");
  ogr2ogr(dir.path(), {"-f", "GPKG", "p.gpkg", "places.csv", "-nln", "places",
                       "-nlt", "POINT"});
  RunResult r = check({"p.gpkg"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Layer places: 1 features, 0 segments\n"
                       "  1 point geometries skipped\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("No singularity found"), std::string::npos) << r.out;
}

TEST_F(GisInput, BadInputGivesOneLineNamingTheSourceAndStatusOne) {
  dir.write("roads.csv", kNetwork.csv());
  ogr2ogr(dir.path(),
          {"-f", "GPKG", "roads.gpkg", "roads.csv", "-nln", "roads"});
  ogr2ogr(dir.path(), {"-f", "ESRI Shapefile", "noshx.shp", "roads.csv"});
  fs::remove(fs::path(dir.path()) / "noshx.shx");
  {
    std::string whole;
    std::ifstream in(fs::path(dir.path()) / "roads.gpkg", std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
    dir.write("cut.gpkg", whole.substr(0, whole.size() / 4));
  }
  dir.write("far.csv",
            "WKT,id\n\"LINESTRING (0 0,1 1)\",1\n"
            "\"LINESTRING (0 0,3e12 1)\",2\n");
  dir.write("junk.geojson", "this is not JSON\n");
  dir.write("empty.gpkg", "");
  dir.write("huge.csv", "WKT,id\n\"LINESTRING (0 0,1e308 1)\",1\n");
  // A geometry that cannot be read, in the second feature.
  ogr2ogr(dir.path(),
          {"-f", "GPKG", "badgeom.gpkg", "roads.csv", "-nln", "roads"});
  {
    RunResult r = runProgram(
        "ogrinfo",
        {"badgeom.gpkg", "-sql",
         "UPDATE roads SET geom = X'4750000300000000DEADBEEF' WHERE fid = 2"},
        dir.path());
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the start of the one line
    int status = 1;       // 2: a wrong command line
  };
  const std::string deadSocket = dir.path() + "/no-server";
  const std::string pg = "PG:host=" + deadSocket + " dbname=gis user=u";
  const Case cases[] = {
      {"MissingLayer",
       {"--layer=rivers", "roads.gpkg"},
       "roads.gpkg: no layer rivers (layers: roads)"},
      {"MissingFile", {"gone.shp"}, "gone.shp: No such file"},
      {"TruncatedGeoPackage", {"cut.gpkg"}, "cut.gpkg: "},
      {"ShapefileWithoutShx", {"noshx.shp"}, "noshx.shp: Unable to open"},
      {"NotJson", {"junk.geojson"}, "junk.geojson: not recognized"},
      {"OutOfRange",
       {"--grid=0.001", "far.csv"},
       "far.csv: layer far, feature 2: coordinate 3000000000000 does not fit "
       "in 32 bits on the grid 0.001 (try --grid=10000)"},
      {"FilterRejected",
       {"--where=nosuch > 1", "roads.gpkg"},
       "roads.gpkg: layer roads: attribute filter \"nosuch > 1\" rejected: "},
      {"BadGrid",
       {"--grid=-1", "roads.gpkg"},
       "--grid: \"-1\" is not a positive decimal number",
       2},
      {"ConnectionFails", {pg + " password=s3cret"}, pg + " password=***: "},
      {"EmptyGeoPackage",
       {"--exit-code", "empty.gpkg"},
       "empty.gpkg: empty file (0 bytes), no GIS data"},
      {"NoGridFits",
       {"huge.csv"},
       "huge.csv: layer huge, feature 1: coordinate 1e+308 does not fit in "
       "32 bits on the grid 1, nor on any grid step up to 1e18"},
      {"GridOutOfRange",
       {"--grid=1e19", "roads.gpkg"},
       "--grid: \"1e19\" is out of the range of grid steps: 1e-18 to 1e18",
       2},
      {"GeometryUnreadable",
       {"badgeom.gpkg"},
       "badgeom.gpkg: layer roads, feature 2: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = check(c.args, dir.path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    std::string line = errorLine(r);
    EXPECT_EQ(line.substr(0, c.message.size()), c.message) << line;
    EXPECT_GT(line.size(), c.message.size() - 1);
    EXPECT_EQ(r.out.find("segment incidences"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
  }
}

// A layer name that is not UTF-8 and holds an escape sequence: the GeoJSON
// output stays UTF-8 (U+FFFD for the bad byte), the messages show both as
// \xNN.
TEST_F(GisInput, LayerNamesStayValidInOutputAndMessages) {
  const std::string features =
      "\"features\":[{\"type\":\"Feature\",\"properties\":{},"
      "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[0,0],[10,"
      "10]]}},{\"type\":\"Feature\",\"properties\":{},\"geometry\":{"
      "\"type\":\"LineString\",\"coordinates\":[[0,10],[10,0]]}}]}";
  dir.write("bad.geojson",
            "{\"type\":\"FeatureCollection\",\"name\":\"r\xff"
            "d\x1b[31m\"," +
                features);
  RunResult json =
      check({"-q", "--grid=1", "-f", "geojson", "bad.geojson"}, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  nlohmann::json doc = nlohmann::json::parse(json.out);  // throws on bad UTF-8
  EXPECT_EQ(doc.at("features").at(0).at("properties").at("layer1"),
            "r\xef\xbf\xbd"
            "d\x1b[31m");
  RunResult text = check({"--grid=1", "bad.geojson"}, dir.path());
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("\nLayer r\\xFFd\\x1B[31m: 2 features, 2 segments\n"),
            std::string::npos)
      << text.out;
  RunResult missing = check({"--layer=x\x1b[2J", "bad.geojson"}, dir.path());
  EXPECT_EQ(errorLine(missing),
            "bad.geojson: no layer x\\x1B[2J (layers: r\\xFFd\\x1B[31m)");
  for (const RunResult* r : {&text, &missing})
    EXPECT_EQ((r->out + r->err).find('\x1b'), std::string::npos);
}

TEST_F(GisInput, PostgisTableGivesTheRecordsOfTheTextFile) {
  PostgisServer server(dir.path());
  if (!server.why.empty()) GTEST_SKIP() << server.why;
  dir.write("roads.txt", kNetwork.text());
  dir.write("roads.csv", kNetwork.csv());
  const std::string conn =
      "PG:host=" + server.sock + " dbname=gis user=postgres";
  ogr2ogr(dir.path(), {"-f", "PostgreSQL", conn, "roads.csv", "-nln", "roads"});
  RunResult text = runCrosslint({"roads.txt"}, dir.path());
  RunResult r =
      check({"--grid=1", conn + " password=s3cret tables=roads"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fromSegmentCount(r.out), fromSegmentCount(text.out));
  EXPECT_NE(r.out.find("Reading segments from OGR source " + conn +
                       " password=*** tables=roads...\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
}

// A table that does not fit 32 bits from zero is read from the origin of
// its extent, as a file is.
TEST_F(GisInput, PostgisTableTakesTheGridOriginOfAFile) {
  PostgisServer server(dir.path());
  if (!server.why.empty()) GTEST_SKIP() << server.why;
  dir.write("utm.csv",
            "WKT,name\n"
            "\"LINESTRING (500000.001 5000000.002,500100 5000100)\",a\n"
            "\"LINESTRING (500000 5000100,500100.5 4999999.999)\",b\n"
            "\"LINESTRING (500100 5000100,500200 5000100)\",c\n");
  const std::string conn =
      "PG:host=" + server.sock + " dbname=gis user=postgres";
  ogr2ogr(dir.path(), {"-f", "PostgreSQL", conn, "utm.csv", "-a_srs",
                       "EPSG:32633", "-nln", "utm"});
  ogr2ogr(dir.path(),
          {"-f", "GPKG", "-a_srs", "EPSG:32633", "utm.gpkg", "utm.csv"});
  RunResult file = check({"--grid=0.001", "utm.gpkg"}, dir.path());
  RunResult table = check({"--grid=0.001", conn + " tables=utm"}, dir.path());
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(table.status, 0) << table.err;
  const std::string origin =
      "Grid origin 2647483.648 7147483.647 (source units; grid coordinates "
      "are taken from it)\n";
  EXPECT_NE(file.out.find(origin), std::string::npos) << file.out;
  EXPECT_NE(table.out.find(origin), std::string::npos) << table.out;
  EXPECT_EQ(fromSegmentCount(table.out), fromSegmentCount(file.out));
  RunResult csv = check({"-q", "--grid=0.001", "-f", "csv",
                         "--where=name <> 'c'", conn + " tables=utm"},
                        dir.path());
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_NE(csv.out.find("POINT (3341968159800000/6683266333 "
                         "100249999984900100/20049798999)"),
            std::string::npos)
      << csv.out;
}

TEST_F(GisInput, NearDistanceIsTakenInSourceUnits) {
  // A spur that stops one unit short of a road: two steps of a 0.5 grid.
  const Network net = {{
      {{"0 0", "20 0"}},
      {{"10 1", "10 10"}},
  }};
  dir.write("in.csv", net.csv());
  dir.write("snapped.txt", net.text({"0 0", "40 0", "20 2", "20 20"}));
  RunResult text = runCrosslint({"--near=2", "snapped.txt"}, dir.path());
  ASSERT_NE(text.out.find("Undershoot"), std::string::npos) << text.out;
  RunResult r = check({"--grid=0.5", "--near=1", "in.csv"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fromSegmentCount(r.out), fromSegmentCount(text.out));
  // Structured outputs give the gap in source units, as for the other kinds.
  RunResult csv =
      check({"--grid=0.5", "--near=1", "-f", "csv", "in.csv"}, dir.path());
  EXPECT_NE(
      csv.out.find(",first end,\"LINESTRING (10 1, 10 0)\",\"LINESTRING (10 1, "
                   "10 0)\",1,1,false\n"),
      std::string::npos)
      << csv.out;

  // Half a step is compared exactly: on the grid 2 the spur's end snaps to
  // (10 2), one step (2 units) from the road, beyond 1 and 1.9999 but
  // within 2.
  for (const char* d : {"1", "1.9999", "2"}) {
    SCOPED_TRACE(d);
    RunResult coarse =
        check({"--grid=2", std::string("--near=") + d, "in.csv"}, dir.path());
    EXPECT_EQ(coarse.status, 0) << coarse.err;
    EXPECT_EQ(coarse.out.find("Undershoot") != std::string::npos,
              std::string(d) == "2")
        << coarse.out;
  }
}

// A road on latitude 60.1000002 and spurs stopping short of it by the gaps
// below, in units of 1e-7 degrees (0.00005, 0.0000999, 0.0001, 0.0001001,
// 0.0001002), 0.001 degrees apart: the road is feature 0, spur i feature
// i+1.
const int kSpurGaps[] = {500, 999, 1000, 1001, 1002};

std::string spursGeoJson() {
  // Units of 1e-7 as a decimal of degrees: 601000002 is "60.1000002".
  auto degrees = [](long long units) {
    std::string t = std::to_string(units);
    return t.substr(0, t.size() - 7) + "." + t.substr(t.size() - 7);
  };
  const long long y0 = 601000002;
  auto line = [&](int id, const std::string& coords) {
    return "{\"type\":\"Feature\",\"id\":" + std::to_string(id) +
           ",\"properties\":{},\"geometry\":{\"type\":\"LineString\","
           "\"coordinates\":[" +
           coords + "]}}";
  };
  std::string features =
      line(0, "[24.899," + degrees(y0) + "],[24.906," + degrees(y0) + "]");
  for (size_t i = 0; i < std::size(kSpurGaps); ++i) {
    std::string x = "24.90" + std::to_string(i);
    features +=
        ",\n" + line((int)i + 1, "[" + x + "," + degrees(y0 + kSpurGaps[i]) +
                                     "],[" + x + ",60.1012]");
  }
  return "{\"type\":\"FeatureCollection\",\"features\":[\n" + features +
         "\n]}\n";
}

TEST_F(GisInput, DecimalNearDistancesOnDegreesAreExact) {
  // GeoJSON is WGS 84: the default grid is 1e-7 degrees. 3e-7 is a grid
  // that 0.0001 is no multiple of (333 1/3 steps), where the gap of
  // 0.0001 snaps to 333 steps and 0.0001001 to 334.
  dir.write("spurs.geojson", spursGeoJson());
  struct Case {
    std::vector<std::string> options;
    std::vector<int> spurs;  // the spurs found, by index into kSpurGaps
  };
  const Case cases[] = {
      {{"--near=0.0001"}, {0, 1, 2}},  // exactly D found, 1e-7 over not
      {{"--near=1e-4"}, {0, 1, 2}},
      {{"--near=0.0001001"}, {0, 1, 2, 3}},
      {{"--near=0.00009999"}, {0, 1}},
      {{"--grid=3e-7", "--near=0.0001"}, {0, 1, 2}},
      {{"--grid=3e-7", "--near=0.0000999"}, {0, 1, 2}},  // 333 steps
      {{"--grid=3e-7", "--near=0.00009989"}, {0}},
      {{"--grid=3e-7", "--near=0.0001002"}, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    SCOPED_TRACE(args.back() + (args.size() > 1 ? " " + args[0] : ""));
    args.insert(args.end(), {"-q", "-f", "csv", "spurs.geojson"});
    RunResult r = check(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows =
        support::readCsvRows(r.out, false).rows;
    ASSERT_FALSE(rows.empty());
    ASSERT_GE(rows[0].size(), 17u);
    ASSERT_EQ(rows[0][16], "distance");
    std::vector<int> found;
    for (const auto& row : rows) {
      if (row[1] != "undershoot") continue;
      EXPECT_EQ(row[8], "0");  // to the road
      found.push_back(std::stoi(row[3]) - 1);
      // The measure is exact in source units, the distance its root.
      if (found.back() == 2 && args[0] == "--near=0.0001") {
        EXPECT_EQ(row[15], "1/100000000");
        EXPECT_EQ(row[16], "0.0001");
      }
    }
    EXPECT_EQ(found, c.spurs) << r.out;
  }
  // The text report keeps its form: the exact squared gap in grid steps.
  RunResult text = check({"--near=0.0001", "spurs.geojson"}, dir.path());
  EXPECT_NE(text.out.find(", squared gap: 1000000\n"), std::string::npos)
      << text.out;
}

#else  // without GDAL

TEST(GisInput, SaysGisFormatsAreNotAvailableButReadsSegmentText) {
  TempDir dir;
  dir.write("roads.gpkg", std::string("SQLite format 3\0", 16));
  dir.write("segs.csv", "(0,0),(1,1)\n");
  RunResult r = check({"roads.gpkg"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(errorLine(r),
            "roads.gpkg: GIS formats not available in this build");
  r = check({"segs.csv"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Free end: segment (0,0),(1,1), (both ends)"),
            std::string::npos);
}

#endif

}  // namespace
}  // namespace e2e
