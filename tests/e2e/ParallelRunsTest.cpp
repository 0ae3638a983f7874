// Thread counts and tree builds change the speed of a run, never its output:
// every run must print exactly what the specified run (one thread, one
// segment inserted at a time) prints, timings aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

const std::vector<std::string> kSpecified = {"--jobs=1", "--build=insert"};
const std::vector<std::vector<std::string>> kOtherRuns = {
    {},
    {"--jobs=1"},
    {"-j", "2"},
    {"--jobs=3"},
    {"--jobs=8", "--build=insert"},
    {"-j8"}};

// A random segment file that gives every kind of record in numbers: ends
// on a coarse grid (shared ends, crossings through ends, collinear overlaps,
// duplicates), a few longer segments crossing many, point segments, lines that
// are not segments, and more than ten segments asking for removal.
std::string randomFile(int numSegs, int grid, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> coord(0, grid);
  std::uniform_int_distribution<int> step(-3, 3);
  std::uniform_int_distribution<int> longStep(-grid / 20 - 3, grid / 20 + 3);
  std::uniform_int_distribution<int> pick(0, 99);
  std::string text;
  for (int i = 0; i < numSegs; ++i) {
    int x1 = coord(gen), y1 = coord(gen);
    int r = pick(gen);
    int x2 = x1 + (r < 2 ? longStep(gen) : step(gen));
    int y2 = y1 + (r < 2 ? longStep(gen) : step(gen));
    if (r == 3) text += "not a segment\n";
    if (r == 4) text += "# a comment line\n";
    // Scaled so that collinear pieces overlap in part, not only at grid
    // points.
    text += "(" + std::to_string(x1 * 2) + "," + std::to_string(y1 * 2) +
            "),(" + std::to_string(x2 * 2) + "," + std::to_string(y2 * 2) + ")";
    if (r == 5) text += " d";  // a removal mark
    text += r == 6 ? "\r\n" : "\n";
  }
  return text;
}

// Runs every configuration on the file and compares with the specified
// run; returns the specified run's output.
std::string expectSameOutputs(const std::string& file, const std::string& cwd,
                              const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = kSpecified;
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file);
  RunResult specified = runCrosslint(args, cwd);
  EXPECT_TRUE(specified.exited) << specified.err;
  for (const std::vector<std::string>& run : kOtherRuns) {
    std::vector<std::string> a = run;
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(file);
    RunResult r = runCrosslint(a, cwd);
    SCOPED_TRACE(file + (run.empty() ? " (defaults)" : " " + run[0]));
    EXPECT_EQ(r.status, specified.status);
    EXPECT_TRUE(maskTimings(r.err) == maskTimings(specified.err))
        << "messages differ";
    EXPECT_TRUE(maskTimings(r.out) == maskTimings(specified.out))
        << "outputs differ in length " << r.out.size() << " vs "
        << specified.out.size();
  }
  return specified.out;
}

TEST(ParallelRuns, RandomFilesGiveTheSpecifiedOutput) {
  struct Case {
    int numSegs;
    int grid;  // coordinates from 0 to grid, before scaling
  };
  // Dense and sparse files; the large ones are cut into many pieces and
  // loaded on several threads.
  // The dense large file has a report large enough to be formatted in
  // pieces.
  const Case cases[] = {
      {3000, 60}, {40000, 2000}, {100000, 20000}, {70000, 500}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("in.txt", randomFile(c.numSegs, c.grid, (unsigned)c.numSegs));
    ParsedReport report = parseReport(expectSameOutputs("in.txt", dir.path()));
    if (c.grid == 500) {
      EXPECT_GT(report.heading, 100000);
    }
  }
}

TEST(ParallelRuns, StructuredFormatsAndFiltersGiveTheSpecifiedOutput) {
  TempDir dir;
  dir.write("in.txt", randomFile(20000, 400, 7));
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{
           {"-f", "csv"}, {"--only=free-end", "-q"}, {"--ignore=free-end"}})
    expectSameOutputs("in.txt", dir.path(), extra);
}

TEST(ParallelRuns, AFilteredReportInPiecesGivesTheSpecifiedOutput) {
  // Still large enough to be formatted in pieces once a kind is left out,
  // so that no piece may start at a record that went.
  TempDir dir;
  dir.write("in.txt", randomFile(70000, 500, 70000));
  ParsedReport report = parseReport(
      expectSameOutputs("in.txt", dir.path(), {"--ignore=coalescence"}));
  EXPECT_GT(report.heading, 100000);
}

TEST(ParallelRuns, StreamingFormatsInPiecesGiveTheSpecifiedOutput) {
  // Large enough for every streaming format to be formatted in pieces on
  // several threads: pieces cut at the list's stretches, or found by
  // walking it once a kind went, numbered from the first record on.
  TempDir dir;
  dir.write("in.txt", randomFile(70000, 500, 70001));
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{
           {"-f", "csv"},
           {"-f", "geojson", "-q"},
           {"-f", "geojsonseq", "-q"},
           {"-f", "geojson", "-q", "--ignore=coalescence"},
           {"-f", "csv", "--only=free-end,crossing"}}) {
    std::string out = expectSameOutputs("in.txt", dir.path(), extra);
    EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 100000);
  }
}

TEST(ParallelRuns, TestdataFilesGiveTheSpecifiedOutput) {
  for (const auto& entry : fs::directory_iterator(TESTDATA_DIR)) {
    if (entry.path().extension() != ".txt") continue;
    expectSameOutputs(entry.path().filename().string(), TESTDATA_DIR);
  }
}

}  // namespace
}  // namespace e2e
