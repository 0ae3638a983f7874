// The GIS formats are a module the program loads on first use: a run on
// segment text maps no GDAL library, a GIS run does, and a program whose
// module is missing or broken still checks segment text and ends GIS runs
// with one line naming the module.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const kSegments = "(0,0),(10,10)\n(0,10),(10,0)\n";
const char* const kGeoJson =
    "{\"type\":\"FeatureCollection\",\"features\":["
    "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":"
    "\"LineString\",\"coordinates\":[[0,0],[10,10]]}},"
    "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":"
    "\"LineString\",\"coordinates\":[[0,10],[10,0]]}}]}\n";

// The dynamic loader's report of the files a run loads (LD_DEBUG=files),
// which goes to standard error.
std::string loadedFiles(const std::vector<std::string>& args,
                        const std::string& cwd) {
  RunResult r = runCrosslint(args, cwd, "", {"LD_DEBUG=files"});
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  return r.err;
}

TEST(GisModule, SegmentTextLoadsNoGdal) {
  TempDir dir;
  dir.write("in.txt", kSegments);
  const std::string files = loadedFiles({"in.txt"}, dir.path());
  ASSERT_NE(std::string::npos, files.find("file=")) << files;
  EXPECT_EQ(std::string::npos, files.find("libgdal")) << files;
  EXPECT_EQ(std::string::npos, files.find("crosslint-gis")) << files;
  // Options that name the GIS formats without using them load nothing
  // either.
  const std::string csv = loadedFiles(
      {"-f", "csv", "-o", "out.csv", "--input=text", "in.txt"}, dir.path());
  EXPECT_EQ(std::string::npos, csv.find("libgdal")) << csv;
}

#ifdef CROSSLINT_HAVE_GDAL

TEST(GisModule, GisSourcesAndDatasetsLoadGdal) {
  TempDir dir;
  dir.write("in.txt", kSegments);
  dir.write("in.geojson", kGeoJson);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"in.geojson"},
        std::vector<std::string>{"-q", "-f", "gpkg", "-o", "out.gpkg",
                                 "in.txt"}}) {
    SCOPED_TRACE(args[0]);
    const std::string files = loadedFiles(args, dir.path());
    EXPECT_NE(std::string::npos, files.find("crosslint-gis.so")) << files;
    EXPECT_NE(std::string::npos, files.find("libgdal")) << files;
  }
}

// The built program copied alone into dir/bin, without its module; a file
// at `module` (relative to dir) in place of one when given.
std::string programWithoutModule(const TempDir& dir,
                                 const std::string& module = "") {
  fs::create_directories(dir.path() + "/bin");
  const std::string exe = dir.path() + "/bin/crosslint";
  fs::copy_file(CROSSLINT_EXE, exe);
  if (!module.empty()) dir.write(module, "not a shared object\n");
  return exe;
}

// Whether err is one line saying the module cannot be loaded, and why.
void expectModuleLine(const RunResult& r, const std::string& reason) {
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(1, r.status);
  const std::string start = "crosslint: cannot load the GIS module ";
  EXPECT_EQ(0u, r.err.rfind(start, 0)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("crosslint-gis.so: ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(reason)) << r.err;
  EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << r.err;
  EXPECT_FALSE(parseReport(r.out).found) << r.out;
}

TEST(GisModule, MissingOrBrokenModuleEndsOnlyGisRuns) {
  struct Case {
    const char* name;
    const char* module;  // what stands in for it; empty: nothing
  };
  const Case cases[] = {{"missing", ""}, {"broken", "bin/crosslint-gis.so"}};
  RunResult normal;
  {
    TempDir control;
    control.write("in.txt", kSegments);
    normal = runCrosslint({"in.txt"}, control.path());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string exe = programWithoutModule(dir, c.module);
    dir.write("in.txt", kSegments);
    dir.write("in.geojson", kGeoJson);
    // The file beside the program is tried when there is one; the loader
    // says why it is no module.
    const std::string reason =
        *c.module == 0
            ? "cannot open shared object file: No such file"
            : fs::canonical(dir.path()).string() + "/" + c.module + ": ";
    RunResult text = runProgram(exe, {"in.txt"}, dir.path());
    EXPECT_TRUE(text.exited && text.status == 0) << text.err;
    EXPECT_EQ(maskTimings(normal.out), maskTimings(text.out));
    EXPECT_EQ("", text.err);

    expectModuleLine(runProgram(exe, {"in.geojson"}, dir.path()), reason);
    const std::vector<std::string> before = dirEntries(dir.path());
    expectModuleLine(
        runProgram(exe, {"-q", "-f", "gpkg", "-o", "out.gpkg", "in.txt"},
                   dir.path()),
        reason);
    EXPECT_EQ(before, dirEntries(dir.path()));
  }
}

#endif  // CROSSLINT_HAVE_GDAL

}  // namespace
}  // namespace e2e
