// crosslint: reports the singular incidences among the integer line segments
// of a text file: inner crossings, partial coalescences, duplicities and free
// ends. The command line is parsed into the options of one check; the
// outcome becomes the exit status.
#include <cstdio>

#include "CommandLine.h"

namespace {

constexpr int EXIT_DONE = 0;     // a completed run, or the usage text
constexpr int EXIT_FAILED = 1;   // the input could not be read, or the output
constexpr int EXIT_USAGE = 2;    // a wrong command line
constexpr int EXIT_RECORDS = 3;  // records reported, when asked for

// Flushes standard output; a failed write turns the status into a failure.
int finishOutput(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "crosslint: error writing standard output\n");
    return EXIT_FAILED;
  }
  return status;
}

int runStatus(const CommandLine& cl) {
  CheckResult r = runCheck(cl.check);
  if (r.status != SUCCESS) return EXIT_FAILED;
  return cl.exitCode && r.numReported > 0 ? EXIT_RECORDS : EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl = parseCommandLine(argc, argv);
  int status = EXIT_DONE;
  switch (cl.action) {
    case CommandAction::ERROR:
      fprintf(stderr, "%s\n", cl.error.c_str());
      return EXIT_USAGE;
    case CommandAction::HELP:
      fputs(helpText().c_str(), stdout);
      break;
    case CommandAction::VERSION:
      printf("%s\n", versionText().c_str());
      break;
    case CommandAction::USAGE:
      printUsage(stdout);
      status = cl.usageStatus == 0 ? EXIT_DONE : EXIT_USAGE;
      break;
    case CommandAction::RUN:
      status = runStatus(cl);
      break;
  }
  return finishOutput(status);
}
