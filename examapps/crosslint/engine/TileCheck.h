// One check cut into tiles of the grid. A tile reads the segments whose box
// meets it and keeps the records it owns, each by one point that every
// segment of the record meets (docs/tiles.md states the rule and proves
// it); the records of all tiles, merged, are those of the one run over the
// whole source, with the same fields and in the same order.
#ifndef CROSSLINT_TILECHECK_H
#define CROSSLINT_TILECHECK_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/Singularity.h"
#include "engine/CheckEngine.h"
#include "model/SegRtSet.h"
#include "model/TileBox.h"
#include "readers/OgrSegReader.h"
#include "readers/SegSources.h"
#include "report/writers/RecordWriter.h"

class InputFile;

// What keeps the options from running in a tile (rules, which own records
// by other points; a picture, which needs every segment): empty, or the
// problem in one line.
std::string tileProblem(const CheckOptions& o);

// Parses "XMIN,YMIN,XMAX,YMAX", integers of the grid with XMIN < XMAX and
// YMIN < YMAX, into a set box; false when the text is not such a box.
bool parseTileBox(const std::string& text, TileBox* box);

// How far a tile reads beyond its edges, in grid steps: the near distance's
// reach, so that every segment within the near distance of a free end the
// tile owns is read.
int64_t tileReach(const NearLimit& inSteps);

// Reads the segment text o.inputName into the empty set, keeping the
// segments whose box meets o.tile grown by reach, each with its input line,
// and builds their tree. globalPos[i] is the reading position, in the whole
// file, of the set's segment i; the segments removed are those of the first
// ten marked for removal in the whole file. SUCCESS or a status of
// buildFromText.
int readTileText(const CheckOptions& o, InputFile* opened, int64_t reach,
                 SegRtSet& set, std::vector<int64_t>& globalPos);

// The same for a GIS source: the whole source is read as the one run reads
// it (its grid, origin and numbering are those of the whole source), the
// segments that meet o.tile grown by the near distance's reach are kept
// with their sources, and the tree is built. The status of readOgrSource
// (info.message set when it failed) or of the building.
int readTileGis(const CheckOptions& o, SegRtSet& set, SegSources& sources,
                OgrReadInfo& info, std::vector<int64_t>& globalPos);

// The point that owns a record (crossing, coalescence, duplicity, near
// miss) and whether tile holds it; a free end's ends are owned one by one.
bool tileOwns(const TileBox& tile, const Singularity& s);

// Keeps the records of list that tile owns. A free-end record is kept when
// the tile holds a free end of it, and says only the free ends the tile
// holds: the tile of the other end tells of that one.
void keepTileRecords(SingularityList& list, const TileBox& tile);

// Writes the records of a tile into bytes: each record with its segments,
// their reading positions and lines or sources, for mergeTileRecords.
class TileRecordWriter : public RecordWriter {
 public:
  explicit TileRecordWriter(std::string& out) : bytes(out) {}
  int begin(const RunInfo& run) override;
  int record(const RecordView& r) override;
  int end() override;
  bool needsFields() const override { return false; }

 private:
  std::string& bytes;
  const RunInfo* info = nullptr;
  std::vector<const Seg*> segs;
  std::vector<std::string> recs;  // one entry per record, in bytes
  int32_t indexOf(const Seg* s);
  std::unordered_map<const Seg*, int32_t> seen;  // index of each in segs
};

// The records of every tile of a check, merged: their segments in reading
// order (positions 0, 1, ... of the set standing for globalPos), with
// their lines or sources, and the records in the reading order of the run
// over the whole source, a free end's two tiles joined into one record.
struct MergedTiles {
  SegRtSet segs;
  SegSources sources;
  bool gis = false;
  GridStep grid;       // a GIS source's grid, with its origin
  std::string crsWkt;  // and its CRS
  std::vector<int64_t> globalPos;
  SingularityList records;
};

// Merges the bytes of the tiles; false with problem set when they are not
// those of TileRecordWriter or a record comes from two tiles.
bool mergeTileRecords(const std::vector<std::string_view>& tiles,
                      MergedTiles& out, std::string& problem);

// The grid extent of the source of o (segment text, or a GIS source on its
// grid): the least and the greatest coordinate in each axis, in *box (x1,
// y1 the greatest plus one, as a tile's half-open ranges take them).
// SUCCESS, or the status of its reading with problem set for a GIS source;
// a source without segments gives an empty box.
int sourceExtent(const CheckOptions& o, TileBox* box, std::string& problem);

// The segments of the lines of a segment text file that start in the byte
// range [begin, end), as the reader takes them (comments, blank lines, text
// that is no segment and point segments give none): their stored ends (4
// values each), flags, 0-based lines counted from the range's first line,
// the first ten of them marked for removal (indices), the range's number
// of lines and the extent of its segments. The ranges of a cut of the file
// give its segments once each, in reading order.
struct TextRange {
  std::vector<int32_t> ends;
  std::vector<uint16_t> flags;
  std::vector<int64_t> lines;
  std::vector<int64_t> marked;
  int64_t numLines = 0;
  TileBox extent;  // set when the range has a segment
};

// SUCCESS, CANNOT_OPEN, READ_ERROR or READ_NO_MEMORY.
int readTextRange(const char* fileName, int64_t begin, int64_t end,
                  TextRange& out);

#endif  // CROSSLINT_TILECHECK_H
