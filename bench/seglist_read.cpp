// seglist_read: reads a segment file into a SegList exactly as crosslint
// does and stops. Run as a whole process, it gives the reading phase of
// crosslint for comparison with other readers; on one thread, or on JOBS
// threads as crosslint --jobs=JOBS reads. The time of the reading itself,
// without the process's start and end, goes to standard error.
//
//   seglist_read FILE [JOBS]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "model/SegList.h"
#include "readers/SegTextReader.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "Usage: seglist_read FILE [JOBS]\n");
    return 2;
  }
  // The heaps grow in the steps crosslint sets.
  mallopt(M_TOP_PAD, 64 << 20);
  int jobs = argc == 3 ? atoi(argv[2]) : 1;
  SegList segs;
  auto start = std::chrono::steady_clock::now();
  int status = readSegText(segs, argv[1], jobs > 0 ? jobs : 1);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  fprintf(stderr, "reading %.3f seconds\n", took.count());
  return status == SUCCESS ? 0 : 1;
}
