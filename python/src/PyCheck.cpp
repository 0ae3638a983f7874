#include "PyCheck.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "analysis/NearMiss.h"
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
    pos.push_back(p);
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

// The four coordinates of a row in grid units; false with problem set.
bool takeRow(const SegmentRows& rows, int64_t r, int32_t v[4],
             std::string& problem) {
  for (int i = 0; i < 4; ++i) {
    int64_t k = r * 4 + i;
    if (rows.coordsReal != nullptr) {
      double c = rows.coordsReal[k];
      SnapStatus st = snapToGrid(c, *rows.grid, v[i]);
      if (st == SnapStatus::NOT_FINITE) {
        problem = rowProblem(r, "coordinate is not a finite number");
        return false;
      }
      if (st == SnapStatus::OUT_OF_RANGE) {
        char num[32];
        snprintf(num, sizeof num, "%.15g", c);
        problem = rowProblem(r, std::string("coordinate ") + num +
                                    " does not fit in 32 bits on the grid " +
                                    rows.grid->text + " (try grid=\"" +
                                    suggestGrid(std::fabs(c)) + "\")");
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

CheckRun checkRows(const SegmentRows& rows, const CheckOptions& options,
                   std::string& problem) {
  CheckRun run;
  SegRtSet set;
  for (int64_t r = 0; r < rows.numRows; ++r) {
    int32_t v[4];
    if (!takeRow(rows, r, v, problem)) return run;
    XyPointI p1(v[0], v[1]), p2(v[2], v[3]);
    Seg seg = Seg::fromEnds(p1, p2);
    if (seg.isPoint()) continue;
    // The line of a row is its index plus one: lines start at 1.
    if (set.add(seg) != 0 || set.lines.append(r + 1) != 0) {
      run.result.status = READ_NO_MEMORY;
      return run;
    }
  }
  TableWriter writer(run.table, rows.grid, false);
  // Each check has its own run context: checks on other threads run at
  // the same time.
  run.result = runCheck(set, options, writer, "", nullptr, rows.grid);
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

}  // namespace tarvopy
