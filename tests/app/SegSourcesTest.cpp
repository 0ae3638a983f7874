// The run table of segment sources: runs join only where vertex pairs are
// consecutive, and every noted segment is found again.
#include <gtest/gtest.h>

#include "readers/SegSources.h"

namespace {

TEST(SegSources, FindsEveryNotedSegmentAcrossRunBreaks) {
  struct Noted {
    int64_t segIdx;
    int32_t layerIdx;
    int64_t fid;
    int32_t part, vertex;
  };
  const Noted noted[] = {
      {0, 0, 7, 0, 0},          {1, 0, 7, 0, 1},  {2, 0, 7, 0, 2},  // one run
      {3, 0, 7, 0, 4},                                              // a gap
      {4, 0, 7, 1, 5},                                              // new part
      {5, 0, 8, 1, 6},                             // new feature
      {6, 1, 8, 1, 7},                             // new layer
      {7, 1, -1, 0, 0},         {9, 1, -1, 0, 1},  // segIdx gap
      {10, 1, 1LL << 40, 3, 0},                    // a wide fid
  };
  SegSources sources;
  sources.layerNames = {"roads", "rivers"};
  for (const Noted& n : noted) {
    SegSource s;
    s.layerIdx = n.layerIdx;
    s.fid = n.fid;
    s.part = n.part;
    s.vertex = n.vertex;
    sources.note(n.segIdx, s);
  }
  EXPECT_EQ(sources.numRuns(), 8u);
  for (const Noted& n : noted) {
    SegSource s;
    ASSERT_TRUE(sources.find(n.segIdx, s)) << n.segIdx;
    EXPECT_EQ(s.layerIdx, n.layerIdx) << n.segIdx;
    EXPECT_EQ(s.fid, n.fid) << n.segIdx;
    EXPECT_EQ(s.part, n.part) << n.segIdx;
    EXPECT_EQ(s.vertex, n.vertex) << n.segIdx;
  }
  SegSource s;
  EXPECT_EQ(sources.layerName((sources.find(6, s), s)), "rivers");
  for (int64_t missing : {-1, 8, 11, 1000}) {
    EXPECT_FALSE(sources.find(missing, s)) << missing;
  }
}

}  // namespace
