// The options of the command line: errors, help and version, exit codes,
// filters, quiet runs, output files, "-t" from the build tree and the
// progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CrosslintRun.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

// Two crossing diagonals: one crossing and two free-end records.
const char* const kCrossing = "(0,0),(2,2)\n(0,2),(2,0)\n";
// A closed triangle: no record at all.
const char* const kClosed = "(0,0),(4,0)\n(4,0),(0,3)\n(0,3),(0,0)\n";

TEST(Options, WrongCommandLinesFailWithOneLine) {
  TempDir dir;
  dir.write("in.txt", kCrossing);
  struct Case {
    std::vector<std::string> args;
    std::string named;  // what the message must name
  };
  // The rows go wrong in different ways: unknown options, -5 read as an option and not as a file,
  // missing values, a value given to the flag --exit-code, an empty list, and --only together with
  // --ignore. A short option may be named by its long form, as -o is by --output.
  const std::vector<Case> cases = {
      {{"-x"}, "-x"},
      {{"--no-such-option", "in.txt"}, "--no-such-option"},
      {{"-5"}, "-5"},
      {{"in.txt", "--format"}, "--format"},
      {{"--format=xml", "in.txt"}, "xml"},
      {{"-f", "kml", "in.txt"}, "kml"},
      {{"--only=crossing,bogus", "in.txt"}, "bogus"},
      {{"--ignore=", "in.txt"}, "--ignore"},
      {{"--only=crossing", "--ignore=duplicity", "in.txt"}, "--ignore"},
      {{"-o"}, "--output"},
      {{"--exit-code=yes", "in.txt"}, "--exit-code"},
      {{"-j", "x", "in.txt"}, "\"x\""},
      {{"--jobs=-3", "in.txt"}, "\"-3\""},
      {{"--jobs=1025", "in.txt"}, "\"1025\""},
      {{"--build=fast", "in.txt"}, "fast"},
      // An empty value is not the next argument.
      {{"--grid=", "in.txt"}, "--grid needs a value"},
      {{"--near=", "3", "in.txt"}, "--near needs a value"},
      {{"--output=", "in.txt"}, "--output needs a value"},
      // Near misses are looked for only with a near distance.
      {{"--only=undershoot", "in.txt"},
       "--only=undershoot: undershoots and overshoots are looked for only "
       "with --near=D"},
      {{"--only=crossing,overshoot", "in.txt"}, "--near=D"},
      // The grid's range is a limit of its own.
      {{"--grid=1e19", "in.txt"},
       "\"1e19\" is out of the range of grid steps: 1e-18 to 1e18"},
      {{"--grid=1e-19", "in.txt"}, "out of the range of grid steps"},
      {{"--grid=x", "in.txt"}, "\"x\" is not a positive decimal number"},
      // Arguments echoed cannot act on the terminal.
      {{"--format=\x1b[2J\xff", "in.txt"}, "\\x1B[2J\\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = runCrosslint(c.args, dir.path());
    expectUsageError(r, c.named);
    // With the final line feed cut off, the range check also proves that there is just one line,
    // since another feed (10) is below 0x20. A raw escape byte (27) fails the same bound, and
    // 0xFF, read as unsigned, is 255 and fails the upper one.
    for (unsigned char ch : r.err.substr(0, r.err.size() - 1))
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << r.err;
  }
}

TEST(Options, HelpListsEveryOptionAndVersionNamesBoth) {
  TempDir dir;
  RunResult help = runCrosslint({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* opt :
       {"--format=FORMAT", "--output=FILE", "--only=KINDS", "--ignore=KINDS",
        "--exit-code", "--quiet", "--progress", "-t ", "--help", "--version"})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(runCrosslint({"-h"}, dir.path()).out, help.out);

  RunResult v = runCrosslint({"--version"}, dir.path());
  EXPECT_EQ(v.status, 0);
  // "crosslint X.Y.Z (Tarvo X.Y.Z)" with one version in both places.
  std::string version = v.out.substr(10, v.out.find(' ', 10) - 10);
  // The version was cut from offset 10, the length of "crosslint ", up to the next space.
  // Rebuilding the whole line from it shows that both places agree and that nothing else is
  // printed.
  EXPECT_EQ(v.out, "crosslint " + version + " (Tarvo " + version + ")\n");
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
}

// Four results are told apart: 0 for success, 1 for a file that cannot be read, 2 for a wrong
// command line, and 3 for reported records, which needs --exit-code.
TEST(Options, ExitCodes) {
  TempDir dir;
  dir.write("records.txt", kCrossing);
  dir.write("clean.txt", kClosed);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--exit-code", "clean.txt"}, 0},
      {{"--exit-code", "records.txt"}, 3},
      {{"--exit-code", "missing.txt"}, 1},
      {{"--exit-code", "--bad", "records.txt"}, 2},
      {{"records.txt"}, 0},
      {{"--exit-code", "--format=csv", "records.txt"}, 3},
      {{"--exit-code", "-q", "--format=geojson", "records.txt"}, 3},
      // The filters decide what --exit-code sees.
      {{"--exit-code", "--only=duplicity,coalescence", "records.txt"}, 0},
      {{"--exit-code", "--ignore=free-end", "records.txt"}, 3},
      {{"--exit-code", "--ignore=crossing,free-end", "records.txt"}, 0},
      {{"--exit-code", "records.txt", "clean.txt"}, 2},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    RunResult r = runCrosslint(c.args, dir.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

TEST(Options, FiltersChooseTheRecordsAndTheCount) {
  TempDir dir;
  dir.write("in.txt", kCrossing);
  const std::string crossing =
      "Inner crossing: segments (0,2),(2,0) and (0,0),(2,2), hs: (-1,1,1,-1)";
  const std::vector<std::string> freeEnds = {
      "Free end: segment (0,0),(2,2), (both ends)",
      "Free end: segment (0,2),(2,0), (both ends)"};
  struct Case {
    std::string option;
    std::vector<std::string> report;
  };
  // Naming free-end before crossing leaves the crossing first in the report. A filter that matches
  // nothing is no error: the status stays 0 and an empty report is expected.
  const std::vector<Case> cases = {
      {"--only=crossing", {crossing}},
      {"--only=free-end,crossing", {crossing, freeEnds[0], freeEnds[1]}},
      {"--ignore=crossing", freeEnds},
      {"--only=duplicity", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    RunResult r = runCrosslint({c.option, "in.txt"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskTimings(r.out), expectedOutput("in.txt", 2, c.report));
  }
}

TEST(Options, SortingThresholdCountsWhatIsPrinted) {
  // A 10 x 10 grid of crossings with 20 records of free ends: 120 records,
  // few enough to be sorted. 100 short segments far away add 100 more,
  // which leaves the whole report in reading order; only the crossings of
  // it are again few enough to be sorted, as in the grid's own report.
  std::string grid, isolated;
  // Horizontal lines at the odd heights 19 down to 1 and vertical lines at the same odd x, all 20
  // long, cross in 100 places away from their ends. Counting down keeps the input out of ascending
  // order.
  for (int i = 9; i >= 0; --i) {
    grid += "(0," + std::to_string(2 * i + 1) + "),(20," +
            std::to_string(2 * i + 1) + ")\n";
    grid += "(" + std::to_string(2 * i + 1) + ",0),(" +
            std::to_string(2 * i + 1) + ",20)\n";
  }
  // Unit segments 10 apart that touch nothing, each giving one free-end record for both its ends:
  // 120 + 100 = 220.
  for (int i = 0; i < 100; ++i)
    isolated += "(1000," + std::to_string(10 * i) + "),(1001," +
                std::to_string(10 * i) + ")\n";
  TempDir dir;
  dir.write("grid.txt", grid);
  dir.write("all.txt", isolated + grid);

  ParsedReport gridOnly =
      parseReport(runCrosslint({"grid.txt"}, dir.path()).out);
  ASSERT_EQ(gridOnly.heading, 120);
  // Crossings are printed before free ends, so the first 100 of the 120 lines are the crossings.
  std::vector<std::string> sortedCrossings(gridOnly.lines.begin(),
                                           gridOnly.lines.begin() + 100);
  ParsedReport all = parseReport(runCrosslint({"all.txt"}, dir.path()).out);
  ASSERT_EQ(all.heading, 220);
  // This run reads the large input but prints 100 records. Lines equal to the small grid's mean
  // that the choice to sort rests on the filtered count; going by all 220 would leave them
  // unsorted.
  ParsedReport filtered =
      parseReport(runCrosslint({"--only=crossing", "all.txt"}, dir.path()).out);
  EXPECT_EQ(filtered.heading, 100);
  EXPECT_EQ(filtered.lines, sortedCrossings);
  // Unsorted, the crossings of the whole report come in another order.
  std::vector<std::string> unsorted;
  for (const auto& l : all.lines)
    if (l.rfind("Inner crossing", 0) == 0) unsorted.push_back(l);
  // Without this check the test would also pass if reports of any size were sorted.
  EXPECT_NE(unsorted, sortedCrossings);
}

TEST(Options, QuietKeepsOnlyTheReportBlock) {
  TempDir dir;
  // The middle line is no segment. Comparing both streams in full shows that a quiet run says
  // nothing of it, nor of the reading itself.
  dir.write("in.txt", "(0,0),(2,2)\nnonsense\n(0,2),(2,0)\n");
  dir.write("clean.txt", kClosed);
  RunResult r = runCrosslint({"--quiet", "in.txt"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(maskTimings(r.out),
            "Singularities found in segment incidences (3):\n"
            "Inner crossing: segments (0,2),(2,0) and (0,0),(2,2), hs: "
            "(-1,1,1,-1)\n"
            "Free end: segment (0,0),(2,2), (both ends)\n"
            "Free end: segment (0,2),(2,0), (both ends)\n"
            "\nFocused time in seconds: " +
                std::string(kTimeToken) + "\n");
  r = runCrosslint({"-q", "clean.txt"}, dir.path());
  EXPECT_EQ(maskTimings(r.out),
            "No singularity found in segment incidences.\n"
            "\nFocused time in seconds: " +
                std::string(kTimeToken) + "\n");
  // A file that cannot be read is still reported.
  r = runCrosslint({"-q", "missing.txt"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nCannot open file missing.txt\n");
}

TEST(Options, OutputFileAppearsOnlyWhenComplete) {
  TempDir dir;
  dir.write("in.txt", kCrossing);
  std::string out = dir.makeDirs("out");
  // The CSV holds no timings, so this output can be compared byte for byte with the files written
  // below.
  RunResult toStdout = runCrosslint({"-f", "csv", "in.txt"}, dir.path());
  ASSERT_EQ(toStdout.status, 0);

  // Four spellings of one option. From the second on r.csv already exists, so replacing a file is
  // covered too. After each run the directory must hold that file alone, with no temporary file
  // beside it.
  for (const std::vector<std::string>& opt :
       std::vector<std::vector<std::string>>{{"-o", "out/r.csv"},
                                             {"-oout/r.csv"},
                                             {"--output=out/r.csv"},
                                             {"--output", "out/r.csv"}}) {
    SCOPED_TRACE(opt[0]);
    std::vector<std::string> args = opt;
    args.insert(args.end(), {"--format", "csv", "in.txt"});
    RunResult r = runCrosslint(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(out + "/r.csv"), toStdout.out);
    EXPECT_EQ(dirEntries(out), std::vector<std::string>{"r.csv"});
  }
  // "-" is standard output.
  RunResult dash = runCrosslint({"-o", "-", "-f", "csv", "in.txt"}, dir.path());
  EXPECT_EQ(dash.out, toStdout.out);

  // A failed run keeps what was there and leaves nothing behind.
  dir.write("out/kept.csv", "old contents\n");
  // With an output file the message goes to standard error, in the text format as well, and the
  // old contents must survive the failed run unchanged.
  for (const char* format : {"text", "csv", "geojson"}) {
    SCOPED_TRACE(format);
    RunResult r = runCrosslint(
        {"-o", "out/kept.csv", "-f", format, "missing.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.txt"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(out + "/kept.csv"), "old contents\n");
    EXPECT_EQ(dirEntries(out), (std::vector<std::string>{"kept.csv", "r.csv"}));
  }
  // The text report goes whole into the file.
  RunResult text = runCrosslint({"-o", "out/kept.csv", "in.txt"}, dir.path());
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(maskTimings(readFile(out + "/kept.csv")),
            maskTimings(runCrosslint({"in.txt"}, dir.path()).out));

  // An output directory that does not exist is a failure of the run, status 1, and not a wrong
  // command line, status 2.
  RunResult noDir =
      runCrosslint({"-o", "no/such/dir/r.csv", "in.txt"}, dir.path());
  EXPECT_EQ(noDir.status, 1);
  EXPECT_NE(noDir.err.find("no/such/dir/r.csv"), std::string::npos);
}

// The same name is given in three ways: after --, which ends the options; with ./, so that it no
// longer starts with a dash; and bare, which is read as options and fails with status 2.
TEST(Options, FileNamesStartingWithADash) {
  TempDir dir;
  dir.write("-in.txt", kCrossing);
  const std::string expected = expectedOutput(
      "-in.txt", 2,
      {"Inner crossing: segments (0,2),(2,0) and (0,0),(2,2), hs: (-1,1,1,-1)",
       "Free end: segment (0,0),(2,2), (both ends)",
       "Free end: segment (0,2),(2,0), (both ends)"});
  RunResult r = runCrosslint({"--", "-in.txt"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(maskTimings(r.out), expected);
  r = runCrosslint({"./-in.txt"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("file ./-in.txt..."), std::string::npos);
  r = runCrosslint({"-in.txt"}, dir.path());
  EXPECT_EQ(r.status, 2);
}

TEST(Options, DemoFileFromTheBuildTree) {
  std::string programDir = fs::path(CROSSLINT_EXE).parent_path().string();
  RunResult demo = runCrosslint({"-t"}, programDir);
  ASSERT_EQ(demo.status, 0) << demo.out;
  TempDir dir;
  RunResult source =
      runCrosslint({std::string(TESTDATA_DIR) + "/SegList0.txt"}, dir.path());
  ParsedReport a = parseReport(demo.out), b = parseReport(source.out);
  // Without a report in the demo's output, two empty parses could compare equal. Only the heading
  // and the lines are compared, since the file name and the timings differ between the runs.
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.heading, b.heading);
  EXPECT_EQ(a.lines, b.lines);
}

// A run whose standard error is a terminal and whose standard output is a
// file; what the terminal showed and what went to the file.
struct PtyRun {
  std::string terminal;
  std::string out;
  // -1 stands for a failed fork and for a program that did not exit normally.
  int status = -1;
};

// Runs the program on a pseudo-terminal. The child's standard streams all start on it; standard
// output is then moved to a file, so the parent reads the program's standard error from the master
// side. The order at the end matters: drain the terminal, wait for the child, then read the file,
// which is complete by then.
PtyRun runOnTerminal(const std::vector<std::string>& args,
                     const std::string& cwd) {
  TempDir outDir;
  std::string outPath = outDir.path() + "/stdout";
  // These strings must outlive argv and stay unchanged, because argv holds bare pointers into
  // them. execv also needs the null pointer that ends the list.
  std::vector<std::string> store{CROSSLINT_EXE};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  // Returns twice: 0 in the child, which has the terminal as standard input, output and error, and
  // the child's id in the parent, which gets the other side in master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // On failure the child leaves with _exit and not exit: as a copy of the test process it must
    // not flush that process's buffers or run its exit handlers. Status 126 marks a failed setup,
    // 127 a failed execv.
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(cwd.c_str()) != 0)
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  PtyRun r;
  char buf[4096];
  ssize_t n;
  // The terminal ends (EIO) when the program and its descendants are gone.
  while ((n = read(master, buf, sizeof buf)) > 0) r.terminal.append(buf, n);
  close(master);
  int ws = 0;
  // Waiting comes after the terminal is drained. The other way round, a program writing more than
  // the terminal can buffer would block, and the wait would not end.
  waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.out = readFile(outPath);
  return r;
}

TEST(Options, ProgressOnlyOnATerminal) {
  TempDir dir;
  std::string input;
  // 3000 parallel segments, one apart, that do not cross: small enough that no progress line is
  // drawn unless --progress asks for it.
  for (int i = 0; i < 3000; ++i)
    input += "(" + std::to_string(i) + ",0),(" + std::to_string(i) + ",5)\n";
  dir.write("in.txt", input);
  std::string plain = maskTimings(runCrosslint({"in.txt"}, dir.path()).out);

  PtyRun forced = runOnTerminal({"--progress", "in.txt"}, dir.path());
  ASSERT_EQ(forced.status, 0);
  EXPECT_EQ(maskTimings(forced.out), plain);
  // Each phase must reach its end on the screen, not just appear.
  for (const char* phase : {"reading", "building", "analysing"})
    EXPECT_NE(forced.terminal.find(std::string(phase) + " 100%"),
              std::string::npos)
        << phase;
  EXPECT_NE(forced.terminal.find('\r'), std::string::npos);

  // A small file draws none by itself; --quiet wins over --progress.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"in.txt"},
                                             {"-q", "--progress", "in.txt"}}) {
    PtyRun r = runOnTerminal(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.terminal.find('%'), std::string::npos) << r.terminal;
  }
  // Never into a pipe.
  RunResult piped = runCrosslint({"--progress", "in.txt"}, dir.path());
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(maskTimings(piped.out), plain);
}

}  // namespace
}  // namespace e2e
