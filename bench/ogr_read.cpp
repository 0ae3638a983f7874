// ogr_read: reads a GIS source into a SegList exactly as crosslint does and
// stops. Run as a whole process, it gives the GIS reading phase for
// comparison with ogr2ogr converting the same source.
//
//   ogr_read [--grid=STEP] SOURCE
#include <cstdio>
#include <cstring>

#include "readers/OgrSegReader.h"

int main(int argc, char** argv) {
  OgrReadOptions opt;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--grid=", 7) == 0)
      opt.grid = argv[i] + 7;
    else
      opt.source = argv[i];
  }
  if (opt.source.empty()) {
    fprintf(stderr, "Usage: ogr_read [--grid=STEP] SOURCE\n");
    return 2;
  }
  SegList segs;
  SegSources sources;
  OgrReadInfo info;
  if (readOgrSource(opt, segs, sources, info) != SUCCESS) {
    fprintf(stderr, "ogr_read: %s\n", info.message.c_str());
    return 1;
  }
  return 0;
}
