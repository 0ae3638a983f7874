// Running the built crosslint program and describing its whole output.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// A scratch directory created fresh for one test and removed with all its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` byte for byte to `relPath` (parent directories are
  // created) and returns the full path.
  std::string write(const std::string& relPath,
                    const std::string& content) const;
  std::string makeDirs(const std::string& relPath) const;

 private:
  std::string path_;
};

struct RunResult {
  std::string out;
  std::string err;
  bool exited = false;  // false: killed by a signal or by the time guard
  int status = -1;      // exit status, or the signal number when !exited
};

// Runs the program with `args` in the working directory `cwd`. When
// `stdoutPath` is given, standard output goes to that file instead of being
// captured.
RunResult runCrosslint(const std::vector<std::string>& args,
                       const std::string& cwd,
                       const std::string& stdoutPath = "");
// The same for any program: exe is its path, or its name on the PATH.
RunResult runProgram(const std::string& exe,
                     const std::vector<std::string>& args,
                     const std::string& cwd,
                     const std::string& stdoutPath = "");

// Replaces the numbers of the three timing lines by kTimeToken so that
// whole outputs compare exactly.
extern const char* const kTimeToken;
std::string maskTimings(const std::string& text);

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

// The report lines (without heading) of a completed run's output, and the
// count its heading announces (0 for "No singularity found").
struct ParsedReport {
  bool found = false;  // a report heading was present
  int heading = -1;
  std::vector<std::string> lines;
};
ParsedReport parseReport(const std::string& out);

}  // namespace e2e
