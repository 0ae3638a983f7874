// The interface of every output format: a writer is given the run once
// (begin), then each reported record in report order, one at a time
// (record), then the end of the run (end). A writer never holds the whole
// report, so streaming formats stay flat in memory.
#ifndef CROSSLINT_RECORDWRITER_H
#define CROSSLINT_RECORDWRITER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/Singularity.h"
#include "model/SegLines.h"
#include "model/SegList.h"

class SegSources;
struct GridStep;

// The kinds of reported records, in report order.
enum class RecordKind : short {
  CROSSING = 0,     // an inner crossing
  COALESCENCE = 1,  // a partial coalescence
  DUPLICITY = 2,    // two segments with the same ends
  FREE_END = 3,     // an end that no other segment meets
  UNDERSHOOT = 4,   // a free end a little short of another segment
  OVERSHOOT = 5,    // a free end a little past a crossing
};
constexpr int NUM_RECORD_KINDS = 6;

// Set of kinds as a bit mask: bit k for RecordKind k.
typedef unsigned KindSet;
constexpr KindSet ALL_KINDS = (1u << NUM_RECORD_KINDS) - 1;
inline KindSet kindBit(RecordKind k) { return 1u << (unsigned)k; }

// The name of a kind as the outputs and the command line write it:
// "crossing", "coalescence", "duplicity", "free-end", "undershoot",
// "overshoot".
const char* kindName(RecordKind k);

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
  DisplayGeometry geometry;             // the same place in doubles
  const Singularity* record = nullptr;  // the record itself
  const Seg* first = nullptr;           // its first segment
  const Seg* second = nullptr;          // its second; NULL when absent

  bool hasSecond() const { return second != nullptr; }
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
};

// An output format. Every operation returns 0, or -1 when writing failed;
// after a failure the run stops and the output is discarded.
class RecordWriter {
 public:
  virtual ~RecordWriter() = default;

  virtual int begin(const RunInfo& run) = 0;
  virtual int record(const RecordView& r) = 0;
  virtual int end() = 0;

  // Whether record() reads the view's fields beyond record, n and kind; a
  // writer that formats the record itself saves their making.
  virtual bool needsFields() const { return true; }
};

// Makes a writer that writes to out, which it does not own.
typedef std::unique_ptr<RecordWriter> (*WriterFactory)(FILE* out);

// One entry of the table of formats.
struct OutputFormat {
  const char* name;         // the value of --format
  const char* description;  // one line for --help and the manual
  WriterFactory make;       // makes its writer; NULL for a GIS dataset
  // The run's own lines (reading, counts, times) share the output, as in the
  // text report; otherwise they go to standard error.
  bool carriesRunLines;
  // Written through GDAL/OGR as a dataset named by -o (OgrWriter.h), not
  // to a stream.
  bool isDataset = false;
};

// The formats in the order --help lists them; the first is the default.
const OutputFormat* outputFormats(int* count);
// The format of that name; NULL when there is none. "ogr:NAME" is the
// entry "ogr:DRIVER" for any NAME.
const OutputFormat* findOutputFormat(std::string_view name);

#endif  // CROSSLINT_RECORDWRITER_H
