// The table of output formats: a new format is a writer and a line here.
#include "report/writers/CsvWriter.h"
#include "report/writers/GeoJsonWriter.h"
#include "report/writers/HtmlWriter.h"
#include "report/writers/RecordWriter.h"
#include "report/writers/SvgWriter.h"
#include "report/writers/TextWriter.h"

namespace {

// The rows with a null make set isDataset, so a caller must tell them apart before calling make.
// The stream rows leave the fifth value out and get false from its default.
const OutputFormat FORMATS[] = {
    {"text", "the text report (default)", TextWriter::make, true},
    {"csv", "CSV with a WKT column, one row per record", CsvWriter::make,
     false},
    {"geojson", "one GeoJSON FeatureCollection", GeoJsonWriter::makeCollection,
     false},
    {"geojsonseq", "GeoJSON Features, one per line",
     GeoJsonWriter::makeSequence, false},
    {"svg", "an SVG map of the segments and the records", SvgWriter::make,
     false},
    {"html", "a self-contained HTML page with the map and a table",
     HtmlWriter::make, false},

    {"gpkg", "a GeoPackage with one layer per kind (needs -o)", nullptr, false,
     true},
    {"shp", "a directory of Shapefiles, one per kind (needs -o)", nullptr,
     false, true},
    {"fgb", "a directory of FlatGeobuf files, one per kind (needs -o)", nullptr,
     false, true},
    {"ogr:DRIVER", "layers through any GDAL vector driver (needs -o)", nullptr,
     false, true},
};

constexpr std::string_view OGR_PREFIX = "ogr:";

}  // namespace

// The count comes from the array's size, so a new row needs no change here. The table is static:
// the pointer stays good for the whole run and is not the caller's to free.
const OutputFormat* outputFormats(int* count) {
  *count = (int)(sizeof FORMATS / sizeof FORMATS[0]);
  return FORMATS;
}

// Names match by exact case. The entry returned for "ogr:NAME" does not hold NAME, so the caller
// has to take it from its own string.
const OutputFormat* findOutputFormat(std::string_view name) {
  for (const OutputFormat& f : FORMATS) {
    std::string_view entry = f.name;
    if (name == entry) return &f;
    // The name must be longer than the prefix: "ogr:" alone falls through to NULL, while "ogr:X"
    // gets the driver entry.
    if (entry.substr(0, OGR_PREFIX.size()) == OGR_PREFIX &&
        name.size() > OGR_PREFIX.size() &&
        name.substr(0, OGR_PREFIX.size()) == OGR_PREFIX)
      return &f;
  }
  return nullptr;
}
