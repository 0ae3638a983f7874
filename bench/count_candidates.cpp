// count_candidates: how many neighbours the analysis examines per segment
// when the neighbour search is shaped as the segment's bounding range and
// when it is shaped as the segment itself, over the tree crosslint builds.
//
//   count_candidates FILE
//
// Prints the number of segments in the tree and both numbers of candidate
// pairs (ordered pairs of distinct records, so each unordered pair that is
// found from both sides counts twice).
#include <cstdio>

#include "model/SegRtSet.h"
#include "readers/SegTextReader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "Usage: count_candidates FILE\n");
    return 2;
  }
  SegRtSet set;
  // The build prints crosslint's own progress lines; only the counts matter.
  FILE* quiet = freopen("/dev/null", "w", stdout);
  int status = buildFromText(set, argv[1]);
  if (quiet == nullptr || status != SUCCESS) {
    fprintf(stderr, "count_candidates: cannot build the tree of %s\n", argv[1]);
    return 1;
  }
  Searcher outer(set.rtree), byRange(set.rtree), bySegment(set.rtree);
  if (outer.rep == nullptr || byRange.rep == nullptr ||
      bySegment.rep == nullptr)
    return 1;
  XyRange all;
  all.setUnlimited();
  outer.setRange(all);
  long long numSegs = 0, numRange = 0, numSegment = 0;
  while (outer.nextStep() == 0) {
    const Seg& s = *static_cast<const Seg*>(outer.cur.id.addr);
    numSegs++;
    XyRange box = s.boundRng();
    byRange.setRange(box);
    byRange.setPreStart();
    while (byRange.nextStep() == 0) numRange++;
    bySegment.setSegment(XyPoint(s.start.x, s.start.y),
                         XyPoint(s.end.x, s.end.y));
    bySegment.setPreStart();
    while (bySegment.nextStep() == 0) numSegment++;
  }
  fprintf(stderr,
          "%lld segments; candidate pairs: %lld by range, %lld by segment "
          "(%.3f)\n",
          numSegs, numRange - numSegs, numSegment - numSegs,
          numRange > numSegs
              ? (double)(numSegment - numSegs) / (double)(numRange - numSegs)
              : 1.0);
  return 0;
}
