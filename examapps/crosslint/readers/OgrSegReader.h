// Reading segments from any OGR vector source: a file (Shapefile,
// GeoPackage, GeoJSON, FlatGeobuf, ...) or a connection string ("PG:...").
//
// Every consecutive vertex pair of a line or polygon ring becomes one
// segment, its coordinates snapped exactly to the integer grid of the step
// chosen (GridSnap.h). The segments go into a SegList, so the analysis and
// the text report work on them as on a segment file; their sources go into
// a parallel SegSources table.
#ifndef CROSSLINT_OGRSEGREADER_H
#define CROSSLINT_OGRSEGREADER_H

#include <string>
#include <vector>

#include "model/RunContext.h"
#include "model/SegList.h"
#include "readers/GridSnap.h"
#include "readers/SegSources.h"

struct OgrReadOptions {
  std::string source;               // file name or connection string
  std::vector<std::string> layers;  // empty: see readOgrSource
  std::string where;                // OGR attribute filter, as written
  std::string grid;                 // grid step as written; empty: default
  RunContext* context = nullptr;    // the reading lines; NULL: standard output
};

// The kind of coordinate reference system of the layers read.
enum class CrsKind { NONE, GEOGRAPHIC, PROJECTED };

struct OgrReadInfo {
  GridStep grid;  // the step used
  CrsKind crsKind = CrsKind::NONE;
  std::string crsWkt;   // the first layer's CRS as WKT; empty: none
  std::string message;  // one line naming the source on failure
};

// Default grid steps: about 1 cm in degrees, 1 cm in metres, one unit.
constexpr const char* GEOGRAPHIC_GRID = "1e-7";
constexpr const char* PROJECTED_GRID = "0.01";
constexpr const char* NO_CRS_GRID = "1";

// Whether this build can read GIS input at all.
bool ogrAvailable();

// The kind of a coordinate reference system given as text GDAL reads (WKT,
// PROJJSON, "EPSG:4326"), decided as for a layer's CRS, so that its
// default grid is the reader's. False with problem set when no CRS is read
// from it, or when this build has no GIS formats.
bool crsKindOfText(const std::string& crs, CrsKind& kind, std::string& problem);
// The default grid step of a CRS kind, with the reading line's reason.
inline const char* defaultGridStep(CrsKind kind, const char** why = nullptr) {
  static const char* const steps[] = {NO_CRS_GRID, GEOGRAPHIC_GRID,
                                      PROJECTED_GRID};
  static const char* const reasons[] = {"default without a CRS",
                                        "default for a geographic CRS",
                                        "default for a projected CRS"};
  if (why != nullptr) *why = reasons[(int)kind];
  return steps[(int)kind];
}

// Reads the layers named in options.layers, or by default every layer with
// line or polygon geometries (or the only layer), into the empty list segs
// and sources, printing the reading lines. SUCCESS, or CANNOT_OPEN (the
// source, a layer or the filter cannot be opened), READ_ERROR (reading
// failed, a coordinate is off the grid's range), READ_NO_MEMORY (memory ran
// out, here or in GDAL) or NO_GIS_SUPPORT, with info.message set. Passwords
// never appear in what is printed or returned.
int readOgrSource(const OgrReadOptions& options, SegList& segs,
                  SegSources& sources, OgrReadInfo& info);

#endif  // CROSSLINT_OGRSEGREADER_H
