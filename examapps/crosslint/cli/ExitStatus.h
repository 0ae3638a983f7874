// The exit statuses of crosslint, written once: the program returns them,
// and --help and the manual page list them from this table.
#ifndef CROSSLINT_EXITSTATUS_H
#define CROSSLINT_EXITSTATUS_H

enum ExitStatus : int {
  EXIT_DONE = 0,     // a completed run, or the usage text
  EXIT_FAILED = 1,   // the input could not be read, or the output
  EXIT_USAGE = 2,    // a wrong command line
  EXIT_RECORDS = 3,  // records reported, when asked for
};

struct ExitStatusInfo {
  ExitStatus status;
  const char* brief;   // --help: "input or output failed"
  const char* manual;  // the manual page's sentence, in roff
};

constexpr ExitStatusInfo EXIT_STATUSES[] = {
    {EXIT_DONE, "done",
     "The check completed (or the usage text without a file)."},
    {EXIT_FAILED, "input or output failed",
     "The input could not be read or the output could not be written."},
    {EXIT_USAGE, "wrong command line", "A wrong command line."},
    {EXIT_RECORDS, "records reported with --exit-code",
     "With \\fB\\-\\-exit\\-code\\fR: at least one record was reported."},
};

#endif  // CROSSLINT_EXITSTATUS_H
