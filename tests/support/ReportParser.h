// Reading the text that crosslint prints: its lines, its timing lines and its
// report.
#ifndef TARVO_TESTS_SUPPORT_REPORTPARSER_H
#define TARVO_TESTS_SUPPORT_REPORTPARSER_H

#include <string>
#include <vector>

namespace support {

// The lines of a text, without their newlines.
std::vector<std::string> splitLines(const std::string& text);

// Replaces the numbers of the three timing lines by kTimeToken so that
// whole outputs compare exactly.
extern const char* const kTimeToken;
std::string maskTimings(const std::string& text);

// The report lines (without heading) of a completed run's output, and the
// count its heading announces (0 for "No singularity found").
struct ParsedReport {
  bool found = false;  // a report heading was present
  int heading = -1;
  std::vector<std::string> lines;
};
ParsedReport parseReport(const std::string& out);

// The count at the start of the line that contains `suffix`; -1 when no
// line does.
int countBefore(const std::string& out, const std::string& suffix);

}  // namespace support

#endif  // TARVO_TESTS_SUPPORT_REPORTPARSER_H
