// Writes the manual page crosslint.1 to standard output: the page of the
// option table (manPage), with the GIS inputs before the exit status and
// examples at the end.
#include <cstdio>
#include <string>

#include "cli/CommandLine.h"
#include "model/Kinds.h"

namespace {

// This is roff source held in C++ literals. A roff line starts only after a \n, wherever the
// literal pieces break, so the piece beginning with .sqlite is plain text, while a dot right after
// a \n would be taken as a request. Minus signs are written \\- so that roff receives \- and
// prints a real minus. The closing newline lets whatever follows start on its own line.
const char GIS_INPUT[] =
    ".SH GIS INPUT\n"
    "Besides segment text, crosslint reads line and polygon data from any "
    "vector source\nthat GDAL/OGR opens: Shapefile, GeoPackage, GeoJSON, "
    "FlatGeobuf, GML, KML,\nSQLite/SpatiaLite, CSV with a WKT column, and "
    "PostGIS tables through a\n\\fBPG:\\fR connection string.\n"
    ".PP\n"
    "A name ending in .shp, .gpkg, .geojson, .json, .fgb, .gml, .kml, "
    ".sqlite or .csv\n(any case), and any \\fBPG:\\fR string, is opened "
    "through OGR unless its first line\nthat is neither blank nor a comment "
    "is a segment line; every other name is read\nas segment text. "
    "\\fB\\-\\-input=ogr\\fR sends any name to OGR (a directory of "
    "Shapefiles,\na /vsizip/ path), \\fB\\-\\-input=text\\fR forces the "
    "segment reader.\n"
    ".PP\n"
    "Every layer whose geometry type can hold lines or polygons is read, or "
    "the layers\nnamed by \\fB\\-\\-layer\\fR; \\fB\\-\\-where\\fR is an OGR "
    "attribute filter, passed on as written.\nEvery pair of consecutive "
    "vertices of a line or a ring becomes one segment; Z and\nM are dropped, "
    "points and empty geometries are skipped and counted.\n"
    ".PP\n"
    "The coordinates are put on an integer grid and every decision is exact "
    "on it:\na coordinate x becomes x / \\fISTEP\\fR rounded to the nearest "
    "integer, halves away\nfrom zero, \\fISTEP\\fR taken as the decimal "
    "written. Without \\fB\\-\\-grid\\fR the step is\n1e\\-7 for a geographic "
    "CRS (degrees), 0.01 for a projected one (1 cm in metres)\nand 1 without "
    "a CRS. A grid coordinate is a signed 32-bit integer; when the\n"
    "coordinates do not fit from zero (UTM northings in millimetres), they "
    "are taken\nfrom an origin in the extent of the features read, which "
    "the reading lines name.\nAn extent of 2^32 steps across or more ends "
    "the run with exit status 1 and a\nstep that fits is suggested. "
    "Vertices closer than a step may merge.\n"
    ".PP\n"
    "The structured formats name each segment by its layer, feature id, "
    "part and\nvertex instead of its line, and give locations in source "
    "units, exactly as\nreduced fractions. \\fB\\-f gpkg\\fR, \\fBshp\\fR, "
    "\\fBfgb\\fR or \\fBogr:\\fR\\fIDRIVER\\fR with \\fB\\-o\\fR write the "
    "layers\ncrossings, coalescences, duplicities and free_ends (with "
    "\\fB\\-\\-near\\fR also undershoots\nand overshoots) in the input's "
    "CRS; shp and fgb write a directory of files.\nAn existing output is "
    "replaced only with \\fB\\-\\-overwrite\\fR.\n"
    ".PP\n"
    "A build without GDAL reads segment text and answers a GIS input or "
    "output with\n\"GIS formats not available in this build\" and exit "
    "status 1.\n";

// Commands stand between .nf and .fi, which keep their line breaks, and between .RS and .RE, which
// indent them. Each pair has to be closed before the next prose, or that prose stays unfilled or
// indented. In the printf line, \\en reaches roff as \en, where \e prints a backslash, so the
// reader sees \n as typed in a shell.
const char EXAMPLES[] =
    ".SH EXAMPLES\n"
    "Segment text:\n"
    ".PP\n.nf\n.RS\n"
    "printf '(0,0),(4,0)\\en(2,\\-2),(2,2)\\en(5,\\-2),(5,2)\\en' "
    "> plus.txt\n"
    "crosslint plus.txt\n"
    "crosslint \\-\\-format=csv \\-o records.csv plus.txt\n"
    "crosslint \\-\\-near=1 \\-\\-only=undershoot,overshoot plus.txt\n"
    "crosslint \\-\\-format=html \\-o report.html plus.txt\n"
    "crosslint \\-q \\-\\-exit\\-code plus.txt || echo \"records found\"\n"
    ".RE\n.fi\n"
    ".PP\n"
    "A Shapefile in UTM metres (the default grid 0.01, or decimetres), "
    "its findings as\na GeoPackage, and a PostGIS table:\n"
    ".PP\n.nf\n.RS\n"
    "crosslint roads.shp\n"
    "crosslint \\-\\-grid=0.1 \\-\\-where=\"name <> 'b'\" roads.shp\n"
    "crosslint \\-f gpkg \\-o roads\\-check.gpkg roads.shp\n"
    "crosslint \\-\\-overwrite \\-f shp \\-o roads\\-check roads.shp\n"
    "crosslint \"PG:host=localhost dbname=gis user=me tables=roads\"\n"
    ".RE\n.fi\n"
    ".PP\n"
    "GeoJSON is in degrees: the default grid 1e\\-7 (about 1 cm) fits "
    "every longitude.\n"
    ".PP\n.nf\n.RS\n"
    "crosslint \\-\\-format=geojson \\-o found.geojson "
    "city.geojson\n"
    ".RE\n.fi\n"
    ".SH SEE ALSO\n"
    "\\fBogr2ogr\\fR(1), \\fBogrinfo\\fR(1); README.md and docs/ in the "
    "sources.\n";

// The kinds of records as the kinds table describes them.
std::string kindsSection() {
  std::string s = ".SH RECORD KINDS\n";
  // Walks the enum by number, so the kinds must run from 0 to NUM_RECORD_KINDS - 1 without gaps;
  // their numeric order is the order on the page.
  for (int k = 0; k < NUM_RECORD_KINDS; ++k) {
    const KindInfo& info = kindInfo((RecordKind)k);
    // Copies, because the escaping below rewrites them and the table entry is const.
    std::string name = info.name, layer = info.layerName;
    for (std::string* t : {&name, &layer}) {
      std::string escaped;
      // Only hyphens are escaped: a-b becomes a\-b, which keeps the minus that a reader would type
      // or search for.
      for (char c : *t)
        escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      *t = escaped;
    }
    // .TP takes the next line, the bold name, as the tag and indents the text after it. The help
    // text goes in unescaped at the start of a roff line, so it must be valid roff and not begin
    // with a dot or an apostrophe.
    s += ".TP\n.B " + name + "\n" + info.help + " (dataset layer \\fB" + layer +
         "\\fR" + (info.nearMiss ? ", with \\fB\\-\\-near\\fR" : "") + ").\n";
  }
  return s;
}

}  // namespace

int main() {
  std::string page = manPage();
  size_t at = page.find(".SH EXIT STATUS\n");
  // Inserting at the heading's own position pushes it down behind the new sections. Without the
  // heading they go at the end, since insert throws out_of_range when given npos.
  page.insert(at == std::string::npos ? page.size() : at,
              kindsSection() + GIS_INPUT);
  // Appended after the insertion, so the examples come last in both cases.
  page += EXAMPLES;
  fputs(page.c_str(), stdout);
  return ferror(stdout) ? 1 : 0;
}
