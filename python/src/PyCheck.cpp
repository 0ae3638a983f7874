#include "PyCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "analysis/NearMiss.h"
#include "engine/TileCheck.h"
#include "model/SegRtSet.h"
#include "readers/SegSources.h"
#include "report/writers/CsvWriter.h"
#include "report/writers/WriterSupport.h"

namespace tarvopy {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Collects every record into the columns of a table.
class TableWriter : public RecordWriter {
 public:
  // withSources: the segments' sources are named, for a GIS source.
  TableWriter(CheckTable& table, const GridStep* grid, bool withSources)
      : t(table), grid(grid), withSources(withSources) {}
  ~TableWriter() override {
    if (wktStream != nullptr) fclose(wktStream);
    free(wktChars);
  }

  int begin(const RunInfo& run) override {
    lines = run.lines;
    globalPos = run.globalPositions;
    sources = withSources ? run.sources : nullptr;
    if (run.grid != nullptr) grid = run.grid;
    t.gis = sources != nullptr;
    t.near = run.nearMisses;
    if (t.gis) t.layerNames = sources->layerNames;
    t.features = run.featureFields();
    t.lengths = run.dangleLengths();
    for (const ReportRule& r : run.rules) t.ruleNames.push_back(r.name);
    wktStream = open_memstream(&wktChars, &wktSize);
    if (wktStream == nullptr) throw std::bad_alloc();
    return 0;
  }

  int record(const RecordView& r) override {
    t.kind.push_back((uint8_t)r.kind);
    addSegment(r.first, t.first, t.line1, t.layer1, t.fid1, t.part1, t.vertex1);
    addSegment(r.second, t.second, t.line2, t.layer2, t.fid2, t.part2,
               t.vertex2);
    if (t.gis) {
      t.seg1.push(r.seg1);
      t.seg2.push(r.seg2);
    }
    t.code.push(r.code);
    t.location.push(r.location);
    if (t.near) {
      t.measure.push(r.measure);
      t.distance.push_back(r.distance);
    }
    if (!t.ruleNames.empty()) t.rule.push_back(r.record->rule);
    if (t.features) t.sameFeature.push_back(r.sameFeature ? 1 : 0);
    if (t.lengths)
      t.length.push_back(r.kind == RecordKind::DANGLE ? r.length
                                                      : NOT_A_NUMBER);
    const DisplayGeometry& g = r.geometry;
    bool point = g.type == DisplayGeometry::POINT;
    t.x.push_back(point ? g.x[0] : NOT_A_NUMBER);
    t.y.push_back(point ? g.y[0] : NOT_A_NUMBER);
    // WKT texts hold no line end: one per line of the stream.
    putWkt(wkt, g);
    wkt.put('\n');
    return wkt.endRecord(wktStream);
  }

  int end() override {
    if (wkt.flushTo(wktStream) != 0 || fflush(wktStream) != 0) return -1;
    size_t from = 0;
    for (size_t i = 0; i < wktSize; ++i) {
      if (wktChars[i] != '\n') continue;
      t.geometry.push(std::string_view(wktChars + from, i - from));
      from = i + 1;
    }
    return 0;
  }

 private:
  CheckTable& t;
  const GridStep* grid;
  bool withSources;
  const SegLineTable* lines = nullptr;
  const std::vector<int64_t>* globalPos = nullptr;  // of a tile's segments
  const SegSources* sources = nullptr;
  LineBuffer wkt;
  FILE* wktStream = nullptr;
  char* wktChars = nullptr;
  size_t wktSize = 0;

  void addSegment(const Seg* seg, std::vector<int64_t>& pos,
                  std::vector<int64_t>& line, std::vector<int32_t>& layer,
                  std::vector<int64_t>& fid, std::vector<int32_t>& part,
                  std::vector<int32_t>& vertex) {
    int64_t p = seg != nullptr ? listPosition(const_cast<Seg*>(seg)) : -1;
    pos.push_back(p >= 0 && globalPos != nullptr ? (*globalPos)[(size_t)p] : p);
    line.push_back(p >= 0 && lines != nullptr ? lines->lineAt(p) : 0);
    if (!t.gis) return;
    SegSource src;
    if (p < 0 || !sources->find(p, src)) src = SegSource();
    layer.push_back(src.layerIdx);
    fid.push_back(src.fid);
    part.push_back(src.part);
    vertex.push_back(src.vertex);
  }
};

std::string rowProblem(int64_t row, const std::string& what) {
  return "segment row " + std::to_string(row) + ": " + what;
}

// A real coordinate that does not fit in 32 bits from the grid's origin.
struct OutOfRange {
  bool met = false;
  int64_t row = 0;
  double coordinate = 0;
};

// The four coordinates of a row in grid units, real ones on grid (the
// rows' grid with its origin); false with problem set, or with
// *outOfRange met.
bool takeRow(const SegmentRows& rows, const GridStep* grid, int64_t r,
             int32_t v[4], std::string& problem, OutOfRange* outOfRange) {
  for (int i = 0; i < 4; ++i) {
    int64_t k = r * 4 + i;
    if (rows.coordsReal != nullptr) {
      double c = rows.coordsReal[k];
      SnapStatus st = snapToGrid(c, *grid, v[i],
                                 i % 2 == 0 ? grid->originX : grid->originY);
      if (st == SnapStatus::NOT_FINITE) {
        problem = rowProblem(r, "coordinate is not a finite number");
        return false;
      }
      if (st == SnapStatus::OUT_OF_RANGE) {
        outOfRange->row = r;
        outOfRange->coordinate = c;
        outOfRange->met = true;
        return false;
      }
      continue;
    }
    bool fits;
    std::string text;
    if (rows.coordsU64 != nullptr) {
      fits = rows.coordsU64[k] <= (uint64_t)INT32_MAX;
      v[i] = (int32_t)rows.coordsU64[k];
      if (!fits) text = std::to_string(rows.coordsU64[k]);
    } else {
      int64_t c = rows.coords64[k];
      fits = c >= INT32_MIN && c <= INT32_MAX;
      v[i] = (int32_t)c;
      if (!fits) text = std::to_string(c);
    }
    if (!fits) {
      problem =
          rowProblem(r, "coordinate " + text + " does not fit in 32 bits");
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// The grid of real rows: their step, with an origin within their extent
// when a coordinate does not fit in 32 bits from zero, as for a GIS source.
// False with problem set, naming row r whose coordinate c did not fit, when
// no origin brings every row into 32 bits.
bool chooseRowsOrigin(const SegmentRows& rows, int64_t r, double c,
                      GridStep& grid, std::string& problem) {
  SourceExtent e;
  bool any = false;
  for (int64_t k = 0; k < rows.numRows * 4; k += 2) {
    double x = rows.coordsReal[k], y = rows.coordsReal[k + 1];
    // A coordinate that is not finite is said by its row.
    if (std::isfinite(x) && std::isfinite(y)) e.add(x, y, any);
  }
  std::string suggestion, why;
  if (any && chooseGridOrigin(e, grid, &suggestion, &why)) return true;
  char num[32];
  snprintf(num, sizeof num, "%.15g", c);
  problem =
      rowProblem(r, std::string("coordinate ") + num +
                        " does not fit in 32 bits on the grid " + grid.text +
                        (suggestion.empty()
                             ? std::string(", nor on any grid step up to ") +
                                   GridStep::MAX_TEXT
                             : " (try grid=\"" + suggestion + "\")") +
                        ": " + why);
  return false;
}

// Fills set with the rows on grid; false with problem set, or with
// *outOfRange met.
// The source of row r from rows.refs; false with problem set when it names
// no layer or a part or vertex out of range.
bool takeRef(const SegmentRows& rows, int64_t r, SegSource& src,
             std::string& problem) {
  const int64_t* ref = rows.refs + r * 4;
  const int64_t numLayers = (int64_t)rows.layerNames->size();
  if (ref[0] < 0 || ref[0] >= numLayers) {
    problem = "refs row " + std::to_string(r) + ": layer " +
              std::to_string(ref[0]) + " is not an index into the " +
              std::to_string(numLayers) + " layers";
    return false;
  }
  for (int i = 2; i < 4; ++i)
    if (ref[i] < 0 || ref[i] > INT32_MAX) {
      problem = "refs row " + std::to_string(r) + ": " +
                (i == 2 ? "part " : "vertex ") + std::to_string(ref[i]) +
                " is not from 0 to " + std::to_string(INT32_MAX);
      return false;
    }
  src.layerIdx = (int32_t)ref[0];
  src.fid = ref[1] < 0 ? -1 : ref[1];
  src.part = (int32_t)ref[2];
  src.vertex = (int32_t)ref[3];
  return true;
}

// Fills set (and with refs, sources) with the rows on grid; false with
// problem set, or with *outOfRange met.
bool fillRows(const SegmentRows& rows, const GridStep* grid, SegRtSet& set,
              SegSources& sources, CheckRun& run, std::string& problem,
              OutOfRange* outOfRange) {
  if (rows.refs != nullptr) sources.layerNames = *rows.layerNames;
  for (int64_t r = 0; r < rows.numRows; ++r) {
    int32_t v[4];
    if (!takeRow(rows, grid, r, v, problem, outOfRange)) return false;
    SegSource src;
    if (rows.refs != nullptr && !takeRef(rows, r, src, problem)) return false;
    XyPointI p1(v[0], v[1]), p2(v[2], v[3]);
    Seg seg = Seg::fromEnds(p1, p2);
    if (seg.isPoint()) continue;
    const int64_t position = set.numMembs;
    // The line of a row is its index plus one: lines start at 1.
    if (position == INT32_MAX || set.add(seg) != 0 ||
        set.lines.append(r + 1) != 0) {
      run.result.status = READ_NO_MEMORY;
      return false;
    }
    if (rows.refs != nullptr) sources.note(position, src);
  }
  return true;
}

}  // namespace

bool loadRows(const SegmentRows& rows, GridStep& grid,
              std::unique_ptr<SegRtSet>& set,
              std::unique_ptr<SegSources>& sources, CheckRun& run,
              std::string& problem) {
  if (rows.grid != nullptr) grid = *rows.grid;
  set.reset(new SegRtSet);
  sources.reset(new SegSources);
  OutOfRange outOfRange;
  if (!fillRows(rows, &grid, *set, *sources, run, problem, &outOfRange)) {
    if (!outOfRange.met) return false;
    // Taken again from an origin within the rows' extent.
    if (!chooseRowsOrigin(rows, outOfRange.row, outOfRange.coordinate, grid,
                          problem))
      return false;
    set.reset(new SegRtSet);
    sources.reset(new SegSources);
    OutOfRange again;
    if (!fillRows(rows, &grid, *set, *sources, run, problem, &again)) {
      if (again.met)  // the extent holds every coordinate
        problem = rowProblem(again.row, "coordinate outside the extent");
      return false;
    }
  }
  return true;
}

CheckRun checkRows(const SegmentRows& rows, const CheckOptions& options,
                   std::string& problem) {
  CheckRun run;
  GridStep grid;
  std::unique_ptr<SegRtSet> set;
  std::unique_ptr<SegSources> sources;
  if (!loadRows(rows, grid, set, sources, run, problem)) return run;
  // Sources go with a grid: integer rows with refs are on the unit grid.
  const bool withRefs = rows.refs != nullptr;
  const GridStep* used = rows.grid != nullptr || withRefs ? &grid : nullptr;
  TableWriter writer(run.table, used, withRefs);
  // Each check has its own run context: checks on other threads run at
  // the same time.
  run.result = runCheck(*set, options, writer, "",
                        withRefs ? sources.get() : nullptr, used);
  // Rows, not list positions: the line of a row is its index plus one.
  CheckTable& t = run.table;
  for (size_t i = 0; i < t.first.size(); ++i) {
    t.first[i] = t.line1[i] - 1;
    t.second[i] = t.second[i] >= 0 ? t.line2[i] - 1 : -1;
  }
  return run;
}

CheckRun checkFile(const CheckOptions& options) {
  CheckRun run;
  TableWriter writer(run.table, nullptr, true);
  run.result = runCheck(options, writer);
  return run;
}

CheckResult checkTile(const CheckOptions& options, std::string& bytes) {
  TileRecordWriter writer(bytes);
  return runCheck(options, writer);
}

CheckResult checkTileRows(const TileRows& rows, const CheckOptions& options,
                          std::string& bytes, std::string& problem) {
  CheckResult result;
  std::unique_ptr<SegRtSet> set(new SegRtSet);
  std::vector<int64_t> globalPos;
  try {
    globalPos.reserve((size_t)rows.numRows);
  } catch (const std::bad_alloc&) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  for (int64_t i = 0; i < rows.numRows; ++i) {
    if (i > 0 && (rows.positions[i] <= rows.positions[i - 1] ||
                  rows.lines[i] < rows.lines[i - 1])) {
      problem = "tile rows must be in increasing positions and lines";
      return result;
    }
    Seg s;
    s.start = XyPointI(rows.ends[4 * i], rows.ends[4 * i + 1]);
    s.end = XyPointI(rows.ends[4 * i + 2], rows.ends[4 * i + 3]);
    s.flags = rows.flags[i];
    if (lexCompare(s.start, s.end) >= 0) {
      problem = "tile row " + std::to_string(i) +
                ": the stored ends must be distinct and in (x, y) order";
      return result;
    }
    if (set->add(s) != 0 || set->lines.append(rows.lines[i]) != 0) {
      result.status = READ_NO_MEMORY;
      return result;
    }
    globalPos.push_back(rows.positions[i]);
  }
  // The whole source's removed segments, where the tile has them.
  set->numMarked = 0;
  ArIter<Seg> it(*set);
  for (size_t i = 0; it.next() == 0; ++i)
    for (int64_t k = 0; k < rows.numRemoved; ++k)
      if (rows.removed[k] == globalPos[i] &&
          set->numMarked < SegList::MAX_MARKED)
        set->marked[set->numMarked++] = it.memb;
  TileRecordWriter writer(bytes);
  return runCheck(*set, options, writer, options.inputName.c_str(), nullptr,
                  nullptr, &globalPos);
}

CheckRun mergeTiles(const std::vector<std::string_view>& tiles,
                    const CheckOptions& options, bool toFormat,
                    std::string& problem) {
  CheckRun run;
  std::unique_ptr<MergedTiles> merged(new MergedTiles);
  if (!mergeTileRecords(tiles, *merged, problem)) return run;
  const char* name = options.inputName.c_str();
  if (toFormat) {
    run.result = writeMergedTiles(*merged, options, nullptr, name);
    return run;
  }
  TableWriter writer(run.table, nullptr, true);
  run.result = writeMergedTiles(*merged, options, &writer, name);
  return run;
}

}  // namespace tarvopy
