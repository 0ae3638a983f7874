// A map of the run as SVG: the segments thin and grey in the background,
// every record as one marker element by kind, and a legend. The HTML report
// draws the same map through SvgMap and adds its own page around it.
//
// The map's user space is a canvas whose longer side is CANVAS_SIDE units
// plus a margin; input x grows to the right and input y upwards, with the
// same scale on both axes. Above a number of segments the background is a
// raster of segment density instead of vector paths, so that its size stays
// bounded; the records keep their own markers at any size.
#ifndef CROSSLINT_SVGMAP_H
#define CROSSLINT_SVGMAP_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "report/writers/MarkupOut.h"
#include "report/writers/RecordWriter.h"

class WorkPool;

// How a kind's marker looks. Kinds are looked up by name, so that a kind
// added to the report finds its look here by the name the outputs give it.
struct MarkerStyle {
  // What the kind marks: a point drawn as a cross or as a dot, or a
  // stretch drawn as a stroke. A record's own geometry decides in the end:
  // a line is always stroked.
  enum Shape : short { CROSS, DOT, STROKE };

  const char* kind;    // the kind's name in the outputs
  const char* colour;  // stroke colour
  double width;        // stroke width in screen pixels
  const char* dash;    // stroke-dasharray, or NULL for a solid stroke
  Shape shape;         // what the legend shows, and how a point is drawn
};

// The look of a kind of that name; a neutral one for an unknown name.
const MarkerStyle& markerStyle(std::string_view kind);

// Places the run on the canvas. The segments' extent is taken on the grid;
// everything drawn goes through one transform from source units (cx, cy),
// which is what the records' geometries are in. Segment text is its own
// source, on a grid of step 1.
struct MapFrame {
  static constexpr double CANVAS_SIDE = 1000.0;  // the longer side's length
  static constexpr double MARGIN = 20.0;         // around the extent

  int64_t minX = 0, minY = 0, maxX = 0, maxY = 0;  // extent, in grid steps
  bool empty = true;  // no segment: the extent is a placeholder
  // The grid step in source units: exactly stepNum / stepDen, and as a
  // double for drawing.
  uint64_t stepNum = 1, stepDen = 1;
  double step = 1.0;
  // The grid's origin, in steps from the source's zero, and in source
  // units as a double for drawing.
  int64_t originX = 0, originY = 0;
  double originSourceX = 0, originSourceY = 0;
  double left = 0, top = 0;  // the extent's west and north edges, in source
                             // units
  double scale = 1.0;        // canvas units per source unit
  double gridScale = 1.0;    // canvas units per grid step
  double mapWidth = 0;       // width of the map part of the canvas
  double mapHeight = 0;      // height of the map part of the canvas
  int decimals = 0;          // decimals that resolve one grid step

  // The frame of every segment of segs (NULL: an empty frame) on the grid
  // of that step (NULL: step 1).
  static MapFrame of(const SegList* segs, const GridStep* grid = nullptr);
  // A number of grid steps in source units.
  double source(int64_t g) const { return (double)g * step; }
  // A grid coordinate in source units.
  double sourceX(int64_t g) const {
    return originX == 0 ? (double)g * step : (double)g * step + originSourceX;
  }
  double sourceY(int64_t g) const {
    return originY == 0 ? (double)g * step : (double)g * step + originSourceY;
  }
  double cx(double x) const { return MARGIN + (x - left) * scale; }
  double cy(double y) const { return MARGIN + (top - y) * scale; }
  // Writes the extent in source units as "(minX, minY) to (maxX, maxY)",
  // each coordinate exact: an integer, a decimal, or num/den for a step
  // that is no decimal.
  void putExtent(MarkupOut& out) const;
};

// The CSS rules of the map: background and markers by kind, for the SVG's
// <style> or the HTML page's.
void writeMapCss(MarkupOut& out);

// The map drawn onto a MarkupOut.
class SvgMap {
 public:
  // Default number of segments above which the background is a raster.
  static constexpr int64_t MAX_VECTOR_SEGMENTS = 200000;

  struct Options {
    bool standalone = true;  // a file of its own: prolog, size and legend
    int64_t maxVectorSegments = MAX_VECTOR_SEGMENTS;
    int rasterSide = 4096;  // pixels along the raster's longer side
  };

  SvgMap(MarkupOut& out, const Options& options) : out(out), options(options) {}

  // Opens the <svg> element and draws the background.
  void begin(const RunInfo& run);
  // Draws the record's marker.
  void record(const RecordView& r);
  // Draws the legend when standalone and closes the <svg> element.
  void end();

  const MapFrame& frame() const { return mapFrame; }
  bool rastered() const { return raster; }
  int64_t count(int kind) const { return counts[kind]; }
  int64_t numSegments() const { return numSegs; }
  const char* sourceName() const { return source; }
  // The kinds the legend lists, in kind order: the near misses only in a
  // run that looked for them, the rules' own kinds only under such rules.
  int numKinds() const { return (int)shownKinds.size(); }
  int shownKind(int i) const { return shownKinds[(size_t)i]; }
  // Height of the standalone legend under the map.
  double legendHeight() const;

 private:
  MarkupOut& out;
  Options options;
  MapFrame mapFrame;
  bool raster = false;
  int recordDecimals = 2;
  bool gis = false;  // segments named by layer and feature, not by line
  int numThreads = 1;
  int64_t numSegs = 0;
  const char* source = "";
  int64_t counts[NUM_RECORD_KINDS] = {};
  std::vector<int> shownKinds;

  void drawVectorBackground(const SegList& segs);
  void drawRasterBackground(const SegList& segs);
  void drawRemoved(const SegList& segs);
  void drawLegend();
  // Writes "x y" of a grid point on the canvas.
  void putGridPoint(const XyPointI& p, int decimals);
};

// The kinds a legend lists, in kind order: the near misses only in a run
// that looked for them, the rules' own kinds only under such rules.
std::vector<int> legendKinds(const RunInfo& run);

// The density raster of segs' background (the removed ones left out) in
// frame f, pixels along the extent's longer side, as PNG, with its width and
// height in canvas units from the frame's margin, counted on up to threads
// threads (pool's, or threads of its own when pool is NULL). False without
// memory.
bool densityPng(const SegList& segs, const MapFrame& f, int pixels,
                std::vector<unsigned char>* png, double* width, double* height,
                int threads = 1, WorkPool* pool = nullptr);
// Segments from which densityPng counts on several threads.
constexpr int64_t PARALLEL_RASTER_SEGMENTS = 1 << 20;

// Whether s is marked for removal from the tree (one of the list's marked).
bool isRemovedSeg(const SegList& segs, const Seg& s);

#endif  // CROSSLINT_SVGMAP_H
