// packed_analysis: crosslint's run on a packed tree. Reads a segment file
// as crosslint does, packs the tree of its segments with loadRecords on the
// given number of threads (one by default), removes the marked segments and
// runs the same incidence analysis and report. Its timing lines are those
// of crosslint, so that compare.sh reads both programs alike.
//
//   packed_analysis [--threads=N] FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/IncidenceAnalysis.h"
#include "model/SegRtSet.h"
#include "readers/SegTextReader.h"

int main(int argc, char** argv) {
  int numThreads = 1;
  const char* fileName = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--threads=", 10) == 0)
      numThreads = atoi(argv[i] + 10);
    else
      fileName = argv[i];
  }
  if (fileName == nullptr || numThreads < 1) {
    fprintf(stderr, "Usage: packed_analysis [--threads=N] FILE\n");
    return 2;
  }
  SegRtSet set;
  IncidenceAnalysis analysis(set);
  if (readSegText(set, fileName) != SUCCESS) return 1;

  printf("Building R-tree...\n");
  const double start = currentSeconds();
  std::vector<RecId> ids;
  ids.reserve((size_t)set.numMembs);
  ArIter<Seg> it(set);
  while (it.next() == 0) ids.push_back(RecId(static_cast<void*>(it.memb)));
  if (set.rtree.loadRecords(ids.data(), (int32_t)ids.size(), numThreads) != 0)
    return 1;
  printf("%d records inserted in %.3f seconds\n", set.rtree.numRecords,
         currentSeconds() - start);
  if (set.removeMarked() != SUCCESS || analysis.run() != SUCCESS) return 1;
  return fflush(stdout) == 0 ? 0 : 1;
}
