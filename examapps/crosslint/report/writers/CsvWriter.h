// CSV (RFC 4180 with LF line ends): a header row, then one row per record
// with the exact location and its geometry as WKT in doubles, so that GIS
// programs open it as a delimited-text layer with a WKT column. Segments of
// a GIS source are named by layer, feature id, part and vertex instead of
// their line. A run with the near-miss search adds a last column, measure,
// so that the other columns keep their places; after it come same_feature
// (a GIS source, or rules), rule (under rules) and length (under a dangle
// rule).
#ifndef CROSSLINT_CSVWRITER_H
#define CROSSLINT_CSVWRITER_H

#include "report/writers/LineWriter.h"

class CsvWriter : public LineWriter {
 public:
  explicit CsvWriter(FILE* out) : LineWriter(out) {}

  int begin(const RunInfo& run) override;
  int end() override { return line.flushTo(out); }

  static std::unique_ptr<RecordWriter> make(FILE* out);

 private:
  bool gis = false;       // source references in place of line numbers
  bool measure = false;   // the measure column is written
  bool features = false;  // same_feature is written
  bool rules = false;     // rule is written
  bool lengths = false;   // length is written

  void putRecord(LineBuffer& to, const RecordView& r) const override;
};

// WKT of a display geometry, in doubles.
void putWkt(LineBuffer& line, const DisplayGeometry& g);

#endif  // CROSSLINT_CSVWRITER_H
