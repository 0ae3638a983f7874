// A streaming format whose records are put together in a LineBuffer (CSV,
// GeoJSON): one record after the other through record(), or, for a large
// report on several threads, in pieces formatted on the run's threads into
// buffers of their own and written in list order as they are done.
#ifndef CROSSLINT_LINEWRITER_H
#define CROSSLINT_LINEWRITER_H

#include "report/writers/RecordWriter.h"
#include "report/writers/WriterSupport.h"

class LineWriter : public RecordWriter {
 public:
  explicit LineWriter(FILE* out) : out(out) {}

  int record(const RecordView& r) override {
    putRecord(line, r);
    return line.endRecord(out);
  }
  int writeAll(const SingularityList& list, const RunInfo& run,
               int numThreads) override;

 protected:
  FILE* out;
  LineBuffer line;  // the head, and records written one at a time

  // Puts the text of r into to. Reads only r and what begin set, so that
  // threads may put records into buffers of their own at once.
  virtual void putRecord(LineBuffer& to, const RecordView& r) const = 0;
};

#endif  // CROSSLINT_LINEWRITER_H
