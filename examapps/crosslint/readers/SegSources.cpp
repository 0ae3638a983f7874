/*
 * Maps list positions to source vertices through runs: note extends the last run or opens a new
 * one, and find bisects them, which works because positions arrive in increasing order.
 */
#include "readers/SegSources.h"

#include <algorithm>

void SegSources::note(int64_t segIdx, const SegSource& src) {
  if (!runs.empty()) {
    Run& r = runs.back();
    // After a run with firstSeg 10, firstVertex 4 and count 3, only position 13 with vertex 7
    // extends it.
    if (r.layerIdx == src.layerIdx && r.fid == src.fid && r.part == src.part &&
        r.firstSeg + r.count == segIdx &&
        (int64_t)r.firstVertex + r.count == src.vertex && r.count < INT32_MAX) {
      ++r.count;
      return;
    }
  }
  runs.push_back({segIdx, src.fid, src.part, src.vertex, src.layerIdx, 1});
}

bool SegSources::find(int64_t segIdx, SegSource& out) const {
  // The last run that starts at or before segIdx.
  auto it = std::upper_bound(
      runs.begin(), runs.end(), segIdx,
      [](int64_t idx, const Run& r) { return idx < r.firstSeg; });
  if (it == runs.begin()) return false;
  const Run& r = *(it - 1);
  if (segIdx >= r.firstSeg + r.count) return false;
  out.layerIdx = r.layerIdx;
  out.fid = r.fid;
  out.part = r.part;
  out.vertex = (int32_t)(r.firstVertex + (segIdx - r.firstSeg));
  return true;
}

void SegSources::clear() {
  layerNames.clear();
  runs.clear();
}
