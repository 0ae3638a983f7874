// seglist_read: reads a segment file into a SegList exactly as crosslint
// does and stops. Run as a whole process, it gives the reading phase of
// crosslint for comparison with other readers.
//
//   seglist_read FILE
#include <cstdio>

#include "model/SegList.h"
#include "readers/SegTextReader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "Usage: seglist_read FILE\n");
    return 2;
  }
  SegList segs;
  int status = readSegText(segs, argv[1]);
  return status == SUCCESS ? 0 : 1;
}
