// A disk that fills while the output is written: a small tmpfs mounted in a
// scratch directory (which needs root). Every format, and the generic OGR
// drivers whose close loses the end of the file silently, must end with
// exit status 1, the old output as it was and no temporary beside it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// count short segments spread over a square: mostly free ends, some
// crossings; every format's output of 10^4 is several times the disk's
// size.
std::string manySegments(int count = 10000) {
  std::string s;
  uint32_t v = 12345;
  auto next = [&v](uint32_t range) {
    v = v * 1103515245u + 12345u;
    return (int)((v >> 8) % range);
  };
  for (int i = 0; i < count; ++i) {
    int x = next(100000), y = next(100000);
    s += "(" + std::to_string(x) + "," + std::to_string(y) + "),(" +
         std::to_string(x + next(600) - 300) + "," +
         std::to_string(y + next(600) - 300) + ")\n";
  }
  return s;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    disk = dir.makeDirs("disk");
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
    mounted = true;
    dir.write("in.txt", manySegments());
  }
  void TearDown() override {
    if (mounted) umount2(disk.c_str(), MNT_DETACH);
  }
  TempDir dir;
  std::string disk;
  bool mounted = false;
};

TEST_F(FullDisk, EveryFormatFailsAndKeepsTheOldOutput) {
  struct Case {
    const char* format;
    bool directory;  // the output is a directory of layer files
    std::vector<std::string> options;
  };
  std::vector<Case> cases = {
      {"text", false, {}},       {"csv", false, {}}, {"geojson", false, {}},
      {"geojsonseq", false, {}}, {"svg", false, {}}, {"html", false, {}},
  };
#ifdef CROSSLINT_HAVE_GDAL
  const std::vector<Case> gis = {
      {"gpkg", false, {}},
      {"shp", true, {}},
      {"fgb", true, {}},
      {"ogr:GML", false, {}},
      // One layer per file.
      {"ogr:GeoJSON", false, {"--only=free-end"}},
      {"ogr:SQLite", false, {}},
  };
  cases.insert(cases.end(), gis.begin(), gis.end());
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    fs::remove_all(disk + "/out");
    const std::string old = "old output\n";
    if (c.directory)
      dir.write("disk/out/crossings.shp", old);
    else
      dir.write("disk/out", old);
    std::vector<std::string> args = {"-q",     "--overwrite", "-f",
                                     c.format, "-o",          "disk/out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("in.txt");
    RunResult r = runCrosslint(args, dir.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("disk/out"), std::string::npos) << r.err;
    EXPECT_EQ(dirEntries(disk), std::vector<std::string>{"out"});
    if (c.directory) {
      EXPECT_EQ(dirEntries(disk + "/out"),
                std::vector<std::string>{"crossings.shp"});
      EXPECT_EQ(readFile(disk + "/out/crossings.shp"), old);
    } else {
      EXPECT_EQ(readFile(disk + "/out"), old);
    }
  }
}

// A report formatted in pieces on several threads while the disk fills,
// and a fix's segment text likewise: the same failure, nothing left behind.
TEST_F(FullDisk, OutputInPiecesFailsAndKeepsTheOldOutput) {
  dir.write("more.txt", manySegments(120000));
  const std::vector<std::vector<std::string>> cases = {{"-f", "text"},
                                                       {"-f", "csv"},
                                                       {"-f", "geojson"},
                                                       {"-f", "geojsonseq"},
                                                       {"--fix=node,dedup"}};
  for (const std::vector<std::string>& c : cases) {
    SCOPED_TRACE(c.back());
    const std::string old = "old output\n";
    dir.write("disk/out", old);
    std::vector<std::string> args = {"-q", "--jobs=4", "-o", "disk/out"};
    args.insert(args.end(), c.begin(), c.end());
    args.push_back("more.txt");
    RunResult r = runCrosslint(args, dir.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("error writing disk/out"), std::string::npos) << r.err;
    EXPECT_EQ(dirEntries(disk), std::vector<std::string>{"out"});
    EXPECT_EQ(readFile(disk + "/out"), old);
  }
}

}  // namespace
}  // namespace e2e
