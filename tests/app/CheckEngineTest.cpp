// A check that leaves its memory to the end of the process writes what a
// check that frees it writes, and can be run again in the same process.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CheckEngine.h"
#include "TempFiles.h"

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

}  // namespace
