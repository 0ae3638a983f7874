/*
 * Mends a set of line segments on an integer grid: it can move free ends (snap), split segments at
 * rounded crossings (node), drop repeated pieces (dedup) and cut lines at junctions (break).
 * Segment text is mended and written here, while a GIS source becomes parts that are written back
 * through OGR. Both paths read, analyse, snap if asked and then analyse a moved copy, and node and
 * dedup work from the last analysis. Their results are two tables keyed by list position, from
 * which writer, log and parts each rebuild a segment's vertices. Analysis records point into their
 * segment set, so the set must outlive them.
 */
#include "engine/FixEngine.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "WorkQueue.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/NearMiss.h"
#include "analysis/SnapRounding.h"
#include "engine/OptionChecks.h"
#include "model/SegRtSet.h"
#include "readers/InputChoice.h"
#include "readers/OgrSegReader.h"
#include "readers/SegSources.h"
#include "readers/SegTextReader.h"
#include "report/writers/FixLog.h"
#include "report/writers/InOrderPieces.h"
#include "report/writers/OgrFixWriter.h"
#include "report/writers/OgrWriter.h"
#include "report/writers/OutputFile.h"
#include "report/writers/SegTextOut.h"
#include "report/writers/WriterSupport.h"

namespace {

// An empty segment set for the run's options and context; NULL without
// memory.
std::unique_ptr<SegRtSet> newSegSet(const CheckOptions& o, RunContext& context,
                                    int numThreads) {
  // nothrow turns a lack of memory into a null result, which both callers report as
  // READ_NO_MEMORY.
  std::unique_ptr<SegRtSet> segs(new (std::nothrow) SegRtSet);
  if (segs) {
    segs->run = &context;
    segs->packed = o.build == TreeBuild::PACK;
    segs->numThreads = numThreads;
  }
  return segs;
}

// Ties a step's name in the --fix list to its bit. snap is not in the table because it carries a
// distance, so parseFixSteps handles it apart.
struct StepName {
  const char* name;
  unsigned bit;
};
const StepName STEP_NAMES[] = {
    {"node", FIX_NODE}, {"dedup", FIX_DEDUP}, {"break", FIX_BREAK}};

// stdout is flushed first so that output already printed comes before the problem when both
// streams go to the same place.
void sayProblem(const std::string& text) {
  fflush(stdout);
  fprintf(stderr, "crosslint: %s\n", escapeControls(text).c_str());
}

// Per list position, the vertices strictly between a segment's stored start and end, in the order
// from start to end. A segment written the other way round must have its whole vertex list
// reversed after these are put in.
typedef std::unordered_map<int64_t, std::vector<XyPointI>> InnerVertices;
// Per list position, the indices of the pieces to drop: piece k runs from vertex k to vertex k +
// 1, counted after a reversed segment's vertices have been turned round. The indices must ascend,
// as the writer steps through them once.
typedef std::unordered_map<int64_t, std::vector<int32_t>> RepeatedPieces;

// Input lines per piece of the writing, and pieces held at once per thread.
constexpr int WRITE_PIECE_CHUNKS = 1024;
constexpr int WRITE_PIECES_PER_THREAD = 2;

// A table by list position as an array in position order, walked in step
// with the list.
template <class V>
std::vector<std::pair<int64_t, const V*>> byPosition(
    const std::unordered_map<int64_t, V>& table) {
  // The array holds pointers to the table's values, so the table must stay alive and unchanged
  // while the array is in use.
  std::vector<std::pair<int64_t, const V*>> sorted;
  sorted.reserve(table.size());
  for (const auto& e : table) sorted.emplace_back(e.first, &e.second);
  std::sort(
      sorted.begin(), sorted.end(),
      [](const std::pair<int64_t, const V*>& a,
         const std::pair<int64_t, const V*>& b) { return a.first < b.first; });
  return sorted;
}

// The first entry at or after a position.
template <class V>
size_t firstFrom(const std::vector<std::pair<int64_t, const V*>>& sorted,
                 int64_t pos) {
  // A binary search: with entries at positions 3 and 9, position 4 gives index 1, and position 10
  // gives 2, the array's size. Callers must therefore test the index before using it.
  return (size_t)(std::lower_bound(sorted.begin(), sorted.end(), pos,
                                   [](const std::pair<int64_t, const V*>& e,
                                      int64_t p) { return e.first < p; }) -
                  sorted.begin());
}

// What a fix of segment text holds until its output is written, kept
// reachable until the process ends: freeing its millions of blocks would
// take longer than a good part of the writing.
struct LeftToExit {
  // Members are destroyed in reverse order, so analysis goes before the segments its records point
  // into. Keep segs declared first.
  std::unique_ptr<SegRtSet> segs;
  std::unique_ptr<IncidenceAnalysis> analysis;  // its records point into segs
  InnerVertices inner;
  RepeatedPieces repeated;
};

void leaveToExit(std::unique_ptr<SegRtSet> segs,
                 std::unique_ptr<IncidenceAnalysis> analysis,
                 InnerVertices inner, RepeatedPieces repeated) {
  // The static pointer keeps the last fix's memory reachable. The exchange hands the earlier block
  // to exactly one caller, so it is deleted once even if two fixes end together.
  static std::atomic<LeftToExit*> left{nullptr};
  try {
    // Only from an earlier fix of this process.
    delete left.exchange(new LeftToExit{std::move(segs), std::move(analysis),
                                        std::move(inner), std::move(repeated)});
  } catch (const std::bad_alloc&) {
    // Freed here after all.
  }
}

// Writes the pieces of every segment the check kept, in input order, each
// segment's in the order of its line, without the repeated ones. The text
// is made in pieces of the list on the threads, a few pieces at a time,
// and written in order as they are done.
bool writePieces(SegRtSet& segs, const InnerVertices& inner,
                 const RepeatedPieces& repeated, FILE* stream, WorkPool* pool,
                 int numThreads, FixCounts& counts) {
  // Sorting both tables once lets a piece find its first entry by one binary search and then step
  // along with the segments, with no hash lookup for each of them.
  const auto innerAt = byPosition(inner);
  const auto repeatedAt = byPosition(repeated);
  // The linked chunks are put in an array so that a thread can start at its own piece without
  // walking the list.
  std::vector<SegList::Chunk*> chunks;
  for (SegList::Chunk* c = segs.first; c != nullptr; c = c->next)
    chunks.push_back(c);
  // Rounded up, so that a short last piece counts: 1025 chunks give (1025 + 1023) / 1024 = 2
  // pieces, the second with one chunk, and an empty list gives 0.
  const int64_t numPieces =
      ((int64_t)chunks.size() + WRITE_PIECE_CHUNKS - 1) / WRITE_PIECE_CHUNKS;
  // Bounds the text held in memory: 4 threads give 8 slots, so at most 8 pieces wait at a time
  // whatever the size of the input.
  const int numSlots = numThreads * WRITE_PIECES_PER_THREAD;
  auto makePiece = [&](int64_t p, std::string& text, FixCounts& c) {
    // A shared empty list for segments without repeats, so that the dropped pointer below can be
    // followed without a null test.
    static const std::vector<int32_t> kept;
    std::vector<XyPointI> vertices;
    const size_t from = (size_t)p * WRITE_PIECE_CHUNKS;
    const size_t to = std::min(chunks.size(), from + WRITE_PIECE_CHUNKS);
    // Positions come from chunkIdx further down, so the chunk at array index k must have chunkIdx
    // k for this start to agree with them. Piece 2 starts at chunk 2048, position 2048 *
    // CHUNK_SIZE.
    const int64_t firstPos = (int64_t)from * SegList::CHUNK_SIZE;
    size_t nextInner = firstFrom(innerAt, firstPos);
    size_t nextRepeated = firstFrom(repeatedAt, firstPos);
    for (size_t k = from; k < to; ++k) {
      SegList::Chunk* chunk = chunks[k];
      for (int i = 0; i < chunk->numMembs; ++i) {
        const Seg& s = chunk->membs[i];
        const int64_t pos = (int64_t)chunk->chunkIdx * SegList::CHUNK_SIZE + i;
        // The mark value alone does not leave a segment out: it must also be in the set's marked
        // list. The cheap mark test comes first because the search is linear. A segment skipped
        // here must have no entry in either table, since an entry is stepped past only when its
        // segment is reached below.
        if (s.mark() == Seg::REMOVAL_MARK &&
            std::find(segs.marked, segs.marked + segs.numMarked,
                      &chunk->membs[i]) != segs.marked + segs.numMarked)
          continue;
        ++c.segmentsRead;
        // The buffer is reused from segment to segment to save an allocation for each.
        vertices.clear();
        vertices.push_back(s.start);
        if (nextInner < innerAt.size() && innerAt[nextInner].first == pos) {
          const std::vector<XyPointI>& v = *innerAt[nextInner++].second;
          vertices.insert(vertices.end(), v.begin(), v.end());
          ++c.segmentsSplit;
          c.verticesAdded += (int64_t)v.size();
        }
        vertices.push_back(s.end);
        // The turn must come before the dropped indices are applied, as they count along the
        // written direction. A reversed segment stored as (0,0) to (9,9) with inner vertex (4,4)
        // has piece 0 from (9,9) to (4,4) and piece 1 from (4,4) to (0,0).
        if (s.reversed()) std::reverse(vertices.begin(), vertices.end());
        const std::vector<int32_t>* dropped = &kept;
        if (nextRepeated < repeatedAt.size() &&
            repeatedAt[nextRepeated].first == pos)
          dropped = repeatedAt[nextRepeated++].second;
        // Walks the dropped indices in step with the pieces: with 4 vertices and dropped = {1},
        // pieces 0 and 2 are written and piece 1 is counted as dropped.
        size_t nextDropped = 0;
        int32_t numWritten = 0;
        for (size_t v = 0; v + 1 < vertices.size(); ++v) {
          if (nextDropped < dropped->size() &&
              (*dropped)[nextDropped] == (int32_t)v) {
            ++nextDropped;
            ++c.piecesDropped;
            continue;
          }
          appendSegLine(text, vertices[v], vertices[v + 1]);
          ++numWritten;
        }
        // A segment whose every piece repeats another leaves no line in the output, which is
        // counted apart from the pieces themselves.
        if (numWritten == 0) ++c.linesDropped;
        c.segmentsWritten += numWritten;
      }
    }
  };
  // Pieces are made on the threads while this one writes those before
  // them; one that finds no memory there is made again here.
  std::vector<std::string> texts((size_t)numSlots);
  // Counts are kept per slot so that threads never add to a shared counter; the writing step sums
  // them up.
  std::vector<FixCounts> pieceCounts((size_t)numSlots);
  auto make = [&](int64_t p, int slot) {
    // Text and counts start afresh because a slot is used for many pieces, and because a try that
    // ran out of memory may have left half a piece behind.
    texts[(size_t)slot].clear();
    pieceCounts[(size_t)slot] = FixCounts();
    makePiece(p, texts[(size_t)slot], pieceCounts[(size_t)slot]);
  };
  // The second function makes a piece on a thread, the third writes it in its turn, returning 0 to
  // go on or -1 when the write failed. Only a result of 0 counts as success.
  return makeAndWriteInOrder(
             pool, numThreads, numPieces, numSlots, [](int64_t, int) {},
             [&](int64_t p, int slot, int) {
               make(p, slot);
               return true;
             },
             [&](int64_t p, int slot, bool made) {
               // Making the piece again can run out of memory once more; runFix has a handler for
               // that around its call of writePieces.
               if (!made) make(p, slot);
               if (!writeSegText(stream, texts[(size_t)slot])) return -1;
               const FixCounts& c = pieceCounts[(size_t)slot];
               counts.segmentsRead += c.segmentsRead;
               counts.segmentsWritten += c.segmentsWritten;
               counts.segmentsSplit += c.segmentsSplit;
               counts.verticesAdded += c.verticesAdded;
               counts.piecesDropped += c.piecesDropped;
               counts.linesDropped += c.linesDropped;
               return 0;
             }) == 0;
}

// Where snap moves the free ends of one segment: a new point per end slot
// (start, end), or none.
struct EndMoves {
  // The slots follow the stored start and end, not the written direction, and to[i] means
  // something only where moved[i] is set.
  bool moved[2] = {false, false};
  XyPointI to[2];
};

// The moves of snap from a near-miss analysis: an overshooting end goes
// back to the pixel of the crossing it runs past, else an undershooting
// end forward to the pixel of its foot point on the segment it misses, so
// that the rounding then puts that segment through the same grid point.
std::unordered_map<const Seg*, EndMoves> snapMoves(
    const SingularityList& records, FixCounts& counts) {
  // Keyed by the segment's address in the analysed set, so the moves are of use only while that
  // set is alive and has not been rearranged.
  std::unordered_map<const Seg*, EndMoves> moves;
  // Overshoots go first so that they win: an end with both kinds of record is trimmed in pass 0,
  // and pass 1 then finds its slot taken. Among several records of one kind for the same end, the
  // first in the list decides.
  for (int pass = 0; pass < 2; ++pass) {
    const short kind =
        pass == 0 ? Singularity::OVERSHOOT : Singularity::UNDERSHOOT;
    for (const LkList<Singularity>::Node* n = records.head; n != nullptr;
         n = n->next) {
      const Singularity& r = n->memb;
      if (r.kind != kind) continue;
      const Seg& a = *r.first;
      const XyPointI& e = nearEnd(r);
      // The end is told by its address, not its coordinates. This needs nearEnd to return a
      // reference into the segment itself, so e must stay a reference and not become a copy.
      const int slot = &e == &a.start ? 0 : 1;
      EndMoves& m = moves[&a];
      if (m.moved[slot]) continue;  // trimmed already
      if (kind == Singularity::OVERSHOOT) {
        // The meeting is worked out along the segment from its near end towards its other end, and
        // only the resulting point is rounded to a pixel.
        MeetingOnSeg meet = meetingOnSeg(e, otherEnd(r), *r.second());
        m.to[slot] =
            pixelOfPoint(pointAlong(e, otherEnd(r), meet.lo, meet.den));
        ++counts.overshootsTrimmed;
      } else {
        m.to[slot] =
            pixelOfPoint(footPoint(e, r.second()->start, r.second()->end));
        ++counts.undershootsClosed;
      }
      m.moved[slot] = true;
    }
  }
  return moves;
}

// Both paths call this only after their output is in place, so the counts are told just for a fix
// that was written.
void logSnapCounts(RunContext& context, const FixCounts& counts) {
  context.logInfo("snap: %" PRId64 " undershoots closed, %" PRId64
                  " overshoots trimmed, %" PRId64
                  " segments collapsed and dropped\n",
                  counts.undershootsClosed, counts.overshootsTrimmed,
                  counts.segmentsCollapsed);
}

// A copy of from's segments into the empty set to, with the ends moved;
// a segment left a point is dropped. Each move's change goes to changes.
// With fromSources, each kept segment's source goes to toSources at the
// segment's new position.
int copyMoved(SegRtSet& from, SegRtSet& to,
              const std::unordered_map<const Seg*, EndMoves>& moves,
              std::vector<FixChange>& changes, FixCounts& counts,
              const SegSources* fromSources = nullptr,
              SegSources* toSources = nullptr) {
  // Line numbers are carried over only when the old set has them, so that the new set's list of
  // lines is either empty or as long as its segments.
  const bool hasLines = from.lines.size() > 0;
  // The position the next kept segment gets in the new set. Dropped segments leave no gap: if the
  // one at 5 collapses, the one at 6 moves to 5, and its line and source must move with it. This
  // relies on the target set being empty at the start.
  int64_t kept = 0;
  ArIter<Seg> it(from);
  while (it.next() == 0) {
    Seg s = *it.memb;
    // The old position, by which the line and the source are looked up; it differs from kept once
    // a segment has been dropped.
    const int64_t pos = listPosition(it.memb);
    const int64_t line = from.lines.lineAt(pos);
    SegSource src;
    const bool sourced = fromSources != nullptr && fromSources->find(pos, src);
    auto m = moves.find(it.memb);
    if (m != moves.end()) {
      XyPointI start = m->second.moved[0] ? m->second.to[0] : s.start;
      XyPointI end = m->second.moved[1] ? m->second.to[1] : s.end;
      // The ends are handed over in the order they were written, so that firstWritten and
      // secondWritten still name the matching ends after the move, even where the move changes
      // which end is stored first.
      Seg moved =
          s.reversed() ? Seg::fromEnds(end, start) : Seg::fromEnds(start, end);
      // Recorded before the test for a point, so a collapsed segment is in the log too, with two
      // equal points as its new ends.
      changes.push_back(FixChange{"snap",
                                  line,
                                  {s.firstWritten(), s.secondWritten()},
                                  {moved.firstWritten(), moved.secondWritten()},
                                  src});
      if (moved.isPoint()) {
        ++counts.segmentsCollapsed;
        continue;
      }
      // Only the mark bits are taken from the old segment. The other flags stay as fromEnds set
      // them, since the move may have changed what they should say.
      moved.flags |= (uint16_t)(s.flags & (Seg::MARK_MASK << Seg::MARK_SHIFT));
      s = moved;
    }
    // The index copied along belongs to the old set and must not be carried into the new one.
    s.membIdx = -1;
    if (to.add(s) != 0 || (hasLines && to.lines.append(line) != 0))
      return READ_NO_MEMORY;
    if (sourced) toSources->note(kept, src);
    ++kept;
  }
  // fromSources is followed here without a test, so a caller passes both source tables or neither.
  if (toSources != nullptr) toSources->layerNames = fromSources->layerNames;
  return SUCCESS;
}

// The changes of a fix in input order: each segment given vertices, then
// each of its pieces dropped as a repeat; with sources, each told by its
// segment's.
std::vector<FixChange> fixChanges(SegRtSet& segs, const InnerVertices& inner,
                                  const RepeatedPieces& repeated,
                                  const SegSources* sources = nullptr) {
  // A segment may be in both tables; sorting and removing doubles visits it once and puts the
  // changes in input order, which the hash tables do not have.
  std::vector<int64_t> positions;
  for (const auto& e : inner) positions.push_back(e.first);
  for (const auto& e : repeated) positions.push_back(e.first);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()),
                  positions.end());
  std::vector<SegList::Chunk*> chunks;
  for (SegList::Chunk* c = segs.first; c != nullptr; c = c->next)
    chunks.push_back(c);
  std::vector<FixChange> changes;
  for (int64_t pos : positions) {
    // Quotient and remainder find the segment: position 2 * CHUNK_SIZE + 3 is entry 3 of the third
    // chunk. This needs each chunk but the last to be full.
    const Seg& s = chunks[(size_t)(pos / SegList::CHUNK_SIZE)]
                       ->membs[pos % SegList::CHUNK_SIZE];
    const int64_t line = segs.lines.lineAt(pos);
    SegSource src;
    if (sources != nullptr) sources->find(pos, src);
    // Built even for a segment without inner vertices, since a dedup entry may name its only
    // piece: k = 0 is then the whole segment.
    std::vector<XyPointI> vertices = {s.start};
    auto in = inner.find(pos);
    if (in != inner.end())
      vertices.insert(vertices.end(), in->second.begin(), in->second.end());
    vertices.push_back(s.end);
    if (s.reversed()) std::reverse(vertices.begin(), vertices.end());
    if (in != inner.end())
      changes.push_back(FixChange{
          "node", line, {s.firstWritten(), s.secondWritten()}, vertices, src});
    auto rep = repeated.find(pos);
    // The list of new points is left empty, as a dropped piece has nothing in its place.
    if (rep != repeated.end())
      for (int32_t k : rep->second)
        changes.push_back(
            FixChange{"dedup",
                      line,
                      {vertices[(size_t)k], vertices[(size_t)k + 1]},
                      {},
                      src});
  }
  return changes;
}

// The node and dedup steps over the analysed set: the inner vertices of
// every segment and the pieces dropped as repeats.
int nodeAndDedup(SegRtSet& segs, IncidenceAnalysis& analysis,
                 const FixOptions& fix, RunContext& context, int numThreads,
                 InnerVertices& inner, RepeatedPieces& repeated,
                 FixCounts& counts) {
  // Node runs before dedup because its inner vertices decide which pieces there are to compare. On
  // failure the tables may be partly filled, and the callers return before using them.
  int status = SUCCESS;
  context.startTiming();
  try {
    if (fix.steps & FIX_NODE) {
      context.logInfo("Rounding onto the grid...\n");
      SnapRounding rounding;
      rounding.numThreads = numThreads;
      status = rounding.run(segs, analysis.singularities, context);
      inner.swap(rounding.inner);
      counts.crossingPixels = rounding.numCrossingPixels;
      counts.addedPixels = rounding.numAddedPixels;
      counts.rounds = rounding.numRounds;
    } else if (fix.steps & FIX_DEDUP) {
      // Without node, segments that overlap only in part must still be split where the overlap
      // begins and ends, or the shared stretch would not be a piece of its own that dedup can
      // drop. So dedup alone can add vertices too.
      splitCoalescences(analysis.singularities, inner);
    }
    if (status == SUCCESS && (fix.steps & FIX_DEDUP))
      repeated = repeatedPieces(segs, analysis.singularities, inner);
  } catch (const std::bad_alloc&) {
    // Turned into a status so that callers have one way of learning of a failure.
    status = ANALYSIS_NO_MEMORY;
  }
  return status;
}

// The break step: the inner vertices of every line at which three or
// more pieces kept end, counted over every part.
void markBreaks(std::vector<FixedPart>& parts) {
  // Packs a point into one number that is quick to sort. y goes through uint32_t so that a
  // negative one does not spill into x's half: (1, -1) gives 0x00000001FFFFFFFF. Negative
  // coordinates sort after positive ones, which does no harm as only equality counts here.
  auto key = [](const XyPointI& p) {
    return (uint64_t)(uint32_t)p.x << 32 | (uint32_t)p.y;
  };
  // The ends of every piece kept, sorted: a point that ends three or more
  // is a junction.
  std::vector<uint64_t> ends;
  // Dropped pieces must not count, or a repeat would make junctions of plain vertices. The single
  // step through dropped relies on its ascending order, which fixedParts gives.
  for (const FixedPart& p : parts) {
    size_t nextDrop = 0;
    for (size_t k = 0; k + 1 < p.vertices.size(); ++k) {
      if (nextDrop < p.dropped.size() && (size_t)p.dropped[nextDrop] == k) {
        ++nextDrop;
        continue;
      }
      // A piece counts at both its ends, so a vertex inside one line counts 2 and is no junction.
      // Where another line ends on it the count is 3, and where two lines cross it is 4.
      ends.push_back(key(p.vertices[k]));
      ends.push_back(key(p.vertices[k + 1]));
    }
  }
  std::sort(ends.begin(), ends.end());
  std::vector<uint64_t> junctions;
  // Each round takes one run of equal keys, from i up to but not including j, so j - i is the
  // number of piece ends at that point.
  for (size_t i = 0; i < ends.size();) {
    size_t j = i + 1;
    while (j < ends.size() && ends[j] == ends[i]) ++j;
    if (j - i >= 3) junctions.push_back(ends[i]);
    i = j;
  }
  // Swapping with an empty vector gives the memory back at once; clear() would keep it.
  std::vector<uint64_t>().swap(ends);
  // A part's first and last vertices are left out, as the line ends there anyway. The indices are
  // added in ascending order.
  for (FixedPart& p : parts)
    for (size_t k = 1; k + 1 < p.vertices.size(); ++k)
      if (std::binary_search(junctions.begin(), junctions.end(),
                             key(p.vertices[k])))
        p.breaks.push_back((int32_t)k);
}

// The parts of the features read, mended: each segment's vertices in the
// direction of its part, the repeated pieces marked.
std::vector<FixedPart> fixedParts(SegRtSet& segs, const SegSources& sources,
                                  const InnerVertices& inner,
                                  const RepeatedPieces& repeated,
                                  FixCounts& counts) {
  std::vector<SegList::Chunk*> chunks;
  for (SegList::Chunk* c = segs.first; c != nullptr; c = c->next)
    chunks.push_back(c);
  std::vector<FixedPart> parts;
  // Runs are compared with the last part only, so the runs of one part must follow one another to
  // be joined into it.
  sources.forEachRun([&](int64_t first, int64_t count, const SegSource& src) {
    if (parts.empty() || parts.back().layerIdx != src.layerIdx ||
        parts.back().fid != src.fid || parts.back().part != src.part) {
      parts.emplace_back();
      parts.back().layerIdx = src.layerIdx;
      parts.back().fid = src.fid;
      parts.back().part = src.part;
    }
    FixedPart& part = parts.back();
    std::vector<XyPointI> vertices;
    for (int64_t pos = first; pos < first + count; ++pos) {
      const Seg& s = chunks[(size_t)(pos / SegList::CHUNK_SIZE)]
                         ->membs[pos % SegList::CHUNK_SIZE];
      ++counts.segmentsRead;
      vertices.assign(1, s.start);
      auto in = inner.find(pos);
      if (in != inner.end()) {
        vertices.insert(vertices.end(), in->second.begin(), in->second.end());
        ++counts.segmentsSplit;
        counts.verticesAdded += (int64_t)in->second.size();
      }
      vertices.push_back(s.end);
      // Turned into the direction of the part, so that the first vertex meets the end of the
      // segment before it and the repeated indices count the right way.
      if (s.reversed()) std::reverse(vertices.begin(), vertices.end());
      // Segments of a part follow each other; one that does not (a
      // repeated vertex skipped in between) still starts where the last
      // ended.
      const int32_t base =
          part.vertices.empty() ? 0 : (int32_t)part.vertices.size() - 1;
      // Only a part's first segment adds its own first vertex; later ones share it with the
      // segment before. With 4 vertices so far base is 3, and a segment with one inner vertex adds
      // vertices 4 and 5, so its piece 1 is the part's piece 3 + 1 = 4. base must be taken before
      // the vertices are added.
      if (part.vertices.empty()) part.vertices.push_back(vertices[0]);
      part.vertices.insert(part.vertices.end(), vertices.begin() + 1,
                           vertices.end());
      auto rep = repeated.find(pos);
      if (rep != repeated.end())
        for (int32_t k : rep->second) {
          part.dropped.push_back(base + k);
          ++counts.piecesDropped;
        }
      // Pieces kept are the vertices less one, less the repeats: 3 vertices with one repeat leave
      // 1.
      counts.segmentsWritten +=
          (int64_t)vertices.size() - 1 -
          (rep != repeated.end() ? (int64_t)rep->second.size() : 0);
    }
  });
  return parts;
}

// The output format of a GIS source's fix: -f's driver, or the input's
// (empty), or for a connection the one its output's extension names.
bool gisFixDriver(const CheckOptions& o, std::string* driver,
                  std::string* problem) {
  // A format name of "text" is taken as no GIS format chosen, which leads on to the input's driver
  // or the output's extension.
  if (o.formatName != "text") {
    *driver = ogrDriverOf(o.formatName);
    if (driver->empty()) {
      *problem = "-f " + o.formatName +
                 ": a fix of a GIS source is written "
                 "as a GIS dataset (gpkg, shp, fgb, ogr:DRIVER)";
      return false;
    }
    return true;
  }
  driver->clear();
  // True with an empty driver tells runGisFix that no driver was named, so it skips the driver
  // check. A connection goes on to the output's extension instead.
  if (!isConnectionString(o.inputName)) return true;
  const std::string& out = o.outputName;
  auto endsWith = [&](const char* ext) {
    const size_t n = strlen(ext);
    // The name must be longer than the extension, so ".shp" alone does not match, and case is
    // ignored, so "A.SHP" does.
    return out.size() > n && strcasecmp(out.c_str() + out.size() - n, ext) == 0;
  };
  if (endsWith(".gpkg"))
    *driver = "GPKG";
  else if (endsWith(".shp"))
    *driver = "ESRI Shapefile";
  else if (endsWith(".fgb"))
    *driver = "FlatGeobuf";
  else {
    *problem = maskPasswords(o.inputName) +
               ": name the output's format with -f (gpkg, shp, fgb)";
    return false;
  }
  return true;
}

// A fix of a GIS source: read, mended as segment text is, and written
// back feature by feature through OGR.
CheckResult runGisFix(const CheckOptions& o, const FixOptions& fix,
                      FixCounts* countsOut) {
  CheckResult result;
  // Set at the start so that the early returns for a bad output or log need not set it; returns
  // for other reasons put their own status in its place.
  result.status = WRITE_FAILED;
  FixCounts counts;
  std::string problem;
  if (o.outputName.empty() || o.outputName == "-")
    problem = "a fix of a GIS source is a dataset: name it with -o";
  OgrFixOptions write;
  // Each check runs only while no problem has been found, so the first one is the one told.
  if (problem.empty() && gisFixDriver(o, &write.driver, &problem) &&
      !write.driver.empty())
    problem = ogrDriverProblem(write.driver);
  write.source = o.inputName;
  write.where = o.where;
  write.path = o.outputName;
  write.overwrite = o.overwrite;
  write.breakLines = (fix.steps & FIX_BREAK) != 0;
  write.layers = o.layers;
  // A directory of layers is replaced only when it holds the layers read,
  // known once they are.
  struct stat info;
  // False when nothing is at the path yet, in which case the output is checked right away, before
  // the time is spent on reading.
  const bool laterAsDirectory = o.overwrite &&
                                stat(o.outputName.c_str(), &info) == 0 &&
                                S_ISDIR(info.st_mode);
  if (problem.empty() && !laterAsDirectory)
    problem = ogrFixOutputProblem(write);
  if (!problem.empty()) {
    sayProblem(problem);
    return result;
  }
  // Made before reading, as the dataset's place is checked.
  OutputFile logOut;
  if (!fix.logName.empty() && !logOut.open(fix.logName)) return result;
  const int numThreads = effectiveJobs(o.jobs);
  RunContext context(o.quiet ? nullptr : stderr, stderr);
  std::unique_ptr<SegRtSet> segsOwned = newSegSet(o, context, numThreads);
  if (!segsOwned) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  SegRtSet& segs = *segsOwned;
  OgrReadOptions read = ogrReadOptionsOf(o, &context);
  SegSources sources;
  OgrReadInfo readInfo;
  int status = readOgrSource(read, segs, sources, readInfo);
  // These failures come with the reader's own message and end the run here. Lack of memory and a
  // stop fall through to the shared ending below, where a stop is given the name of its phase.
  if (status != SUCCESS && status != READ_NO_MEMORY && status != STOPPED) {
    result.message = readInfo.message;
    sayProblem(readInfo.message);
    result.status = status == NO_GIS_SUPPORT ? CANNOT_OPEN : status;
    return result;
  }
  // The reader only fills the list; the tree must be built from it before the analysis.
  if (status == SUCCESS) status = segs.buildFromList();
  // From here on the layers are those really read, which the late check of a directory and the
  // writing both need.
  write.layers = sources.layerNames;
  write.grid = readInfo.grid;
  write.context = &context;
  if (status == SUCCESS && laterAsDirectory) {
    problem = ogrFixOutputProblem(write);
    if (!problem.empty()) {
      sayProblem(problem);
      return result;
    }
  }
  // The snap distance is in source units; the fix measures in grid steps.
  FixOptions onGrid = fix;
  if (fix.steps & FIX_SNAP)
    onGrid.snapDistance =
        fix.snapDistance.inSteps(readInfo.grid.num, readInfo.grid.den);
  std::vector<FixedPart> parts;
  std::vector<FixChange> changes;
  if (status == SUCCESS)
    status =
        fixSourcedSegments(segs, sources, onGrid, numThreads, parts, counts,
                           fix.logName.empty() ? nullptr : &changes);
  // The log is written first and kept only once the dataset is in place.
  if (status == SUCCESS && !fix.logName.empty()) {
    // The name's extension was accepted by fixOptionsProblem before runFix came here, so the
    // lookup finds a format and its result can be ignored.
    FixLogFormat format = FixLogFormat::CSV;
    (void)fixLogFormatOf(fix.logName, &format);
    FixLogPlace place{sources.layerNames, readInfo.grid};
    bool logged;
    try {
      logged = writeFixLog(logOut.stream, format, changes, &place);
    } catch (const std::bad_alloc&) {
      logOut.discard();
      result.status = REPORT_NO_MEMORY;
      return result;
    }
    // The flush brings out write errors, such as a full disk, before the dataset is touched.
    if (!logged || fflush(logOut.stream) != 0) {
      logOut.fail();
      return result;
    }
  }
  OgrFixCounts written;
  if (status == SUCCESS) {
    try {
      // On failure the status is still WRITE_FAILED from the start, and the log goes, as it would
      // tell of changes that were not made.
      if (writeOgrFix(write, parts, &written) != 0) {
        logOut.discard();
        return result;
      }
    } catch (const std::bad_alloc&) {
      status = REPORT_NO_MEMORY;
    }
  }
  if (status == SUCCESS && !fix.logName.empty() && !logOut.commit())
    return result;
  if (status != SUCCESS) {
    if (status == STOPPED)
      result.message = std::string("stopped while ") + context.stoppedPhase();
    result.status = status;
    return result;
  }
  // Here linesDropped holds features left empty, as the OGR writer counts them; the steps over the
  // segments do not count it on this path.
  counts.featuresWritten = written.featuresWritten;
  counts.linesDropped = written.featuresEmptied;
  counts.piecesMade = written.piecesMade;
  counts.breakVertices = written.breakVertices;
  counts.polygonsCollapsed = written.polygonsCollapsed;
  if (fix.steps & FIX_SNAP) logSnapCounts(context, counts);
  if (fix.steps & FIX_NODE)
    context.logInfo(
        "node: %" PRId64 " crossings rounded, %" PRId64
        " pixels added in %d rounds; %" PRId64 " segments split, %" PRId64
        " vertices added; %" PRId64 " polygons collapsed and dropped\n",
        counts.crossingPixels, counts.addedPixels, counts.rounds,
        counts.segmentsSplit, counts.verticesAdded, counts.polygonsCollapsed);
  if (fix.steps & FIX_DEDUP)
    context.logInfo("dedup: %" PRId64 " repeated segments dropped, %" PRId64
                    " features emptied and dropped\n",
                    counts.piecesDropped, counts.linesDropped);
  if (fix.steps & FIX_BREAK)
    context.logInfo("break: lines cut at %" PRId64 " vertices, %" PRId64
                    " features added\n",
                    counts.breakVertices, counts.piecesMade);
  context.logInfo("%" PRId64 " features written in %.2f seconds\n",
                  counts.featuresWritten, context.elapsedSeconds());
  result.status = SUCCESS;
  result.numReported = counts.featuresWritten;
  // Filled only on success, so a caller must look at the status before reading its counts.
  if (countsOut != nullptr) *countsOut = counts;
  return result;
}

}  // namespace

// Expects segs to be built already and its run context set. parts and changes are to be used only
// when SUCCESS is returned; counts is added to along the way and may be partly filled after a
// failure.
int fixSourcedSegments(SegRtSet& segs, const SegSources& sources,
                       const FixOptions& fix, int numThreads,
                       std::vector<FixedPart>& parts, FixCounts& counts,
                       std::vector<FixChange>* changes) {
  std::vector<FixChange> snapChanges;
  std::unique_ptr<IncidenceAnalysis> analysis(new IncidenceAnalysis(segs));
  analysis->numThreads = numThreads;
  if (fix.steps & FIX_SNAP) analysis->nearDistance = fix.snapDistance;
  double seconds = 0;
  int status = analysis->analyse(&seconds);
  // snap moves ends, so the segments are copied with their moves and their
  // sources and analysed anew, without saying so a second time.
  std::unique_ptr<SegRtSet> snapped;
  // Declared out here because the parts and the changes are made from it long after the block that
  // fills it.
  SegSources snappedSources;
  if (status == SUCCESS && (fix.steps & FIX_SNAP)) {
    try {
      auto moves = snapMoves(analysis->singularities, counts);
      // Without moves the first analysis still holds, so the copy and the second analysis are
      // saved.
      if (!moves.empty()) {
        RunContext& context = *segs.run;
        context.logInfo("Snapping free ends...\n");
        snapped.reset(new SegRtSet);
        snapped->run = &context;
        snapped->packed = segs.packed;
        snapped->numThreads = numThreads;
        status = copyMoved(segs, *snapped, moves, snapChanges, counts, &sources,
                           &snappedSources);
        analysis.reset();  // its records point into the old set
        analysis.reset(new IncidenceAnalysis(*snapped));
        analysis->numThreads = numThreads;
        FILE* info = context.info;
        context.info = nullptr;
        if (status == SUCCESS) status = snapped->buildFromList();
        if (status == SUCCESS) status = analysis->analyse(&seconds);
        context.info = info;
      }
    } catch (const std::bad_alloc&) {
      status = ANALYSIS_NO_MEMORY;
    }
  }
  // Positions in the tables belong to the set that was analysed last, so set and sources must be
  // switched together: old sources with the snapped set would put segments into the wrong features
  // once one has been dropped.
  SegRtSet& fixed = snapped ? *snapped : segs;
  const SegSources& fixedSources = snapped ? snappedSources : sources;
  InnerVertices inner;
  RepeatedPieces repeated;
  if (status == SUCCESS)
    status = nodeAndDedup(fixed, *analysis, fix, *segs.run, numThreads, inner,
                          repeated, counts);
  if (status != SUCCESS) return status;
  try {
    // The parts come before the breaks, as a junction is counted from the pieces that are left.
    parts = fixedParts(fixed, fixedSources, inner, repeated, counts);
    if (fix.steps & FIX_BREAK) markBreaks(parts);
    // Snap's changes come first, then those of node and dedup, whose coordinates are the ones
    // after snapping. Line numbers are still those of the input, since copyMoved carries them
    // over.
    if (changes != nullptr) {
      *changes = std::move(snapChanges);
      std::vector<FixChange> more =
          fixChanges(fixed, inner, repeated, &fixedSources);
      changes->insert(changes->end(), more.begin(), more.end());
    }
  } catch (const std::bad_alloc&) {
    return REPORT_NO_MEMORY;
  }
  return SUCCESS;
}

bool parseFixSteps(const std::string& text, FixOptions* fix,
                   std::string* problem) {
  unsigned set = 0;
  size_t from = 0;
  for (;;) {
    size_t comma = text.find(',', from);
    // At the last name comma is npos and the count is huge, which substr cuts to the rest of the
    // text. "node,snap=2" gives "node", then "snap=2". A trailing comma or an empty text gives an
    // empty name, refused below as an unknown step.
    std::string name = text.substr(from, comma - from);
    unsigned bit = 0;
    for (const StepName& s : STEP_NAMES)
      if (name == s.name) bit = s.bit;
    // The distance is stored as soon as it is read, so with snap given twice the last one holds,
    // and it may have changed even when a later name is refused. The steps are set only once the
    // whole list is good.
    if (name.compare(0, 5, "snap=") == 0) {
      const char* reason =
          nearDistanceProblem(name.c_str() + 5, &fix->snapDistance);
      if (reason != nullptr) {
        *problem = "--fix: " + name + ": " + reason;
        return false;
      }
      bit = FIX_SNAP;
    }
    if (bit == 0) {
      *problem =
          "--fix: unknown step '" + name + "' (node, dedup, break, snap=D)";
      return false;
    }
    set |= bit;
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  fix->steps = set;
  return true;
}

// Returns the first problem found, or an empty text when the options can be used together. It
// looks at names and settings only and opens nothing.
std::string fixOptionsProblem(const CheckOptions& check,
                              const FixOptions& fix) {
  FixLogFormat logFormat;
  if (!fix.logName.empty() && !fixLogFormatOf(fix.logName, &logFormat))
    return "--fix-log=" + fix.logName + ": a log is .csv or .geojson";
  if (!fix.logName.empty() &&
      (fix.logName == check.outputName || fix.logName == check.inputName))
    return "--fix-log=" + fix.logName + ": the log would replace " +
           (fix.logName == check.inputName ? "the input" : "the output");
  if (check.outputName.compare(0, 3, "PG:") == 0)
    return check.outputName +
           ": a fix is written to a file; load it into PostGIS with ogr2ogr";
  if (!check.rules.empty())
    return "--rule: a fix mends every crossing, whatever the rules";
  // A tile holds only the records it owns; mending a part of the pieces
  // would cut the source's features apart.
  if (check.tile.set)
    return "--bbox: a fix mends the whole source, not one tile";
  return "";
}

CheckResult runFix(const CheckOptions& o, const FixOptions& fix,
                   FixCounts* countsOut) {
  CheckResult result;
  FixCounts counts;
  std::string problem = fixOptionsProblem(o, fix);
  // The input is also passed with its passwords masked, as a connection string may hold one and
  // the problem is printed.
  if (problem.empty())
    problem = outputClashProblem(o.outputName, o.inputName,
                                 maskPasswords(o.inputName));
  if (!problem.empty()) {
    sayProblem(problem);
    result.status = WRITE_FAILED;
    return result;
  }
  // Filled while the kind of input is told, then handed to buildFromText, so what was opened for
  // that can be read from there.
  InputFile opened;
  InputKind kind;
  if (!chooseInput(o.inputName, o.input, opened, &kind)) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  // Left before any output is opened here, since the GIS path makes its own outputs and does its
  // own checks on them.
  if (kind == InputKind::OGR) return runGisFix(o, fix, countsOut);
  if (o.formatName != "text") {
    sayProblem("-f " + o.formatName +
               ": a fix of segment text writes segment text");
    result.status = WRITE_FAILED;
    return result;
  }
  // Made first: an output that cannot be made stops the run before it
  // reads.
  OutputFile out;
  if (!out.open(o.outputName)) {
    result.status = WRITE_FAILED;
    return result;
  }
  OutputFile logOut;
  if (!fix.logName.empty() && !logOut.open(fix.logName)) {
    result.status = WRITE_FAILED;
    return result;
  }
  const int numThreads = effectiveJobs(o.jobs);
  RunContext context(o.quiet ? nullptr : stderr, stderr);
  std::unique_ptr<SegRtSet> segsOwned = newSegSet(o, context, numThreads);
  if (!segsOwned) {
    result.status = READ_NO_MEMORY;
    return result;
  }
  // Reads and builds in one call, so no buildFromList follows as it does on the GIS path.
  int status = buildFromText(*segsOwned, o.inputName.c_str(), &opened);
  // Made even when the read failed, so that the pointer is valid where a reference is taken below;
  // it is run only on success.
  std::unique_ptr<IncidenceAnalysis> analysisOwned(
      new IncidenceAnalysis(*segsOwned));
  analysisOwned->numThreads = numThreads;
  // Segment text is on the grid of step 1: the distance is in steps.
  if (fix.steps & FIX_SNAP) analysisOwned->nearDistance = fix.snapDistance;
  double seconds = 0;
  if (status == SUCCESS) status = analysisOwned->analyse(&seconds);
  // snap moves ends, so the segments are copied with their moves and
  // analysed anew, quietly.
  std::vector<FixChange> snapChanges;
  // A second context without an info stream, which keeps the new build and analysis silent. It is
  // declared outside the block so that it outlives the time the set points to it.
  RunContext quiet(nullptr, stderr);
  if (status == SUCCESS && (fix.steps & FIX_SNAP)) {
    try {
      auto moves = snapMoves(analysisOwned->singularities, counts);
      if (!moves.empty()) {
        context.logInfo("Snapping free ends...\n");
        std::unique_ptr<SegRtSet> snapped(new SegRtSet);
        snapped->run = &quiet;
        snapped->packed = segsOwned->packed;
        snapped->numThreads = numThreads;
        status = copyMoved(*segsOwned, *snapped, moves, snapChanges, counts);
        analysisOwned.reset();  // its records point into the old set
        // This frees the old set, and with it the segments whose addresses are the keys of moves,
        // so moves must not be used from here on. The snap changes hold coordinates and stay good.
        segsOwned = std::move(snapped);
        analysisOwned.reset(new IncidenceAnalysis(*segsOwned));
        analysisOwned->numThreads = numThreads;
        if (status == SUCCESS) status = segsOwned->buildFromList();
        if (status == SUCCESS) status = analysisOwned->analyse(&seconds);
        // Back to the run's own context, so that the later steps report and time themselves there
        // again.
        segsOwned->run = &context;
      }
    } catch (const std::bad_alloc&) {
      status = ANALYSIS_NO_MEMORY;
    }
  }
  // Taken only now: a reference from before the snap would point to the freed set.
  SegRtSet& segs = *segsOwned;
  IncidenceAnalysis& analysis = *analysisOwned;
  InnerVertices inner;
  RepeatedPieces repeated;
  if (status == SUCCESS)
    status = nodeAndDedup(segs, analysis, fix, context, numThreads, inner,
                          repeated, counts);
  if (status != SUCCESS) {
    if (status == STOPPED)
      result.message = std::string("stopped while ") + context.stoppedPhase();
    result.status = status;
    return result;
  }
  bool written;
  try {
    // An exception for lack of memory is handled apart from a failed write: the output is
    // discarded and the status says memory, not writing.
    written = writePieces(segs, inner, repeated, out.stream, &context.workers,
                          numThreads, counts);
  } catch (const std::bad_alloc&) {
    out.discard();
    result.status = REPORT_NO_MEMORY;
    return result;
  }
  // The log is made only after all the text was written, and from the same set and tables, so the
  // two agree.
  if (written && !fix.logName.empty()) {
    FixLogFormat format = FixLogFormat::CSV;
    (void)fixLogFormatOf(fix.logName, &format);
    try {
      std::vector<FixChange> changes = std::move(snapChanges);
      std::vector<FixChange> more = fixChanges(segs, inner, repeated);
      changes.insert(changes.end(), more.begin(), more.end());
      written = writeFixLog(logOut.stream, format, changes);
    } catch (const std::bad_alloc&) {
      out.discard();
      logOut.discard();
      result.status = REPORT_NO_MEMORY;
      return result;
    }
    // The log is committed before the output. If that fails, written turns false and the output is
    // failed below instead of being put in place without its log.
    if (!written)
      logOut.fail();
    else if (!logOut.commit())
      written = false;
  }
  if (!written)
    out.fail();
  else if (!out.commit())
    written = false;
  if (!written) {
    result.status = WRITE_FAILED;
    return result;
  }
  // The counts are told only from here on, past every return for a failure, so they describe
  // output that is in place.
  if (fix.steps & FIX_SNAP) logSnapCounts(context, counts);
  if (fix.steps & FIX_NODE)
    context.logInfo("node: %" PRId64 " crossings rounded, %" PRId64
                    " pixels added in %d rounds; %" PRId64
                    " segments split, %" PRId64 " vertices added\n",
                    counts.crossingPixels, counts.addedPixels, counts.rounds,
                    counts.segmentsSplit, counts.verticesAdded);
  if (fix.steps & FIX_DEDUP)
    context.logInfo("dedup: %" PRId64 " repeated segments dropped, %" PRId64
                    " lines emptied and dropped\n",
                    counts.piecesDropped, counts.linesDropped);
  context.logInfo("%" PRId64 " segments written in %.2f seconds\n",
                  counts.segmentsWritten, context.elapsedSeconds());
  result.numReported = counts.segmentsWritten;
  if (countsOut != nullptr) *countsOut = counts;
  // Comes last because it empties the owners and both tables; nothing may use segs, analysis,
  // inner or repeated after it. Without this option they are freed on return.
  if (o.leaveMemoryToExit)
    leaveToExit(std::move(segsOwned), std::move(analysisOwned),
                std::move(inner), std::move(repeated));
  return result;
}
