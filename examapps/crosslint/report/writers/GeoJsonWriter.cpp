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

void GeoJsonWriter::putRecord(LineBuffer& to, const RecordView& r) const {
  // Features of a collection are separated by commas at the line starts,
  // so that no record needs to know whether another follows.
  if (!sequence && r.n > 1) to.put(',');
  to.put("{\"type\":\"Feature\",\"properties\":{\"n\":");
  to.putInt(r.n);
  to.put(",\"kind\":\"");
  to.put(kindName(r.kind));
  to.put('"');
  if (gis) {
    putSource(to, '1', r.source1);
  } else {
    to.put(",\"line1\":");
    putLine(to, r.line1);
  }
  to.put(",\"seg1\":");
  putText(to, r.seg1);
  if (gis) {
    putSource(to, '2', r.hasSecond() ? r.source2 : SourceRef());
  } else {
    to.put(",\"line2\":");
    putLine(to, r.hasSecond() ? r.line2 : 0);
  }
  to.put(",\"seg2\":");
  putText(to, r.seg2);
  to.put(",\"code\":");
  putText(to, r.code);
  to.put(",\"location\":");
  putText(to, r.location);
  if (measure) {
    // A string: a fraction "p/q" is no JSON number, and an integer can
    // exceed what readers keep exactly.
    to.put(",\"measure\":");
    putText(to, r.measure);
    // Beside it a number to sort and filter on, correctly rounded.
    to.put(",\"distance\":");
    if (std::isnan(r.distance))
      to.put("null");
    else
      to.putDouble(r.distance);
  }
  if (features)
    to.put(r.sameFeature ? ",\"same_feature\":true"
                         : ",\"same_feature\":false");
  if (rules) {
    to.put(",\"rule\":");
    putText(to, r.rule);
  }
  if (lengths) {
    to.put(",\"length\":");
    if (r.kind == RecordKind::DANGLE)
      to.putDouble(r.length);
    else
      to.put("null");
  }
  to.put("},\"geometry\":{\"type\":\"");
  to.put(geoJsonTypeName(r.geometry.type));
  to.put("\",\"coordinates\":");
  putCoordinates(to, r.geometry);
  to.put("}}\n");
}

int GeoJsonWriter::end() {
  if (!sequence) line.put("]}\n");
  return line.flushTo(out);
}
