#include "readers/OgrSegReader.h"

#include "readers/InputChoice.h"

#ifndef CROSSLINT_HAVE_GDAL

bool ogrAvailable() { return false; }

bool crsKindOfText(const std::string&, CrsKind&, std::string& problem) {
  problem = "GIS formats not available in this build";
  return false;
}

int readOgrSource(const OgrReadOptions& options, SegList&, SegSources&,
                  OgrReadInfo& info) {
  info.message = maskPasswords(options.source) +
                 ": GIS formats not available in this build";
  return NO_GIS_SUPPORT;
}

#else

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "readers/GdalErrorTrap.h"
#include "readers/GdalFatal.h"

namespace {

bool isLineOrPolygonType(OGRwkbGeometryType type) {
  switch (wkbFlatten(type)) {
    case wkbNone:
    case wkbPoint:
    case wkbMultiPoint:
      return false;
    default:
      return true;  // unknown and collections may hold lines
  }
}

// GeoPackage stores data without a CRS under an "undefined" system that
// GDAL presents by name; its units are not degrees.
bool isUndefined(const OGRSpatialReference& srs) {
  const char* name = srs.GetName();
  return name != nullptr && strncmp(name, "Undefined ", 10) == 0;
}

CrsKind crsKindOf(const OGRSpatialReference* srs) {
  if (srs == nullptr || isUndefined(*srs)) return CrsKind::NONE;
  if (srs->IsGeographic()) return CrsKind::GEOGRAPHIC;
  if (srs->IsProjected()) return CrsKind::PROJECTED;
  return CrsKind::NONE;
}

struct LayerCounts {
  int64_t features = 0;
  int64_t segments = 0;
  int64_t points = 0;     // point and multipoint geometries
  int64_t empties = 0;    // missing or empty geometries
  int64_t others = 0;     // geometry types without segments
  int64_t repeated = 0;   // equal consecutive source vertices
  int64_t collapsed = 0;  // distinct vertices that snapped together
};

// One reading of one source.
class OgrSegReader {
 public:
  OgrSegReader(const OgrReadOptions& o, SegList& s, SegSources& src,
               OgrReadInfo& i)
      : opt(o),
        context(o.context != nullptr ? *o.context : ownContext),
        segs(s),
        sources(src),
        info(i),
        shown(shownName(o.source)) {}

  int run();

 private:
  const OgrReadOptions& opt;
  RunContext ownContext;
  RunContext& context;  // where the reading lines go
  SegList& segs;
  SegSources& sources;
  OgrReadInfo& info;
  const std::string shown;  // the source as messages name it
  int status = SUCCESS;

  OGRLayer* layer = nullptr;  // the layer being read
  int32_t layerIdx = -1;
  int64_t fid = -1;  // the feature being read
  // fid is the last feature read, and the failure came with no feature.
  bool afterFeature = false;
  int32_t part = 0;  // next part number within the feature
  LayerCounts counts;
  int64_t featureTotal = 0;  // features of the chosen layers; 0: unknown
  int64_t featuresDone = 0;  // features read so far, all layers
  std::vector<std::string> layersRead;  // the chosen layers' names
  XyPointI* curvePrev = nullptr;  // the curve's last vertex, while it is read

  bool fail(int st, const std::string& what) {
    status = st;
    info.message = shown + ": " + what;
    return false;
  }
  std::string where() const {
    std::string s =
        "layer " + escapeControls(sources.layerNames[(size_t)layerIdx]);
    if (fid != OGRNullFID)
      s += (afterFeature ? ", after feature " : ", feature ") +
           std::to_string(fid);
    return s;
  }

  // GDAL's message without the source name it may start with, which the
  // message names already.
  std::string withoutName(const std::string& msg) const {
    for (const std::string& prefix : {shown + ": ", "`" + shown + "' "})
      if (msg.compare(0, prefix.size(), prefix) == 0 &&
          msg.size() > prefix.size())
        return msg.substr(prefix.size());
    return msg;
  }
  std::string plainFileProblem() const;
  int readAll(GdalErrorTrap& trap);
  bool chooseLayers(GDALDataset& ds, std::vector<OGRLayer*>& chosen);
  bool chooseGrid(const OGRSpatialReference* srs);
  bool readLayer(OGRLayer* l, GdalErrorTrap& trap);
  bool addGeometry(const OGRGeometry& g);
  bool addCurve(const OGRSimpleCurve& c);
  bool snap(double v, bool isY, int32_t& out);
  bool moveOrigin(std::string* grid, std::string* why);
  bool readExtent(SourceExtent& extent, bool& any);
  void printCounts() const;
};

int OgrSegReader::run() {
  if (!opt.grid.empty() && !info.grid.parse(opt.grid)) {
    fail(CANNOT_OPEN, "grid step \"" + escapeControls(opt.grid) + "\" " +
                          gridStepProblem(opt.grid));
    return status;
  }
  const std::string notPlain = plainFileProblem();
  if (!notPlain.empty()) {
    fail(CANNOT_OPEN, notPlain);
    return status;
  }
  setGdalPhase(("reading " + shown).c_str());
  context.logInfo("\nReading segments from OGR source %s...\n", shown.c_str());
  prepareGdalUse();
  static const bool registered = (GDALAllRegister(), true);
  (void)registered;
  GdalErrorTrap trap;
  // A failure that follows from memory run out inside GDAL is that: GDAL
  // names it, or a failed allocation left its errno (drivers pass on their
  // libraries' failures in their own words).
  errno = 0;
  const unsigned failuresBefore = gdalAllocationFailures();
  bool read = readAll(trap) == SUCCESS;
  if (errno == ENOMEM || gdalAllocationFailures() != failuresBefore ||
      (!read && trap.outOfMemory()))
    fail(READ_NO_MEMORY, "out of memory");
  return status;
}

int OgrSegReader::readAll(GdalErrorTrap& trap) {
  auto open = [&] {
    return std::unique_ptr<GDALDataset>(GDALDataset::Open(
        opt.source.c_str(),
        GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr,
        nullptr, nullptr));
  };
  std::unique_ptr<GDALDataset> ds = open();
  // A driver that ran out of memory while it looked at the source may say
  // only that it does not know the format: a source is refused when a
  // second look refuses it too.
  if (ds == nullptr) {
    trap.reset();
    ds = open();
  }
  if (ds == nullptr) {
    fail(CANNOT_OPEN, withoutName(trap.text("cannot be opened as a GIS "
                                            "vector source")));
    return status;
  }
  // Some drivers' parsers drop what they had no memory for and go on.
  if (errno == ENOMEM) return fail(READ_NO_MEMORY, "out of memory"), status;
  std::vector<OGRLayer*> chosen;
  if (!chooseLayers(*ds, chosen)) return status;
  const OGRSpatialReference* firstSrs = chosen[0]->GetSpatialRef();
  if (!chooseGrid(firstSrs)) return status;
  // Progress counts features, when every layer knows its count without a
  // scan; otherwise the phase only opens, where the run may still stop.
  featureTotal = 0;
  for (OGRLayer* l : chosen) layersRead.push_back(l->GetName());
  for (OGRLayer* l : chosen) {
    GIntBig n = l->GetFeatureCount(FALSE);
    if (n < 0) {
      featureTotal = 0;
      break;
    }
    featureTotal += n;
  }
  featuresDone = 0;
  if (!context.progressPhase("reading", featureTotal))
    return fail(STOPPED, "stopped"), status;
  for (OGRLayer* l : chosen) {
    const OGRSpatialReference* srs = l->GetSpatialRef();
    bool same = srs == nullptr || firstSrs == nullptr
                    ? srs == firstSrs
                    : srs->IsSame(firstSrs) != 0;
    // Comparing needs memory too: without it the answer is no.
    if (errno == ENOMEM) return fail(READ_NO_MEMORY, "out of memory"), status;
    if (!same)
      context.logInfo("Warning: layer %s has another CRS than layer %s\n",
                      escapeControls(l->GetName()).c_str(),
                      escapeControls(chosen[0]->GetName()).c_str());
    if (!readLayer(l, trap)) return status;
  }
  context.logInfo("%d segments in segment list\n", segs.numMembs);
  return SUCCESS;
}

// Why the source cannot be given to GDAL; empty when it can (or is no file
// at all, which GDAL names better). GDAL's drivers open a name more than
// once and read it at any offset: a pipe, a FIFO or a device would give its
// bytes to the first open only and make the next one wait for a writer
// that has gone. Reading such a stream into memory for them instead would
// let a device without an end, or a writer that never closes, take all
// the memory there is, for a source a copy into a file serves as well; so
// it is refused. An empty file holds no GIS data, whatever its name says.
std::string OgrSegReader::plainFileProblem() const {
  struct stat st;
  if (isConnectionString(opt.source) || stat(opt.source.c_str(), &st) != 0 ||
      S_ISDIR(st.st_mode))
    return "";
  if (!S_ISREG(st.st_mode))
    return "not a regular file: a GIS source is read from a file (a pipe, "
           "FIFO or device only as segment text)";
  if (st.st_size == 0) return "empty file (0 bytes), no GIS data";
  return "";
}

bool OgrSegReader::chooseLayers(GDALDataset& ds,
                                std::vector<OGRLayer*>& chosen) {
  int n = ds.GetLayerCount();
  if (!opt.layers.empty()) {
    for (const std::string& name : opt.layers) {
      OGRLayer* l = ds.GetLayerByName(name.c_str());
      if (l == nullptr) {
        std::string names;
        for (int i = 0; i < n && i < 10; ++i)
          names += (i > 0 ? ", " : "") + std::string(ds.GetLayer(i)->GetName());
        if (n > 10) names += ", ...";
        return fail(CANNOT_OPEN,
                    "no layer " + escapeControls(name) +
                        (n > 0 ? " (layers: " + escapeControls(names) + ")"
                               : " (no layers)"));
      }
      chosen.push_back(l);
    }
    return true;
  }
  for (int i = 0; i < n; ++i) {
    OGRLayer* l = ds.GetLayer(i);
    if (n == 1 || isLineOrPolygonType(l->GetGeomType())) chosen.push_back(l);
  }
  if (chosen.empty())
    return fail(CANNOT_OPEN, n == 0 ? std::string("no layers")
                                    : "no layer with line or polygon "
                                      "geometries");
  return true;
}

bool OgrSegReader::chooseGrid(const OGRSpatialReference* srs) {
  info.crsKind = crsKindOf(srs);
  if (info.crsKind != CrsKind::NONE) {
    char* wkt = nullptr;
    if (srs->exportToWkt(&wkt) == OGRERR_NONE && wkt != nullptr)
      info.crsWkt = wkt;
    CPLFree(wkt);
  }
  const char* why = "as given";
  if (opt.grid.empty()) {
    bool ok = info.grid.parse(defaultGridStep(info.crsKind, &why));
    TARVO_ASSERT(ok);
  }
  context.logInfo("Grid step %s (%s)\n", info.grid.text.c_str(), why);
  return true;
}

bool OgrSegReader::readLayer(OGRLayer* l, GdalErrorTrap& trap) {
  layer = l;
  layerIdx = (int32_t)sources.layerNames.size();
  sources.layerNames.push_back(l->GetName());
  fid = OGRNullFID;
  afterFeature = false;
  counts = LayerCounts();
  trap.reset();
  if (!opt.where.empty() &&
      (l->SetAttributeFilter(opt.where.c_str()) != OGRERR_NONE ||
       trap.failed()))
    return fail(CANNOT_OPEN, where() + ": attribute filter \"" +
                                 escapeControls(opt.where) +
                                 "\" rejected: " + trap.text("invalid"));
  l->ResetReading();
  for (;;) {
    OGRFeatureUniquePtr f(l->GetNextFeature());
    // A failure names the feature it came with, or the one before it.
    if (f != nullptr) fid = f->GetFID();
    afterFeature = f == nullptr;
    // A driver may drop a geometry or a feature it had no memory for.
    if (errno == ENOMEM) return fail(READ_NO_MEMORY, "out of memory");
    if (f == nullptr || trap.failed()) break;
    ++counts.features;
    if ((++featuresDone & 1023) == 0 && featureTotal > 0 &&
        !context.progressUpdate(std::min(featuresDone, featureTotal)))
      return fail(STOPPED, "stopped");
    part = 0;
    const OGRGeometry* g = f->GetGeometryRef();
    if (g == nullptr || g->IsEmpty()) {
      ++counts.empties;
      continue;
    }
    std::unique_ptr<OGRGeometry> linear;
    if (g->hasCurveGeometry()) {
      linear.reset(g->getLinearGeometry());
      if (linear == nullptr)
        return fail(READ_ERROR, where() + ": curve cannot be linearised");
      g = linear.get();
    }
    if (!addGeometry(*g)) return false;
  }
  if (trap.failed()) {
    // The filter of some drivers only fails once the rows are read.
    if (counts.features == 0 && !opt.where.empty())
      return fail(CANNOT_OPEN,
                  "layer " + escapeControls(sources.layerNames.back()) +
                      ": attribute filter \"" + escapeControls(opt.where) +
                      "\" rejected: " + trap.text(""));
    return fail(READ_ERROR, where() + ": " + trap.text("read error"));
  }
  printCounts();
  return true;
}

bool OgrSegReader::addGeometry(const OGRGeometry& g) {
  switch (wkbFlatten(g.getGeometryType())) {
    case wkbLineString:
      return addCurve(*g.toSimpleCurve());
    case wkbPolygon:
    case wkbTriangle:
      for (const OGRLinearRing* ring : *g.toPolygon())
        if (!addCurve(*ring)) return false;
      return true;
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbGeometryCollection:
      for (const OGRGeometry* sub : *g.toGeometryCollection())
        if (!addGeometry(*sub)) return false;
      return true;
    case wkbPolyhedralSurface:
    case wkbTIN:
      for (const OGRPolygon* poly : *g.toPolyhedralSurface())
        if (!addGeometry(*poly)) return false;
      return true;
    case wkbPoint:
    case wkbMultiPoint:
      ++counts.points;
      return true;
    default:
      ++counts.others;
      return true;
  }
}

bool OgrSegReader::snap(double v, bool isY, int32_t& out) {
  const int64_t& origin = isY ? info.grid.originY : info.grid.originX;
  SnapStatus st = snapToGrid(v, info.grid, out, origin);
  if (st == SnapStatus::OK) return true;
  char num[32];
  snprintf(num, sizeof num, "%.15g", v);
  if (st == SnapStatus::NOT_FINITE)
    return fail(READ_ERROR,
                where() + ": coordinate " + num + " is not a finite number");
  if (info.grid.hasOrigin())  // only a source that changed while read
    return fail(READ_ERROR, where() + ": coordinate " + num +
                                " lies outside the extent read before");
  // Coordinates beyond 32 bits from zero are taken from an origin within
  // the extent instead, which then holds every coordinate read.
  std::string grid, why;
  if (!moveOrigin(&grid, &why)) {
    if (why.empty()) return false;  // the failure is set
    return fail(READ_ERROR,
                where() + ": coordinate " + num +
                    " does not fit in 32 bits on the grid " +
                    escapeControls(info.grid.text) +
                    (grid.empty() ? std::string(", nor on any grid step up "
                                                "to ") +
                                        GridStep::MAX_TEXT
                                  : " (try --grid=" + grid + ")") +
                    ": " + why);
  }
  return snap(v, isY, out);
}

namespace {

// Widens e (empty while !any) by every vertex of the lines and rings of g
// that the reading takes segments from; non-finite coordinates are left to
// the reading, which names them.
void extendBy(const OGRGeometry& g, SourceExtent& e, bool& any) {
  switch (wkbFlatten(g.getGeometryType())) {
    case wkbLineString:
    case wkbLinearRing: {
      const OGRSimpleCurve& c = *g.toSimpleCurve();
      const int n = c.getNumPoints();
      if (n < 2) return;
      for (int i = 0; i < n; ++i) {
        double x = c.getX(i), y = c.getY(i);
        if (std::isfinite(x) && std::isfinite(y)) e.add(x, y, any);
      }
      return;
    }
    case wkbPolygon:
    case wkbTriangle:
      for (const OGRLinearRing* ring : *g.toPolygon()) extendBy(*ring, e, any);
      return;
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbGeometryCollection:
      for (const OGRGeometry* sub : *g.toGeometryCollection())
        extendBy(*sub, e, any);
      return;
    case wkbPolyhedralSurface:
    case wkbTIN:
      for (const OGRPolygon* poly : *g.toPolyhedralSurface())
        extendBy(*poly, e, any);
      return;
    default:
      return;
  }
}

}  // namespace

// The extent of the features that the reading takes, through a dataset of
// its own, so that the reading goes on where it is. A driver's stored
// extent is not used: it may be rounded outwards, stale, or blind to the
// attribute filter. False with the failure set.
bool OgrSegReader::readExtent(SourceExtent& extent, bool& any) {
  GdalErrorTrap trap;
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(
      opt.source.c_str(),
      GDAL_OF_VECTOR | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr,
      nullptr, nullptr));
  if (ds == nullptr)
    return fail(CANNOT_OPEN,
                withoutName(trap.text("cannot be opened again for its "
                                      "extent")));
  int64_t features = 0;
  for (const std::string& name : layersRead) {
    OGRLayer* l = ds->GetLayerByName(name.c_str());
    if (l == nullptr ||
        (!opt.where.empty() &&
         l->SetAttributeFilter(opt.where.c_str()) != OGRERR_NONE))
      return fail(READ_ERROR, "layer " + escapeControls(name) +
                                  ": cannot be read again for its extent");
    l->ResetReading();
    for (;;) {
      OGRFeatureUniquePtr f(l->GetNextFeature());
      if (errno == ENOMEM) return fail(READ_NO_MEMORY, "out of memory");
      if (f == nullptr || trap.failed()) break;
      if ((++features & 1023) == 0 &&
          !context.progressUpdate(std::min(featuresDone, featureTotal)))
        return fail(STOPPED, "stopped");
      const OGRGeometry* g = f->GetGeometryRef();
      if (g == nullptr || g->IsEmpty()) continue;
      std::unique_ptr<OGRGeometry> linear;
      if (g->hasCurveGeometry()) {
        linear.reset(g->getLinearGeometry());
        if (linear == nullptr) continue;  // the reading names it
        g = linear.get();
      }
      extendBy(*g, extent, any);
    }
    if (trap.failed())
      return fail(READ_ERROR, "layer " + escapeControls(name) + ": " +
                                  trap.text("read error"));
  }
  return true;
}

// Puts the grid's origin into the extent of the source, as a coordinate
// beyond 32 bits from zero asks, and moves what was read to it. False with
// the failure set, or with *grid (a grid that would fit, or empty) and
// *why set when no origin fits the extent.
bool OgrSegReader::moveOrigin(std::string* grid, std::string* why) {
  SourceExtent extent;
  bool any = false;
  if (!readExtent(extent, any)) return false;
  if (!any)
    return fail(READ_ERROR, where() +
                                ": the extent read again holds no "
                                "coordinate");
  if (!chooseGridOrigin(extent, info.grid, grid, why)) return false;
  const int64_t ox = info.grid.originX, oy = info.grid.originY;
  // Every point read so far lies within the extent: its coordinates from
  // the origin fit. A translation keeps each segment's ends in order.
  auto moved = [&](XyPointI& p) {
    p.x = (int32_t)(p.x - ox);
    p.y = (int32_t)(p.y - oy);
  };
  for (SegList::Chunk* c = segs.first; c != nullptr; c = c->next)
    for (int i = 0; i < c->numMembs; ++i) {
      moved(c->membs[i].start);
      moved(c->membs[i].end);
    }
  if (curvePrev != nullptr) moved(*curvePrev);
  context.logInfo(
      "Grid origin %s %s (source units; grid coordinates are "
      "taken from it)\n",
      info.grid.sourceText(ox).c_str(), info.grid.sourceText(oy).c_str());
  return true;
}

bool OgrSegReader::addCurve(const OGRSimpleCurve& c) {
  const int32_t partIdx = part++;
  const int n = c.getNumPoints();
  XyPointI prev(0, 0);
  double prevX = 0, prevY = 0;
  for (int i = 0; i < n; ++i) {
    double x = c.getX(i), y = c.getY(i);
    XyPointI p;
    curvePrev = i > 0 ? &prev : nullptr;
    const bool hadOrigin = info.grid.hasOrigin();
    if (!snap(x, false, p.x) || !snap(y, true, p.y)) return false;
    // An ordinate that moved the origin leaves its abscissa from zero.
    if (!hadOrigin && info.grid.hasOrigin() && !snap(x, false, p.x))
      return false;
    if (i > 0) {
      if (p == prev) {
        if (x == prevX && y == prevY)
          ++counts.repeated;
        else
          ++counts.collapsed;
      } else {
        Seg s = Seg::fromEnds(prev, p);
        int64_t segIdx = segs.numMembs;
        if (segs.numMembs == INT32_MAX || segs.add(s) != 0)
          return fail(READ_NO_MEMORY, where() + ": out of memory");
        SegSource src;
        src.layerIdx = layerIdx;
        src.fid = fid;
        src.part = partIdx;
        src.vertex = i - 1;
        sources.note(segIdx, src);
        ++counts.segments;
      }
    }
    prev = p;
    prevX = x;
    prevY = y;
  }
  curvePrev = nullptr;
  return true;
}

void OgrSegReader::printCounts() const {
  context.logInfo("Layer %s: %" PRId64 " features, %" PRId64 " segments\n",
                  escapeControls(sources.layerNames.back()).c_str(),
                  counts.features, counts.segments);
  struct Line {
    int64_t count;
    const char* text;
  };
  const Line lines[] = {
      {counts.points, "point geometries skipped"},
      {counts.empties, "empty geometries skipped"},
      {counts.others, "geometries of other types skipped"},
      {counts.repeated, "repeated vertices skipped"},
      {counts.collapsed, "segments collapsed to points by the grid"}};
  for (const Line& line : lines)
    if (line.count > 0)
      context.logInfo("  %" PRId64 " %s\n", line.count, line.text);
}

}  // namespace

bool ogrAvailable() { return true; }

bool crsKindOfText(const std::string& crs, CrsKind& kind,
                   std::string& problem) {
  GdalErrorTrap trap;
  OGRSpatialReference srs;
  // Neither the network nor a file is asked for the definition.
  const char* const options[] = {"ALLOW_NETWORK_ACCESS=NO",
                                 "ALLOW_FILE_ACCESS=NO", nullptr};
  if (srs.SetFromUserInput(crs.c_str(), options) != OGRERR_NONE) {
    problem = trap.text("not a coordinate reference system GDAL reads");
    return false;
  }
  kind = crsKindOf(&srs);
  return true;
}

int readOgrSource(const OgrReadOptions& options, SegList& segs,
                  SegSources& sources, OgrReadInfo& info) {
  TARVO_ASSERT(segs.isEmpty());
  try {
    OgrSegReader reader(options, segs, sources, info);
    return reader.run();
  } catch (const std::bad_alloc&) {
    info.message.clear();  // said by the caller, which may lack memory too
    return READ_NO_MEMORY;
  }
}

#endif  // CROSSLINT_HAVE_GDAL
