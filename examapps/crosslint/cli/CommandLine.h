// The command line of crosslint: one table of options (CommandLine.cpp),
// each entry with its names, help, the place of its value and what it does
// to the check, from which the parser, --help and the manual page are all
// made.
#ifndef CROSSLINT_COMMANDLINE_H
#define CROSSLINT_COMMANDLINE_H

#include <cstdio>
#include <string>

#include "engine/CheckEngine.h"
#include "engine/FixEngine.h"

// What the command line asks for.
enum class CommandAction : short {
  RUN,      // a check of one file
  USAGE,    // the usage text, with usageStatus
  HELP,     // the option list
  VERSION,  // the version line
  ERROR,    // a wrong option or value: error holds the message line
};

struct CommandLine {
  CommandAction action = CommandAction::USAGE;
  CheckOptions check;     // for RUN
  FixOptions fix;         // for RUN: a fix instead of a report when steps
  bool exitCode = false;  // report records through the exit status
  int usageStatus = 0;    // 0 without a file, 2 with two or more
  std::string error;      // for ERROR: one line, without its newline
};

// Parses argv; never throws.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The usage text of a run without exactly one file.
void printUsage(FILE* out);
// "--help": a line of synopsis, then one line per option.
std::string helpText();
// "crosslint X.Y.Z (Tarvo X.Y.Z)".
std::string versionText();
// The manual page crosslint.1 in roff.
std::string manPage();

// Parses a comma-separated list of kind names into a set; false when a name
// is unknown or the list is empty.
bool parseKinds(const std::string& list, KindSet* kinds, std::string* bad);

#endif  // CROSSLINT_COMMANDLINE_H
