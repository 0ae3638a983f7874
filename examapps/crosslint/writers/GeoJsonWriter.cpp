/*
 * Turns records into GeoJSON, either one FeatureCollection or, when sequence is set, bare Features
 * one per line. begin, record and end append to one shared LineBuffer, which reaches out only when
 * record finds it nearly full or end flushes it. So end must run even when there were no records.
 */
#include "GeoJsonWriter.h"

namespace {

// An optional value: a number or null.
void putLine(LineBuffer& line, int64_t v) {
  if (v > 0)
    line.putInt(v);
  else
    line.put("null");
}

// An optional text: a string or null.
void putText(LineBuffer& line, std::string_view s) {
  if (s.empty())
    line.put("null");
  else
    line.putJsonString(s);
}

// A POINT gives one pair, such as [1,2]; any other type gives points 0 and 1, such as
// [[1,2],[3,4]], so both must be filled.
void putCoordinates(LineBuffer& line, const DisplayGeometry& g) {
  auto point = [&](int i) {
    line.put('[');
    line.putDouble(g.x[i]);
    line.put(',');
    line.putDouble(g.y[i]);
    line.put(']');
  };
  if (g.type == DisplayGeometry::POINT) {
    point(0);
    return;
  }
  line.put('[');
  point(0);
  line.put(',');
  point(1);
  line.put(']');
}

}  // namespace

std::unique_ptr<RecordWriter> GeoJsonWriter::makeCollection(FILE* out) {
  return std::unique_ptr<RecordWriter>(new GeoJsonWriter(out, false));
}

std::unique_ptr<RecordWriter> GeoJsonWriter::makeSequence(FILE* out) {
  return std::unique_ptr<RecordWriter>(new GeoJsonWriter(out, true));
}

int GeoJsonWriter::begin(const RunInfo&) {
  if (!sequence) line.put("{\"type\":\"FeatureCollection\",\"features\":[\n");
  return 0;
}

int GeoJsonWriter::record(const RecordView& r) {
  // Features of a collection are separated by commas at the line starts,
  // so that no record needs to know whether another follows.
  if (!sequence && r.n > 1) line.put(',');
  line.put("{\"type\":\"Feature\",\"properties\":{\"n\":");
  line.putInt(r.n);
  line.put(",\"kind\":\"");
  line.put(kindName(r.kind));
  line.put("\",\"line1\":");
  putLine(line, r.line1);
  line.put(",\"seg1\":");
  putText(line, r.seg1);
  line.put(",\"line2\":");
  putLine(line, r.hasSecond() ? r.line2 : 0);
  line.put(",\"seg2\":");
  putText(line, r.seg2);
  line.put(",\"code\":");
  putText(line, r.code);
  line.put(",\"location\":");
  putText(line, r.location);
  line.put("},\"geometry\":{\"type\":\"");
  line.put(geoJsonTypeName(r.geometry.type));
  line.put("\",\"coordinates\":");
  putCoordinates(line, r.geometry);
  line.put("}}\n");
  // Room is checked only here: above 258048 of the 262144 bytes the buffer is written out, so the
  // next record finds at least 4096 free.
  return line.endRecord(out);
}

int GeoJsonWriter::end() {
  if (!sequence) line.put("]}\n");
  return line.flushTo(out);
}
