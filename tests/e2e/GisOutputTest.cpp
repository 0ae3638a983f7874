// Records written as GIS layers through OGR, read back by GDAL's own tools:
// layers, geometry types, counts and CRS; every field against the CSV
// output; source references and locations in source units for GIS input;
// replacing an existing output only when asked; no partial output after a
// failed run; and the option errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CrosslintRun.h"
#include "CsvReader.h"
#include "GisRecords.h"

namespace e2e {
namespace {

#ifdef CROSSLINT_HAVE_GDAL

namespace fs = std::filesystem;

typedef std::vector<std::string> Row;

// The numbers of a WKT text, in order.
std::vector<double> wktNumbers(const std::string& wkt) {
  // Scans character by character: a minus or a digit starts a number, strtod takes it whole with
  // its fraction and exponent, and the scan goes on where it ended. Letters, brackets, commas and
  // blanks are stepped over, so "LINESTRING (25 0,30 0)" gives 25, 0, 30, 0.
  std::vector<double> v;
  const char* p = wkt.c_str();
  while (*p) {
    char* end;
    if ((*p == '-' || (*p >= '0' && *p <= '9'))) {
      v.push_back(strtod(p, &end));
      p = end;
    } else {
      ++p;
    }
  }
  return v;
}

// Relies on the blank between the type and the bracket: "LINESTRING (0 0,1 1)" gives "LINESTRING".
// Text with no blank comes back whole, since substr accepts npos as a length.
std::string geometryName(const std::string& wkt) {
  return wkt.substr(0, wkt.find(' '));
}

// Every kind of record in fractional coordinates of a projected CRS: a
// crossing at a fraction, a coalescence between two features, a duplicity
// written backwards and free ends; one feature has two parts.
const char* const kRoads =
    "WKT,id\n"
    "\"LINESTRING (0 0,10.5 10.25)\",1\n"
    "\"LINESTRING (0 10.333,10 0)\",2\n"
    "\"MULTILINESTRING ((20 0,30 0),(25 0,40 0))\",3\n"
    "\"LINESTRING (50 0,60 5.001)\",4\n"
    "\"LINESTRING (60 5.001,50 0)\",5\n";

// The layer of each kind and its geometry type as ogrinfo names it.
const struct {
  // The value in the CSV's kind column, which ties a CSV record to the layer it must be in.
  const char* kind;
  const char* layer;
  const char* geometry;
} kLayers[] = {
    {"crossing", "crossings", "Point"},
    {"coalescence", "coalescences", "Line String"},
    {"duplicity", "duplicities", "Line String"},
    {"free-end", "free_ends", "Multi Point"},
};

// gtest constructs the fixture anew for each test, so each one starts with its own directory
// holding only roads.csv and roads.gpkg and may overwrite or add files freely.
class GisOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so nothing is converted, and gtest then does not run the test
    // body either.
    if (!haveGdalTools())
      GTEST_SKIP() << "ogr2ogr and ogrinfo (gdal-bin) are not installed";
    dir.write("roads.csv", kRoads);
    // -a_srs only labels the data with the CRS and does not reproject, so the GeoPackage keeps the
    // coordinates of kRoads. The layer name given by -nln is what the source references are later
    // checked against.
    ogr2ogr(dir.path(), {"-f", "GPKG", "-a_srs", "EPSG:32633", "roads.gpkg",
                         "roads.csv", "-nln", "roads"});
  }
  TempDir dir;
};

// Runs each input twice, once to CSV and once to a GIS format, and takes the CSV's number of
// records of each kind as the feature count ogrinfo must report for the layer.
TEST_F(GisOutput, LayersOpenWithTheirTypesCountsAndCrs) {
  dir.write("plain.txt", "(0,0),(2,2)\n(0,2),(2,0)\n(5,5),(6,6)\n");
  struct Case {
    const char* format;
    const char* output;
    const char* input;
    const char* crs;  // in ogrinfo's layer SRS
  };
  const Case cases[] = {
      {"gpkg", "out.gpkg", "roads.gpkg", "32633"},
      {"shp", "out_shp", "roads.gpkg", "UTM zone 33N"},
      {"fgb", "out_fgb", "roads.gpkg", "32633"},
      {"ogr:GPKG", "any.gpkg", "roads.gpkg", "32633"},
      // Segment text has no CRS: a GeoPackage says so as an undefined
      // Cartesian one, not as an undefined geographic one.
      {"gpkg", "plain.gpkg", "plain.txt", "Undefined Cartesian SRS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.input);
    // The road coordinates have up to three decimals, so a grid of 0.001 makes them whole (10.333
    // becomes 10333). The segment text is in integers already.
    std::string grid =
        std::string(c.input) == "roads.gpkg" ? "--grid=0.001" : "--grid=1";
    RunResult csv =
        runCrosslint({"-f", "csv", "-q", grid, c.input}, dir.path());
    ASSERT_EQ(csv.status, 0) << csv.err;
    // A kind with no record reads as 0 through operator[]. Thus plain.txt, which has no
    // overlapping segments, must still give a coalescences layer with a feature count of 0.
    std::map<std::string, int> counts;
    for (const auto& rec : csvRecords(csv.out)) ++counts[rec.at("kind")];

    RunResult r = runCrosslint({"-f", c.format, "-o", c.output, grid, c.input},
                               dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // This run has no -q, yet nothing may reach standard output when the records go to a dataset.
    EXPECT_EQ(r.out, "");
    RunResult info =
        runProgram("ogrinfo", {"-ro", "-so", "-al", c.output}, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;
    for (const auto& l : kLayers) {
      SCOPED_TRACE(l.layer);
      size_t at = info.out.find("Layer name: " + std::string(l.layer) + "\n");
      ASSERT_NE(at, std::string::npos) << info.out;
      // For the last layer this is npos; the length next - at is then larger than what is left,
      // and substr stops at the end of the text.
      size_t next = info.out.find("Layer name: ", at + 1);
      std::string layer = info.out.substr(at, next - at);
      // The newlines on both sides make the whole value match; without the last one a count of 1
      // would also be found in "Feature Count: 12".
      EXPECT_NE(layer.find("\nGeometry: " + std::string(l.geometry) + "\n"),
                std::string::npos)
          << layer;
      EXPECT_NE(layer.find("\nFeature Count: " +
                           std::to_string(counts[l.kind]) + "\n"),
                std::string::npos)
          << layer;
      EXPECT_NE(layer.find(c.crs), std::string::npos) << layer;
    }
  }
}

TEST_F(GisOutput, NearMissLayersOnlyInARunThatLookedForThem) {
  for (bool near : {false, true}) {
    SCOPED_TRACE(near ? "--near" : "without --near");
    // Both passes write the same out.gpkg, so the second needs --overwrite. It also shows that the
    // layers follow the current run and not the file's earlier content.
    std::vector<std::string> args = {"-f",       "gpkg",        "-o",
                                     "out.gpkg", "--overwrite", "--grid=0.001"};
    if (near) args.push_back("--near=1");
    args.push_back("roads.gpkg");
    RunResult r = runCrosslint(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult info =
        runProgram("ogrinfo", {"-ro", "-q", "out.gpkg"}, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;
    // ogrinfo lists a layer as number, colon, name and type in brackets, so the text around the
    // name keeps it from matching as part of another. Comparing with near checks presence in one
    // pass and absence in the other.
    for (const char* layer : {"undershoots", "overshoots"})
      EXPECT_EQ(near, info.out.find(std::string(": ") + layer + " (") !=
                          std::string::npos)
          << info.out;
    EXPECT_NE(info.out.find(": free_ends ("), std::string::npos) << info.out;
  }
}

TEST_F(GisOutput, EveryFieldReadsBackAsInTheCsv) {
  // Source references and locations in source units for GIS input; line
  // numbers for segment text.
  dir.write("plain.txt",
            "# two crossing segments\n(0,0),(3,1)\n(0,1),(2,0)\n"
            "(5,5),(9,9)\n(9,9),(5,5)\n(10,0),(14,0)\n(12,0),(20,0)\n");
  struct Case {
    const char* format;
    const char* output;
    // Options and file name go unchanged to both the CSV run and the layer run, so that both
    // number the same records.
    std::vector<std::string> input;
  };
  // In plain.txt the first two segments meet at the fraction (6/5, 2/5), the next two are one
  // segment in both directions, and the last two overlap from x = 12 to 14. The comment line at
  // its top moves the line numbers by one.
  const Case cases[] = {
      {"gpkg", "gis.gpkg", {"--grid=0.001", "roads.gpkg"}},
      {"shp", "gis_shp", {"--grid=0.001", "roads.gpkg"}},
      {"gpkg", "text.gpkg", {"plain.txt"}},
      {"shp", "text_shp", {"plain.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {"-q", "-f", "csv"};
    args.insert(args.end(), c.input.begin(), c.input.end());
    RunResult csv = runCrosslint(args, dir.path());
    ASSERT_EQ(csv.status, 0) << csv.err;
    auto expected = csvRecords(csv.out);
    ASSERT_GE(expected.size(), 5u);

    args = {"-f", c.format, "-o", c.output};
    args.insert(args.end(), c.input.begin(), c.input.end());
    ASSERT_EQ(runCrosslint(args, dir.path()).status, 0);
    // Counts the features over all layers; a record that reached no layer leaves the total short
    // of the CSV's.
    size_t seen = 0;
    for (const auto& l : kLayers) {
      for (const auto& got : readLayer(dir.path(), c.output, l.layer)) {
        ++seen;
        // Field n is the record's number counted from 1 in CSV order, so it finds the matching
        // record whatever order the layers are read in. It is checked for range before it is used
        // as an index.
        size_t n = (size_t)std::stoul(got.at("n"));
        ASSERT_TRUE(n >= 1 && n <= expected.size());
        const auto& want = expected[n - 1];
        EXPECT_EQ(want.at("kind"), l.kind);
        // Every field of the layer is the CSV's; the CSV's second-segment
        // fields are empty where the layer has none.
        for (const auto& [name, value] : want) {
          // Geometry is compared by type and number below, because two writers may format the same
          // coordinates differently.
          if (name == "wkt") continue;
          auto it = got.find(name);
          // A record of one segment has no second side, nor whether it
          // is one feature with it; a boolean reads back as 0 or 1.
          if (it == got.end())
            EXPECT_TRUE(value == "" || name == "same_feature") << name;
          else if (name == "same_feature")
            EXPECT_EQ(it->second, value == "true" ? "1" : "0") << n;
          else
            EXPECT_EQ(it->second, value) << name << " of record " << n;
        }
        // One free end is a MultiPoint of one point in its layer.
        std::string type = geometryName(want.at("wkt"));
        if (l.kind == std::string("free-end")) type = "MULTIPOINT";
        EXPECT_EQ(geometryName(got.at("WKT")), type);
        std::vector<double> a = wktNumbers(got.at("WKT"));
        std::vector<double> b = wktNumbers(want.at("wkt"));
        ASSERT_EQ(a.size(), b.size()) << got.at("WKT");
        // The tolerance is relative above 1 and absolute below: 1.2e-11 for a coordinate of 12,
        // 1e-12 for 0.4.
        for (size_t i = 0; i < a.size(); ++i)
          EXPECT_NEAR(a[i], b[i], 1e-12 * std::max(1.0, std::abs(b[i])));
      }
    }
    EXPECT_EQ(seen, expected.size());
  }

  // The GIS records name their sources and give exact places in metres.
  auto records =
      csvRecords(runCrosslint({"-q", "-f", "csv", "--grid=0.001", "roads.gpkg"},
                              dir.path())
                     .out);
  std::map<std::string, std::string> crossing, coalescence;
  for (const auto& r : records) {
    if (r.at("kind") == "crossing") crossing = r;
    if (r.at("kind") == "coalescence") coalescence = r;
  }
  ASSERT_FALSE(crossing.empty());
  EXPECT_EQ(crossing.at("layer1") + " " + crossing.at("fid1") + " " +
                crossing.at("part1") + " " + crossing.at("vertex1"),
            "roads 2 0 0");
  // Segments are given in grid units: 10.333 / 0.001 = 10333.
  EXPECT_EQ(crossing.at("seg1"), "(0,10333),(10000,0)");
  // The exact meeting point in metres: y = 41x/42 and y = 10.333 - 1.0333x give x =
  // 2169930/421993, about 5.142, and y = 41x/42 = 2118265/421993, about 5.020. A rounded location
  // would not match.
  EXPECT_EQ(crossing.at("location"), "POINT (2169930/421993 2118265/421993)");
  ASSERT_FALSE(coalescence.empty());
  // Both sides are feature 3: its part 0 runs from 20 to 30 and its part 1 from 25 to 40, so they
  // share 25 to 30.
  EXPECT_EQ(coalescence.at("fid1") + " " + coalescence.at("part1") + " " +
                coalescence.at("fid2") + " " + coalescence.at("part2"),
            "3 0 3 1");
  EXPECT_EQ(coalescence.at("location"), "LINESTRING (25 0, 30 0)");
}

TEST_F(GisOutput, ReplacesOnlyWhenAskedAndLeavesNothingAfterAFailure) {
  const std::string root = dir.makeDirs("out");
  const std::vector<std::string> input = {"--grid=0.001", "roads.gpkg"};
  // Takes args by value, so the input can be appended to a copy and the case table stays as it is.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), input.begin(), input.end());
    return runCrosslint(args, dir.path());
  };
  ASSERT_EQ(run({"-f", "gpkg", "-o", "out/r.gpkg"}).status, 0);
  ASSERT_EQ(run({"-f", "shp", "-o", "out/r_shp"}).status, 0);
  // Taken once both outputs exist; every failing case below must leave exactly these entries, so a
  // leftover temporary file would show as well.
  std::vector<std::string> before = dirEntries(root);
  const std::vector<std::string> shpFiles = dirEntries(root + "/r_shp");
  auto sizeOf = [&](const char* rel) {
    return fs::file_size(fs::path(root) / rel);
  };
  // Entry names alone would not show that the file had been rewritten, so its size is compared
  // too.
  uintmax_t gpkgSize = sizeOf("r.gpkg");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // in the one error line
  };
  // The first two fail because the output exists. The next two may replace it but fail on their
  // input, so the old output must survive. The last two name a new output, one of them in a
  // directory that does not exist.
  const Case cases[] = {
      {"GpkgExists", {"-f", "gpkg", "-o", "out/r.gpkg"}, "out/r.gpkg exists"},
      {"ShpExists", {"-f", "shp", "-o", "out/r_shp"}, "out/r_shp exists"},
      {"MissingLayer",
       {"--overwrite", "-f", "gpkg", "-o", "out/r.gpkg", "--layer=rivers"},
       "no layer rivers"},
      {"RejectedFilter",
       {"--overwrite", "-f", "shp", "-o", "out/r_shp", "--where=nosuch > 1"},
       "attribute filter"},
      {"NewOutputOfAFailedRun",
       {"-f", "gpkg", "-o", "out/new.gpkg", "--layer=rivers"},
       "no layer rivers"},
      {"NoDirectory", {"-f", "gpkg", "-o", "no/such/r.gpkg"}, "no/such"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(dirEntries(root), before);
    EXPECT_EQ(dirEntries(root + "/r_shp"), shpFiles);
    EXPECT_EQ(sizeOf("r.gpkg"), gpkgSize);
  }

  // --overwrite replaces both, with the new records.
  ASSERT_EQ(
      run({"--overwrite", "--only=crossing", "-f", "gpkg", "-o", "out/r.gpkg"})
          .status,
      0);
  ASSERT_EQ(
      run({"--overwrite", "--only=crossing", "-f", "shp", "-o", "out/r_shp"})
          .status,
      0);
  EXPECT_EQ(dirEntries(root), before);
  // With crossings only, the files of the other layers from the earlier run must be gone, not just
  // left beside the new ones.
  EXPECT_EQ(dirEntries(root + "/r_shp"),
            (std::vector<std::string>{"crossings.dbf", "crossings.prj",
                                      "crossings.shp", "crossings.shx"}));
  RunResult info =
      runProgram("ogrinfo", {"-ro", "-so", "out/r.gpkg"}, dir.path());
  EXPECT_EQ(info.out.find("free_ends"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("crossings (Point)"), std::string::npos) << info.out;

  // A directory with files of its own is never replaced.
  dir.write("out/mine/notes.txt", "keep me\n");
  // Even --overwrite does not cover this directory: the run must fail and leave notes.txt as its
  // only entry.
  RunResult r = run({"--overwrite", "-f", "shp", "-o", "out/mine"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("other files"), std::string::npos) << r.err;
  EXPECT_EQ(dirEntries(root + "/mine"), std::vector<std::string>{"notes.txt"});
}

// Errors in the command line end with status 2, apart from the status 1 of runs that fail later,
// and print one line that names the offending option or value.
TEST_F(GisOutput, WrongOptionsAreCommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the message must name
  };
  // The GeoPackage needs a named file, not standard output. The shp and fgb outputs are
  // directories, so a name with the file extension is refused, in capitals too. A grid must be a
  // number above zero, and --overwrite takes no value.
  const std::vector<Case> cases = {
      {{"-f", "gpkg", "roads.gpkg"}, "-o"},
      {{"-f", "gpkg", "-o", "-", "roads.gpkg"}, "-o"},
      {{"-f", "shp", "-o", "x.shp", "roads.gpkg"}, ".shp"},
      {{"-f", "fgb", "-o", "x.FGB", "roads.gpkg"}, ".fgb"},
      {{"-f", "ogr:NoSuchDriver", "-o", "x", "roads.gpkg"}, "NoSuchDriver"},
      {{"-f", "ogr:", "-o", "x", "roads.gpkg"}, "ogr:"},
      {{"--grid=abc", "roads.gpkg"}, "abc"},
      {{"--grid=0", "roads.gpkg"}, "--grid"},
      {{"--grid=", "roads.gpkg"}, "--grid"},
      {{"--input=xml", "roads.gpkg"}, "xml"},
      {{"--overwrite=yes", "roads.gpkg"}, "--overwrite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = runCrosslint(c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The first newline must be the last character. For an empty message both sides equal npos, so
    // it is the next check that fails then.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
}

TEST_F(GisOutput, InputChoiceFollowsTheOption) {
  // A segment text file under a GIS name stays text; --input forces either.
  dir.write("segs.geojson", "(0,0),(2,2)\n(0,2),(2,0)\n");
  // The file exists before the copy, which is why the copy needs overwrite_existing; without it
  // copy_file would throw. The result is a GeoPackage under a name that does not tell its format.
  dir.write("roads.dat", "");
  fs::copy_file(fs::path(dir.path()) / "roads.gpkg",
                fs::path(dir.path()) / "roads.dat",
                fs::copy_options::overwrite_existing);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string shown;
  };
  const Case cases[] = {
      {{"segs.geojson"}, 0, "Reading segments from file segs.geojson"},
      {{"--input=ogr", "segs.geojson"}, 1, "segs.geojson: "},
      {{"--input=ogr", "--grid=0.001", "roads.dat"},
       0,
       "Reading segments from OGR source roads.dat"},
      {{"--input=text", "roads.gpkg"}, 0, "Reading segments from file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = runCrosslint(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    // Both streams are searched, since the successful cases announce the reader they chose while
    // the failing one reports an error naming the file.
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos)
        << r.out << r.err;
  }
}

#else  // without GDAL

// A plain TEST can use the suite name here because the fixture of that name is compiled only with
// GDAL. The format is known but cannot be written, so the status is 1 and not the 2 of a wrong
// option, and no output file may appear.
TEST(GisOutput, SaysGisFormatsAreNotAvailable) {
  TempDir dir;
  dir.write("segs.txt", "(0,0),(1,1)\n");
  RunResult r =
      runCrosslint({"-f", "gpkg", "-o", "out.gpkg", "segs.txt"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("GIS formats not available in this build"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out.gpkg"));
}

#endif

}  // namespace
}  // namespace e2e
