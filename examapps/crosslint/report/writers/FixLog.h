// The log of a fix (--fix-log): one entry per change, with its kind, the
// input line it comes from (of a GIS source: the layer, feature, part and
// vertex) and the geometry before and after, as CSV or as a GeoJSON
// feature collection, chosen by the file's extension.
#ifndef CROSSLINT_FIXLOG_H
#define CROSSLINT_FIXLOG_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/Seg.h"
#include "readers/GridSnap.h"
#include "readers/SegSources.h"

enum class FixLogFormat { CSV, GEOJSON };

// The format of a log file's name: ".csv", or ".geojson" / ".json"; false
// for another name.
bool fixLogFormatOf(const std::string& name, FixLogFormat* format);

// One change: a polyline before and after (no vertex: none, as for a
// piece that was dropped).
struct FixChange {
  const char* kind;  // "node", "dedup"
  int64_t line;      // the input line, 1-based
  std::vector<XyPointI> before;
  std::vector<XyPointI> after;
  SegSource source;  // of a GIS source's segment; layerIdx -1 otherwise
};

// Where a GIS source's changes are: its layers and the grid its
// coordinates were read on, written back in source units.
struct FixLogPlace {
  std::vector<std::string> layerNames;
  GridStep grid;
};

// Writes the changes in their order to stream: false when a write failed.
// With place, each change is told by its source and in source units.
bool writeFixLog(FILE* stream, FixLogFormat format,
                 const std::vector<FixChange>& changes,
                 const FixLogPlace* place = nullptr);

#endif  // CROSSLINT_FIXLOG_H
