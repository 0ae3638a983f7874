// The records as layers of a GIS dataset written through GDAL/OGR: a
// GeoPackage, a directory of Shapefiles or of FlatGeobuf files, or any OGR
// vector driver that can create layers.
//
// One layer per kind, each of one geometry type: crossings (Point),
// coalescences (LineString), duplicities (LineString) and free_ends
// (MultiPoint: one or both free ends of a segment, one feature per record).
// Every feature carries the record's fields as the CSV row does, and every
// layer the input's coordinate reference system.
//
// The dataset is made in a fresh directory beside the output under the
// output's own name and moved into place only when complete, so that a
// failed run leaves nothing behind; an existing output is replaced only
// when asked for.
#ifndef CROSSLINT_OGRWRITER_H
#define CROSSLINT_OGRWRITER_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/RunContext.h"
#include "report/writers/RecordWriter.h"

class RunContext;

// The OGR driver that writes a format: "gpkg" is GPKG, "shp" ESRI
// Shapefile, "fgb" FlatGeobuf and "ogr:NAME" the driver NAME; empty when
// the format is not written through OGR.
std::string ogrDriverOf(std::string_view formatName);

// Why the driver cannot write layers in this build, as one line; empty
// when it can.
std::string ogrDriverProblem(const std::string& driver);

struct OgrOutputOptions {
  std::string driver;         // the OGR driver's name
  std::string path;           // the dataset: a file or a directory
  bool overwrite = false;     // an existing output may be replaced
  KindSet kinds = ALL_KINDS;  // the layers made: those of these kinds
  // Under rules, the layers are the rules' (ReportRule::layerName): an
  // existing directory of them may be replaced too.
  std::vector<std::string> ruleLayers;
  // Where failures are printed: its problem stream; NULL: standard output.
  RunContext* context = nullptr;
};

// Why the output cannot be written, checked before a run starts: it is a
// device, a FIFO or standard output, it exists and overwrite is not set or
// the user may not write it, or its directory is missing (a symbolic link
// is followed to its target). A one-line message naming the output; empty
// when none.
std::string ogrOutputProblem(const OgrOutputOptions& options);

// Records go to their kind's layer (under rules, their rule's) in report
// order, in transactions of
// many features where the driver has them. Failures are printed as one
// line naming the output.
class OgrWriter : public RecordWriter {
 public:
  explicit OgrWriter(const OgrOutputOptions& options);
  ~OgrWriter() override;  // removes an unfinished dataset
  OgrWriter(const OgrWriter&) = delete;
  OgrWriter& operator=(const OgrWriter&) = delete;

  int begin(const RunInfo& run) override;
  int record(const RecordView& r) override;
  // Closes the dataset and moves it into place.
  int end() override;

  // The layer name of a kind's records: "crossings", ...
  static const char* layerName(RecordKind kind);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

#endif  // CROSSLINT_OGRWRITER_H
