// The dataset formats' drivers and layer names: what the command line and
// the engine ask before GDAL is loaded, so they need no GDAL.
#include "model/Kinds.h"
#include "report/writers/OgrWriter.h"

namespace {

const struct {
  const char* format;
  const char* driver;
} FORMAT_DRIVERS[] = {
    {"gpkg", "GPKG"},
    {"shp", "ESRI Shapefile"},
    {"fgb", "FlatGeobuf"},
};

constexpr std::string_view OGR_PREFIX = "ogr:";

}  // namespace

std::string ogrDriverOf(std::string_view formatName) {
  for (const auto& f : FORMAT_DRIVERS)
    if (formatName == f.format) return f.driver;
  if (formatName.substr(0, OGR_PREFIX.size()) == OGR_PREFIX)
    return std::string(formatName.substr(OGR_PREFIX.size()));
  return "";
}

const char* OgrWriter::layerName(RecordKind kind) {
  return kindInfo(kind).layerName;
}
