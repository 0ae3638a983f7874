// crosslint: reports the singular incidences among the integer line segments
// of a text file: inner crossings, partial coalescences, duplicities and free
// ends.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "IncidenceAnalysis.h"
#include "SegRtSet.h"

namespace {

const char* const DEMO_FILE = "../../testdata/SegList0.txt";  // for "-t"

constexpr int EXIT_DONE = 0;    // a completed run, or the usage text
constexpr int EXIT_FAILED = 1;  // unreadable file, memory run out, or stdout
constexpr int EXIT_USAGE = 2;   // a wrong command line

void printUsage() {
  printf("\nLinecheck\n");
  printf("\nUsage: crosslint <input file name>\n");
  printf(
      "\nAssumed print format of a single segment:\n  printf "
      "(\"(%%d,%%d),(%%d,%%d)\\n\", start.x, start.y, end.x, end.y);\n");
  printf("Possible line comments start with #\n");
  printf("Demonstration data files are located in testdata directory.\n");
  printf("\n");
}

// Analyses one segment file; the exit status of the run. A list that is
// missing or cut short, or records that could not all be kept, are never
// reported.
int runFile(const char* fileName) {
  SegRtSet segRtSet;
  IncidenceAnalysis analysis(segRtSet);
  int status = segRtSet.build(fileName);
  if (status == SUCCESS) status = analysis.run();
  const char* noMemoryWhile = nullptr;
  switch (status) {
    case SUCCESS:
      return EXIT_DONE;
    case READ_NO_MEMORY:
      fprintf(stderr, "crosslint: out of memory while reading %s\n", fileName);
      return EXIT_FAILED;
    case INSERT_FAILED:
      noMemoryWhile = "building the tree";
      break;
    case ANALYSIS_NO_MEMORY:
      noMemoryWhile = "analysing";
      break;
    default:  // the reader or finishOutput says what went wrong
      break;
  }
  if (noMemoryWhile != nullptr)
    fprintf(stderr, "crosslint: out of memory while %s\n", noMemoryWhile);
  return EXIT_FAILED;
}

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

}  // namespace

int main(int argc, char** argv) {
  int status = EXIT_DONE;
  if (argc == 2) {
    status = runFile(strcmp(argv[1], "-t") == 0 ? DEMO_FILE : argv[1]);
  } else {
    printUsage();
    if (argc > 2) status = EXIT_USAGE;
  }
  return finishOutput(status);
}
