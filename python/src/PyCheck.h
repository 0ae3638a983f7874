// The crosslint check for the Python module: segments from arrays or a file
// through the engine, and its records collected into columns. Nothing here
// touches the interpreter, so that it runs without the interpreter's lock.
#ifndef TARVO_PY_PYCHECK_H
#define TARVO_PY_PYCHECK_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/CheckEngine.h"
#include "readers/GridSnap.h"

class SegRtSet;
class SegSources;

namespace tarvopy {

// Texts of one column, packed one after the other.
class TextColumn {
 public:
  void push(std::string_view s) {
    chars.append(s.data(), s.size());
    ends.push_back(chars.size());
  }
  size_t size() const { return ends.size(); }
  std::string_view at(size_t i) const {
    size_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(chars.data() + from, ends[i] - from);
  }

 private:
  std::string chars;
  std::vector<size_t> ends;
};

// The records of one check in report order, one entry per record in each
// column.
struct CheckTable {
  std::vector<uint8_t> kind;    // a RecordKind (model/Kinds.h)
  std::vector<int64_t> first;   // the first segment's position in the list
  std::vector<int64_t> second;  // the second's; -1 when absent
  std::vector<int64_t> line1;   // input line of the first segment
  std::vector<int64_t> line2;   // of the second; 0 when absent
  TextColumn code, location, geometry;
  std::vector<double> x, y;  // a point record's place; NaN otherwise
  // With a near distance: each near miss's exact measure ("" for the other
  // kinds) and its distance in source units (NaN for the other kinds).
  bool near = false;
  TextColumn measure;
  std::vector<double> distance;
  // Segments of a GIS source: where each came from (layer index into
  // layerNames, -1 when absent).
  bool gis = false;
  std::vector<int32_t> layer1, layer2, part1, part2, vertex1, vertex2;
  std::vector<int64_t> fid1, fid2;
  std::vector<std::string> layerNames;
  TextColumn seg1, seg2;  // "(x1,y1),(x2,y2)" as the dataset output has it
  // Under rules: each record's rule (index into ruleNames); for a GIS
  // source or under rules, whether both sides are one feature; under a
  // dangle rule, a dangle's chain length (NaN for other kinds).
  std::vector<int16_t> rule;
  std::vector<std::string> ruleNames;
  std::vector<uint8_t> sameFeature;
  bool features = false;
  bool lengths = false;
  std::vector<double> length;
};

// The result of a check: the engine's status and message, and the records.
struct CheckRun {
  CheckResult result;
  CheckTable table;
};

// Segments given as rows x1, y1, x2, y2. Integer rows are taken as they are
// (coords64), real rows are snapped to grid (coordsReal); the first
// problem found is returned as text with the row it is in.
struct SegmentRows {
  int64_t numRows = 0;
  const int64_t* coords64 = nullptr;
  const uint64_t* coordsU64 = nullptr;
  const double* coordsReal = nullptr;
  const GridStep* grid = nullptr;  // with coordsReal only
  // Where each row came from, rows of layer (an index into layerNames),
  // fid, part and vertex as a GIS source's segments carry them; NULL: the
  // rows are the one layer "segments".
  const int64_t* refs = nullptr;
  const std::vector<std::string>* layerNames = nullptr;
};

// The check of segment rows: records' first and second are row indices.
// Point segments are skipped. With refs, the records name their rows'
// sources as those of a GIS source, on rows.grid (or the unit grid). problem is
// set (and nothing run) when a row cannot be taken.
CheckRun checkRows(const SegmentRows& rows, const CheckOptions& options,
                   std::string& problem);

// The rows into a new set, with refs their sources into a new sources, on
// grid (rows.grid, or the unit grid), from an origin within the rows'
// extent when a coordinate does not fit in 32 bits from zero. Point
// segments are skipped; the line of a row is its index plus one. False
// with problem set, or with run's status READ_NO_MEMORY.
bool loadRows(const SegmentRows& rows, GridStep& grid,
              std::unique_ptr<SegRtSet>& set,
              std::unique_ptr<SegSources>& sources, CheckRun& run,
              std::string& problem);

// The check of a file or GIS source named in options; first and second are
// positions in reading order.
CheckRun checkFile(const CheckOptions& options);

// The check of one tile of a file or source (options.tile set): its
// records in bytes, for mergeTiles.
CheckResult checkTile(const CheckOptions& options, std::string& bytes);

// A tile's segments given as rows: stored ends (start x, y, end x, y),
// Seg flags, position in the whole source and input line, sorted by
// position; removed lists the positions (at most ten) removed from the
// whole source.
struct TileRows {
  int64_t numRows = 0;
  const int32_t* ends = nullptr;
  const uint16_t* flags = nullptr;
  const int64_t* positions = nullptr;
  const int64_t* lines = nullptr;
  const int64_t* removed = nullptr;
  int64_t numRemoved = 0;
};

// The check of the tile options.tile of those rows: its records in bytes,
// for mergeTiles; problem set (and nothing run) when rows are not sorted.
CheckResult checkTileRows(const TileRows& rows, const CheckOptions& options,
                          std::string& bytes, std::string& problem);

// The records of a check's tiles merged into those of the check over the
// whole source: the table, or with toFormat the output of options' format
// and file. problem is set (and nothing written) when the tiles' bytes do
// not merge.
CheckRun mergeTiles(const std::vector<std::string_view>& tiles,
                    const CheckOptions& options, bool toFormat,
                    std::string& problem);

}  // namespace tarvopy

#endif  // TARVO_PY_PYCHECK_H
