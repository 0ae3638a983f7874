// The outcome of every operation of the program, in one enumeration: the
// readers, the tree, the analysis, the writers and the engine return these,
// and the command line maps them to its exit statuses (cli/ExitStatus.h).
#ifndef CROSSLINT_STATUS_H
#define CROSSLINT_STATUS_H

// Plain values, so that an int result can hold one; each value is used once.
enum Status : int {
  SUCCESS = 0,              // the operation succeeded
  CANNOT_OPEN = -1,         // the input could not be opened
  READ_ERROR = -2,          // the input could not be read to its end
  INSERT_FAILED = -3,       // the tree ran out of memory
  READ_NO_MEMORY = -4,      // memory ran out while reading the input
  ANALYSIS_NO_MEMORY = -5,  // memory ran out in the analysis
  WRITE_FAILED = -6,        // the report could not be made or written
  REPORT_NO_MEMORY = -7,    // memory ran out writing the report
  STOPPED = -8,             // the run's progress function asked it to stop
  UNKNOWN_FORMAT = -9,      // the output format is not in the table
  // Once: a near distance that was no whole number of grid steps. Near
  // distances are now compared exactly on any grid and no run returns it;
  // the number stays taken for callers that name it.
  NEAR_OFF_GRID = -10,
  NO_GIS_SUPPORT = -11,  // a GIS source in a build without GIS formats
  // A rule names a layer the source lacks, or a check its input cannot
  // take: a wrong command line for that source.
  BAD_RULE = -12,
};

#endif  // CROSSLINT_STATUS_H
