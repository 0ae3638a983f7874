// crosslint: reports the singular incidences among the integer line segments
// of a text file: inner crossings, partial coalescences, duplicities and free
// ends. The command line is parsed into the options of one check; the
// outcome becomes the exit status.
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "cli/SignalCleanup.h"
#include "readers/GdalFatal.h"

namespace {

// Heap growth step of every thread (see main).
constexpr int HEAP_STEP_BYTES = 64 << 20;

// Flushes standard output; a failed write turns the status into a failure.
// A closed pipe ends the program by SIGPIPE before this, as for other
// filters.
int finishOutput(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    if (errno == ENOMEM)
      fprintf(stderr, "crosslint: out of memory while writing the report\n");
    else
      fprintf(stderr, "crosslint: error writing standard output\n");
    return EXIT_FAILED;
  }
  return status;
}

// What the run was doing when memory ran out, for its message; NULL for
// the statuses whose messages the reader or the output has printed. Every
// status is named, so that a new one must be given its exit status here
// (and two statuses of one value do not compile).
const char* noMemoryPhase(Status status) {
  switch (status) {
    case INSERT_FAILED:
      return "building the tree";
    case ANALYSIS_NO_MEMORY:
      return "analysing";
    case REPORT_NO_MEMORY:
      return "writing the report";
    case SUCCESS:
    case CANNOT_OPEN:
    case READ_ERROR:
    case READ_NO_MEMORY:
    case WRITE_FAILED:
    case STOPPED:
    case UNKNOWN_FORMAT:
    case NEAR_OFF_GRID:
    case NO_GIS_SUPPORT:
    case BAD_RULE:
      break;
  }
  return nullptr;
}

int runStatus(CommandLine& cl) {
  // The program ends after its one check.
  cl.check.leaveMemoryToExit = true;
  // Made before the run: a message of memory run out cannot allocate.
  const std::string shown = shownName(cl.check.inputName);
  CheckResult r =
      cl.fix.steps != 0 ? runFix(cl.check, cl.fix) : runCheck(cl.check);
  if (r.status == SUCCESS)
    return cl.exitCode && r.numReported > 0 ? EXIT_RECORDS : EXIT_DONE;
  if (r.status == NEAR_OFF_GRID || r.status == BAD_RULE) return EXIT_USAGE;
  if (r.status == READ_NO_MEMORY)
    fprintf(stderr, "crosslint: out of memory while reading %s\n",
            shown.c_str());
  else if (const char* phase = noMemoryPhase((Status)r.status))
    fprintf(stderr, "crosslint: out of memory while %s\n", phase);
  return EXIT_FAILED;
}

// Parses the command line and carries it out; the exit status.
int run(int argc, char** argv) {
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
}  // namespace

int main(int argc, char** argv) {
  startSignalCleanup();
  // The threads' heaps grow in large steps: each step changes the address
  // space, which holds up every thread's page faults while it happens.
  // Untouched pages of a step take no memory.
  mallopt(M_TOP_PAD, HEAP_STEP_BYTES);
  endOnGdalFatalError();
  // The analysis reports memory run out by its statuses; what remains are
  // the command line's and the options' own allocations.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fprintf(stderr,
            "crosslint: out of memory while reading the command line\n");
    return EXIT_FAILED;
  }
}
