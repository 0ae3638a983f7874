// Fix mode on GIS sources: the mended layers written back through OGR
// with their attributes, the source fid and the CRS, lines cut by break,
// rings kept closed, and the runs that must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CrosslintRun.h"
#include "GisRecords.h"
#include "PostgisServer.h"

namespace e2e {
namespace {

#ifdef CROSSLINT_HAVE_GDAL

// An X (a, b), a line repeating half of a (c), a T (e ending inside d), a
// coalescence (f, g) and coordinates between grid points (h). The CRS is
// projected, so the grid is 0.01.
const char* const kRoads =
    "WKT,name,lanes,width\n"
    "\"LINESTRING (0 0,10 10)\",a,1,2.5\n"
    "\"LINESTRING (0 10,10 0)\",b,2,3.5\n"
    "\"LINESTRING (0 0,5 5)\",c,3,4.5\n"
    "\"LINESTRING (10 10,20 10,30 10)\",d,4,5.5\n"
    "\"LINESTRING (25 0,25 10)\",e,5,6.5\n"
    "\"LINESTRING (40 0,50 0.004)\",f,6,7.5\n"
    "\"LINESTRING (45 0,60 0)\",g,7,8.5\n"
    "\"LINESTRING (70.004 0,80 0.006)\",h,8,9.5\n";

// The geometries each source line leaves after --fix=node,dedup,break: a
// and b cut where they cross, c dropped as a repeat of a, d cut at the T,
// the shared stretch of g dropped, h on the grid.
const std::multiset<std::pair<std::string, std::string>> kFixedRoads = {
    {"a", "LINESTRING (0 0,5 5)"},
    {"a", "LINESTRING (5 5,10 10)"},
    {"b", "LINESTRING (0 10,5 5)"},
    {"b", "LINESTRING (5 5,10 0)"},
    {"d", "LINESTRING (10 10,20 10,25 10)"},
    {"d", "LINESTRING (25 10,30 10)"},
    {"e", "LINESTRING (25 0,25 10)"},
    {"f", "LINESTRING (40 0,45 0,50 0)"},
    {"g", "LINESTRING (50 0,60 0)"},
    {"h", "LINESTRING (70 0,80 0.01)"},
};

// WKT with whole numbers written without ".0", as drivers differ in it.
std::string plainWkt(const std::string& wkt) {
  std::string s;
  for (size_t i = 0; i < wkt.size(); ++i) {
    if (wkt.compare(i, 2, ".0") == 0 && i > 0 && isdigit(wkt[i - 1]) &&
        (i + 2 == wkt.size() || !isdigit(wkt[i + 2]))) {
      ++i;
      continue;
    }
    s += wkt[i];
  }
  return s;
}

// A check of the fixed dataset that reports any record but free ends.
void expectCleanCheck(const std::string& cwd, const std::string& dataset) {
  RunResult r = runCrosslint(
      {"-q", "--exit-code", "--ignore=free-end", "-f", "csv", dataset}, cwd);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The layer's rows hold the fix of kRoads: each piece with its source's
// attributes and fid.
void expectFixedRoads(const std::string& cwd, const std::string& dataset,
                      const std::string& layer, int firstFid) {
  std::map<std::string, std::map<std::string, std::string>> source;
  for (const auto& row : csvRecords(kRoads)) source[row.at("name")] = row;
  std::vector<std::map<std::string, std::string>> rows =
      readLayer(cwd, dataset, layer);
  // In any order: a FlatGeobuf file has its features in its index's.
  std::multiset<std::pair<std::string, std::string>> got;
  for (const auto& row : rows) {
    const std::string name = row.at("name");
    got.emplace(name, plainWkt(row.at("WKT")));
    ASSERT_TRUE(source.count(name)) << name;
    const auto& from = source[name];
    EXPECT_EQ(std::stod(row.at("lanes")), std::stod(from.at("lanes"))) << name;
    EXPECT_EQ(std::stod(row.at("width")), std::stod(from.at("width"))) << name;
    EXPECT_EQ(row.at("src_fid"),
              std::to_string(from.at("name")[0] - 'a' + firstFid))
        << name;
  }
  EXPECT_EQ(got, kFixedRoads);
}

// ogrinfo's summary of a layer, which names its CRS.
std::string layerSummary(const std::string& cwd, const std::string& dataset,
                         const std::string& layer) {
  RunResult r = runProgram("ogrinfo", {"-so", dataset, layer}, cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

class GisFix : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveGdalTools())
      GTEST_SKIP() << "ogr2ogr and ogrinfo (gdal-bin) are not installed";
    dir.write("roads.csv", kRoads);
  }
  // The roads as a dataset of the driver, its layer named roads.
  void makeRoads(const std::string& driver, const std::string& name) {
    ogr2ogr(dir.path(),
            {"-f", driver, "-a_srs", "EPSG:3067", "-nlt", "LINESTRING", "-oo",
             "AUTODETECT_TYPE=YES", "-oo", "KEEP_GEOM_COLUMNS=NO", name,
             "roads.csv", "-nln", "roads"});
  }
  TempDir dir;
};

TEST_F(GisFix, PiecesKeepAttributesSourceFidAndCrs) {
  struct Case {
    const char* driver;  // of the source
    const char* input;
    std::vector<std::string> format;  // -f, when given
    const char* output;
    const char* layerFile;  // the layer as a dataset of its own
    const char* layer;
    int firstFid;  // of the source's features
  };
  const Case cases[] = {
      {"GPKG", "roads.gpkg", {}, "fixed.gpkg", "fixed.gpkg", "roads", 1},
      {"ESRI Shapefile", "roads.shp", {}, "fixed.shp", "fixed.shp", "fixed", 0},
      {"GPKG",
       "roads.gpkg",
       {"-f", "fgb"},
       "fixed",
       "fixed/roads.fgb",
       "roads",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + std::string(" to ") + c.output);
    makeRoads(c.driver, c.input);
    std::vector<std::string> args = {"--fix=dedup,break,node", "-o", c.output};
    args.insert(args.end(), c.format.begin(), c.format.end());
    args.push_back(c.input);
    RunResult r = runCrosslint(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dedup: 2 repeated segments dropped, 1 features "
                         "emptied and dropped\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("break: lines cut at 3 vertices, 3 features added\n"
                         "10 features written"),
              std::string::npos)
        << r.err;
    expectFixedRoads(dir.path(), c.layerFile, c.layer, c.firstFid);
    EXPECT_NE(layerSummary(dir.path(), c.layerFile, c.layer).find("TM35FIN"),
              std::string::npos);
    expectCleanCheck(dir.path(), c.layerFile);
  }
  // A fix of the fix changes nothing, the source fid included.
  RunResult again = runCrosslint(
      {"-q", "--fix=node,dedup,break", "-o", "again.gpkg", "fixed.gpkg"},
      dir.path());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readLayer(dir.path(), "again.gpkg", "roads"),
            readLayer(dir.path(), "fixed.gpkg", "roads"));
}

TEST_F(GisFix, RingsAreNodedAndStayClosedACollapsedOneDropsItsPolygon) {
  dir.write("parcels.csv",
            "WKT,owner\n"
            "\"POLYGON ((0 0,10 0,10 10,0 10,0 0))\",x\n"
            "\"POLYGON ((5 5,15 5,15 15,5 15,5 5))\",y\n"
            "\"POLYGON ((20 0,20.004 0,20.004 0.004,20 0))\",z\n");
  ogr2ogr(dir.path(), {"-f", "GPKG", "-a_srs", "EPSG:3067", "-nlt", "POLYGON",
                       "-oo", "KEEP_GEOM_COLUMNS=NO", "parcels.gpkg",
                       "parcels.csv", "-nln", "parcels"});
  RunResult r = runCrosslint(
      {"--fix=node,dedup,break", "-o", "fixed.gpkg", "parcels.gpkg"},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Layer parcels, feature 3: a ring collapsed below 3 "
                       "distinct vertices on the grid; its polygon is "
                       "dropped\n"),
            std::string::npos)
      << r.err;
  std::map<std::string, std::string> got;
  for (const auto& row : readLayer(dir.path(), "fixed.gpkg", "parcels"))
    got[row.at("owner")] = row.at("WKT") + " " + row.at("src_fid");
  const std::map<std::string, std::string> expected = {
      {"x", "POLYGON ((0 0,10 0,10 5,10 10,5 10,0 10,0 0)) 1"},
      {"y", "POLYGON ((5 5,10 5,15 5,15 15,5 15,5 10,5 5)) 2"},
  };
  EXPECT_EQ(got, expected);
  expectCleanCheck(dir.path(), "fixed.gpkg");
}

TEST_F(GisFix, SnapMovesFreeEndsInSourceUnitsAndKeepsTheirFeatures) {
  // In metres on the grid of 0.01: b stops 0.3 short of a, c runs 0.4 past
  // d, e stops 0.8 short of a and stays.
  dir.write("gaps.csv",
            "WKT,name\n"
            "\"LINESTRING (0 0,10 0)\",a\n"
            "\"LINESTRING (5 0.3,5 10)\",b\n"
            "\"LINESTRING (20 -0.4,20 10)\",c\n"
            "\"LINESTRING (15 0,25 0)\",d\n"
            "\"LINESTRING (8 0.8,8 10)\",e\n");
  ogr2ogr(dir.path(),
          {"-f", "GPKG", "-a_srs", "EPSG:3067", "-nlt", "LINESTRING", "-oo",
           "KEEP_GEOM_COLUMNS=NO", "gaps.gpkg", "gaps.csv", "-nln", "gaps"});
  RunResult r = runCrosslint({"--fix=snap=0.5,node,dedup", "--fix-log=log.csv",
                              "-o", "fixed.gpkg", "gaps.gpkg"},
                             dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = readFile(dir.path() + "/log.csv");
  EXPECT_NE(log.find("\n1,snap,gaps,2,0,0,\"LINESTRING (5 0.3, 5 10)\","
                     "\"LINESTRING (5 0, 5 10)\"\n2,snap,gaps,3,0,0,"
                     "\"LINESTRING (20 -0.4, 20 10)\",\"LINESTRING (20 0, 20 "
                     "10)\"\n"),
            std::string::npos)
      << log;
  EXPECT_NE(r.err.find("snap: 1 undershoots closed, 1 overshoots trimmed, 0 "
                       "segments collapsed and dropped\n"),
            std::string::npos)
      << r.err;
  std::map<std::string, std::string> got;
  for (const auto& row : readLayer(dir.path(), "fixed.gpkg", "gaps"))
    got[row.at("name")] = plainWkt(row.at("WKT")) + " " + row.at("src_fid");
  const std::map<std::string, std::string> expected = {
      {"a", "LINESTRING (0 0,5 0,10 0) 1"},
      {"b", "LINESTRING (5 0,5 10) 2"},
      {"c", "LINESTRING (20 0,20 10) 3"},
      {"d", "LINESTRING (15 0,20 0,25 0) 4"},
      {"e", "LINESTRING (8 0.8,8 10) 5"},
  };
  EXPECT_EQ(got, expected);
  // Nothing within the distance is left but e's gap.
  RunResult check = runCrosslint(
      {"-q", "--near=0.5", "--ignore=free-end", "-f", "csv", "fixed.gpkg"},
      dir.path());
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), 1)
      << check.out;
}

TEST_F(GisFix, LogTellsEachChangeByItsFeatureInSourceUnits) {
  makeRoads("GPKG", "roads.gpkg");
  struct Case {
    const char* log;
    std::vector<std::string> has;  // lines of the log, in its order
  };
  const Case cases[] = {
      {"log.csv",
       {"n,kind,layer,fid,part,vertex,before,after\n",
        "1,node,roads,1,0,0,\"LINESTRING (0 0, 10 10)\","
        "\"LINESTRING (0 0, 5 5, 10 10)\"\n",
        "3,dedup,roads,3,0,0,\"LINESTRING (0 0, 5 5)\",\n",
        "4,node,roads,4,0,1,\"LINESTRING (20 10, 30 10)\",\"LINESTRING (20 10, "
        "25 10, 30 10)\"\n"}},
      {"log.geojson",
       {"{\"type\":\"FeatureCollection\",\"features\":[\n",
        "\"coordinates\":[[0,0],[5,5],[10,10]]},\"properties\":{\"n\":1,"
        "\"kind\":\"node\",\"layer\":\"roads\",\"fid\":1,\"part\":0,"
        "\"vertex\":0,",
        "\"kind\":\"dedup\",\"layer\":\"roads\",\"fid\":3,\"part\":0,"
        "\"vertex\":0,\"before\":\"LINESTRING (0 0, 5 5)\",\"after\":null}}",
        "\n]}\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const std::string out = std::string(c.log) + ".gpkg";
    RunResult r = runCrosslint(
        {"-q", "--fix=node,dedup", std::string("--fix-log=") + c.log, "-o", out,
         "roads.gpkg"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = readFile(dir.path() + "/" + c.log);
    size_t at = 0;
    for (const std::string& line : c.has) {
      const size_t found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\nin\n" << log;
      at = found + line.size();
    }
    // The dataset is as without a log.
    RunResult plain = runCrosslint(
        {"-q", "--fix=node,dedup", "-o", "plain.gpkg", "roads.gpkg"},
        dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(readLayer(dir.path(), out, "roads"),
              readLayer(dir.path(), "plain.gpkg", "roads"));
    ASSERT_EQ(::unlink((dir.path() + "/plain.gpkg").c_str()), 0);
  }
}

TEST_F(GisFix, PostgisTableIsFixedIntoAFile) {
  PostgisServer server(dir.path());
  if (!server.why.empty()) GTEST_SKIP() << server.why;
  const std::string conn =
      "PG:host=" + server.sock + " dbname=gis user=postgres";
  ogr2ogr(dir.path(), {"-f", "PostgreSQL", conn, "-a_srs", "EPSG:3067", "-nlt",
                       "LINESTRING", "-oo", "AUTODETECT_TYPE=YES", "-oo",
                       "KEEP_GEOM_COLUMNS=NO", "roads.csv", "-nln", "roads"});
  RunResult r = runCrosslint({"-q", "--fix=node,dedup,break", "-o",
                              "fixed.gpkg", conn + " tables=roads"},
                             dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  expectFixedRoads(dir.path(), "fixed.gpkg", "roads", 1);
  EXPECT_NE(layerSummary(dir.path(), "fixed.gpkg", "roads").find("TM35FIN"),
            std::string::npos);
  expectCleanCheck(dir.path(), "fixed.gpkg");
}

TEST_F(GisFix, RefusalsWriteNothing) {
  makeRoads("GPKG", "roads.gpkg");
  dir.write("taken.gpkg", "taken");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"-o", "PG:dbname=x"}, "ogr2ogr"},
      {{"-f", "csv", "-o", "out.csv"}, "GIS dataset"},
      {{}, "name it with -o"},
      {{"-o", "taken.gpkg"}, "exists (--overwrite replaces it)"},
      {{"--fix-log=log.txt", "-o", "out.gpkg"}, ".csv or .geojson"},
  };
  const std::vector<std::string> before = dirEntries(dir.path());
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--fix=node,dedup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("roads.gpkg");
    SCOPED_TRACE(args.size() > 2 ? args[1] + " " + args[2] : "");
    RunResult r = runCrosslint(args, dir.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(dirEntries(dir.path()), before);
  }
  EXPECT_EQ(readFile(dir.path() + "/taken.gpkg"), "taken");
  RunResult r = runCrosslint(
      {"-q", "--overwrite", "--fix=node", "-o", "taken.gpkg", "roads.gpkg"},
      dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readLayer(dir.path(), "taken.gpkg", "roads").size(), 8u);
}

// A directory the user may not write into: refused before reading, as
// the user nobody (root may write anywhere).
TEST_F(GisFix, ReadOnlyDirectoryIsRefusedInOneLine) {
  RunResult can = runProgram("setpriv",
                             {"--reuid=nobody", "--regid=nogroup",
                              "--clear-groups", CROSSLINT_EXE, "--version"},
                             "/");
  if (geteuid() != 0 || !can.exited || can.status != 0)
    GTEST_SKIP() << "cannot run as the user nobody here";
  makeRoads("GPKG", "roads.gpkg");
  ASSERT_EQ(mkdir((dir.path() + "/ro").c_str(), 0555), 0);
  chmod(dir.path().c_str(), 0755);
  chmod((dir.path() + "/roads.gpkg").c_str(), 0644);
  RunResult r = runProgram(
      "setpriv",
      {"--reuid=nobody", "--regid=nogroup", "--clear-groups", CROSSLINT_EXE,
       "--fix=node", "-o", "ro/out.gpkg", "roads.gpkg"},
      dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ro/out.gpkg: cannot create it in"), std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(dirEntries(dir.path() + "/ro").empty());
}

#endif  // CROSSLINT_HAVE_GDAL

}  // namespace
}  // namespace e2e
