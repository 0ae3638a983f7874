#include "ReportParser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace support {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

const char* const kTimeToken = "<time>";

namespace {

// Length of a "%.2f" number at the start of s ("-"? digits "." two digits),
// or 0 when there is none.
size_t timingNumberLength(const std::string& s) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  size_t digits = i;
  while (i < s.size() && isdigit((unsigned char)s[i])) i++;
  if (i == digits || i + 3 > s.size() || s[i] != '.') return 0;
  if (!isdigit((unsigned char)s[i + 1]) || !isdigit((unsigned char)s[i + 2]))
    return 0;
  return i + 3;
}

// The line with its timing number replaced by the token, when the line is a
// whole timing line; otherwise the line unchanged.
std::string maskTimingLine(const std::string& line) {
  struct Form {
    const char* prefix;  // text before the number
    const char* suffix;  // text after it, to the end of the line
  };
  static const Form forms[] = {{" records inserted in ", " seconds"},
                               {"Segment incidences processed in ", " seconds"},
                               {"Focused time in seconds: ", ""}};
  for (const Form& f : forms) {
    size_t start = 0;
    if (f.prefix[0] == ' ') {  // the record count comes first
      while (start < line.size() && isdigit((unsigned char)line[start]))
        start++;
      if (start == 0) continue;
    }
    if (line.compare(start, strlen(f.prefix), f.prefix) != 0) continue;
    size_t numPos = start + strlen(f.prefix);
    size_t len = timingNumberLength(line.substr(numPos));
    if (len == 0 || line.substr(numPos + len) != f.suffix) continue;
    return line.substr(0, numPos) + kTimeToken + f.suffix;
  }
  return line;
}

}  // namespace

std::string maskTimings(const std::string& text) {
  // Line by line, so that only whole timing lines are touched and every
  // other byte stays as it was.
  std::string result;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    result += maskTimingLine(text.substr(pos, nl - pos));
    if (nl == std::string::npos) break;
    result += '\n';
    pos = nl + 1;
  }
  return result;
}

ParsedReport parseReport(const std::string& out) {
  ParsedReport r;
  static const std::string none =
      "\nNo singularity found in segment incidences.\n";
  static const std::string heading =
      "\nSingularities found in segment incidences (";
  if (out.find(none) != std::string::npos) {
    r.found = true;
    r.heading = 0;
    return r;
  }
  size_t pos = out.find(heading);
  if (pos == std::string::npos) return r;
  pos += heading.size();
  r.found = true;
  r.heading = std::atoi(out.c_str() + pos);
  pos = out.find('\n', pos);
  // Records run up to the blank line before the focused time.
  while (pos != std::string::npos && pos + 1 < out.size() &&
         out[pos + 1] != '\n') {
    size_t nl = out.find('\n', pos + 1);
    if (nl == std::string::npos) break;
    r.lines.push_back(out.substr(pos + 1, nl - pos - 1));
    pos = nl;
  }
  return r;
}

int countBefore(const std::string& out, const std::string& suffix) {
  size_t at = out.find(suffix);
  if (at == std::string::npos) return -1;
  size_t from = out.rfind('\n', at);
  return atoi(out.c_str() + (from == std::string::npos ? 0 : from + 1));
}

}  // namespace support
