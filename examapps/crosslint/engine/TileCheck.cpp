/*
 * Splits a check into tiles and puts the results back together. A tile reads the segments near it,
 * notes the position of each in the whole source, and after the analysis keeps the records whose
 * deciding point it holds. The writer packs those records and the segments they name into bytes,
 * and the merge sorts the bytes of all tiles by whole-source position to rebuild one list. Writer
 * and merge share the struct layouts and the field order, so they have to change together. The
 * remaining functions find a source's extent and read the lines of one byte range of a text file.
 */
#include "engine/TileCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <unordered_map>

#include "WorkQueue.h"
#include "analysis/ExactDistance.h"
#include "analysis/NearMiss.h"
#include "analysis/SegPredicates.h"
#include "readers/InputChoice.h"
#include "readers/SegTextReader.h"

namespace {

// The point p of slot k (0: start, 1: end) of a segment.
const XyPointI& endOf(const Seg& s, int k) { return k == 0 ? s.start : s.end; }

// Whether the tile holds the one point where a and b cross, exactly: the
// point a.start + (a.end - a.start) * t / den, compared with the tile's
// edges times den. Coordinates below 2^32 keep every term below 2^101.
bool holdsCrossing(const TileBox& tile, const Seg& a, const Seg& b) {
  // Solves for the crossing by Cramer's rule without dividing. For a from (0,0) to (4,4) and b
  // from (0,4) to (4,0), den is -32 and t is -16, so the crossing lies at t / den = 1/2 of a.
  Int128 dx = (Int128)a.end.x - a.start.x, dy = (Int128)a.end.y - a.start.y;
  Int128 ex = (Int128)b.end.x - b.start.x, ey = (Int128)b.end.y - b.start.y;
  Int128 den = dx * ey - dy * ex;
  Int128 t = ((Int128)b.start.x - a.start.x) * ey -
             ((Int128)b.start.y - a.start.y) * ex;
  if (den == 0) {
    // Collinear pairs are no crossings; their smaller common end decides.
    XyPointI p = lexCompare(a.start, b.start) < 0 ? b.start : a.start;
    return tile.holds(p);
  }
  // A positive den lets the tile's edges be multiplied by it without turning the comparisons
  // round.
  if (den < 0) {
    den = -den;
    t = -t;
  }
  // In the example px is 4 * 16 = 64 with den 32, that is x = 2. A tile with x0 = 2 holds it (64
  // <= 64) and its neighbour with x1 = 2 does not (64 < 64 fails), so a crossing on a shared edge
  // has one owner.
  Int128 px = (Int128)a.start.x * den + dx * t;
  Int128 py = (Int128)a.start.y * den + dy * t;
  return (Int128)tile.x0 * den <= px && px < (Int128)tile.x1 * den &&
         (Int128)tile.y0 * den <= py && py < (Int128)tile.y1 * den;
}

// The bytes of one segment and one record between a tile and the merge.
struct TileSeg {
  int64_t global;  // reading position in the whole source
  int64_t line;    // input line; 0 for a GIS source
  int32_t sx, sy, ex, ey;
  uint16_t flags;
  // Fills the two bytes before the 4-byte layer, so that the struct, which is copied out as raw
  // memory, has no unset padding there.
  uint16_t unused = 0;
  int32_t layer;  // the source, for a GIS source
  int64_t fid;
  int32_t part;
  int32_t vertex;
};

// Copied to and from the bytes as raw memory like TileSeg; unused again fills the gap before a
// 4-byte field. first and second count within one tile until the merge shifts them.
struct TileRec {
  int16_t kind;
  int16_t endFlags[2];
  int16_t hs[4];
  int16_t lx[4];
  int16_t unused = 0;
  int32_t first;  // indices into the tile's segments
  int32_t second;
};

constexpr char MAGIC[8] = {'c', 'r', 'o', 's', 's', 't', 'l', '1'};

// Writes the value in the machine's own byte order, and ByteReader::u64 reads it back the same
// way, so both sides must run with the same byte order.
void putU64(std::string& out, uint64_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads the bytes of a tile in order; ok turns false past their end.
struct ByteReader {
  std::string_view in;
  size_t pos = 0;
  bool ok = true;

  bool take(void* out, size_t n) {
    // pos never passes in.size(), so the subtraction cannot wrap. A failed take leaves pos and the
    // target as they were, and ok stays false for all later takes.
    if (!ok || in.size() - pos < n) return ok = false;
    memcpy(out, in.data() + pos, n);
    pos += n;
    return true;
  }
  uint64_t u64() {
    // Starts at 0 so that a read past the end gives 0 and not an unset value; the caller still has
    // to look at ok.
    uint64_t v = 0;
    take(&v, sizeof v);
    return v;
  }
};

// Where a record sits in the reading order of the whole run: the incidence
// records run by run (the run of their first segment, pairs by their second
// segment, the free end last), then the undershoots and then the
// overshoots, each in the order of their free ends as written.
struct OrderKey {
  int group;
  int64_t first;
  int64_t sub;
  bool operator<(const OrderKey& o) const {
    if (group != o.group) return group < o.group;
    if (first != o.first) return first < o.first;
    return sub < o.sub;
  }
  // The merge takes equal keys as two tellings of the same record, so the key must tell any two
  // different records of a run apart.
  bool operator==(const OrderKey& o) const {
    return group == o.group && first == o.first && sub == o.sub;
  }
};

OrderKey orderKey(const Singularity& s, int64_t g1, int64_t g2) {
  if (s.kind == Singularity::UNDERSHOOT || s.kind == Singularity::OVERSHOOT) {
    // The slot that holds the end written first in the input. For a reversed segment that is slot
    // 1, so a free end in slot 1 gets sub 0 and comes before one in slot 0.
    int writtenFirst = s.first->reversed() ? 1 : 0;
    int freeSlot = s.endFlags[0] == 0 ? 0 : 1;
    return {s.kind == Singularity::UNDERSHOOT ? 1 : 2, g1,
            freeSlot == writtenFirst ? 0 : 1};
  }
  // INT64_MAX puts the free end behind all pairs with the same first segment, whatever the
  // position of their second one.
  return {0, g1, s.kind == Singularity::FREE_END ? INT64_MAX : g2};
}

// Grows the closed box in b to hold s; the first segment (any false) sets
// it. Stored segments run from the smaller x, so only y needs ordering.
void coverSeg(TileBox& b, const Seg& s, bool& any) {
  int64_t lowY = std::min(s.start.y, s.end.y);
  int64_t highY = std::max(s.start.y, s.end.y);
  if (!any) {
    b.x0 = s.start.x;
    b.x1 = s.end.x;
    b.y0 = lowY;
    b.y1 = highY;
    any = true;
  }
  b.x0 = std::min<int64_t>(b.x0, s.start.x);
  b.x1 = std::max<int64_t>(b.x1, s.end.x);
  b.y0 = std::min(b.y0, lowY);
  b.y1 = std::max(b.y1, highY);
}

}  // namespace

std::string tileProblem(const CheckOptions& o) {
  // Without a tile none of the limits below apply, and rules and pictures are allowed.
  if (!o.tile.set) return "";
  if (o.tile.x0 >= o.tile.x1 || o.tile.y0 >= o.tile.y1)
    return "--bbox: the box holds no grid point (XMIN < XMAX and YMIN < YMAX "
           "are needed)";
  if (!o.rules.empty())
    return "--bbox: rules are not checked in tiles (their dangles and "
           "pseudo-nodes are not owned by one point of a tile)";
  if (o.formatName == "svg" || o.formatName == "html")
    return "--bbox: --format=" + o.formatName +
           " draws every segment and is not written from a tile";
  return "";
}

bool parseTileBox(const std::string& text, TileBox* box) {
  int64_t v[4];
  const char* p = text.c_str();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    // The comma is tested and stepped over in one expression, and only before the second to fourth
    // number. Since from_chars skips no blanks, "0, 0,5,5" is refused.
    if (i > 0 && (p == end || *p++ != ',')) return false;
    // Coordinates within twice the 32-bit range keep the exact tests in
    // 128 bits.
    std::from_chars_result r = std::from_chars(p, end, v[i]);
    if (r.ec != std::errc() || v[i] < -((int64_t)1 << 33) ||
        v[i] > ((int64_t)1 << 33))
      return false;
    p = r.ptr;
  }
  // Text left over after the fourth number is refused too. The box is written only from here on,
  // so a failed parse leaves the caller's box unchanged.
  if (p != end || v[0] >= v[2] || v[1] >= v[3]) return false;
  box->set = true;
  box->x0 = v[0];
  box->y0 = v[1];
  box->x1 = v[2];
  box->y1 = v[3];
  return true;
}

int64_t tileReach(const NearLimit& inSteps) {
  // Without a near distance no segment beyond the edges can matter to a record of the tile, so
  // nothing is added to the box.
  return inSteps.isSet() ? inSteps.reach() : 0;
}

int readTileText(const CheckOptions& o, InputFile* opened, int64_t reach,
                 SegRtSet& set, std::vector<int64_t>& globalPos) {
  // Positions are kept, not addresses, because the file's marks point into the list all, which
  // ends with the block below. They are turned into addresses of the set's own segments
  // afterwards.
  std::vector<int64_t> keptMarked;  // set positions of the file's marked
  {
    SegList all;
    int status =
        readSegText(all, o.inputName.c_str(), set.numThreads, opened, set.run);
    if (status != SUCCESS) return status;
    try {
      globalPos.clear();
      ArIter<Seg> it(all);
      int64_t pos = 0;
      int k = 0;  // the next of the file's marked segments
      while (it.next() == 0) {
        Seg* s = it.memb;
        // One cursor is enough because the marked segments are met in reading order. It moves on
        // for each marked segment, also when the tile does not keep that segment.
        bool marked = k < all.numMarked && all.marked[k] == s;
        if (marked) ++k;
        if (o.tile.meets(*s, reach)) {
          if (marked) keptMarked.push_back((int64_t)globalPos.size());
          // The input line is appended together with the segment, so that entry i of set.lines
          // belongs to segment i of the set. pos counts in the whole file and must not be used as
          // a position in the set.
          if (set.add(*s) != 0 || set.lines.append(all.lines.lineAt(pos)) != 0)
            return READ_NO_MEMORY;
          globalPos.push_back(pos);
        }
        ++pos;
      }
    } catch (const std::bad_alloc&) {
      return READ_NO_MEMORY;
    }
  }
  // Only the file's first ten marked segments are removed, wherever they
  // are; a marked one of this tile beyond them stays.
  set.numMarked = 0;
  // Walks the set once and stops after the last kept mark: with keptMarked = {1, 4} the second and
  // the fifth segment are entered and the rest are not visited.
  ArIter<Seg> it(set);
  int64_t pos = 0;
  size_t m = 0;
  while (m < keptMarked.size() && it.next() == 0) {
    if (pos == keptMarked[m]) {
      set.marked[set.numMarked++] = it.memb;
      ++m;
    }
    ++pos;
  }
  return set.build();
}

int readTileGis(const CheckOptions& o, SegRtSet& set, SegSources& sources,
                OgrReadInfo& info, std::vector<int64_t>& globalPos) {
  SegList all;
  SegSources allSources;
  OgrReadOptions read = ogrReadOptionsOf(o, set.run);
  // The grid step is known only from info once the source is read, so the reach in steps cannot be
  // worked out before this call.
  int status = readOgrSource(read, all, allSources, info);
  if (status != SUCCESS) return status;
  // The near distance in steps of the grid the source is read on.
  const int64_t reach =
      tileReach(o.nearDistance.inSteps(info.grid.num, info.grid.den));
  // All layer names are taken over, also those with no segment in the tile. This keeps the layer
  // indices of the sources valid and gives each tile of a source the same list, which the merge
  // compares.
  sources.layerNames = allSources.layerNames;
  try {
    globalPos.clear();
    ArIter<Seg> it(all);
    int64_t pos = 0;
    for (; it.next() == 0; ++pos) {
      if (!o.tile.meets(*it.memb, reach)) continue;
      SegSource src;
      // Taken before the push_back below, so it is the position in the set of the segment being
      // added. The source is looked up by its position in the whole source (pos) and noted under
      // this one.
      const int64_t at = (int64_t)globalPos.size();
      if (set.add(*it.memb) != 0) return READ_NO_MEMORY;
      if (allSources.find(pos, src)) sources.note(at, src);
      globalPos.push_back(pos);
    }
  } catch (const std::bad_alloc&) {
    return READ_NO_MEMORY;
  }
  set.numMarked = 0;  // GIS segments carry no removal marks
  return set.buildFromList();
}

// Which tile owns a record follows from coordinates alone, so each tile decides for itself without
// knowing the others. A tile must compute the same point for a record as its neighbours do, or the
// record would be lost or told twice.
bool tileOwns(const TileBox& tile, const Singularity& s) {
  switch (s.kind) {
    case Singularity::INNER_CROSSING:
      return holdsCrossing(tile, *s.first, *s.second());
    case Singularity::PARTIAL_COALESCENCE:
      // The smaller end of the shared stretch.
      return tile.holds(lexCompare(s.first->start, s.second()->start) < 0
                            ? s.second()->start
                            : s.first->start);
    case Singularity::DUPLICITY:
      return tile.holds(s.first->start);
    case Singularity::UNDERSHOOT:
    case Singularity::OVERSHOOT:
      return tile.holds(nearEnd(s));
    case Singularity::FREE_END:
      for (int k = 0; k < 2; ++k)
        if (s.endFlags[k] == 0 && tile.holds(endOf(*s.first, k))) return true;
      return false;
    // Kinds without a case here, dangles among them, are owned by no tile, so keepTileRecords
    // drops them.
    default:
      return false;
  }
}

void keepTileRecords(SingularityList& list, const TileBox& tile) {
  typedef LkList<Singularity>::Node Node;
  list.stretchStarts.clear();  // some records go
  Node* last = nullptr;
  int32_t count = 0;
  // Filters the list in place by linking each kept node to the one kept before it. Only links of
  // nodes already passed are changed, so the walk itself is not disturbed.
  for (Node* node = list.head; node != nullptr; node = node->next) {
    Singularity& s = node->memb;
    if (!tileOwns(tile, s)) continue;
    // A segment from (0,0) to (10,0), free at both ends, has endFlags {0, 0}; a tile that holds
    // only (0,0) makes them {0, 1}. The tile of (10,0) makes {1, 0}, and the merge joins the two
    // again.
    if (s.kind == Singularity::FREE_END)
      for (int k = 0; k < 2; ++k)
        if (s.endFlags[k] == 0 && !tile.holds(endOf(*s.first, k)))
          s.endFlags[k] = 1;  // told by the tile that holds that end
    if (last)
      last->next = node;
    else
      list.head = node;
    last = node;
    ++count;
  }
  // The last kept node may still point to a dropped one, so the list has to be ended here.
  if (last)
    last->next = nullptr;
  else
    list.head = nullptr;
  list.tail = last;
  list.numMembs = count;
}

int TileRecordWriter::begin(const RunInfo& run) {
  // Only the address is kept, so run must live until end() has read it.
  info = &run;
  segs.clear();
  seen.clear();
  recs.clear();
  return 0;
}

int32_t TileRecordWriter::indexOf(const Seg* s) {
  // emplace changes nothing for a segment seen before and returns its old index. For a new one,
  // the size before the push_back is the index it is about to get. Segments are told apart by
  // address.
  auto made = seen.emplace(s, (int32_t)segs.size());
  if (made.second) segs.push_back(s);
  return made.first->second;
}

int TileRecordWriter::record(const RecordView& r) {
  const Singularity& s = *r.record;
  TileRec rec;
  rec.kind = s.kind;
  for (int i = 0; i < 2; ++i) rec.endFlags[i] = s.endFlags[i];
  const Singularity::Quad hs = s.hs(), lx = s.lx();
  for (int i = 0; i < 4; ++i) {
    rec.hs[i] = hs[i];
    rec.lx[i] = lx[i];
  }
  // A dangle's chain length goes in lx's bytes.
  if (s.kind == Singularity::DANGLE) {
    double length = s.chainLength();
    static_assert(sizeof length <= sizeof rec.lx, "a length fits in lx");
    memcpy(rec.lx, &length, sizeof length);
  }
  rec.first = indexOf(s.first);
  // A record without a second segment names its first one twice, so both indices are valid and
  // pass the merge's range check.
  rec.second = indexOf(s.second() != nullptr ? s.second() : s.first);
  recs.emplace_back(reinterpret_cast<const char*>(&rec), sizeof rec);
  return 0;
}

int TileRecordWriter::end() {
  const RunInfo& run = *info;
  // Everything is written here because the segments needed are known only after the last record.
  // The order is magic, GIS flag, layers, grid, CRS, segments, records, and mergeTileRecords reads
  // exactly this order. assign drops whatever bytes held before.
  bytes.assign(MAGIC, sizeof MAGIC);
  putU64(bytes, run.sources != nullptr ? 1 : 0);
  const std::vector<std::string> none;
  const std::vector<std::string>& layers =
      run.sources != nullptr ? run.sources->layerNames : none;
  putU64(bytes, layers.size());
  for (const std::string& name : layers) {
    putU64(bytes, name.size());
    bytes += name;
  }
  const GridStep noGrid;
  const GridStep& grid = run.grid != nullptr ? *run.grid : noGrid;
  putU64(bytes, grid.text.size());
  bytes += grid.text;
  putU64(bytes, (uint64_t)grid.originX);
  putU64(bytes, (uint64_t)grid.originY);
  putU64(bytes, run.crsWkt.size());
  bytes += run.crsWkt;
  putU64(bytes, segs.size());
  for (const Seg* s : segs) {
    // The position in the tile's set, which globalPositions turns into the one in the whole
    // source. With {3, 7, 9} the set's segment 1 goes out as 7. Lines and sources are looked up by
    // the set's position.
    int64_t p = listPosition(const_cast<Seg*>(s));
    TileSeg e;
    e.global =
        run.globalPositions != nullptr ? (*run.globalPositions)[(size_t)p] : p;
    e.line = run.lines != nullptr ? run.lines->lineAt(p) : 0;
    e.sx = s->start.x;
    e.sy = s->start.y;
    e.ex = s->end.x;
    e.ey = s->end.y;
    e.flags = s->flags;
    SegSource src;
    // A segment without a known source goes out with the values of an empty SegSource; the merge
    // notes a source only for a layer of 0 or more.
    if (run.sources == nullptr || !run.sources->find(p, src)) src = SegSource();
    e.layer = src.layerIdx;
    e.fid = src.fid;
    e.part = src.part;
    e.vertex = src.vertex;
    bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
  }
  putU64(bytes, recs.size());
  for (const std::string& r : recs) bytes += r;
  return 0;
}

// Works in three steps: read all tiles into common arrays, build the set of distinct segments,
// then sort and join the records. out must come in fresh, because segments and records are
// appended to it while globalPos starts from empty. Running out of memory throws std::bad_alloc
// and does not return false.
bool mergeTileRecords(const std::vector<std::string_view>& tiles,
                      MergedTiles& out, std::string& problem) {
  struct Pending {
    Singularity s;
    int64_t g1, g2;
    OrderKey key;
  };
  std::vector<TileSeg> allSegs;
  std::vector<Pending> recs;
  std::vector<TileRec> tileRecs;
  bool layersKnown = false;
  for (size_t t = 0; t < tiles.size(); ++t) {
    ByteReader in{tiles[t]};
    char magic[sizeof MAGIC];
    if (!in.take(magic, sizeof magic) || memcmp(magic, MAGIC, sizeof MAGIC)) {
      problem = "tile " + std::to_string(t) + ": not the records of a tile";
      return false;
    }
    bool gis = in.u64() != 0;
    // Counts and lengths come from the bytes themselves, so they are capped before memory is asked
    // for: the number of layers at 2^20, a string at the size of the tile's bytes.
    std::vector<std::string> layers(
        (size_t)std::min<uint64_t>(in.u64(), 1u << 20));
    for (std::string& name : layers) {
      name.resize((size_t)std::min<uint64_t>(in.u64(), in.in.size()));
      in.take(&name[0], name.size());
    }
    auto text = [&in]() {
      std::string s((size_t)std::min<uint64_t>(in.u64(), in.in.size()), ' ');
      in.take(&s[0], s.size());
      return s;
    };
    GridStep grid;
    // The calls have to follow the order in which end() wrote the fields: step, both origins, then
    // the CRS.
    const std::string step = text();
    if (in.ok && !grid.parse(step)) in.ok = false;
    grid.originX = (int64_t)in.u64();
    grid.originY = (int64_t)in.u64();
    const std::string crs = text();
    // The first tile's header becomes that of the result, and the layers and grid of each later
    // tile are compared with it.
    if (!layersKnown) {
      out.gis = gis;
      out.sources.layerNames = layers;
      out.grid = grid;
      out.crsWkt = crs;
      layersKnown = true;
    } else if (gis != out.gis || layers != out.sources.layerNames ||
               grid.text != out.grid.text || grid.originX != out.grid.originX ||
               grid.originY != out.grid.originY) {
      problem = "tile " + std::to_string(t) +
                ": the layers or the grid of another source";
      return false;
    }
    uint64_t numSegs = in.u64();
    size_t firstSeg = allSegs.size();
    // Testing in.ok in the loop ends it at the first segment that is cut short, however large the
    // count read was.
    for (uint64_t i = 0; in.ok && i < numSegs; ++i) {
      TileSeg e;
      if (in.take(&e, sizeof e)) allSegs.push_back(e);
    }
    uint64_t numRecs = in.u64();
    for (uint64_t i = 0; in.ok && i < numRecs; ++i) {
      TileRec r;
      if (!in.take(&r, sizeof r)) break;
      // The indices are checked against this tile's own count before they are shifted to positions
      // in allSegs. If tile 0 has 3 segments, index 1 in tile 1 becomes 4.
      if (r.first < 0 || (uint64_t)r.first >= numSegs || r.second < 0 ||
          (uint64_t)r.second >= numSegs)
        in.ok = false;
      else
        tileRecs.push_back(r), tileRecs.back().first += (int32_t)firstSeg,
            tileRecs.back().second += (int32_t)firstSeg;
    }
    // Bytes left over after the last record are refused as well as missing ones.
    if (!in.ok || in.pos != in.in.size()) {
      problem = "tile " + std::to_string(t) + ": its records are cut short";
      return false;
    }
  }
  // The segments once each, in reading order.
  std::vector<size_t> order(allSegs.size());
  // Indices are sorted and allSegs stays as it is, because the records in tileRecs refer to its
  // entries by position.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return allSegs[a].global < allSegs[b].global;
  });
  std::vector<int64_t>& globals = out.globalPos;
  globals.clear();
  for (size_t i : order) {
    const TileSeg& e = allSegs[i];
    // A segment read by several tiles appears once for each of them with the same global position,
    // and sorting has made these neighbours: 3, 7, 7, 9 gives 3, 7, 9.
    if (!globals.empty() && globals.back() == e.global) continue;
    Seg s;
    s.start = XyPointI(e.sx, e.sy);
    s.end = XyPointI(e.ex, e.ey);
    s.flags = e.flags;
    if (out.segs.add(s) != 0 || out.segs.lines.append(e.line) != 0)
      throw std::bad_alloc();
    // globals.size() is still the position of the segment just added, since its entry is pushed
    // only afterwards.
    if (out.gis && e.layer >= 0)
      out.sources.note((int64_t)globals.size(),
                       SegSource{e.layer, e.fid, e.part, e.vertex});
    globals.push_back(e.global);
  }
  out.segs.numMarked = 0;  // nothing is removed: the records are made
  std::vector<Seg*> ptrs;
  ptrs.reserve(globals.size());
  ArIter<Seg> it(out.segs);
  while (it.next() == 0) ptrs.push_back(it.memb);
  // The search always finds its value, because each position a record names comes from allSegs and
  // so is in globals. The index found is also that of the segment in ptrs: in {3, 7, 9}, 7 gives
  // ptrs[1].
  auto segOf = [&](int64_t global) {
    size_t at =
        (size_t)(std::lower_bound(globals.begin(), globals.end(), global) -
                 globals.begin());
    return ptrs[at];
  };
  recs.reserve(tileRecs.size());
  for (const TileRec& r : tileRecs) {
    Pending p;
    p.s.kind = r.kind;
    for (int i = 0; i < 2; ++i) p.s.endFlags[i] = r.endFlags[i];
    // hs and lx follow from the segments again; only a dangle's length
    // is taken from lx's bytes.
    if (p.s.kind == Singularity::DANGLE) {
      double length;
      memcpy(&length, r.lx, sizeof length);
      p.s.setChainLength(length);
    }
    p.g1 = allSegs[(size_t)r.first].global;
    p.g2 = allSegs[(size_t)r.second].global;
    p.s.first = segOf(p.g1);
    p.s.setSecond(segOf(p.g2));
    // Must come after kind, endFlags and first are set, as orderKey reads them.
    p.key = orderKey(p.s, p.g1, p.g2);
    recs.push_back(p);
  }
  std::sort(recs.begin(), recs.end(),
            [](const Pending& a, const Pending& b) { return a.key < b.key; });
  for (size_t i = 0; i < recs.size(); ++i) {
    Singularity s = recs[i].s;
    if (i + 1 < recs.size() && recs[i + 1].key == recs[i].key) {
      // A segment free at both ends, each end told by its own tile.
      const Singularity& o = recs[i + 1].s;
      // Only free ends may share a key, and only two of them, one for each end of the segment. Any
      // other repeat, or a third one, is an error.
      if (s.kind != Singularity::FREE_END ||
          (i + 2 < recs.size() && recs[i + 2].key == recs[i].key)) {
        problem = "a record of segment " + std::to_string(recs[i].g1) +
                  " came from two tiles";
        return false;
      }
      // 0 stands for a free end, so the smaller flag keeps an end free if either tile says so: {0,
      // 1} and {1, 0} give {0, 0}. The result does not depend on which of the two was sorted
      // first.
      for (int k = 0; k < 2; ++k)
        s.endFlags[k] = std::min(s.endFlags[k], o.endFlags[k]);
      ++i;
    }
    if (out.records.appendNew() != 0) throw std::bad_alloc();
    out.records.tail->memb = s;
  }
  return true;
}

int sourceExtent(const CheckOptions& o, TileBox* box, std::string& problem) {
  SegList all;
  SegSources sources;
  RunContext quiet(nullptr, stderr);
  InputFile opened;
  InputKind kind;
  if (!chooseInput(o.inputName, o.input, opened, &kind)) return READ_NO_MEMORY;
  int status;
  if (kind == InputKind::OGR) {
    OgrReadOptions read = ogrReadOptionsOf(o, &quiet);
    OgrReadInfo info;
    status = readOgrSource(read, all, sources, info);
    if (status != SUCCESS) problem = info.message;
  } else {
    status = readSegText(all, o.inputName.c_str(), effectiveJobs(o.jobs),
                         &opened, &quiet);
  }
  if (status != SUCCESS) return status;
  TileBox b;
  b.set = true;
  bool any = false;
  ArIter<Seg> it(all);
  while (it.next() == 0) {
    coverSeg(b, *it.memb, any);
  }
  // Turns the closed box into half-open ranges: with x from 2 to 9, x1 becomes 10, so a tile with
  // this box still holds the points at 9. Without segments the coordinates keep their initial
  // values.
  if (any) {
    ++b.x1;
    ++b.y1;
  }
  *box = b;
  return SUCCESS;
}

int readTextRange(const char* fileName, int64_t begin, int64_t end,
                  TextRange& out) {
  int fd;
  do {
    fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return CANNOT_OPEN;
  // The byte before the range tells whether a line starts at begin; the
  // last line that starts in the range is read to its end.
  const int64_t from = begin > 0 ? begin - 1 : 0;
  std::vector<char> buf;
  bool failed = false;
  try {
    // The extra 4096 bytes usually take in the end of the last line, so that one read is enough.
    int64_t want = std::max<int64_t>(end - from, 0) + 4096;
    size_t fill = 0;
    for (bool more = true; more;) {
      buf.resize(fill + (size_t)want);
      ssize_t got = pread(fd, buf.data() + fill, (size_t)want,
                          (off_t)(from + (int64_t)fill));
      // more is still true here, so the same read is tried again at the same offset.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed = true;
      if (got <= 0) break;
      fill += (size_t)got;
      // Done once a newline follows the range's end, or the file ends.
      size_t past = (size_t)std::max<int64_t>(end - from, 0);
      // past is the range's end counted in buf. A line that starts before it may run on beyond it,
      // so reading continues until a newline is found at or after that place.
      more = fill <= past ||
             memchr(buf.data() + past, '\n', fill - past) == nullptr;
      want = std::max<int64_t>(want, 1 << 16);
    }
    buf.resize(fill);
  } catch (const std::bad_alloc&) {
    close(fd);
    return READ_NO_MEMORY;
  }
  close(fd);
  if (failed) return READ_ERROR;
  size_t p = 0;
  if (begin > 0) {
    // Lines start after a newline: skip the one in progress.
    const char* nl =
        static_cast<const char*>(memchr(buf.data(), '\n', buf.size()));
    // With begin = 10, buf starts at byte 9. If that byte is a newline, p is 1 and the line at
    // byte 10 is taken; if not, that line belongs to the range before. Without any newline no line
    // starts in the range.
    p = nl != nullptr ? (size_t)(nl - buf.data()) + 1 : buf.size();
  }
  const size_t stop = (size_t)std::max<int64_t>(end - from, 0);
  std::vector<char> line;
  bool any = false;
  try {
    // The start of a line decides its range. With begin = 10 and end = 20, stop is 11, so a line
    // at byte 20 is left to the next range, which sees the newline at byte 19. Consecutive ranges
    // thus take each line once.
    while (p < buf.size() && p < stop) {
      const char* nl = static_cast<const char*>(
          memchr(buf.data() + p, '\n', buf.size() - p));
      size_t e = nl != nullptr ? (size_t)(nl - buf.data()) : buf.size();
      size_t len = e - p;
      if (len > 0 && buf[p + len - 1] == '\r') --len;
      line.assign(buf.data() + p, buf.data() + p + len);
      // The copy is ended with a zero byte that len does not count.
      line.push_back(0);
      Seg seg;
      char* text = nullptr;
      if (classifyLine(line.data(), len, &seg, &text) == LineKind::SEGMENT) {
        // flags.size() is the index this segment gets, as its flags are pushed only below.
        if (seg.mark() == Seg::REMOVAL_MARK &&
            out.marked.size() < (size_t)SegList::MAX_MARKED)
          out.marked.push_back((int64_t)out.flags.size());
        out.ends.insert(out.ends.end(),
                        {seg.start.x, seg.start.y, seg.end.x, seg.end.y});
        out.flags.push_back(seg.flags);
        out.lines.push_back(out.numLines);
        out.extent.set = true;
        // The extent stays closed here, x1 and y1 being the greatest coordinates themselves,
        // unlike the box of sourceExtent.
        coverSeg(out.extent, seg, any);
      }
      // Counts every line, also those without a segment, so that line numbers of later ranges can
      // be found by adding up the counts of the earlier ones.
      ++out.numLines;
      p = e + 1;
    }
  } catch (const std::bad_alloc&) {
    return READ_NO_MEMORY;
  }
  return SUCCESS;
}
