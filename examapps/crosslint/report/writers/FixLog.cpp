/*
 * Builds the whole log as one string in memory and hands it to the stream in a single write. place
 * decides two things at once: whether a change is told by its line or by its source, and whether
 * coordinates are grid integers or source-unit decimals. The geometry helpers serve both formats,
 * since GeoJSON carries the before and after texts as WKT properties beside its own coordinates.
 */
#include "report/writers/FixLog.h"

#include "report/writers/WriterSupport.h"

namespace {

bool endsWith(const std::string& s, const char* tail) {
  std::string t = tail;
  // The size test comes first because the subtraction would wrap around for a name shorter than
  // the tail. The comparison is case-sensitive: "log.CSV" does not match ".csv".
  return s.size() >= t.size() &&
         s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// A vertex's coordinates: grid steps, or with place the exact decimals in
// source units.
std::string coordinate(int32_t g, int64_t origin, const FixLogPlace* place) {
  // The sum is formed in 64 bits, as the origin is an int64_t: origin 100 and g 5 ask for the text
  // of 105. Without a place the origin is ignored.
  return place == nullptr ? std::to_string(g)
                          : place->grid.sourceText(origin + g);
}

// "LINESTRING (x y, ...)"; empty for no vertex.
std::string wkt(const std::vector<XyPointI>& v, const FixLogPlace* place) {
  // The empty text lets the CSV branch leave the after field blank.
  if (v.empty()) return "";
  const int64_t ox = place != nullptr ? place->grid.originX : 0;
  const int64_t oy = place != nullptr ? place->grid.originY : 0;
  std::string s = "LINESTRING (";
  for (size_t i = 0; i < v.size(); ++i)
    s += (i > 0 ? ", " : "") + coordinate(v[i].x, ox, place) + " " +
         coordinate(v[i].y, oy, place);
  return s + ")";
}

// "[[x,y],...]".
std::string coordinates(const std::vector<XyPointI>& v,
                        const FixLogPlace* place) {
  const int64_t ox = place != nullptr ? place->grid.originX : 0;
  const int64_t oy = place != nullptr ? place->grid.originY : 0;
  std::string s = "[";
  // Vertices (1,2) and (3,4) without a place give "[[1,2],[3,4]]".
  for (size_t i = 0; i < v.size(); ++i)
    s += (i > 0 ? ",[" : "[") + coordinate(v[i].x, ox, place) + "," +
         coordinate(v[i].y, oy, place) + "]";
  return s + "]";
}

// A layer's name as putCsvField or putJsonString writes it.
std::string quoted(void (LineBuffer::*put)(std::string_view),
                   const std::string& name) {
  // The caller picks the quoting rule by passing the member function. The result is copied to a
  // string because the buffer ends with this call.
  LineBuffer b;
  (b.*put)(name);
  return std::string(b.text());
}

}  // namespace

bool fixLogFormatOf(const std::string& name, FixLogFormat* format) {
  if (endsWith(name, ".csv")) {
    *format = FixLogFormat::CSV;
    return true;
  }
  if (endsWith(name, ".geojson") || endsWith(name, ".json")) {
    *format = FixLogFormat::GEOJSON;
    return true;
  }
  // format is left untouched for an unknown extension.
  return false;
}

bool writeFixLog(FILE* stream, FixLogFormat format,
                 const std::vector<FixChange>& changes,
                 const FixLogPlace* place) {
  // Where a change comes from: its line, or its layer, feature, part and
  // vertex.
  auto csvFrom = [&](const FixChange& c) {
    if (place == nullptr) return std::to_string(c.line);
    // The layer index is used unchecked, so with a place every change must carry a source whose
    // layerIdx is within layerNames; the default -1 is not.
    const SegSource& src = c.source;
    return quoted(&LineBuffer::putCsvField,
                  place->layerNames[(size_t)src.layerIdx]) +
           "," + std::to_string(src.fid) + "," + std::to_string(src.part) +
           "," + std::to_string(src.vertex);
  };
  auto jsonFrom = [&](const FixChange& c) {
    if (place == nullptr) return "\"line\":" + std::to_string(c.line);
    const SegSource& src = c.source;
    return "\"layer\":" +
           quoted(&LineBuffer::putJsonString,
                  place->layerNames[(size_t)src.layerIdx]) +
           ",\"fid\":" + std::to_string(src.fid) +
           ",\"part\":" + std::to_string(src.part) +
           ",\"vertex\":" + std::to_string(src.vertex);
  };
  std::string text;
  if (format == FixLogFormat::CSV) {
    text = place == nullptr ? "n,kind,line,before,after\n"
                            : "n,kind,layer,fid,part,vertex,before,after\n";
    for (size_t i = 0; i < changes.size(); ++i) {
      const FixChange& c = changes[i];
      std::string after = wkt(c.after, place);
      // WKT separates vertices with commas, hence the quotes around it. kind is written as it is,
      // here and in the GeoJSON, so it must need no quoting or escaping.
      text += std::to_string(i + 1) + "," + c.kind + "," + csvFrom(c) + ",\"" +
              wkt(c.before, place) + "\"," +
              (after.empty() ? "" : "\"" + after + "\"") + "\n";
    }
  } else {
    text = "{\"type\":\"FeatureCollection\",\"features\":[";
    for (size_t i = 0; i < changes.size(); ++i) {
      const FixChange& c = changes[i];
      // The geometry is what was written; a dropped piece shows as it was.
      const std::vector<XyPointI>& shown = c.after.empty() ? c.before : c.after;
      // The comma goes before each feature but the first, so none trails the last one.
      text += std::string(i > 0 ? "," : "") +
              "\n{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\","
              "\"coordinates\":" +
              coordinates(shown, place) +
              "},\"properties\":{\"n\":" + std::to_string(i + 1) +
              ",\"kind\":\"" + c.kind + "\"," + jsonFrom(c) + ",\"before\":\"" +
              wkt(c.before, place) + "\",\"after\":" +
              (c.after.empty() ? std::string("null")
                               : "\"" + wkt(c.after, place) + "\"") +
              "}}";
    }
    text += "\n]}\n";
  }
  // A short write counts as failure. The stream is neither flushed nor closed here; that stays
  // with the caller.
  return fwrite(text.data(), 1, text.size(), stream) == text.size();
}
