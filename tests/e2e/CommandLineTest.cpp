// The command line, unreadable files, file names and the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace e2e {
namespace {

// Each test sets up a fresh TempDir, runs the real program in it through runCrosslint and compares
// what came back. Where the output is fixed, the whole text must match, so an extra or missing
// line fails as well. The input below and this report belong together: tests that analyse that
// input expect exactly these three lines, in this order. The statuses pinned here are 0 for a
// completed run or plain usage, 1 for a file that cannot be read and 2 for too many arguments.
const std::vector<std::string> kCrossingReport = {
    "Inner crossing: segments (0,2),(2,0) and (0,0),(2,2), hs: (-1,1,1,-1)",
    "Free end: segment (0,0),(2,2), (both ends)",
    "Free end: segment (0,2),(2,0), (both ends)",
};
// The two diagonals of a square meet at (1,1), inside both segments, so no end touches anything:
// one crossing, and both ends free on each segment.
const char* const kCrossingInput = "(0,0),(2,2)\n(0,2),(2,0)\n";

TEST(CommandLine, NoArgumentPrintsUsage) {
  TempDir dir;
  RunResult r = runCrosslint({}, dir.path());
  EXPECT_EQ(r.out, usageText());
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, TwoOrMoreArgumentsPrintUsageAndFail) {
  TempDir dir;
  dir.write("in.txt", kCrossingInput);
  // The word -t is accepted alone, and in.txt exists, so these lists are refused for their length
  // and not for their words.
  const std::vector<std::vector<std::string>> argLists = {
      {"-t", "x"}, {"in.txt", "in.txt"}, {"a", "b", "c"}};
  for (const auto& args : argLists) {
    SCOPED_TRACE(args[0] + " ... (" + std::to_string(args.size()) + ")");
    RunResult r = runCrosslint(args, dir.path());
    EXPECT_EQ(r.out, usageText());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
  }
}

TEST(CommandLine, UnreadableFileIsReportedAlone) {
  TempDir dir;
  dir.makeDirs("adir");
  // On Linux a directory can be opened for reading and fails only at the first read, yet it must
  // give the same message as a missing file.
  for (const std::string name : {"missing.txt", "adir"}) {
    SCOPED_TRACE(name);
    RunResult r = runCrosslint({name}, dir.path());
    EXPECT_EQ(r.out, "\nCannot open file " + name + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(CommandLine, CompletedRunExitsZero) {
  TempDir dir;
  dir.write("in.txt", kCrossingInput);
  RunResult r = runCrosslint({"in.txt"}, dir.path());
  EXPECT_EQ(maskTimings(r.out), expectedOutput("in.txt", 2, kCrossingReport));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
}

TEST(CommandLine, BuiltInNameIsTwoLevelsUp) {
  TempDir dir;
  // Seen from a/b, this file is ../../testdata/SegList0.txt.
  dir.write("testdata/SegList0.txt", kCrossingInput);
  std::string cwd = dir.makeDirs("a/b");
  RunResult r = runCrosslint({"-t"}, cwd);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);

  // How the built-in name is spelt in the first line is the program's
  // business; everything after it is the analysis of that file.
  const std::string lead = "\nReading segments from file ";
  ASSERT_EQ(r.out.compare(0, lead.size(), lead), 0) << r.out;
  // The search starts after lead because lead itself begins with a newline.
  size_t nl = r.out.find('\n', lead.size());
  ASSERT_NE(nl, std::string::npos);
  std::string nameLine = r.out.substr(lead.size(), nl - lead.size());
  EXPECT_NE(nameLine.find("SegList0.txt..."), std::string::npos) << nameLine;
  std::string expected = expectedOutput("X", 2, kCrossingReport);
  // Both texts are cut at the newline that ends their first line, so the placeholder name X is
  // never compared.
  EXPECT_EQ(maskTimings(r.out.substr(nl)),
            expected.substr(expected.find('\n', lead.size())));
}

TEST(CommandLine, LongFileNames) {
  TempDir dir;
  const std::string rel = std::string(100, 'd') + "/" + std::string(100, 'e') +
                          "/" + std::string(100, 'f') + "/" +
                          std::string(60, 'g') + ".txt";
  // The path has 367 characters, but each part stays within the usual limit of 255 for a single
  // name.
  ASSERT_GT(rel.size(), 255u);
  dir.write(rel, "(0,0),(2,2)\nnot a segment\n(0,2),(2,0)\n");
  RunResult r = runCrosslint({rel}, dir.path());
  RunText run;
  run.fileName = rel;
  run.readerMessages =
      "\n" + rel + "(2): string \"not a segment\" not recognized!\n";
  run.numSegments = run.numRecords = 2;
  run.report = kCrossingReport;
  EXPECT_EQ(maskTimings(r.out), expectedOutput(run));
  EXPECT_EQ(r.status, 0);

  const std::string missing = rel + ".missing";
  r = runCrosslint({missing}, dir.path());
  EXPECT_EQ(r.out, "\nCannot open file " + missing + "\n");
  EXPECT_EQ(r.status, 1);
}

TEST(CommandLine, FullStandardOutputFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  dir.write("in.txt", kCrossingInput);
  RunResult r = runCrosslint({"in.txt"}, dir.path(), "/dev/full");
  // A program killed by a signal has a non-zero status here too, so the status alone would not
  // prove an orderly failure.
  EXPECT_TRUE(r.exited) << "signal " << r.status;
  EXPECT_NE(r.status, 0);
}

}  // namespace
}  // namespace e2e
