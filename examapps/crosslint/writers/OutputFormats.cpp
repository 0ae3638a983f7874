// The table of output formats: a new format is a writer and a line here.
#include "CsvWriter.h"
#include "GeoJsonWriter.h"
#include "HtmlWriter.h"
#include "RecordWriter.h"
#include "SvgWriter.h"
#include "TextWriter.h"

namespace {

// The first field is the key findOutputFormat compares, so it must be unique: a later duplicate
// would never be found.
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
};

}  // namespace

// The count follows from the array's size, so a new row needs no change here. The table is static;
// callers must not free it.
const OutputFormat* outputFormats(int* count) {
  *count = (int)(sizeof FORMATS / sizeof FORMATS[0]);
  return FORMATS;
}

// Matches the whole name, case included: "csv" is found, "CSV" gives null.
const OutputFormat* findOutputFormat(std::string_view name) {
  for (const OutputFormat& f : FORMATS)
    if (name == f.name) return &f;
  return nullptr;
}
