// GeoJSON (RFC 7946): every record a Feature with the fields as properties
// and the geometry in doubles. As one FeatureCollection, or as a sequence of
// Features, one per line. A run with the near-miss search adds the property
// measure, a string for near misses and null for the other kinds.
#ifndef CROSSLINT_GEOJSONWRITER_H
#define CROSSLINT_GEOJSONWRITER_H

#include "report/writers/LineWriter.h"

class GeoJsonWriter : public LineWriter {
 public:
  // sequence: newline-delimited Features instead of one collection.
  GeoJsonWriter(FILE* out, bool sequence)
      : LineWriter(out), sequence(sequence) {}

  int begin(const RunInfo& run) override;
  int end() override;

  static std::unique_ptr<RecordWriter> makeCollection(FILE* out);
  static std::unique_ptr<RecordWriter> makeSequence(FILE* out);

 private:
  bool sequence;
  bool gis = false;       // source references in place of line numbers
  bool measure = false;   // the measure property is written
  bool features = false;  // same_feature is written
  bool rules = false;     // rule is written
  bool lengths = false;   // length is written

  void putRecord(LineBuffer& to, const RecordView& r) const override;
};

#endif  // CROSSLINT_GEOJSONWRITER_H
