/*
 * Writes each record as one CSV row whose columns depend on the run. begin reads the run's
 * properties into flags and writes the header from them; putRecord tests the same flags in the
 * same order, so a column added or moved in one has to change in the other too. begin must
 * therefore run before the first record. putRecord itself changes no member and writes only to the
 * buffer it is given.
 */
#include "report/writers/CsvWriter.h"

#include <cmath>

std::unique_ptr<RecordWriter> CsvWriter::make(FILE* out) {
  return std::unique_ptr<RecordWriter>(new CsvWriter(out));
}

void putWkt(LineBuffer& line, const DisplayGeometry& g) {
  auto point = [&](int i) {
    line.putDouble(g.x[i]);
    line.put(' ');
    line.putDouble(g.y[i]);
  };
  switch (g.type) {
    case DisplayGeometry::POINT:
      line.put("POINT (");
      point(0);
      line.put(')');
      break;
    case DisplayGeometry::LINESTRING:
      line.put("LINESTRING (");
      point(0);
      line.put(", ");
      point(1);
      line.put(')');
      break;
    case DisplayGeometry::MULTIPOINT:
      line.put("MULTIPOINT ((");
      point(0);
      line.put("), (");
      point(1);
      line.put("))");
      break;
  }
}

namespace {

// The columns of one segment's source; all empty when it has none.
void putSource(LineBuffer& line, const SourceRef& src) {
  // Either a feature id or a layer name makes the source known. The three commas are written in
  // both cases, so an absent source still fills its four columns.
  bool known = src.fid >= 0 || !src.layer.empty();
  line.putCsvField(src.layer);
  line.put(',');
  if (known) line.putInt(src.fid);
  line.put(',');
  if (known) line.putInt(src.part);
  line.put(',');
  if (known) line.putInt(src.vertex);
}

}  // namespace

int CsvWriter::begin(const RunInfo& run) {
  gis = run.sources != nullptr;
  measure = run.nearMisses;
  line.reserveForLayerNames(run.sources);
  if (gis)
    line.put(
        "n,kind,layer1,fid1,part1,vertex1,seg1,layer2,fid2,part2,vertex2,seg2,"
        "code,location,wkt");
  else
    line.put("n,kind,line1,seg1,line2,seg2,code,location,wkt");
  if (measure) line.put(",measure,distance");
  // The optional columns follow in a fixed order: same_feature, rule, length.
  features = run.featureFields();
  rules = !run.rules.empty();
  lengths = run.dangleLengths();
  if (features) line.put(",same_feature");
  if (rules) line.put(",rule");
  if (lengths) line.put(",length");
  line.put('\n');
  return 0;
}

void CsvWriter::putRecord(LineBuffer& to, const RecordView& r) const {
  to.putInt(r.n);
  to.put(',');
  to.put(kindName(r.kind));
  to.put(',');
  // A line of 0 means that none is known, and the field stays empty.
  if (gis)
    putSource(to, r.source1);
  else if (r.line1 > 0)
    to.putInt(r.line1);
  to.put(',');
  to.putCsvField(r.seg1);
  to.put(',');
  // Without a second segment a default source stands in, which keeps the later columns in place.
  if (gis)
    putSource(to, r.hasSecond() ? r.source2 : SourceRef());
  else if (r.hasSecond() && r.line2 > 0)
    to.putInt(r.line2);
  to.put(',');
  to.putCsvField(r.seg2);
  to.put(',');
  to.putCsvField(r.code);
  to.put(',');
  to.putCsvField(r.location);
  // The WKT always holds a comma or a space: quoted whenever needed.
  to.put(",\"");
  putWkt(to, r.geometry);
  to.put('"');
  if (measure) {
    to.put(',');
    to.put(r.measure);  // digits and a slash: never quoted
    to.put(',');
    // NaN marks a kind without a distance; its comma is already written, so the field is just
    // empty.
    if (!std::isnan(r.distance)) to.putDouble(r.distance);
  }
  if (features) to.put(r.sameFeature ? ",true" : ",false");
  if (rules) {
    to.put(',');
    to.putCsvField(r.rule);
  }
  if (lengths) {
    to.put(',');
    if (r.kind == RecordKind::DANGLE) to.putDouble(r.length);
  }
  to.put('\n');
}
