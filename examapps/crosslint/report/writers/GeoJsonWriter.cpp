#include "report/writers/GeoJsonWriter.h"

#include <cmath>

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

// The properties of one segment's source, numbered 1 or 2; null when it has
// none.
void putSource(LineBuffer& line, char which, const SourceRef& src) {
  bool known = src.fid >= 0 || !src.layer.empty();
  line.put(",\"layer");
  line.put(which);
  line.put("\":");
  putText(line, src.layer);
  const struct {
    const char* name;
    int64_t value;
  } numbers[] = {{"fid", src.fid}, {"part", src.part}, {"vertex", src.vertex}};
  for (const auto& n : numbers) {
    line.put(",\"");
    line.put(n.name);
    line.put(which);
    line.put("\":");
    if (known)
      line.putInt(n.value);
    else
      line.put("null");
  }
}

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

int GeoJsonWriter::begin(const RunInfo& run) {
  gis = run.sources != nullptr;
  measure = run.nearMisses;
  features = run.featureFields();
  rules = !run.rules.empty();
  lengths = run.dangleLengths();
  line.reserveForLayerNames(run.sources);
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
  line.put('"');
  if (gis) {
    putSource(line, '1', r.source1);
  } else {
    line.put(",\"line1\":");
    putLine(line, r.line1);
  }
  line.put(",\"seg1\":");
  putText(line, r.seg1);
  if (gis) {
    putSource(line, '2', r.hasSecond() ? r.source2 : SourceRef());
  } else {
    line.put(",\"line2\":");
    putLine(line, r.hasSecond() ? r.line2 : 0);
  }
  line.put(",\"seg2\":");
  putText(line, r.seg2);
  line.put(",\"code\":");
  putText(line, r.code);
  line.put(",\"location\":");
  putText(line, r.location);
  if (measure) {
    // A string: a fraction "p/q" is no JSON number, and an integer can
    // exceed what readers keep exactly.
    line.put(",\"measure\":");
    putText(line, r.measure);
    // Beside it a number to sort and filter on, correctly rounded.
    line.put(",\"distance\":");
    if (std::isnan(r.distance))
      line.put("null");
    else
      line.putDouble(r.distance);
  }
  if (features)
    line.put(r.sameFeature ? ",\"same_feature\":true"
                           : ",\"same_feature\":false");
  if (rules) {
    line.put(",\"rule\":");
    putText(line, r.rule);
  }
  if (lengths) {
    line.put(",\"length\":");
    if (r.kind == RecordKind::DANGLE)
      line.putDouble(r.length);
    else
      line.put("null");
  }
  line.put("},\"geometry\":{\"type\":\"");
  line.put(geoJsonTypeName(r.geometry.type));
  line.put("\",\"coordinates\":");
  putCoordinates(line, r.geometry);
  line.put("}}\n");
  return line.endRecord(out);
}

int GeoJsonWriter::end() {
  if (!sequence) line.put("]}\n");
  return line.flushTo(out);
}
