#include "analysis/SnapRounding.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "WorkQueue.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/SegPredicates.h"
#include "model/RunContext.h"

namespace {

typedef __int128 Int128;

// Segments per piece of a pass: enough to make a piece's start-up small.
constexpr int64_t ROUND_PIECE_SEGS = 2048;
// How far beyond a segment's bounding range a pixel centre may lie whose
// pixel meets the segment or one of its pieces: none. A pixel holds the
// points less than 1/2 below its centre's coordinates and up to 1/2 above,
// so the centre of one that meets a point of the segment lies within 1/2
// of the segment's range, and being an integer, within the range itself;
// the pieces' vertices are such centres, so the same holds for them.
constexpr int32_t REACH = 0;

void raiseLow(PixelSpan& s, const SegParam& p, bool open) {
  int c = compareParams(p, s.low);
  if (c > 0 || (c == 0 && open)) {
    s.low = p;
    s.lowOpen = open;
  }
}

void lowerHigh(PixelSpan& s, const SegParam& p, bool open) {
  int c = compareParams(p, s.high);
  if (c < 0 || (c == 0 && open)) {
    s.high = p;
    s.highOpen = open;
  }
}

// One axis in doubled coordinates: from2 + t delta2 in [centre2 - 1,
// centre2 + 1). False when no t is.
bool clipAxis(int64_t from2, int64_t delta2, int64_t centre2, PixelSpan& s) {
  const int64_t low = centre2 - 1, high = centre2 + 1;
  if (delta2 == 0) return low <= from2 && from2 < high;
  if (delta2 > 0) {
    raiseLow(s, SegParam{low - from2, delta2}, false);
    lowerHigh(s, SegParam{high - from2, delta2}, true);
  } else {
    raiseLow(s, SegParam{from2 - high, -delta2}, true);
    lowerHigh(s, SegParam{from2 - low, -delta2}, false);
  }
  return true;
}

// floor(n / d) for d > 0.
Int128 floorDiv(Int128 n, Int128 d) {
  Int128 q = n / d;
  if (n % d != 0 && n < 0) --q;
  return q;
}

// The pixel centre of from + (num / den) delta on one axis: floor of the
// coordinate plus 1/2. |from| < 2^31, |delta| < 2^33, 0 <= num <= den <
// 2^68 keep every product within 128 bits.
int32_t pixelCoord(int32_t from, int64_t delta, Int128 num, Int128 den) {
  Int128 twice = 2 * ((Int128)from * den + num * delta) + den;
  return (int32_t)floorDiv(twice, 2 * den);
}

// The pixel of a + (num / den) (b - a).
XyPointI pixelAlong(const XyPointI& a, const XyPointI& b, Int128 num,
                    Int128 den) {
  return XyPointI(pixelCoord(a.x, (int64_t)b.x - a.x, num, den),
                  pixelCoord(a.y, (int64_t)b.y - a.y, num, den));
}

bool lexLess(const XyPointI& p, const XyPointI& q) {
  return lexCompare(p, q) < 0;
}

// One hot pixel on a segment's way, with the parameters it covers.
struct RouteStop {
  PixelSpan span;
  XyPointI centre;
};

// Order along the segment: spans are disjoint, so their lower bounds
// differ, or are equal with one closed (a single point) and one open.
bool stopBefore(const RouteStop& a, const RouteStop& b) {
  int c = compareParams(a.span.low, b.span.low);
  if (c != 0) return c < 0;
  return !a.span.lowOpen && b.span.lowOpen;
}

// The pixel of s to make hot for a piece between two consecutive stops
// that passes through the pixel of q: at the point of s nearest q when that
// lies strictly between the stops, else halfway between them. Either point
// lies in no pixel of the two stops, so the pixel is not hot yet.
XyPointI pixelBetween(const Seg& s, const RouteStop& from, const RouteStop& to,
                      const XyPointI& q) {
  const int64_t dx = (int64_t)s.end.x - s.start.x;
  const int64_t dy = (int64_t)s.end.y - s.start.y;
  Int128 num = (Int128)((int64_t)q.x - s.start.x) * dx +
               (Int128)((int64_t)q.y - s.start.y) * dy;
  Int128 den = (Int128)dx * dx + (Int128)dy * dy;
  const SegParam& after = from.span.high;
  const SegParam& before = to.span.low;
  bool inside = num * after.den > (Int128)after.num * den &&
                num * before.den < (Int128)before.num * den;
  if (!inside) {
    num = (Int128)after.num * before.den + (Int128)before.num * after.den;
    den = 2 * (Int128)after.den * before.den;
  }
  return pixelAlong(s.start, s.end, num, den);
}

// The working state of one thread in one pass.
struct PassThread {
  SegSearcher segSearch;           // the segments' tree
  SegSearcher hotSearch;           // the tree of the other hot pixels
  std::vector<XyPointI> blockHot;  // those near the current block
  std::vector<XyPointI> cands;
  std::vector<RouteStop> route;
  bool ready = false;
};

// What one piece of a pass found.
struct PieceOut {
  std::vector<std::pair<int64_t, std::vector<XyPointI>>> routes;
  std::vector<XyPointI> added;
};

// The hot pixels near s: the ends of the segments near it and the other
// hot pixels near it (of those near its block), each once.
void collectCandidates(const Seg& s, PassThread& t) {
  t.cands.clear();
  const int64_t lowX = (int64_t)s.start.x - REACH;
  const int64_t highX = (int64_t)s.end.x + REACH;
  const int64_t lowY = (int64_t)std::min(s.start.y, s.end.y) - REACH;
  const int64_t highY = (int64_t)std::max(s.start.y, s.end.y) + REACH;
  XyRange range((double)lowX, (double)lowY, (double)highX, (double)highY);
  auto near = [&](const XyPointI& p) {
    return p.x >= lowX && p.x <= highX && p.y >= lowY && p.y <= highY;
  };
  t.segSearch.setRange(range);
  t.segSearch.setPreStart();
  while (t.segSearch.next() == 0) {
    const Seg& n = t.segSearch.item.seg;
    if (near(n.start)) t.cands.push_back(n.start);
    if (near(n.end)) t.cands.push_back(n.end);
  }
  for (const XyPointI& p : t.blockHot)
    if (near(p)) t.cands.push_back(p);
  std::sort(t.cands.begin(), t.cands.end(), lexLess);
  t.cands.erase(std::unique(t.cands.begin(), t.cands.end()), t.cands.end());
}

// Rounds one segment: its inner vertices (when any) go to out.routes, the
// pixels its pieces ask to make hot to out.added.
void roundSegment(Seg* seg, PassThread& t, PieceOut& out) {
  const Seg& s = *seg;
  if (s.isPoint()) return;
  collectCandidates(s, t);
  t.route.clear();
  for (const XyPointI& c : t.cands) {
    RouteStop stop;
    if (pixelSpan(s.start, s.end, c, &stop.span)) {
      stop.centre = c;
      t.route.push_back(stop);
    }
  }
  std::sort(t.route.begin(), t.route.end(), stopBefore);
  for (size_t i = 0; i + 1 < t.route.size(); ++i) {
    const RouteStop& from = t.route[i];
    const RouteStop& to = t.route[i + 1];
    // Pixels next to each other along s: the piece between their centres
    // passes through those two pixels only.
    if (compareParams(from.span.high, to.span.low) == 0 &&
        from.span.highOpen != to.span.lowOpen)
      continue;
    const XyPointI& a = from.centre;
    const XyPointI& b = to.centre;
    const int32_t lowX = std::min(a.x, b.x), highX = std::max(a.x, b.x);
    const int32_t lowY = std::min(a.y, b.y), highY = std::max(a.y, b.y);
    // The candidates are in (x, then y) order: the first that the piece
    // passes through is taken, whatever the trees' shapes.
    auto q0 = std::lower_bound(
        t.cands.begin(), t.cands.end(), (int64_t)lowX - 1,
        [](const XyPointI& p, int64_t x) { return (int64_t)p.x < x; });
    for (auto qi = q0;
         qi != t.cands.end() && (int64_t)qi->x <= (int64_t)highX + 1; ++qi) {
      const XyPointI& q = *qi;
      if ((int64_t)q.y < (int64_t)lowY - 1 ||
          (int64_t)q.y > (int64_t)highY + 1 || q == a || q == b ||
          !meetsPixel(a, b, q))
        continue;
      XyPointI p = pixelBetween(s, from, to, q);
      PixelSpan check;
      if (p != a && p != b && pixelSpan(s.start, s.end, p, &check))
        out.added.push_back(p);
      break;
    }
  }
  if (t.route.size() > 2) {
    std::vector<XyPointI> inner;
    inner.reserve(t.route.size() - 2);
    for (size_t i = 1; i + 1 < t.route.size(); ++i)
      inner.push_back(t.route[i].centre);
    out.routes.emplace_back(listPosition(seg), std::move(inner));
  }
}

}  // namespace

bool pixelSpan(const XyPointI& a, const XyPointI& b, const XyPointI& c,
               PixelSpan* span) {
  PixelSpan s;
  if (!clipAxis(2 * (int64_t)a.x, 2 * ((int64_t)b.x - a.x), 2 * (int64_t)c.x,
                s) ||
      !clipAxis(2 * (int64_t)a.y, 2 * ((int64_t)b.y - a.y), 2 * (int64_t)c.y,
                s))
    return false;
  int c2 = compareParams(s.low, s.high);
  if (c2 > 0 || (c2 == 0 && (s.lowOpen || s.highOpen))) return false;
  *span = s;
  return true;
}

XyPointI pixelOfPoint(const ExactPoint& p) {
  return XyPointI((int32_t)floorDiv(2 * p.x.num + p.x.den, 2 * p.x.den),
                  (int32_t)floorDiv(2 * p.y.num + p.y.den, 2 * p.y.den));
}

XyPointI crossingPixel(const Seg& a, const Seg& b) {
  const int64_t rx = (int64_t)a.end.x - a.start.x;
  const int64_t ry = (int64_t)a.end.y - a.start.y;
  const int64_t sx = (int64_t)b.end.x - b.start.x;
  const int64_t sy = (int64_t)b.end.y - b.start.y;
  const int64_t qx = (int64_t)b.start.x - a.start.x;
  const int64_t qy = (int64_t)b.start.y - a.start.y;
  Int128 num = (Int128)qx * sy - (Int128)qy * sx;
  Int128 den = (Int128)rx * sy - (Int128)ry * sx;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  return pixelAlong(a.start, a.end, num, den);
}

int SnapRounding::run(SegRtSet& segs, const SingularityList& records,
                      RunContext& context) {
  inner.clear();
  numCrossingPixels = numAddedPixels = 0;
  numRounds = 0;
  // The hot pixels that are no segment's end, as point segments in a tree
  // of their own.
  RunContext quiet(nullptr, context.problems);
  SegRtSet hot;
  hot.run = &quiet;
  hot.packed = true;
  hot.numThreads = numThreads;
  std::vector<XyPointI> crossings;
  try {
    for (const LkList<Singularity>::Node* n = records.head; n != nullptr;
         n = n->next) {
      const Singularity& r = n->memb;
      if (r.kind != Singularity::INNER_CROSSING) continue;
      const Singularity::Quad hs = r.hs();
      if (crossesLine(hs) && crossesLine(hs + 2))
        crossings.push_back(crossingPixel(*r.first, *r.second()));
    }
    std::sort(crossings.begin(), crossings.end(), lexLess);
    crossings.erase(std::unique(crossings.begin(), crossings.end()),
                    crossings.end());
  } catch (const std::bad_alloc&) {
    return ANALYSIS_NO_MEMORY;
  }
  numCrossingPixels = (int64_t)crossings.size();
  for (const XyPointI& p : crossings)
    if (hot.add(Seg::fromEnds(p, p)) != 0) return ANALYSIS_NO_MEMORY;
  std::vector<XyPointI>().swap(crossings);
  if (hot.buildFromList() != SUCCESS) return ANALYSIS_NO_MEMORY;

  // The segments of the first pass: all of the tree's, in the tree's order.
  std::vector<Seg*> order;
  std::vector<Seg*> dirty;  // the segments of a later pass, in list order
  try {
    std::vector<RecId> ids((size_t)segs.rtree.numRecords);
    if (segs.rtree.listRecords(ids.data(), segs.rtree.numRecords, numThreads) !=
        segs.rtree.numRecords)
      return ANALYSIS_NO_MEMORY;
    order.reserve(ids.size());
    for (const RecId& id : ids) order.push_back(static_cast<Seg*>(id.addr));
  } catch (const std::bad_alloc&) {
    return ANALYSIS_NO_MEMORY;
  }

  if (!context.progressPhase("rounding", segs.numMembs)) return STOPPED;
  for (bool first = true;; first = false) {
    ++numRounds;
    const int64_t numPieces =
        ((int64_t)(first ? order : dirty).size() + ROUND_PIECE_SEGS - 1) /
        ROUND_PIECE_SEGS;
    std::vector<PieceOut> outs;
    std::unique_ptr<PassThread[]> threads;
    try {
      outs.resize((size_t)numPieces);
      threads.reset(new PassThread[numThreads]);
    } catch (const std::bad_alloc&) {
      return ANALYSIS_NO_MEMORY;
    }
    // Consecutive segments of the tree's order share the region of their
    // searches, so that each block walks only the leaves near it.
    auto roundBlock = [&](Seg* const* block, int n, PassThread& t,
                          PieceOut& out) {
      XyRangeI region = block[0]->boundRng().rngI();
      for (int i = 1; i < n; ++i)
        region = region.unite(block[i]->boundRng().rngI());
      XyRange r((double)region.llX - REACH, (double)region.llY - REACH,
                (double)region.urX + REACH, (double)region.urY + REACH);
      (void)t.segSearch.setRegion(r);
      // One search of the other hot pixels serves the whole block.
      t.blockHot.clear();
      t.hotSearch.setRange(r);
      t.hotSearch.setPreStart();
      while (t.hotSearch.next() == 0)
        t.blockHot.push_back(t.hotSearch.item.seg.start);
      for (int i = 0; i < n; ++i) roundSegment(block[i], t, out);
    };
    int status = runPieces(numThreads, numPieces, [&](int th, int64_t p) {
      PassThread& t = threads[th];
      if (!t.ready) {
        if (t.segSearch.init(segs.rtree) != 0 ||
            t.hotSearch.init(hot.rtree) != 0)
          return -1;
        t.ready = true;
      }
      if (context.stopped()) return -1;
      PieceOut& out = outs[(size_t)p];
      std::vector<Seg*>& segList = first ? order : dirty;
      size_t to =
          std::min(segList.size(), (size_t)((p + 1) * ROUND_PIECE_SEGS));
      for (size_t k = (size_t)(p * ROUND_PIECE_SEGS); k < to; k += REGION_SEGS)
        roundBlock(&segList[k], (int)std::min<size_t>(REGION_SEGS, to - k), t,
                   out);
      return 0;
    });
    if (status != 0) return context.stopped() ? STOPPED : ANALYSIS_NO_MEMORY;
    std::vector<XyPointI> added;
    try {
      if (!first)
        for (Seg* s : dirty) inner.erase(listPosition(s));
      for (PieceOut& out : outs) {
        for (auto& r : out.routes) inner[r.first] = std::move(r.second);
        added.insert(added.end(), out.added.begin(), out.added.end());
      }
      std::vector<PieceOut>().swap(outs);
      std::sort(added.begin(), added.end(), lexLess);
      added.erase(std::unique(added.begin(), added.end()), added.end());
    } catch (const std::bad_alloc&) {
      return ANALYSIS_NO_MEMORY;
    }
    if (first && !context.progressUpdate(segs.numMembs)) return STOPPED;
    if (added.empty()) break;
    numAddedPixels += (int64_t)added.size();
    // The new pixels, and the segments whose pieces may pass through them.
    dirty.clear();
    SegSearcher near;
    if (near.init(segs.rtree) != 0) return ANALYSIS_NO_MEMORY;
    try {
      for (const XyPointI& p : added) {
        if (hot.add(Seg::fromEnds(p, p)) != 0) return ANALYSIS_NO_MEMORY;
        RecId id(static_cast<void*>(hot.lastMemb()));
        if (hot.rtree.insertRecord(id) != SUCCESS) return ANALYSIS_NO_MEMORY;
        XyRange range((double)p.x - REACH, (double)p.y - REACH,
                      (double)p.x + REACH, (double)p.y + REACH);
        near.setRange(range);
        near.setPreStart();
        // Segments that are points have nothing to round.
        while (near.next() == 0)
          if (!near.item.seg.isPoint())
            dirty.push_back(static_cast<Seg*>(near.item.id.addr));
      }
      std::sort(dirty.begin(), dirty.end(), [](Seg* a, Seg* b) {
        return listPosition(a) < listPosition(b);
      });
      dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    } catch (const std::bad_alloc&) {
      return ANALYSIS_NO_MEMORY;
    }
  }
  return SUCCESS;
}

void splitCoalescences(
    const SingularityList& records,
    std::unordered_map<int64_t, std::vector<XyPointI>>& inner) {
  auto within = [](const Seg& s, const XyPointI& p) {
    return lexCompare(p, s.start) > 0 && lexCompare(p, s.end) < 0;
  };
  for (const LkList<Singularity>::Node* n = records.head; n != nullptr;
       n = n->next) {
    const Singularity& r = n->memb;
    if (r.kind != Singularity::PARTIAL_COALESCENCE) continue;
    const Seg* pair[2] = {r.first, r.second()};
    for (int k = 0; k < 2; ++k) {
      const Seg& s = *pair[k];
      const Seg& o = *pair[1 - k];
      for (const XyPointI* p : {&o.start, &o.end})
        if (within(s, *p))
          inner[listPosition(const_cast<Seg*>(&s))].push_back(*p);
    }
  }
  for (auto& e : inner) {
    std::sort(e.second.begin(), e.second.end(), lexLess);
    e.second.erase(std::unique(e.second.begin(), e.second.end()),
                   e.second.end());
  }
}

namespace {

// A piece of a segment in the order its text is written.
struct PieceRef {
  XyPointI low;   // the lesser end in (x, then y) order
  XyPointI high;  // the greater end
  int64_t pos;    // its segment's list position
  int32_t idx;    // its number within the segment, in writing order

  bool sameEnds(const PieceRef& o) const {
    return low == o.low && high == o.high;
  }
  bool operator<(const PieceRef& o) const {
    if (int c = lexCompare(low, o.low)) return c < 0;
    if (int c = lexCompare(high, o.high)) return c < 0;
    if (pos != o.pos) return pos < o.pos;
    return idx < o.idx;
  }
};

PieceRef makePiece(const XyPointI& a, const XyPointI& b, int64_t pos,
                   int32_t idx) {
  bool swap = lexCompare(b, a) < 0;
  return PieceRef{swap ? b : a, swap ? a : b, pos, idx};
}

}  // namespace

std::unordered_map<int64_t, std::vector<int32_t>> repeatedPieces(
    SegRtSet& segs, const SingularityList& records,
    const std::unordered_map<int64_t, std::vector<XyPointI>>& inner) {
  std::vector<PieceRef> pieces;
  std::vector<PieceRef> cut;  // the pieces of the segments with inner vertices
  // The segments with inner vertices, in list order, so that what follows
  // does not depend on the table's order.
  std::vector<int64_t> cutPositions;
  cutPositions.reserve(inner.size());
  for (const auto& e : inner) cutPositions.push_back(e.first);
  std::sort(cutPositions.begin(), cutPositions.end());
  std::vector<SegList::Chunk*> chunks;
  chunks.reserve((size_t)segs.numChunks);
  for (SegList::Chunk* c = segs.first; c != nullptr; c = c->next)
    chunks.push_back(c);
  for (int64_t pos : cutPositions) {
    Seg& s = chunks[(size_t)(pos / SegList::CHUNK_SIZE)]
                 ->membs[pos % SegList::CHUNK_SIZE];
    const std::vector<XyPointI>& v = inner.at(pos);
    const int32_t n = (int32_t)v.size() + 1;
    for (int32_t k = 0; k < n; ++k) {
      const XyPointI& a = k == 0 ? s.start : v[(size_t)k - 1];
      const XyPointI& b = k + 1 == n ? s.end : v[(size_t)k];
      cut.push_back(makePiece(a, b, pos, s.reversed() ? n - 1 - k : k));
    }
  }
  pieces = cut;
  auto whole = [&](Seg* s, std::vector<PieceRef>& to) {
    int64_t pos = listPosition(s);
    if (inner.count(pos) == 0)
      to.push_back(makePiece(s->start, s->end, pos, 0));
  };
  for (const LkList<Singularity>::Node* n = records.head; n != nullptr;
       n = n->next)
    if (n->memb.kind == Singularity::DUPLICITY) {
      whole(const_cast<Seg*>(n->memb.first), pieces);
      whole(const_cast<Seg*>(n->memb.second()), pieces);
    }
  // A whole segment that repeats a piece of a cut one, searched on the
  // run's threads; what each finds is sorted in with the rest below, so the
  // result does not depend on who found it.
  const int numThreads = segs.numThreads > 1 ? segs.numThreads : 1;
  std::vector<SegSearcher> searches((size_t)numThreads);
  std::vector<std::vector<PieceRef>> found((size_t)numThreads);
  const int64_t PIECE = 4096;
  const int64_t numPieces = ((int64_t)cut.size() + PIECE - 1) / PIECE;
  WorkPool* pool = segs.run != nullptr ? &segs.run->workers : nullptr;
  int status = runPieces(pool, numThreads, numPieces, [&](int th, int64_t k) {
    SegSearcher& search = searches[(size_t)th];
    if (search.rep == nullptr && search.init(segs.rtree) != 0) return -1;
    const size_t to = std::min(cut.size(), (size_t)((k + 1) * PIECE));
    for (size_t i = (size_t)(k * PIECE); i < to; ++i) {
      const PieceRef& p = cut[i];
      XyRange range((double)p.low.x, (double)std::min(p.low.y, p.high.y),
                    (double)p.high.x, (double)std::max(p.low.y, p.high.y));
      search.setRange(range);
      search.setPreStart();
      while (search.next() == 0) {
        const Seg& t = search.item.seg;
        if (t.start == p.low && t.end == p.high)
          whole(static_cast<Seg*>(search.item.id.addr), found[(size_t)th]);
      }
    }
    return 0;
  });
  // A search that could not be made would miss repeats.
  if (status != 0) throw std::bad_alloc();
  for (const std::vector<PieceRef>& f : found)
    pieces.insert(pieces.end(), f.begin(), f.end());
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end(),
                           [](const PieceRef& a, const PieceRef& b) {
                             return a.pos == b.pos && a.idx == b.idx &&
                                    a.sameEnds(b);
                           }),
               pieces.end());
  std::unordered_map<int64_t, std::vector<int32_t>> repeated;
  for (size_t i = 1; i < pieces.size(); ++i)
    if (pieces[i].sameEnds(pieces[i - 1]))
      repeated[pieces[i].pos].push_back(pieces[i].idx);
  for (auto& e : repeated) std::sort(e.second.begin(), e.second.end());
  return repeated;
}
