// Running the built crosslint program and describing its whole output.
#ifndef TARVO_TESTS_E2E_CROSSLINTRUN_H
#define TARVO_TESTS_E2E_CROSSLINTRUN_H

#include <cstddef>
#include <string>
#include <vector>

#include "ReportParser.h"
#include "TempFiles.h"

namespace e2e {

using support::dirEntries;
using support::kTimeToken;
using support::maskTimings;
using support::ParsedReport;
using support::parseReport;
using support::readFile;
using support::TempDir;

struct RunResult {
  std::string out;
  std::string err;
  bool exited = false;  // false: killed by a signal or by the time guard
  int status = -1;      // exit status, or the signal number when !exited
};

// Options put before the arguments of every runCrosslint, separated by
// blanks: the whole suite then checks one thread count or tree build, whose
// output must be that of the default run.
constexpr const char* kRunOptionsVar = "CROSSLINT_TEST_OPTIONS";
// The words of kRunOptionsVar; none when it is not set.
std::vector<std::string> runOptions();

// Runs the program with `args` (after runOptions()) in the working
// directory `cwd`. When
// `stdoutPath` is given, standard output goes to that file instead of being
// captured. `env` holds NAME=VALUE settings added to the environment; a
// non-zero addressSpaceLimit limits the program's address space to that many
// bytes, as `ulimit -v` does.
RunResult runCrosslint(const std::vector<std::string>& args,
                       const std::string& cwd,
                       const std::string& stdoutPath = "",
                       const std::vector<std::string>& env = {},
                       size_t addressSpaceLimit = 0);
// The same for any program: exe is its path, or its name on the PATH.
RunResult runProgram(const std::string& exe,
                     const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& stdoutPath = "",
                     const std::vector<std::string>& env = {},
                     size_t addressSpaceLimit = 0);

// The whole output of a run on one readable file, timings as kTimeToken.
struct RunText {
  std::string fileName;
  std::string readerMessages;  // printed while the lines are read
  int numSegments = 0;
  int numRecords = 0;  // inserted into the tree
  int numRemoved = 0;
  std::vector<std::string> report;  // report lines without their newline
};
std::string expectedOutput(const RunText& run);

// The common case: every segment inserted, none removed, no reader message.
std::string expectedOutput(const std::string& fileName, int numSegments,
                           const std::vector<std::string>& report);

std::string usageText();

// Expects a wrong command line's answer: exit status 2, nothing on standard
// output, one line on standard error that holds named and the hint to
// --help.
void expectUsageError(const RunResult& r, const std::string& named);

}  // namespace e2e

#endif  // TARVO_TESTS_E2E_CROSSLINTRUN_H
