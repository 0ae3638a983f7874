#include "report/writers/TextWriter.h"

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

char* TextWriter::formatLine(const Singularity& s, char* out) {
  char* end = s.writeText(out);
  *end++ = '\n';
  return end;
}

int TextWriter::record(const RecordView& r) {
  if (PENDING_BYTES - numPending < Singularity::MAX_LINE_LEN + 1 &&
      flush() != 0)
    return -1;
  numPending = (size_t)(formatLine(*r.record, pending + numPending) - pending);
  return 0;
}

int TextWriter::flush() {
  size_t len = numPending;
  numPending = 0;
  return fwrite(pending, 1, len, out) == len ? 0 : -1;
}

int TextWriter::writeFormatted(const char* text, size_t len) {
  if (flush() != 0) return -1;
  return fwrite(text, 1, len, out) == len ? 0 : -1;
}

int TextWriter::end() {
  if (flush() != 0) return -1;
  return fprintf(out, "\nFocused time in seconds: %.2f\n", focusedSeconds) < 0
             ? -1
             : 0;
}
