// The HTML report: one self-contained page with the map, panned and zoomed
// in the browser, and beside it the legend and the table of the records,
// which filters by kind and centres the map on a chosen record.
//
// The page holds no element per record: the records are typed arrays
// (base64 of little-endian Int32, Float32 and byte arrays) that the page's
// script draws onto a canvas over a Leaflet map and turns into the table's
// rows as they scroll into view, so that a report of hundreds of thousands
// of records opens in seconds. Every coordinate is on the run's grid; the
// page places it on the same canvas as the SVG map (MapFrame). Leaflet, the
// style sheet and the script are built into the program; the page loads
// nothing else.
#ifndef CROSSLINT_HTMLWRITER_H
#define CROSSLINT_HTMLWRITER_H

#include <string>
#include <vector>

#include "report/writers/RecordWriter.h"
#include "report/writers/SvgMap.h"

class HtmlWriter : public RecordWriter {
 public:
  // The map's options (size of the vector background and of the raster).
  HtmlWriter(FILE* out, SvgMap::Options options);

  int begin(const RunInfo& run) override;
  int record(const RecordView& r) override;
  int end() override;

  static std::unique_ptr<RecordWriter> make(FILE* out);

 private:
  MarkupOut markup;
  SvgMap::Options options;
  MapFrame frame;
  const RunInfo* run = nullptr;
  const char* source = "";
  bool gis = false;
  int64_t numSegs = 0;
  int64_t counts[NUM_RECORD_KINDS] = {};
  std::vector<int> shownKinds;

  // The records, one entry (or four coordinates) per record; the second
  // segment's arrays hold the records that have one, in order.
  std::vector<uint8_t> flags;  // kind, geometry type, geometry shortcuts
  std::vector<int32_t> segA;   // first segment, ends as written
  std::vector<int32_t> segB;   // second segment
  std::vector<int64_t> refA;   // input line, or feature id of a GIS source
  std::vector<int64_t> refB;
  std::vector<uint16_t> layerA;  // index into layers, GIS sources only
  std::vector<uint16_t> layerB;
  std::vector<uint16_t> ruleOf;  // 1 + the rule's index, 0 without one
  std::vector<float> geometry;   // the place in grid steps from segA's start
  std::vector<std::string> layers;

  uint16_t layerIndex(std::string_view name);
  void writeData();
  void writeSidePanel();
};

#endif  // CROSSLINT_HTMLWRITER_H
