// The analysis as one function behind an options struct: read the segment
// file, build the tree, find the records and write the reported ones through
// the writer of the chosen format. The command line, the tests and other
// programs call it alike.
#ifndef CROSSLINT_CHECKENGINE_H
#define CROSSLINT_CHECKENGINE_H

#include <cstdint>
#include <string>

#include "SegList.h"
#include "writers/RecordWriter.h"

// Status of a run whose output could not be made or written completely.
constexpr int OUTPUT_FAILED = -8;
// Status of a run whose format is not in the table.
constexpr int UNKNOWN_FORMAT = -9;

// When the progress line is drawn on standard error.
// It is never drawn into a file or a pipe.
enum class ProgressMode : short {
  AUTO,    // when standard error is a terminal and the input is large
  ALWAYS,  // when standard error is a terminal, whatever the input's size
  NEVER,
};

struct CheckOptions {
  std::string inputName;            // the segment file
  std::string formatName = "text";  // an entry of outputFormats()
  std::string outputName;     // the output file; empty or "-": standard output
  KindSet kinds = ALL_KINDS;  // the kinds of records reported
  bool quiet = false;         // drop the run's own lines
  ProgressMode progress = ProgressMode::AUTO;
};

struct CheckResult {
  // SUCCESS, CANNOT_OPEN or READ_ERROR for the input, OUTPUT_FAILED when
  // the output could not be made or written (an output file is then left
  // as it was), or UNKNOWN_FORMAT.
  int status = SUCCESS;
  int64_t numReported = 0;  // records written, after the kind filter
};

// Runs one check.
CheckResult runCheck(const CheckOptions& options);

class SingularityList;
// Keeps only the records of the given kinds, in their order.
void keepKinds(SingularityList& list, KindSet kinds);
// Writes the records of list through writer in list order, from begin to
// end: 0, or -1 when writing failed.
int writeRecords(const SingularityList& list, const RunInfo& run,
                 RecordWriter& writer);

#endif  // CROSSLINT_CHECKENGINE_H
