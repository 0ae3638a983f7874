/*
 * Keeps a whole run's records in memory as parallel arrays and writes them out as one HTML page.
 * begin stores the run and its map frame and writes the page's head, record only appends to the
 * arrays, and end writes the body, the side panel, the data object and the scripts. record places
 * geometry with the frame and the GIS flag that begin sets, so begin must come first. The run is
 * kept by pointer and read again in end, so it must outlive the writer's last call.
 */
#include "report/writers/HtmlWriter.h"

#include <cmath>
#include <cstring>

#include "model/Utf8.h"
#include "readers/SegSources.h"
#include "report/writers/HtmlAssets.h"

namespace {

// Bits of a record's flags byte beside its kind (the low four bits).
constexpr unsigned GEOMETRY_SHIFT = 4;        // DisplayGeometry::Type, 2 bits
// At most one of these two bits is set, and then the record adds nothing to the geometry array.
// Code that walks that array must test them to stay in step.
constexpr uint8_t GEOMETRY_IS_SEG_A = 64;     // the line is segA as written
constexpr uint8_t GEOMETRY_IS_SEG_A_R = 128;  // the line is segA reversed

// Calls f on every segment of the list in reading order.
template <class F>
void forEachSeg(const SegList& segs, F f) {
  for (const SegList::Chunk* c = segs.first; c != nullptr; c = c->next)
    for (int i = 0; i < c->numMembs; ++i) f(c->membs[i]);
}

// Text as a JavaScript string literal: quotes, backslashes and controls
// escaped, "<" too so that no text closes the script; bytes that are not
// UTF-8 become '?'.
void putJsString(MarkupOut& out, std::string_view s) {
  static const char HEX[] = "0123456789abcdef";
  out.put('"');
  const unsigned char* p = (const unsigned char*)s.data();
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = p[i];
    size_t n = utf8SequenceLength(p + i, s.size() - i);
    // One bad byte is consumed at a time, so reading resumes at the very next byte and a valid
    // character after it is kept.
    if (n == 0) {
      out.put('?');
      ++i;
      continue;
    }
    if (n > 1) {
      out.put(s.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    if (c == '"' || c == '\\') {
      out.put('\\');
      out.put((char)c);
    } else if (c < 0x20 || c == '<') {
      out.put("\\u00");
      out.put(HEX[c >> 4]);
      out.put(HEX[c & 15]);
    } else {
      out.put((char)c);
    }
  }
  out.put('"');
}

// An array as base64 of its values in little-endian byte order, which is
// what the page's typed arrays read on every browser's machine.
template <class T>
void putArray(MarkupOut& out, const T* v, size_t n) {
  const size_t CHUNK = 3 * 4096;  // bytes, a multiple of 3: no padding
  unsigned char bytes[CHUNK];
  size_t filled = 0;
  auto flush = [&](bool last) {
    // Before the last flush only whole groups of three bytes go out, since padding in mid-stream
    // would break the base64 text; up to two bytes move to the front for the next round. Elements
    // of 1, 2, 4 or 8 bytes fill the 12288 bytes exactly and leave none over.
    size_t whole = last ? filled : filled - filled % 3;
    putBase64(out, bytes, whole);
    memmove(bytes, bytes + whole, filled - whole);
    filled -= whole;
  };
  for (size_t i = 0; i < n; ++i) {
    unsigned char b[sizeof(T)];
    // Works on a copy of the value, so that the byte swap below leaves the caller's array as it
    // is.
    memcpy(b, &v[i], sizeof(T));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t j = 0; j < sizeof(T) / 2; ++j) {
      unsigned char t = b[j];
      b[j] = b[sizeof(T) - 1 - j];
      b[sizeof(T) - 1 - j] = t;
    }
#endif
    if (filled + sizeof(T) > CHUNK) flush(false);
    memcpy(bytes + filled, b, sizeof(T));
    filled += sizeof(T);
  }
  flush(true);
}

// Writes one member of the data object. It starts with a comma, so another member must come before
// it, and the name goes out unescaped.
template <class T>
void putField(MarkupOut& out, const char* name, const std::vector<T>& v) {
  out.put(",\"");
  out.put(name);
  out.put("\":\"");
  putArray(out, v.data(), v.size());
  out.put("\"\n");
}

// Lines and feature ids: Int32 when every one fits, Float64 otherwise
// (exact below 2^53, as any feature id OGR hands out in practice).
void putRefs(MarkupOut& out, const char* name, const std::vector<int64_t>& v) {
  // One value out of range switches the whole array: a single 2147483648 makes it Float64. An
  // empty array stays Int32. The type is written beside the data so that the page can tell which
  // to decode.
  bool small = true;
  for (int64_t x : v) small = small && x >= INT32_MIN && x <= INT32_MAX;
  out.put(",\"");
  out.put(name);
  out.put(small ? "\":{\"type\":\"i32\",\"data\":\""
                : "\":{\"type\":\"f64\",\"data\":\"");
  if (small) {
    std::vector<int32_t> narrow(v.begin(), v.end());
    putArray(out, narrow.data(), narrow.size());
  } else {
    std::vector<double> wide(v.size());
    for (size_t i = 0; i < v.size(); ++i) wide[i] = (double)v[i];
    putArray(out, wide.data(), wide.size());
  }
  out.put("\"}\n");
}

// Takes the ends as written, not as start and end: record measures geometry from the first written
// end, and the two segA bits of the flags depend on this order.
void putSegInts(std::vector<int32_t>& to, const Seg& s) {
  const XyPointI& a = s.firstWritten();
  const XyPointI& b = s.secondWritten();
  to.push_back(a.x);
  to.push_back(a.y);
  to.push_back(b.x);
  to.push_back(b.y);
}

// A legend sample of a kind's marker, in a small SVG of its own.
void putSwatch(MarkupOut& out, const char* kind) {
  const MarkerStyle& style = markerStyle(kind);
  out.put("<svg class=\"sw\" viewBox=\"0 0 24 12\"><path data-sw=\"");
  out.put(kind);
  switch (style.shape) {
    // Each case closes the data-sw attribute and adds the path. The cross is centred in the 24 by
    // 12 box: one arm from (7,1) to (17,11), the other from (17,1) to (7,11).
    case MarkerStyle::CROSS:
      out.put("\" d=\"M12 6m-5-5l10 10m0-10l-10 10");
      break;
    case MarkerStyle::DOT:
      // A line of no length, which SVG paints only when the style gives it round or square caps.
      out.put("\" d=\"M12 6h0");
      break;
    case MarkerStyle::STROKE:
    default:
      out.put("\" d=\"M3 6h18");
  }
  out.put("\"/></svg>");
}

}  // namespace

HtmlWriter::HtmlWriter(FILE* out, SvgMap::Options options)
    : markup(out), options(options) {}

std::unique_ptr<RecordWriter> HtmlWriter::make(FILE* out) {
  return std::unique_ptr<RecordWriter>(new HtmlWriter(out, SvgMap::Options()));
}

// Keeps pointers to the run and to its source name, not copies. The head goes out here, before any
// record is known.
int HtmlWriter::begin(const RunInfo& r) {
  run = &r;
  source = r.sourceName != nullptr ? r.sourceName : "";
  gis = r.sources != nullptr;
  frame = MapFrame::of(r.segs, gis ? r.grid : nullptr);
  numSegs = r.segs != nullptr ? r.segs->numMembs : 0;
  shownKinds = legendKinds(r);
  // The number of records only sizes the arrays ahead and may be missing. The second segment's
  // arrays are not reserved, as not every record has one.
  if (r.numRecords > 0) {
    size_t n = (size_t)r.numRecords;
    flags.reserve(n);
    segA.reserve(4 * n);
    refA.reserve(n);
  }
  markup.put(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n<title>crosslint: ");
  markup.putEscaped(source);
  markup.put("</title>\n<style>\n");
  // Leaflet's rules come first, so that the report's own win where both are equally specific.
  markup.put(LEAFLET_CSS);
  markup.put(REPORT_CSS);
  writeMapCss(markup);
  markup.put("</style>\n</head>\n<body>\n");
  return markup.flush();
}

// Returns the name's place in layers, adding it when new. The records store these places, so names
// must not be removed or reordered. The search runs from the newest name back, so a repeat of the
// latest one is found at once.
uint16_t HtmlWriter::layerIndex(std::string_view name) {
  for (size_t i = layers.size(); i-- > 0;)
    if (layers[i] == name) return (uint16_t)i;
  if (layers.size() == 0xffff) return 0xffff;  // beyond: named as the last
  layers.emplace_back(name);
  return (uint16_t)(layers.size() - 1);
}

// Appends one record to the arrays and writes no output, so it has no write error to return.
int HtmlWriter::record(const RecordView& r) {
  int k = (int)r.kind;
  if (k >= 0 && k < NUM_RECORD_KINDS) ++counts[k];
  const Seg& a = *r.first;
  putSegInts(segA, a);
  // A duplicity's partner lies on its first copy: the page names one.
  bool second = r.hasSecond() && r.kind != RecordKind::DUPLICITY;
  // segB, refB and layerB grow under the same condition, so that their entries stay in step with
  // one another though they have fewer than the first segment's arrays.
  if (second) putSegInts(segB, *r.second);
  if (gis) {
    refA.push_back(r.source1.fid);
    layerA.push_back(layerIndex(r.source1.layer));
    if (second) {
      refB.push_back(r.source2.fid);
      layerB.push_back(layerIndex(r.source2.layer));
    }
  } else {
    refA.push_back(r.line1);
    if (second) refB.push_back(r.line2);
  }
  // With rules in the run every record gets an entry, otherwise the array stays empty and
  // writeData leaves the field out.
  if (run != nullptr && !run->rules.empty())
    ruleOf.push_back(r.record != nullptr && r.record->rule >= 0
                         ? (uint16_t)(r.record->rule + 1)
                         : 0);

  // The place in grid steps from the first segment's first end: small
  // numbers that single precision keeps to a fraction of a step.
  const DisplayGeometry& g = r.geometry;
  const XyPointI& a0 = a.firstWritten();
  const XyPointI& a1 = a.secondWritten();
  double gx[2], gy[2];
  for (int i = 0; i < g.numPoints && i < 2; ++i) {
    // With a step of 0.5, a source origin of 100 and a0.x of 4, a place at 103 gives (103 - 100) /
    // 0.5 - 4 = 2. A zero grid origin means that nothing is subtracted.
    gx[i] = (g.x[i] - (frame.originX != 0 ? frame.originSourceX : 0.0)) /
                frame.step -
            (double)a0.x;
    gy[i] = (g.y[i] - (frame.originY != 0 ? frame.originSourceY : 0.0)) /
                frame.step -
            (double)a0.y;
  }
  uint8_t f = (uint8_t)(k & 15);
  // Kind 3 with a type value of 2 gives 3 + 32 = 35. A type above 3 would run into the segA bits.
  f = (uint8_t)(f | ((unsigned)g.type << GEOMETRY_SHIFT));
  auto at = [](double x, double y, double wx, double wy) {
    return std::fabs(x - wx) <= 1e-6 && std::fabs(y - wy) <= 1e-6;
  };
  // Converted before subtracting, so that ends far apart cannot overflow an integer.
  double ax = (double)a1.x - a0.x, ay = (double)a1.y - a0.y;
  // The type is tested first because a geometry of one point leaves gx[1] and gy[1] unset. The
  // comparison allows a millionth of a step for rounding in the division above.
  if (g.type == DisplayGeometry::LINESTRING && at(gx[0], gy[0], 0, 0) &&
      at(gx[1], gy[1], ax, ay)) {
    f |= GEOMETRY_IS_SEG_A;
  } else if (g.type == DisplayGeometry::LINESTRING &&
             at(gx[0], gy[0], ax, ay) && at(gx[1], gy[1], 0, 0)) {
    f |= GEOMETRY_IS_SEG_A_R;
  } else {
    // Two floats per point, so records take differing lengths of this array, and the flags byte
    // tells how much belongs to each.
    for (int i = 0; i < g.numPoints && i < 2; ++i) {
      geometry.push_back((float)gx[i]);
      geometry.push_back((float)gy[i]);
    }
  }
  flags.push_back(f);
  return 0;
}

// Writes the arrays as one JavaScript object literal. It must run after the last record, as the
// layers and array lengths are final only then.
void HtmlWriter::writeData() {
  MarkupOut& o = markup;
  const MapFrame& f = frame;
  o.put("<script>\nvar CROSSLINT_DATA = {\"source\":");
  putJsString(o, source);
  o.put(",\"gis\":");
  o.put(gis ? "true" : "false");
  o.put(",\"numSegments\":");
  o.putInt(numSegs);
  o.put(",\"frame\":{\"minX\":");
  o.putInt(f.minX);
  o.put(",\"minY\":");
  o.putInt(f.minY);
  o.put(",\"maxX\":");
  o.putInt(f.maxX);
  o.put(",\"maxY\":");
  o.putInt(f.maxY);
  o.put(",\"gridScale\":");
  char num[40];
  // Seventeen significant digits bring back exactly the same double when the page parses the text.
  snprintf(num, sizeof num, "%.17g", f.gridScale);
  o.put(num);
  o.put(",\"margin\":");
  o.putFixed(MapFrame::MARGIN, 2);
  o.put(",\"width\":");
  o.putFixed(f.mapWidth + 2 * MapFrame::MARGIN, 6);
  o.put(",\"height\":");
  o.putFixed(f.mapHeight + 2 * MapFrame::MARGIN, 6);
  o.put(",\"step\":");
  snprintf(num, sizeof num, "%.17g", f.step);
  o.put(num);
  o.put(",\"originX\":");
  // The same origin rule as in record, so that a place can be turned back into source coordinates:
  // with the numbers there, (2 + 4) * 0.5 + 100 = 103.
  snprintf(num, sizeof num, "%.17g", f.originX != 0 ? f.originSourceX : 0.0);
  o.put(num);
  o.put(",\"originY\":");
  snprintf(num, sizeof num, "%.17g", f.originY != 0 ? f.originSourceY : 0.0);
  o.put(num);
  // Decimals of a source coordinate that resolve a thousandth of a step.
  int decimals = (int)std::ceil(3 - std::log10(f.step));
  // A step of 0.5 needs ceil(3 + 0.30) = 4 decimals. A step of 10000 gives -1, which is raised to
  // 0.
  o.put(",\"decimals\":");
  o.putInt(decimals < 0 ? 0 : decimals > 17 ? 17 : decimals);
  o.put("}\n,\"kinds\":[");
  // Lists every kind in the order of its number, shown in the legend or not, so that the low four
  // bits of a flags byte index this array.
  for (int k = 0; k < NUM_RECORD_KINDS; ++k) {
    const char* name = kindName((RecordKind)k);
    const MarkerStyle& s = markerStyle(name);
    if (k > 0) o.put(',');
    o.put("{\"name\":");
    putJsString(o, name);
    o.put(",\"colour\":\"");
    o.put(s.colour);
    o.put("\",\"width\":");
    o.putFixed(s.width, 2);
    o.put(",\"dash\":");
    if (s.dash != nullptr) {
      o.put("[");
      // A dash pattern of "6 3" becomes the array [6,3].
      for (const char* c = s.dash; *c != '\0'; ++c) o.put(*c == ' ' ? ',' : *c);
      o.put("]");
    } else {
      o.put("null");
    }
    o.put(",\"shape\":");
    o.put(s.shape == MarkerStyle::CROSS ? "\"cross\""
          : s.shape == MarkerStyle::DOT ? "\"dot\""
                                        : "\"stroke\"");
    o.put(",\"pair\":");
    o.put(kindInfo((RecordKind)k).pair ? "true" : "false");
    o.put('}');
  }
  o.put("]\n,\"layers\":[");
  for (size_t i = 0; i < layers.size(); ++i) {
    if (i > 0) o.put(',');
    putJsString(o, layers[i]);
  }
  o.put("],\"rules\":[");
  if (run != nullptr)
    for (size_t i = 0; i < run->rules.size(); ++i) {
      if (i > 0) o.put(',');
      putJsString(o, run->rules[i].name);
    }
  o.put("],\"numRecords\":");
  // Counts the records actually stored, not the number announced by the run.
  o.putInt((int64_t)flags.size());
  o.put('\n');
  putField(o, "flags", flags);
  putField(o, "segA", segA);
  putField(o, "segB", segB);
  putRefs(o, "refA", refA);
  putRefs(o, "refB", refB);
  // With a single layer every index is 0, and without a GIS source there are none, so both fields
  // are left out.
  if (layers.size() > 1) {
    putField(o, "layerA", layerA);
    putField(o, "layerB", layerB);
  }
  if (!ruleOf.empty()) putField(o, "rule", ruleOf);
  putField(o, "geometry", geometry);

  // The background: every segment as four grid integers, or above a number
  // of segments the density raster; the removed segments apart.
  std::vector<int32_t> background, removed;
  if (run != nullptr && run->segs != nullptr) {
    const SegList& segs = *run->segs;
    for (int i = 0; i < segs.numMarked; ++i) {
      const Seg& s = *segs.marked[i];
      removed.insert(removed.end(), {s.start.x, s.start.y, s.end.x, s.end.y});
    }
    // writeSidePanel tests the same limit, which keeps its note about density in line with what is
    // written here. When densityPng returns false, the object has neither raster nor background.
    if (numSegs > options.maxVectorSegments) {
      std::vector<unsigned char> png;
      double w = 0, h = 0;
      if (densityPng(segs, f, options.rasterSide, &png, &w, &h, run->numThreads,
                     run->workers)) {
        o.put(",\"raster\":{\"width\":");
        o.putFixed(w, 6);
        o.put(",\"height\":");
        o.putFixed(h, 6);
        o.put(",\"png\":\"data:image/png;base64,");
        putBase64(o, png.data(), png.size());
        o.put("\"}\n");
      }
    } else {
      background.reserve(4 * (size_t)numSegs);
      forEachSeg(segs, [&](const Seg& s) {
        // Removed segments are already in their own array and would otherwise be drawn twice.
        if (isRemovedSeg(segs, s)) return;
        background.insert(background.end(),
                          {s.start.x, s.start.y, s.end.x, s.end.y});
      });
      putField(o, "background", background);
    }
  }
  putField(o, "removed", removed);
  o.put("};\n</script>\n");
}

// Writes the legend with its final counts, so it too must wait for the last record. The table gets
// only its head and empty containers.
void HtmlWriter::writeSidePanel() {
  const MapFrame& f = frame;
  markup.put("<div id=\"side\">\n<div id=\"legend\">\n<h1>");
  markup.putEscaped(source);
  markup.put("</h1>\n<p>");
  markup.putInt(numSegs);
  markup.put(" segments, extent ");
  if (f.empty)
    markup.put("none");
  else
    f.putExtent(markup);
  markup.put("</p>\n");
  if (numSegs > options.maxVectorSegments)
    markup.put(
        "<p>The background shows the density of the segments; every record "
        "has its own marker, grouped into counted cells while many are in "
        "view.</p>\n");
  markup.put("<ul id=\"kinds\">\n");
  int64_t total = 0;
  // The total covers the kinds in the legend only, and it decides whether the message for an empty
  // report appears below.
  for (int k : shownKinds) {
    const char* kind = kindName((RecordKind)k);
    total += counts[k];
    markup.put("<li><label><input type=\"checkbox\" checked data-kind=\"");
    markup.put(kind);
    markup.put("\"> ");
    putSwatch(markup, kind);
    markup.put(' ');
    markup.put(kind);
    markup.put(" <span class=\"count\">");
    markup.putInt(counts[k]);
    markup.put("</span></label></li>\n");
  }
  markup.put("</ul>\n</div>\n<div id=\"table\"");
  if (run != nullptr && !run->rules.empty()) markup.put(" class=\"rules\"");
  markup.put(
      ">\n<div class=\"row head\"><span>#</span><span>kind</span>"
      "<span>segments</span><span>location</span>");
  if (run != nullptr && !run->rules.empty()) markup.put("<span>rule</span>");
  markup.put("</div>\n");
  if (total == 0) markup.put("<div id=\"empty\">No singularity found.</div>\n");
  markup.put(
      "<div id=\"scroller\" tabindex=\"0\"><div id=\"spacer\"></div>"
      "<div id=\"rows\"></div></div>\n</div>\n</div>\n");
}

// Browsers run inline scripts in document order, so the page's elements, the data and Leaflet have
// to stand before the report's script.
int HtmlWriter::end() {
  markup.put(
      "<div id=\"app\">\n<div id=\"mapbox\">\n<div id=\"map\"></div>\n"
      "<div id=\"controls\">"
      "<button id=\"zoom-in\" type=\"button\" title=\"Zoom in\">+</button>"
      "<button id=\"zoom-out\" type=\"button\" title=\"Zoom out\">&#8722;"
      "</button>"
      "<button id=\"zoom-home\" type=\"button\" title=\"Whole map\">&#8962;"
      "</button></div>\n<div id=\"tip\" hidden></div>\n</div>\n");
  writeSidePanel();
  markup.put("</div>\n");
  writeData();
  markup.put("<script>\n");
  // Both scripts go in unescaped, so neither text may contain a closing script tag, even inside a
  // string.
  markup.put(LEAFLET_JS);
  markup.put("\n</script>\n<script>\n");
  markup.put(REPORT_JS);
  markup.put("</script>\n</body>\n</html>\n");
  return markup.flush();
}
