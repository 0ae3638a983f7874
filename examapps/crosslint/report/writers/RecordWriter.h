// The interface of every output format: a writer is given the run once
// (begin), then each reported record in report order, one at a time
// (record), then the end of the run (end). A writer never holds the whole
// report, so streaming formats stay flat in memory.
#ifndef CROSSLINT_RECORDWRITER_H
#define CROSSLINT_RECORDWRITER_H

#include <cstdio>
#include <memory>
#include <string_view>

#include "report/RecordView.h"

// An output format. Every operation returns 0, or -1 when writing failed;
// after a failure the run stops and the output is discarded.
class RecordWriter {
 public:
  virtual ~RecordWriter() = default;

  virtual int begin(const RunInfo& run) = 0;
  virtual int record(const RecordView& r) = 0;
  virtual int end() = 0;

  // Whether record() reads the view's fields beyond record, n and kind; a
  // writer that formats the record itself saves their making.
  virtual bool needsFields() const { return true; }

  // Writes the records of list in list order, from begin to end, on up to
  // numThreads threads where the format can use them: 0, or -1 when
  // writing failed. Throws bad_alloc when memory runs out. One record at a
  // time through record() unless a format does better.
  virtual int writeAll(const SingularityList& list, const RunInfo& run,
                       int numThreads);
};

// Makes a writer that writes to out, which it does not own.
typedef std::unique_ptr<RecordWriter> (*WriterFactory)(FILE* out);

// One entry of the table of formats.
struct OutputFormat {
  const char* name;         // the value of --format
  const char* description;  // one line for --help and the manual
  WriterFactory make;       // makes its writer; NULL for a GIS dataset
  // The run's own lines (reading, counts, times) share the output, as in the
  // text report; otherwise they go to standard error.
  bool carriesRunLines;
  // Written through GDAL/OGR as a dataset named by -o (OgrWriter.h), not
  // to a stream.
  bool isDataset = false;
};

// The formats in the order --help lists them; the first is the default.
const OutputFormat* outputFormats(int* count);
// The format of that name; NULL when there is none. "ogr:NAME" is the
// entry "ogr:DRIVER" for any NAME.
const OutputFormat* findOutputFormat(std::string_view name);

#endif  // CROSSLINT_RECORDWRITER_H
