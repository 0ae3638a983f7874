// A check that leaves its memory to the end of the process writes what a
// check that frees it writes, and can be run again in the same process; a
// check handed the caller's writer writes what the format writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempFiles.h"
#include "engine/CheckEngine.h"
#include "report/writers/CsvWriter.h"

namespace {

std::string readWhole(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The CSV report of a check of the demo file (no timings in it).
std::string csvReport(bool leaveMemoryToExit, const support::TempDir& dir) {
  CheckOptions o;
  o.inputName = TESTDATA_DIR "/CrossingGrid.txt";
  o.formatName = "csv";
  o.outputName = dir.path() + "/report.csv";
  o.quiet = true;
  o.jobs = 2;
  o.leaveMemoryToExit = leaveMemoryToExit;
  CheckResult r = runCheck(o);
  EXPECT_EQ(r.status, SUCCESS);
  EXPECT_GT(r.numReported, 0);
  return readWhole(o.outputName);
}

TEST(CheckEngine, LeavingMemoryToExitChangesNoOutput) {
  support::TempDir dir;
  const std::string freed = csvReport(false, dir);
  ASSERT_FALSE(freed.empty());
  // Twice: the second check releases what the first one left.
  EXPECT_EQ(csvReport(true, dir), freed);
  EXPECT_EQ(csvReport(true, dir), freed);
}

// Near misses reach a writer of the caller's with their measures, as they
// reach the format's own writer.
TEST(CheckEngine, CallersWriterGetsWhatTheFormatGets) {
  support::TempDir dir;
  const std::string input =
      dir.write("in.txt", "(0,0),(100,0)\n(50,3),(50,40)\n(0,10),(90,10)\n");
  CheckOptions o;
  o.inputName = input;
  o.formatName = "csv";
  o.outputName = dir.path() + "/format.csv";
  o.quiet = true;
  o.nearDistance = 5;
  ASSERT_EQ(runCheck(o).status, SUCCESS);
  const std::string byFormat = readWhole(o.outputName);
  ASSERT_NE(byFormat.find(",measure,distance\n"), std::string::npos)
      << byFormat;

  const std::string path = dir.path() + "/writer.csv";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  CsvWriter writer(f);
  CheckResult r = runCheck(o, writer);
  fclose(f);
  EXPECT_EQ(r.status, SUCCESS);
  EXPECT_EQ(readWhole(path), byFormat);
}

}  // namespace
