// One reported record as every format shows it (RecordView), and what a
// writer learns of the run (RunInfo): the report's data, made by the record
// builder and read by the writers.
#ifndef CROSSLINT_RECORDVIEW_H
#define CROSSLINT_RECORDVIEW_H

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Singularity.h"
#include "model/Kinds.h"
#include "model/SegLines.h"
#include "model/SegList.h"

class SegSources;
struct GridStep;

// The place of a record in doubles, for display only: a point, a line
// between two points, or two points.
struct DisplayGeometry {
  enum Type : short { POINT, LINESTRING, MULTIPOINT };

  Type type = POINT;  // the geometry type
  int numPoints = 1;  // 1 for a point, 2 otherwise
  double x[2] = {};   // abscissae, in the order of the exact location
  double y[2] = {};   // ordinates, likewise
};

// Where a segment read from a GIS source came from.
struct SourceRef {
  std::string_view layer;  // the layer's name
  int64_t fid = -1;        // the feature's id
  int32_t part = -1;       // part of the geometry, rings counted through
  int32_t vertex = -1;     // the segment's first vertex within the part
};

// One reported record, as every format shows it. The texts point into the
// record builder's buffers and stay valid until the next record.
struct RecordView {
  int64_t n = 0;  // 1-based position in the report
  RecordKind kind = RecordKind::CROSSING;
  int64_t line1 = 0;          // input line of the first segment
  std::string_view seg1;      // "(x1,y1),(x2,y2)" as written
  int64_t line2 = 0;          // the second segment's; 0 when absent
  std::string_view seg2;      // empty when absent
  SourceRef source1;          // the first segment's source, for GIS input
  SourceRef source2;          // the second's; empty when absent
  std::string_view code;      // "hs: (..)", "lx: (..)", end words
  std::string_view location;  // the exact place as WKT text, in source units
  // A near miss's squared gap or squared length, an integer or "p/q";
  // empty for the other kinds.
  std::string_view measure;
  // A near miss's distance in source units: the square root of measure,
  // correctly rounded; NaN for the other kinds.
  double distance = std::numeric_limits<double>::quiet_NaN();
  DisplayGeometry geometry;  // the same place in doubles
  std::string_view rule;     // the name of the rule that asked; empty without
  // Both segments come from one feature of a GIS source.
  bool sameFeature = false;
  double length = 0.0;  // a dangle's chain length in source units
  const Singularity* record = nullptr;  // the record itself
  const Seg* first = nullptr;           // its first segment
  const Seg* second = nullptr;          // its second; NULL when absent

  bool hasSecond() const { return second != nullptr; }
};

// A rule of the run as the writers show it.
struct ReportRule {
  std::string name;        // "no-crossing:roads,rails", as records carry it
  std::string layerName;   // its dataset layer: "no_crossing_roads_rails"
  KindSet kinds = 0;       // the kinds of its records
  int64_t numRecords = 0;  // its records in the report
};

// What a writer learns of the run before its first record.
struct RunInfo {
  const char* sourceName = "";  // the input as it was named
  // Every segment of the run in reading order, removed ones included; a
  // picture draws them as its background. Writers only read it (the list's
  // iterators take it as non-const).
  SegList* segs = nullptr;
  const SegLineTable* lines = nullptr;  // input line of each segment
  int64_t numRecords = 0;               // records that will be written
  double focusedSeconds = 0.0;          // the analysis time
  bool quiet = false;                   // the run's own lines are dropped
  int numThreads = 1;                   // threads the run may use
  // For a tile or merged tiles: the reading position, in the whole source,
  // of each segment of segs; NULL when they are their positions in segs.
  const std::vector<int64_t>* globalPositions = nullptr;
  // For GIS input: each segment's source, in place of its line, and the
  // grid whose step turns grid coordinates into source units. NULL for
  // segment text, whose coordinates are the source's.
  const SegSources* sources = nullptr;
  const GridStep* grid = nullptr;
  // The source's coordinate reference system as WKT; empty when it has none.
  std::string crsWkt;
  // The near-miss search ran: the structured formats then carry the
  // measure of every record (empty for kinds other than near misses).
  bool nearMisses = false;
  // The run's threads, for a writer that formats on several; NULL: its own.
  WorkPool* workers = nullptr;
  // The rules of the run, by index (Singularity::rule); empty without
  // rules. Records then come rule by rule.
  std::vector<ReportRule> rules;
  // Records say whether both sides are one feature: a GIS source, or rules.
  bool featureFields() const { return sources != nullptr || !rules.empty(); }
  // A rule may report dangles, whose records carry their chain's length.
  bool dangleLengths() const {
    for (const ReportRule& r : rules)
      if (r.kinds & kindBit(RecordKind::DANGLE)) return true;
    return false;
  }
};

#endif  // CROSSLINT_RECORDVIEW_H
