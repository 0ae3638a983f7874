/*
 * Prints the plain text report straight to out, without a LineBuffer. begin must come first, since
 * it saves the focused time that end prints after the records.
 */
#include "TextWriter.h"

#include <cinttypes>

std::unique_ptr<RecordWriter> TextWriter::make(FILE* out) {
  return std::unique_ptr<RecordWriter>(new TextWriter(out));
}

int TextWriter::begin(const RunInfo& run) {
  focusedSeconds = run.focusedSeconds;
  // Without the run's lines the report block starts at its heading.
  const char* lead = run.quiet ? "" : "\n";
  int n;
  if (run.numRecords == 0)
    n = fprintf(out, "%sNo singularity found in segment incidences.\n", lead);
  else
    n = fprintf(out,
                "%sSingularities found in segment incidences (%" PRId64 "):\n",
                lead, run.numRecords);
  return n < 0 ? -1 : 0;
}

// Writes the text and a line end but no terminating null; the length is the returned end minus
// out. The caller provides MAX_LINE_LEN + 1 bytes, as record does.
char* TextWriter::formatLine(const Singularity& s, char* out) {
  char* end = s.writeText(out);
  *end++ = '\n';
  return end;
}

int TextWriter::record(const RecordView& r) {
  char line[Singularity::MAX_LINE_LEN + 1];
  char* end = formatLine(*r.record, line);
  size_t len = (size_t)(end - line);
  return fwrite(line, 1, len, out) == len ? 0 : -1;
}

int TextWriter::writeFormatted(const char* text, size_t len) {
  return fwrite(text, 1, len, out) == len ? 0 : -1;
}

int TextWriter::end() {
  return fprintf(out, "\nFocused time in seconds: %.2f\n", focusedSeconds) < 0
             ? -1
             : 0;
}
