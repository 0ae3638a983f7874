// gen_segments: writes a deterministic segment file for benchmarks.
//
//   gen_segments road|random|rays|diagonals NUM_SEGMENTS [SEED [OUTPUT_FILE]]
//
// Without an output file the segments go to standard output. A summary of
// what was written, with the planted errors, goes to standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "SegGen.h"

static int usage() {
  fprintf(stderr,
          "Usage: gen_segments road|random|rays|diagonals NUM_SEGMENTS [SEED "
          "[OUTPUT_FILE]]\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return usage();
  GenKind kind;
  if (!genKindFromName(argv[1], &kind)) return usage();
  char* end = nullptr;
  errno = 0;
  long numSegs = strtol(argv[2], &end, 10);
  if (errno != 0 || *end != 0 || numSegs < 0) return usage();
  uint64_t seed = 1;
  if (argc >= 4) {
    seed = strtoull(argv[3], &end, 10);
    if (*end != 0) return usage();
  }
  FILE* out = stdout;
  if (argc == 5) {
    out = fopen(argv[4], "w");
    if (out == nullptr) {
      perror(argv[4]);
      return 1;
    }
  }
  static char buf[1 << 20];
  setvbuf(out, buf, _IOFBF, sizeof buf);

  GenStats st = genWriteSegments(out, kind, numSegs, seed);
  if (fflush(out) != 0 || (out != stdout && fclose(out) != 0)) {
    perror(argc == 5 ? argv[4] : "standard output");
    return 1;
  }
  fprintf(stderr,
          "%ld segments: %ld crossings, %ld overshoots, %ld undershoots, "
          "%ld duplicates, %ld overlaps planted, %ld marked for removal\n",
          st.numSegs, st.numCrossings, st.numOvershoots, st.numUndershoots,
          st.numDuplicates, st.numOverlaps, st.numMarked);
  return 0;
}
