// Running out of memory: every allocation of a whole crosslint run is made to
// fail in turn (through a preloaded shim over the malloc family), and real
// address-space limits are set. Each run either completes with the normal
// output or ends with one "out of memory" line on standard error, exit
// status 1, no report and no temporary left. Runs through GDAL (a dataset
// written, a GIS source read) make tens of thousands of allocations, most
// of them GDAL's: every allocation the program asks for itself is failed,
// and GDAL's in strides.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {
namespace {

// Under the sanitizers neither the allocation shim nor address-space limits
// can be used: their runtime owns both.
#ifndef CROSSLINT_SANITIZED

// Crossings, a coalescence, a duplicate, free ends, a removed segment, a
// point segment and a line that is not one: every step of a run allocates,
// and the tree has two levels.
std::string smallFile() {
  std::string s = "# grid\n";
  for (int i = 0; i < 6; ++i) {
    std::string v = std::to_string(10 * i);
    s += "(" + v + ",0),(" + v + ",50)\n";  // vertical
    s += "(0," + v + "),(50," + v + ")\n";  // horizontal
  }
  s += "(0,0),(50,50)\n(0,0),(50,50)\n(5,5),(30,30)\n(60,0),(70,5) d\n";
  s += "(7,7),(7,7)\nnot a segment\n(100,100),(90,95)\n";
  return s;
}

// What a run that runs out of memory may say, as the whole of stderr.
bool isOutOfMemoryMessage(const std::string& err, const std::string& file) {
  static const std::set<std::string> endings = {
      "while reading the command line", "while reading " + file,
      "while building the tree", "while analysing", "while writing the report"};
  const std::string prefix = "crosslint: out of memory ";
  if (err.rfind(prefix, 0) != 0 || err.back() != '\n') return false;
  return endings.count(
             err.substr(prefix.size(), err.size() - prefix.size() - 1)) == 1;
}

#endif  // CROSSLINT_SANITIZED

#ifdef FAIL_ALLOC_SHIM

// Whether no line of text is one of the program's messages.
bool onlyLibraryLines(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("crosslint: ", 0) == 0 &&
        line.find("Assertion `") == std::string::npos)
      return false;
  return true;
}

// Whether err is the run's out-of-memory line, after what the libraries
// below GDAL may print themselves as they fail (GDAL's own mutex and TLS
// code, glibc, an assertion of the JSON parser): lines the program cannot
// keep off standard error. None of them is one of the program's messages.
bool endsWithOutOfMemoryMessage(const std::string& err,
                                const std::string& file) {
  size_t last = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
  size_t start = last == std::string::npos ? 0 : last + 1;
  return isOutOfMemoryMessage(err.substr(start), file) &&
         onlyLibraryLines(err.substr(0, start));
}

// One run with the Nth allocation failing ("N"), or the Nth and all later
// ones ("N+"); a description of what is wrong with it, empty when nothing.
// With gdal, the libraries' own lines may come before the message; with
// libraryAlloc, the failed allocation is one of GDAL's own (see below).
std::string checkFailedRun(const RunResult& r, const std::string& normalOut,
                           const std::string& file, bool gdal = false,
                           bool libraryAlloc = false) {
  if (r.exited && r.status == 0) {
    if (maskTimings(r.out) != normalOut) return "completed with other output";
    if (!r.err.empty() && !(gdal && onlyLibraryLines(r.err)))
      return "completed with a message: " + r.err;
    return "";
  }
  if (!r.exited) return "killed by signal " + std::to_string(r.status);
  if (r.status != 1 && !libraryAlloc)
    return "exit status " + std::to_string(r.status);
  if (libraryAlloc) {
    // GDAL's drivers go on after some of their own allocations fail and
    // report what follows in their words (a file they could not make, a
    // format they did not recognise): such a run must still end as a
    // failure, with a message of the program's and nothing left behind.
    if (r.status != 1 && r.status != 2)
      return "exit status " + std::to_string(r.status);
    size_t last = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
    size_t start = last == std::string::npos ? 0 : last + 1;
    if (r.err.compare(start, 11, "crosslint: ") != 0 ||
        !onlyLibraryLines(r.err.substr(0, start)))
      return "message: " + r.err;
  } else if (gdal ? !endsWithOutOfMemoryMessage(r.err, file)
                  : !isOutOfMemoryMessage(r.err, file)) {
    return "message: " + r.err;
  }
  if (parseReport(r.out).found) return "a report after the failure";
  if (r.out.find("Cannot open file") != std::string::npos)
    return "memory run out reported as a file that cannot be opened";
  return "";
}

struct Sweep {
  std::vector<std::string> options;
  std::string file = "small.txt";  // the input, in the scratch directory
  std::string content;             // the input's content, when not made
  // Options of a crosslint run that makes the input from `content`
  // instead, written to `file` ("-f gpkg -o", ...).
  std::vector<std::string> makeInput;
  std::string dataset;  // written by the runs (-o); empty for none
  // Runs per mode above which the libraries' allocations are strided.
  int maxRuns = 0;
  bool gdal = false;                 // the run goes through GDAL
  std::vector<std::string> shimEnv;  // more settings of the shim
};

// Fails the allocations of the run of crosslint described by `sweep`, in
// turn, and checks each run.
void sweepAllocations(const Sweep& sweep) {
  TempDir dir;
  const std::string& file = sweep.file;
  const std::string preload = std::string("LD_PRELOAD=") + FAIL_ALLOC_SHIM;
  const std::string countFile = dir.path() + "/count";
  const std::string ownFile = dir.path() + "/own";
  if (sweep.makeInput.empty()) {
    dir.write(file, sweep.content);
  } else {
    dir.write("source.txt", sweep.content);
    std::vector<std::string> args = sweep.makeInput;
    args.insert(args.end(), {file, "source.txt"});
    RunResult made = runCrosslint(args, dir.path());
    ASSERT_TRUE(made.exited && made.status == 0) << made.err;
  }
  std::vector<std::string> args = sweep.options;
  args.push_back(file);
  // On one thread the allocations come in the same order in every run.
  args.insert(args.begin(), "--jobs=1");
  const std::string datasetPath =
      sweep.dataset.empty() ? "" : dir.path() + "/" + sweep.dataset;
  auto removeDataset = [&] {
    if (!datasetPath.empty()) std::filesystem::remove_all(datasetPath);
  };

  RunResult normal = runCrosslint(args, dir.path());
  ASSERT_TRUE(normal.exited && normal.status == 0) << normal.err;
  const std::string normalOut = maskTimings(normal.out);
  if (datasetPath.empty()) {
    ASSERT_TRUE(parseReport(normal.out).heading > 0) << normal.out;
  } else {
    ASSERT_TRUE(std::filesystem::exists(datasetPath));
  }
  removeDataset();

  RunResult counted =
      runCrosslint(args, dir.path(), "",
                   {preload, "TARVO_ALLOC_COUNT_FILE=" + countFile,
                    "TARVO_ALLOC_OWN_FILE=" + ownFile});
  ASSERT_TRUE(counted.exited && counted.status == 0) << counted.err;
  EXPECT_EQ(normalOut, maskTimings(counted.out));
  removeDataset();
  const int numAllocs = std::stoi(readFile(countFile));
  ASSERT_GT(numAllocs, 10);

  // Every allocation, or the program's own and a stride through the rest.
  std::set<int> failed;
  const int stride = sweep.maxRuns > 0 && numAllocs > sweep.maxRuns
                         ? (numAllocs + sweep.maxRuns - 1) / sweep.maxRuns
                         : 1;
  for (int n = 1; n <= numAllocs + 1; n += stride) failed.insert(n);
  failed.insert(numAllocs + 1);
  int numOwn = 0;
  std::set<int> own;
  {
    std::ifstream ownList(ownFile);
    for (int n; ownList >> n; ++numOwn) own.insert(n);
  }
  failed.insert(own.begin(), own.end());
  if (stride > 1) {
    ASSERT_GT(numOwn, 0);
  }
  std::remove(countFile.c_str());
  std::remove(ownFile.c_str());
  const std::vector<std::string> before = dirEntries(dir.path());
  ::testing::Test::RecordProperty("allocations", numAllocs);
  ::testing::Test::RecordProperty("own", numOwn);
  ::testing::Test::RecordProperty("stride", stride);
  ::testing::Test::RecordProperty("runs", 2 * (int)failed.size());

  int numFailedCleanly = 0;
  for (const char* mode : {"", "+"}) {
    for (int n : failed) {
      const std::string setting =
          "TARVO_FAIL_ALLOC=" + std::to_string(n) + mode;
      std::vector<std::string> env = sweep.shimEnv;
      env.push_back(preload);
      env.push_back(setting);
      RunResult r = runCrosslint(args, dir.path(), "", env);
      // In "N+" mode the program's own allocations fail from N on too.
      const bool libraryAlloc = sweep.gdal && *mode == 0 && own.count(n) == 0;
      std::string fault =
          checkFailedRun(r, normalOut, file, sweep.gdal, libraryAlloc);
      if (fault.empty() && !datasetPath.empty() &&
          std::filesystem::exists(datasetPath) != (r.exited && r.status == 0))
        fault = r.status == 0 ? "completed without its dataset"
                              : "a dataset after the failure";
      removeDataset();
      if (fault.empty() && dirEntries(dir.path()) != before) {
        fault = "a temporary left:";
        for (const std::string& name : dirEntries(dir.path()))
          if (std::find(before.begin(), before.end(), name) == before.end())
            fault += " " + name;
      }
      EXPECT_EQ("", fault) << setting << "\nstdout:\n"
                           << r.out << "\nstderr:\n"
                           << r.err;
      if (!fault.empty()) {
        // Start the next run from the same directory.
        for (const std::string& name : dirEntries(dir.path()))
          if (std::find(before.begin(), before.end(), name) == before.end())
            std::filesystem::remove_all(dir.path() + "/" + name);
      }
      if (r.exited && r.status == 1) ++numFailedCleanly;
    }
  }
  // The sweep reached the program's own failure paths.
  EXPECT_GT(numFailedCleanly, (int)failed.size() / 4);
}

void sweepAllocations(const std::vector<std::string>& options,
                      const std::string& content) {
  Sweep sweep;
  sweep.options = options;
  sweep.content = content;
  sweepAllocations(sweep);
}

TEST(AllocFailure, EveryAllocationOfARunFailsCleanly) {
  sweepAllocations({}, smallFile());
}

TEST(AllocFailure, EveryAllocationOfANearMissRunFailsCleanly) {
  // An undershoot of the grid's right edge and an overshoot across it, so
  // that the search and the report lines of both kinds allocate.
  std::string content = smallFile() + "(52,20),(58,22)\n(45,42),(53,42)\n";
  sweepAllocations({"--near=5"}, content);
}

TEST(AllocFailure, EveryAllocationOfASweptRunFailsCleanly) {
  // Rays from one point: every piece's searches offer every segment, so
  // the pieces are taken from the sweep. On two threads, the last option
  // winning over the sweep's --jobs=1.
  std::string content;
  for (int k = 0; k < 200; ++k)
    content += "(500,500),(" + std::to_string(k * 5) + "," +
               std::to_string(k % 2 ? 0 : 1000) + ")\n";
  Sweep sweep;
  sweep.options = {"--jobs=2"};
  sweep.content = content;
  sweep.maxRuns = 400;
  sweepAllocations(sweep);
}

// A segment file with a GIS name is opened and looked into before it is
// read; every failure there is memory run out too, even from an allocator
// that leaves errno alone (a failed stream is no missing file).
TEST(AllocFailure, EveryAllocationOfAGisNamedSegmentFileFailsCleanly) {
  Sweep sweep;
  sweep.file = "small.csv";
  sweep.content = smallFile();
  sweep.shimEnv = {"TARVO_FAIL_ALLOC_ERRNO=keep"};
  sweepAllocations(sweep);
}

// Free ends just short of a long slanted segment, with large coordinates:
// every undershoot's squared gap is a fraction of twenty digits, whose text
// takes multiple-precision integers, and the report outgrows the writers'
// buffers, so that a report cut short would show.
std::string nearMissesOfLongMeasures(int count) {
  const int64_t length = 2000000000;
  std::string s = "(0,0),(2000000000,1999999999)\n";
  for (int64_t i = 1; i <= count; ++i) {
    int64_t x = i * (length / (count + 1));
    int64_t y = x * (length - 1) / length - 1 - i % 3;
    s += "(" + std::to_string(x) + "," + std::to_string(y - 50) + "),(" +
         std::to_string(x) + "," + std::to_string(y) + ")\n";
  }
  return s;
}

// Fails allocations of writing the report to standard output: the first
// and the last ones each, about 200 spread between them, and the earlier
// phases, which the sweeps above cover, at a stride. A run completes with
// the normal output, or has written no part of the report before its
// message; a structured format nothing at all. The normal output is
// longer than minOut, what the writers hold before they write.
void sweepWritingToStdout(const std::vector<std::string>& options,
                          const std::string& content, bool structured,
                          size_t minOut) {
  TempDir dir;
  dir.write("in.txt", content);
  const std::string preload = std::string("LD_PRELOAD=") + FAIL_ALLOC_SHIM;
  std::vector<std::string> args = {"--jobs=1"};
  if (structured) args.push_back("-q");
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("in.txt");
  const std::string countFile = dir.path() + "/count";
  RunResult normal = runCrosslint(
      args, dir.path(), "", {preload, "TARVO_ALLOC_COUNT_FILE=" + countFile});
  ASSERT_TRUE(normal.exited && normal.status == 0) << normal.err;
  ASSERT_GT(normal.out.size(), minOut);
  const std::string normalOut = maskTimings(normal.out);
  const int numAllocs = std::stoi(readFile(countFile));
  auto run = [&](int n, const char* mode) {
    return runCrosslint(
        args, dir.path(), "",
        {preload, "TARVO_FAIL_ALLOC=" + std::to_string(n) + mode});
  };
  // With every allocation from n on failing, the phases come in order:
  // the first n that fails in writing starts the sweep.
  int low = 1, high = numAllocs + 1;
  while (low < high) {
    int mid = low + (high - low) / 2;
    RunResult r = run(mid, "+");
    bool writing = (r.exited && r.status == 0) ||
                   r.err.find("while writing the report") != std::string::npos;
    (writing ? high : low) = writing ? mid : mid + 1;
  }
  const int writingFrom = low;
  ASSERT_LT(writingFrom, numAllocs);
  const int spread = std::max(1, (numAllocs - writingFrom) / 200);
  auto next = [&](int n) {
    if (n < writingFrom - 5) return std::min(n + 97, writingFrom - 5);
    if (n < writingFrom + 20 || n >= numAllocs - 20) return n + 1;
    return std::min(n + spread, numAllocs - 20);
  };
  int numFailed = 0;
  for (const char* mode : {"", "+"}) {
    for (int n = 1; n <= numAllocs + 1; n = next(n)) {
      RunResult r = run(n, mode);
      const std::string setting = std::to_string(n) + mode;
      if (r.exited && r.status == 0) {
        EXPECT_EQ(normalOut, maskTimings(r.out)) << setting;
        continue;
      }
      ++numFailed;
      EXPECT_TRUE(r.exited && r.status == 1) << setting << "\n" << r.err;
      EXPECT_TRUE(isOutOfMemoryMessage(r.err, "in.txt")) << setting << "\n"
                                                         << r.err;
      if (structured)
        EXPECT_EQ("", r.out.substr(0, 200)) << setting;
      else
        EXPECT_FALSE(parseReport(r.out).found) << setting << "\n" << r.out;
    }
  }
  EXPECT_GT(numFailed, 0);
}

TEST(AllocFailure, NoPartOfANearMissReportPrecedesTheMessage) {
  sweepWritingToStdout({"--near=5"}, nearMissesOfLongMeasures(300), false,
                       64 << 10);
}

TEST(AllocFailure, NoStructuredOutputPrecedesTheMessage) {
  sweepWritingToStdout({"-f", "csv", "--near=5"}, nearMissesOfLongMeasures(500),
                       true, 256 << 10);
  // The page's head goes out before the first record is made.
  sweepWritingToStdout({"-f", "html", "--near=5"},
                       smallFile() + "(52,20),(58,22)\n(45,42),(53,42)\n", true,
                       0);
}

#ifdef CROSSLINT_HAVE_GDAL

// Runs through GDAL make some 7,000 (Shapefiles) to 66,000 (a GeoPackage
// written) allocations: each sweep fails every one the program makes
// itself and about 700 of GDAL's, in both modes.
constexpr int GDAL_SWEEP_RUNS = 700;

TEST(AllocFailure, EveryAllocationOfAGeoPackageOutputFailsCleanly) {
  Sweep sweep;
  sweep.options = {"-q", "-f", "gpkg", "-o", "out.gpkg"};
  sweep.content = smallFile();
  sweep.dataset = "out.gpkg";
  sweep.maxRuns = GDAL_SWEEP_RUNS;
  sweep.gdal = true;
  sweepAllocations(sweep);
}

TEST(AllocFailure, EveryAllocationOfAShapefileOutputFailsCleanly) {
  Sweep sweep;
  sweep.options = {"-q", "-f", "shp", "-o", "out_shp"};
  sweep.content = smallFile();
  sweep.dataset = "out_shp";
  sweep.maxRuns = GDAL_SWEEP_RUNS;
  sweep.gdal = true;
  sweepAllocations(sweep);
}

TEST(AllocFailure, EveryAllocationOfAGeoJsonInputFailsCleanly) {
  // The records of the small file as one layer of points and lines.
  Sweep sweep;
  sweep.file = "in.geojson";
  sweep.content = smallFile();
  sweep.makeInput = {"-q", "-f", "geojson", "-o"};
  sweep.maxRuns = GDAL_SWEEP_RUNS;
  sweep.gdal = true;
  sweepAllocations(sweep);
}

TEST(AllocFailure, EveryAllocationOfAGeoPackageInputFailsCleanly) {
  // Its coalescence and duplicity layers are read.
  Sweep sweep;
  sweep.file = "in.gpkg";
  sweep.content = smallFile();
  sweep.makeInput = {"-q", "-f", "gpkg", "-o"};
  sweep.maxRuns = GDAL_SWEEP_RUNS;
  sweep.gdal = true;
  sweepAllocations(sweep);
}

#endif  // CROSSLINT_HAVE_GDAL

#endif  // FAIL_ALLOC_SHIM

#ifndef CROSSLINT_SANITIZED

// The smallest address space, to 16 MB, in which the program completes a
// run on a small file: what its code and libraries take before any input.
size_t baselineAddressSpace() {
  TempDir dir;
  dir.write("control.txt", smallFile());
  size_t low = 0, high = size_t(4) << 30;  // fails at low, completes at high
  while (high - low > (size_t(16) << 20)) {
    size_t mid = low + (high - low) / 2;
    RunResult r = runCrosslint({"control.txt"}, dir.path(), "", {}, mid);
    (r.exited && r.status == 0 ? high : low) = mid;
  }
  return high;
}

// Real limits on the address space: each case first runs a small file under
// the same limit, which must complete, so the failure is the input's.
TEST(AllocFailure, AddressSpaceLimitsEndRunsCleanly) {
  struct Case {
    const char* name;
    std::string input;
    size_t limit;         // above what the program takes before any input
    const char* message;  // after "crosslint: out of memory "
  };
  const size_t baseline = baselineAddressSpace();
  const Case cases[] = {
      // A line of 40 MB outgrows every read buffer the limit allows.
      {"long line", std::string(40 << 20, ' ') + "(1,1),(2,2)\n", 16u << 20,
       "while reading in.txt"},
      // 10^4 copies of one segment: 5 * 10^7 duplicities, gigabytes of
      // records.
      {"copies",
       [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "(0,0),(10,10)\n";
         return s;
       }(),
       256u << 20, "while analysing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.txt", c.input);
    dir.write("control.txt", smallFile());
    const size_t limit = baseline + c.limit;
    RunResult control =
        runCrosslint({"control.txt"}, dir.path(), "", {}, limit);
    ASSERT_TRUE(control.exited && control.status == 0) << control.err;
    RunResult r = runCrosslint({"in.txt"}, dir.path(), "", {}, limit);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("crosslint: out of memory ") + c.message + "\n",
              r.err);
    EXPECT_FALSE(parseReport(r.out).found) << r.out;
  }
}

#endif  // CROSSLINT_SANITIZED

}  // namespace
}  // namespace e2e
