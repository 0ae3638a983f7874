// Where each segment of a list read from a GIS source came from: layer,
// feature id, part and vertex index.
//
// Consecutive segments of one part are consecutive vertex pairs, so the
// table keeps one run per stretch of a part instead of one entry per
// segment; a segment's source is found again from its list position.
#ifndef CROSSLINT_SEGSOURCES_H
#define CROSSLINT_SEGSOURCES_H

#include <cstdint>
#include <string>
#include <vector>

struct SegSource {
  int32_t layerIdx = -1;  // index into SegSources::layerNames
  int64_t fid = -1;       // the feature's id as the source gives it
  int32_t part = -1;      // part of the geometry, rings counted through
  int32_t vertex = -1;    // index of the segment's first vertex in its part

  // Both come from one feature: one layer and one known fid.
  bool sameFeature(const SegSource& o) const {
    return fid >= 0 && layerIdx == o.layerIdx && fid == o.fid;
  }
};

class SegSources {
 public:
  std::vector<std::string> layerNames;  // layers in reading order

  // Records that the segment at list position segIdx comes from src; the
  // positions come in increasing order.
  void note(int64_t segIdx, const SegSource& src);
  // The source of the segment at list position segIdx; false when none
  // was noted.
  bool find(int64_t segIdx, SegSource& out) const;
  // The name of a source's layer.
  const std::string& layerName(const SegSource& src) const {
    return layerNames[(size_t)src.layerIdx];
  }
  size_t numRuns() const { return runs.size(); }
  // Calls f(firstSeg, count, src) for every run in list order: segments
  // firstSeg .. firstSeg + count - 1 come from one part, src being the
  // first one's source.
  template <class F>
  void forEachRun(F f) const {
    for (const Run& r : runs)
      f(r.firstSeg, (int64_t)r.count,
        SegSource{r.layerIdx, r.fid, r.part, r.firstVertex});
  }
  void clear();

 private:
  // Segments firstSeg .. firstSeg + count - 1 come from vertices
  // firstVertex, firstVertex + 1, ... of one part.
  struct Run {
    int64_t firstSeg;
    int64_t fid;
    int32_t part;
    int32_t firstVertex;
    int32_t layerIdx;
    int32_t count;
  };
  std::vector<Run> runs;
};

#endif  // CROSSLINT_SEGSOURCES_H
