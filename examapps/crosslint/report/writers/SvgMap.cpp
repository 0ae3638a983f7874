#include "report/writers/SvgMap.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "WorkQueue.h"
#include "readers/GridSnap.h"
#include "report/ExactLocation.h"
#include "report/writers/DensityRaster.h"

namespace {

// Marker looks by kind name. The near misses draw their gap or piece in
// green once the report has them.
const MarkerStyle STYLES[] = {
    {"crossing", "#d7191c", 3.0, nullptr, MarkerStyle::CROSS},
    {"coalescence", "#f28e00", 6.0, nullptr, MarkerStyle::STROKE},
    {"duplicity", "#7b3294", 8.0, nullptr, MarkerStyle::STROKE},
    {"free-end", "#1f5fd1", 8.0, nullptr, MarkerStyle::DOT},
    {"undershoot", "#1a9641", 3.0, "5 3", MarkerStyle::STROKE},
    {"overshoot", "#1a9641", 5.0, nullptr, MarkerStyle::STROKE},
    {"dangle", "#0a8fa3", 8.0, nullptr, MarkerStyle::DOT},
    {"pseudo-node", "#8c510a", 8.0, nullptr, MarkerStyle::DOT},
};
const MarkerStyle UNKNOWN_STYLE = {"", "#202020", 4.0, nullptr,
                                   MarkerStyle::DOT};

// A crossing's cross from its centre, 12 canvas units wide.
constexpr const char* CROSS_PATH = "m-6-6l12 12m0-12l-12 12";
// Background segments per path element.
constexpr int SEGS_PER_PATH = 4096;
// The standalone legend: line height, top padding and least canvas width.
constexpr double LEGEND_LINE = 18.0;
constexpr double LEGEND_PAD = 12.0;
constexpr double LEGEND_MIN_WIDTH = 380.0;

// Calls f on every segment of the list in reading order.
template <class F>
void forEachSeg(const SegList& segs, F f) {
  for (const SegList::Chunk* c = segs.first; c != nullptr; c = c->next)
    for (int i = 0; i < c->numMembs; ++i) f(c->membs[i]);
}

// A marker's outline: a cross or a dot at a point, a stroke along a line.
// Point geometries of a kind drawn as a dot become zero-length strokes,
// whose round caps are dots of the stroke's width at every zoom.
void putMarkerPath(MarkupOut& out, const MarkerStyle& style,
                   const DisplayGeometry& g, const MapFrame& f, int decimals) {
  auto point = [&](int i) {
    out.putFixed(f.cx(g.x[i]), decimals);
    out.put(' ');
    out.putFixed(f.cy(g.y[i]), decimals);
  };
  out.put('M');
  point(0);
  if (g.type == DisplayGeometry::LINESTRING) {
    out.put('L');
    point(1);
  } else if (style.shape == MarkerStyle::CROSS) {
    out.put(CROSS_PATH);
  } else {
    out.put("h0");
    if (g.type == DisplayGeometry::MULTIPOINT) {
      out.put('M');
      point(1);
      out.put("h0");
    }
  }
}

// A segment as the table shows it: its input line, or for a GIS source its
// layer and feature as "layer/fid", then its text on the grid.
void putSegmentAttribute(MarkupOut& out, const char* name, int64_t line,
                         const SourceRef* src, std::string_view seg) {
  out.put(' ');
  out.put(name);
  out.put("=\"");
  if (src != nullptr) {
    if (src->fid >= 0 || !src->layer.empty()) {
      out.putEscaped(src->layer);
      out.put('/');
      out.putInt(src->fid);
      out.put(' ');
    }
  } else if (line > 0) {
    out.putInt(line);
    out.put(' ');
  }
  out.putEscaped(seg);
  out.put('"');
}

// Writes g * num / den exactly: in decimal when den has no prime factor
// but 2 and 5 (every step written as a decimal), as a reduced fraction
// otherwise.
void putGridMultiple(MarkupOut& out, int64_t g, uint64_t num, uint64_t den) {
  typedef unsigned __int128 u128;
  char text[48];
  bool negative = g < 0;
  u128 v = (u128)(negative ? -(__int128)g : (__int128)g) * num;
  uint64_t rest = den;
  while (rest % 2 == 0) rest /= 2;
  while (rest % 5 == 0) rest /= 5;
  if (negative && v != 0) out.put('-');
  if (rest != 1) {
    u128 a = v, b = den;
    while (b != 0) {
      u128 t = a % b;
      a = b;
      b = t;
    }
    if (a == 0) a = 1;
    out.put(std::string_view(
        text, (size_t)(writeInt128(text, (__int128)(v / a)) - text)));
    if (den / a != 1) {
      out.put('/');
      out.put(std::string_view(
          text, (size_t)(writeInt128(text, (__int128)(den / a)) - text)));
    }
    return;
  }
  out.put(std::string_view(
      text, (size_t)(writeInt128(text, (__int128)(v / den)) - text)));
  u128 r = v % den;
  if (r == 0) return;
  out.put('.');
  // den divides a power of ten below 10^63: the digits end.
  while (r != 0) {
    r *= 10;
    out.put((char)('0' + (int)(r / den)));
    r %= den;
  }
}

}  // namespace

const MarkerStyle& markerStyle(std::string_view kind) {
  for (const MarkerStyle& s : STYLES)
    if (kind == s.kind) return s;
  return UNKNOWN_STYLE;
}

std::vector<int> legendKinds(const RunInfo& run) {
  std::vector<int> kinds;
  for (int k = 0; k < NUM_RECORD_KINDS; ++k) {
    const KindInfo& info = kindInfo((RecordKind)k);
    bool shown = info.nearMiss ? run.nearMisses : !info.ruleOnly;
    for (const ReportRule& r : run.rules)
      shown = shown || (info.ruleOnly && (r.kinds & (1u << k)) != 0);
    if (shown) kinds.push_back(k);
  }
  return kinds;
}

bool isRemovedSeg(const SegList& segs, const Seg& s) {
  if (s.mark() != Seg::REMOVAL_MARK) return false;
  for (int i = 0; i < segs.numMarked; ++i)
    if (segs.marked[i] == &s) return true;
  return false;
}

// --- CSS ---------------------------------------------------------------------

void writeMapCss(MarkupOut& out) {
  out.put(
      ".bg{fill:none;stroke:#aaa;stroke-width:1;stroke-linecap:round;"
      "vector-effect:non-scaling-stroke}\n"
      ".rm{fill:none;stroke:#ccc;stroke-width:1;stroke-dasharray:4 3;"
      "vector-effect:non-scaling-stroke}\n"
      "[data-n],[data-sw]{fill:none;stroke-linecap:round;"
      "stroke-linejoin:round;vector-effect:non-scaling-stroke}\n");
  char width[32];
  auto putStyle = [&](const MarkerStyle& s, bool unknown) {
    if (unknown) {
      out.put("[data-n]");
    } else {
      out.put("[data-kind=\"");
      out.put(s.kind);
      out.put("\"],[data-sw=\"");
      out.put(s.kind);
      out.put("\"]");
    }
    out.put("{stroke:");
    out.put(s.colour);
    snprintf(width, sizeof width, ";stroke-width:%g", s.width);
    out.put(width);
    if (s.dash != nullptr) {
      out.put(";stroke-dasharray:");
      out.put(s.dash);
    }
    out.put("}\n");
  };
  // The rule for unknown kinds comes first, so that every known kind's
  // rule overrides it.
  putStyle(UNKNOWN_STYLE, true);
  for (const MarkerStyle& s : STYLES) {
    putStyle(s, false);
    if (s.shape == MarkerStyle::CROSS) {
      // A cross keeps its size on screen: the page sets --inv to the
      // inverse of its zoom.
      out.put("[data-kind=\"");
      out.put(s.kind);
      out.put(
          "\"]{transform-box:fill-box;transform-origin:center;"
          "transform:scale(var(--inv,1))}\n");
    }
  }
}

// --- MapFrame ----------------------------------------------------------------

void MapFrame::putExtent(MarkupOut& out) const {
  auto coordinate = [&](int64_t g) {
    if (stepNum == 1 && stepDen == 1)
      out.putInt(g);
    else
      putGridMultiple(out, g, stepNum, stepDen);
  };
  out.put('(');
  coordinate(originX + minX);
  out.put(", ");
  coordinate(originY + minY);
  out.put(") to (");
  coordinate(originX + maxX);
  out.put(", ");
  coordinate(originY + maxY);
  out.put(')');
}

MapFrame MapFrame::of(const SegList* segs, const GridStep* grid) {
  MapFrame f;
  if (grid != nullptr) {
    f.stepNum = grid->num;
    f.stepDen = grid->den;
    f.step = grid->approx();
    f.originX = grid->originX;
    f.originY = grid->originY;
    // The nearest doubles of the origin in source units, for drawing.
    f.originSourceX = (double)grid->originX * grid->num / grid->den;
    f.originSourceY = (double)grid->originY * grid->num / grid->den;
  }
  if (segs != nullptr) {
    forEachSeg(*segs, [&f](const Seg& s) {
      const XyPointI* ends[2] = {&s.start, &s.end};
      for (const XyPointI* p : ends) {
        if (f.empty) {
          f.minX = f.maxX = p->x;
          f.minY = f.maxY = p->y;
          f.empty = false;
          continue;
        }
        if (p->x < f.minX) f.minX = p->x;
        if (p->x > f.maxX) f.maxX = p->x;
        if (p->y < f.minY) f.minY = p->y;
        if (p->y > f.maxY) f.maxY = p->y;
      }
    });
  }
  int64_t w = f.maxX - f.minX, h = f.maxY - f.minY;
  int64_t side = w > h ? w : h;
  f.gridScale = side > 0 ? CANVAS_SIDE / (double)side : 1.0;
  // On the grid of step 1 the division and the products by the step are
  // exact, so segment text is drawn as it always was.
  f.scale = f.gridScale / f.step;
  f.left = f.sourceX(f.minX);
  f.top = f.sourceY(f.maxY);
  f.mapWidth = (double)w * f.gridScale;
  f.mapHeight = (double)h * f.gridScale;
  // One grid step is gridScale canvas units: enough decimals to tell
  // neighbouring grid points apart and to keep the segments under the
  // records' markers when zoomed in, and no more than the browser's single
  // precision resolves on a canvas of this size.
  int d = (int)std::ceil(std::log10(2.0 / f.gridScale));
  f.decimals = d < 2 ? 2 : d > 4 ? 4 : d;
  return f;
}

// --- SvgMap ------------------------------------------------------------------

double SvgMap::legendHeight() const {
  return 2 * LEGEND_PAD + (2 + numKinds()) * LEGEND_LINE;
}

void SvgMap::putGridPoint(const XyPointI& p, int decimals) {
  out.putFixed(mapFrame.cx(mapFrame.sourceX(p.x)), decimals);
  out.put(' ');
  out.putFixed(mapFrame.cy(mapFrame.sourceY(p.y)), decimals);
}

void SvgMap::begin(const RunInfo& run) {
  source = run.sourceName != nullptr ? run.sourceName : "";
  shownKinds = legendKinds(run);
  gis = run.sources != nullptr;
  mapFrame = MapFrame::of(run.segs, gis ? run.grid : nullptr);
  numSegs = run.segs != nullptr ? run.segs->numMembs : 0;
  raster = numSegs > options.maxVectorSegments;
  numThreads = run.numThreads;
  recordDecimals = mapFrame.decimals + 1;

  double w = mapFrame.mapWidth + 2 * MapFrame::MARGIN;
  double h = mapFrame.mapHeight + 2 * MapFrame::MARGIN;
  if (options.standalone) {
    if (w < LEGEND_MIN_WIDTH) w = LEGEND_MIN_WIDTH;
    h += legendHeight();
    out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  }
  out.put("<svg xmlns=\"http://www.w3.org/2000/svg\"");
  if (options.standalone) {
    out.put(" width=\"");
    out.putFixed(w, 2);
    out.put("\" height=\"");
    out.putFixed(h, 2);
    out.put('"');
  } else {
    out.put(" id=\"map\"");
  }
  out.put(" viewBox=\"0 0 ");
  out.putFixed(w, 2);
  out.put(' ');
  out.putFixed(h, 2);
  out.put("\" font-family=\"sans-serif\">\n");
  if (options.standalone) {
    out.put("<title>crosslint: ");
    out.putEscaped(source);
    out.put("</title>\n<style>\n");
    writeMapCss(out);
    out.put("</style>\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n");
  }
  if (run.segs != nullptr) {
    if (raster)
      drawRasterBackground(*run.segs);
    else
      drawVectorBackground(*run.segs);
    drawRemoved(*run.segs);
  }
  out.put("<g class=\"records\">\n");
}

void SvgMap::drawVectorBackground(const SegList& segs) {
  int inPath = 0;
  int d = mapFrame.decimals;
  forEachSeg(segs, [&](const Seg& s) {
    if (isRemovedSeg(segs, s)) return;
    if (inPath == 0) out.put("<path class=\"bg\" d=\"");
    out.put('M');
    putGridPoint(s.start, d);
    if (s.isPoint()) {
      out.put("h0");
    } else {
      out.put('L');
      putGridPoint(s.end, d);
    }
    if (++inPath == SEGS_PER_PATH) {
      out.put("\"/>\n");
      inPath = 0;
    }
  });
  if (inPath > 0) out.put("\"/>\n");
}

bool densityPng(const SegList& segs, const MapFrame& f, int pixels,
                std::vector<unsigned char>* png, double* width, double* height,
                int threads, WorkPool* pool) {
  int64_t side =
      f.maxX - f.minX > f.maxY - f.minY ? f.maxX - f.minX : f.maxY - f.minY;
  if (pixels < 2) pixels = 2;
  // Pixels per grid step; the longer side of the extent spans them all.
  double rs = side > 0 ? (double)(pixels - 1) / (double)side : 1.0;
  // The image's size in whole pixels, in integers so that the longer side
  // is exactly the number asked for.
  int pw = side > 0 ? (int)((f.maxX - f.minX) * (pixels - 1) / side) + 1 : 1;
  int ph = side > 0 ? (int)((f.maxY - f.minY) * (pixels - 1) / side) + 1 : 1;
  DensityRaster density(pw, ph);
  if (density.ok()) {
    std::vector<const SegList::Chunk*> chunks;
    for (const SegList::Chunk* c = segs.first; c != nullptr; c = c->next)
      chunks.push_back(c);
    auto count = [&](DensityRaster& into, size_t from, size_t to) {
      for (size_t k = from; k < to; ++k)
        for (int i = 0; i < chunks[k]->numMembs; ++i) {
          const Seg& s = chunks[k]->membs[i];
          if (isRemovedSeg(segs, s)) continue;
          into.addSegment((double)(s.start.x - f.minX) * rs,
                          (double)(f.maxY - s.start.y) * rs,
                          (double)(s.end.x - f.minX) * rs,
                          (double)(f.maxY - s.end.y) * rs);
        }
    };
    // Many segments are counted in parts on the run's threads, each into
    // a raster of its own; the counts sum to the same picture.
    size_t parts = segs.numMembs >= PARALLEL_RASTER_SEGMENTS && threads > 1
                       ? (size_t)(threads < 8 ? threads : 8)
                       : 1;
    if (parts > chunks.size()) parts = chunks.size() > 0 ? chunks.size() : 1;
    // Part t > 0 counts into rasters[t - 1]; part 0 into density itself.
    std::vector<DensityRaster> rasters;
    rasters.reserve(parts - 1);
    for (size_t t = 1; t < parts; ++t) {
      rasters.emplace_back(pw, ph);
      if (!rasters.back().ok()) {
        rasters.pop_back();
        break;  // fewer parts, each larger
      }
    }
    parts = rasters.size() + 1;
    std::vector<char> done(parts, 0);
    auto from = [&](size_t t) { return chunks.size() * t / parts; };
    runPieces(pool, (int)parts, (int64_t)parts, [&](int, int64_t t) {
      count(t == 0 ? density : rasters[(size_t)t - 1], from((size_t)t),
            from((size_t)t + 1));
      done[(size_t)t] = 1;
      return 0;
    });
    // A part no thread took (none could be started) is counted here.
    for (size_t t = 0; t < parts; ++t) {
      if (!done[t])
        count(density, from(t), from(t + 1));
      else if (t > 0)
        density.add(rasters[t - 1]);
    }
  }
  if (!density.encodePng(png)) return false;
  *width = (double)pw / rs * f.gridScale;
  *height = (double)ph / rs * f.gridScale;
  return true;
}

void SvgMap::drawRasterBackground(const SegList& segs) {
  std::vector<unsigned char> png;
  double width = 0, height = 0;
  if (!densityPng(segs, mapFrame, options.rasterSide, &png, &width, &height)) {
    // Without memory for the picture the map still shows every record.
    out.put("<!-- background omitted: out of memory -->\n");
    return;
  }
  out.put("<image class=\"bg\" x=\"");
  out.putFixed(MapFrame::MARGIN, 2);
  out.put("\" y=\"");
  out.putFixed(MapFrame::MARGIN, 2);
  out.put("\" width=\"");
  out.putFixed(width, 4);
  out.put("\" height=\"");
  out.putFixed(height, 4);
  out.put("\" preserveAspectRatio=\"none\" href=\"data:image/png;base64,");
  putBase64(out, png.data(), png.size());
  out.put("\"/>\n");
}

void SvgMap::drawRemoved(const SegList& segs) {
  if (segs.numMarked == 0) return;
  out.put("<path class=\"rm\" d=\"");
  for (int i = 0; i < segs.numMarked; ++i) {
    const Seg& s = *segs.marked[i];
    out.put('M');
    putGridPoint(s.start, mapFrame.decimals);
    out.put('L');
    putGridPoint(s.end, mapFrame.decimals);
  }
  out.put("\"/>\n");
}

void SvgMap::record(const RecordView& r) {
  int k = (int)r.kind;
  if (k >= 0 && k < NUM_RECORD_KINDS) ++counts[k];
  const char* kind = kindName(r.kind);
  const MarkerStyle& style = markerStyle(kind);
  out.put("<path data-n=\"");
  out.putInt(r.n);
  out.put("\" data-kind=\"");
  out.put(kind);
  out.put('"');
  putSegmentAttribute(out, "data-a", r.line1, gis ? &r.source1 : nullptr,
                      r.seg1);
  // A duplicity's partner lies on its first copy: the map names one.
  if (r.hasSecond() && r.kind != RecordKind::DUPLICITY)
    putSegmentAttribute(out, "data-b", r.line2, gis ? &r.source2 : nullptr,
                        r.seg2);
  out.put(" data-loc=\"");
  out.putEscaped(r.location);
  out.put("\" d=\"");
  putMarkerPath(out, style, r.geometry, mapFrame, recordDecimals);
  out.put("\"/>\n");
}

void SvgMap::drawLegend() {
  const MapFrame& f = mapFrame;
  double top = f.mapHeight + 2 * MapFrame::MARGIN;
  out.put("<g class=\"legend\" font-size=\"13\">\n<rect x=\"0\" y=\"");
  out.putFixed(top, 2);
  out.put("\" width=\"100%\" height=\"");
  out.putFixed(legendHeight(), 2);
  out.put("\" fill=\"#f4f4f4\"/>\n");
  double x = MapFrame::MARGIN;
  double y = top + LEGEND_PAD + LEGEND_LINE * 0.75;
  auto text = [&](double tx, double ty, const char* extra) {
    out.put("<text x=\"");
    out.putFixed(tx, 2);
    out.put("\" y=\"");
    out.putFixed(ty, 2);
    out.put('"');
    out.put(extra);
    out.put('>');
  };
  text(x, y, " font-weight=\"bold\"");
  out.putEscaped(source);
  out.put("</text>\n");
  y += LEGEND_LINE;
  text(x, y, "");
  out.putInt(numSegs);
  out.put(" segments, extent ");
  if (f.empty)
    out.put("(none)");
  else
    f.putExtent(out);
  if (raster) out.put(", background as segment density");
  out.put("</text>\n");
  for (int k : shownKinds) {
    y += LEGEND_LINE;
    const char* kind = kindName((RecordKind)k);
    const MarkerStyle& style = markerStyle(kind);
    out.put("<path data-sw=\"");
    out.put(kind);
    out.put("\" d=\"M");
    double cy = y - 4.5;
    if (style.shape == MarkerStyle::CROSS) {
      out.putFixed(x + 8, 2);
      out.put(' ');
      out.putFixed(cy, 2);
      out.put(CROSS_PATH);
    } else if (style.shape == MarkerStyle::DOT) {
      out.putFixed(x + 8, 2);
      out.put(' ');
      out.putFixed(cy, 2);
      out.put("h0");
    } else {
      out.putFixed(x, 2);
      out.put(' ');
      out.putFixed(cy, 2);
      out.put("h16");
    }
    out.put("\"/>\n");
    text(x + 26, y, "");
    out.put(kind);
    out.put(": ");
    out.putInt(counts[k]);
    out.put("</text>\n");
  }
  out.put("</g>\n");
}

void SvgMap::end() {
  out.put("</g>\n");
  if (options.standalone) drawLegend();
  out.put("</svg>\n");
}
