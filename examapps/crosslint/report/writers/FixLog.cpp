#include "report/writers/FixLog.h"

namespace {

bool endsWith(const std::string& s, const char* tail) {
  std::string t = tail;
  return s.size() >= t.size() &&
         s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// "LINESTRING (x y, ...)"; empty for no vertex.
std::string wkt(const std::vector<XyPointI>& v) {
  if (v.empty()) return "";
  std::string s = "LINESTRING (";
  for (size_t i = 0; i < v.size(); ++i)
    s += (i > 0 ? ", " : "") + std::to_string(v[i].x) + " " +
         std::to_string(v[i].y);
  return s + ")";
}

// "[[x,y],...]".
std::string coordinates(const std::vector<XyPointI>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i)
    s += (i > 0 ? ",[" : "[") + std::to_string(v[i].x) + "," +
         std::to_string(v[i].y) + "]";
  return s + "]";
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
  return false;
}

bool writeFixLog(FILE* stream, FixLogFormat format,
                 const std::vector<FixChange>& changes) {
  std::string text;
  if (format == FixLogFormat::CSV) {
    text = "n,kind,line,before,after\n";
    for (size_t i = 0; i < changes.size(); ++i) {
      const FixChange& c = changes[i];
      std::string after = wkt(c.after);
      text += std::to_string(i + 1) + "," + c.kind + "," +
              std::to_string(c.line) + ",\"" + wkt(c.before) + "\"," +
              (after.empty() ? "" : "\"" + after + "\"") + "\n";
    }
  } else {
    text = "{\"type\":\"FeatureCollection\",\"features\":[";
    for (size_t i = 0; i < changes.size(); ++i) {
      const FixChange& c = changes[i];
      // The geometry is what was written; a dropped piece shows as it was.
      const std::vector<XyPointI>& shown = c.after.empty() ? c.before : c.after;
      text +=
          std::string(i > 0 ? "," : "") +
          "\n{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\","
          "\"coordinates\":" +
          coordinates(shown) +
          "},\"properties\":{\"n\":" + std::to_string(i + 1) + ",\"kind\":\"" +
          c.kind + "\",\"line\":" + std::to_string(c.line) + ",\"before\":\"" +
          wkt(c.before) + "\",\"after\":" +
          (c.after.empty() ? std::string("null") : "\"" + wkt(c.after) + "\"") +
          "}}";
    }
    text += "\n]}\n";
  }
  return fwrite(text.data(), 1, text.size(), stream) == text.size();
}
