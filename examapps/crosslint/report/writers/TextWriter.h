// The text report: the heading with the count, one line per record as the
// program has always printed it, and the focused time.
#ifndef CROSSLINT_TEXTWRITER_H
#define CROSSLINT_TEXTWRITER_H

#include "report/writers/RecordWriter.h"

class TextWriter : public RecordWriter {
 public:
  explicit TextWriter(FILE* out) : out(out) {}

  int begin(const RunInfo& run) override;
  int record(const RecordView& r) override;
  int end() override;
  bool needsFields() const override { return false; }
  // Large reports on several threads are formatted in parallel pieces.
  int writeAll(const SingularityList& list, const RunInfo& run,
               int numThreads) override;

  static std::unique_ptr<RecordWriter> make(FILE* out);
  // Writes the line record() writes for s at out, newline included, which
  // has room for Singularity::MAX_LINE_LEN + 1 characters; returns its end.
  // Only reads s and its segments, so threads may format records at once.
  static char* formatLine(const Singularity& s, char* out);
  // Writes lines already formatted by formatLine: 0, or -1 when writing
  // failed.
  int writeFormatted(const char* text, size_t len);

 private:
  // Lines gathered before they are written, so that the stream is not
  // locked and called once per line.
  static constexpr size_t PENDING_BYTES = 1 << 16;

  FILE* out;
  double focusedSeconds = 0.0;
  char pending[PENDING_BYTES];  // lines not yet written
  size_t numPending = 0;        // used bytes of pending

  // Writes the gathered lines: 0, or -1 when writing failed.
  int flush();
};

#endif  // CROSSLINT_TEXTWRITER_H
