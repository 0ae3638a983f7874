/*
 * Copies the layers of a GIS source into a new dataset, with lines and rings rebuilt from the list
 * of fixed parts. FixWriter::run indexes the parts by layer and fid, opens the source, creates the
 * output in a temporary directory, has writeLayer copy each layer, closes the dataset and lets
 * place rename it to its final name. For each feature, mend walks the source geometry and numbers
 * its parts on the way, which must match the numbers in the list. Failures end in fail, which logs
 * one message, removes the temporary files and gives -1. Built without GDAL, writeOgrFix only logs
 * a message and returns -1.
 */
#include "report/writers/OgrFixWriter.h"

#ifndef CROSSLINT_HAVE_GDAL

// The counts are left untouched here. The local context stands in when the options name none.
int writeOgrFix(const OgrFixOptions& options, const std::vector<FixedPart>&,
                OgrFixCounts*) {
  RunContext own;
  RunContext* context = options.context != nullptr ? options.context : &own;
  context->logProblem("crosslint: GIS formats not available in this build\n");
  return -1;
}

#else

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

#include "model/Temporaries.h"
#include "model/Utf8.h"
#include "readers/GdalErrorTrap.h"
#include "readers/GdalFatal.h"
#include "readers/InputChoice.h"
#include "readers/OgrFeatureReader.h"
#include "report/writers/OutputFile.h"

namespace {

namespace fs = std::filesystem;

// Features written between two commits, as the records' writer has them.
constexpr int64_t BATCH = 100000;

// The parts of one feature: a range of the list.
struct PartRange {
  // A range is enough only because the parts of one feature stand next to each other in the list.
  // A count of 0 means that the feature has no part left.
  size_t first = 0;
  size_t count = 0;
};

// Does one run for one output. It keeps references to the options, the parts and the counts, so
// these must outlive it. The const methods still change state, namely the counts through their
// reference and the mutable cursor, so one object must not be used by several threads at once.
class FixWriter {
 public:
  FixWriter(const OgrFixOptions& o, const std::vector<FixedPart>& p,
            OgrFixCounts& c)
      : opt(o), parts(p), counts(c) {
    if (o.context != nullptr) context = o.context;
    shown = shownName(o.path);
  }
  // Cleans up when an exception leaves run as well; after fail or place it finds nothing more to
  // do.
  ~FixWriter() { discard(); }

  int run();

 private:
  const OgrFixOptions& opt;
  const std::vector<FixedPart>& parts;
  OgrFixCounts& counts;
  RunContext own;
  RunContext* context = &own;
  std::string shown;
  std::string driverName;  // the output's
  std::string target, tempDir, tempPath;
  // Handed out by makeTempDirBeside and given back through dropTemporary; -1 while there is no
  // directory.
  int tempSlot = -1;
  std::unique_ptr<GDALDataset> out;
  GdalErrorTrap trap;
  // By layer index and fid: the feature's parts.
  std::vector<std::unordered_map<int64_t, PartRange> > byFeature;
  bool inTransaction = false;
  int64_t pending = 0;

  // Returns -1 so that callers can write return fail(...). Memory exhaustion seen by the trap is
  // turned into bad_alloc instead of a message, after the same cleanup.
  int fail(const std::string& what) {
    if (trap.outOfMemory()) {
      discard();
      throw std::bad_alloc();
    }
    context->logProblem("crosslint: %s: %s\n", shown.c_str(), what.c_str());
    discard();
    return -1;
  }
  // Closes the dataset before its files are removed. The empty tempDir marks the work as done, so
  // a second call, such as the destructor's after fail, returns early.
  void discard() noexcept {
    out.reset();
    if (tempDir.empty()) return;
    std::error_code ec;
    fs::remove_all(tempDir, ec);
    if (ec) removeTemporaries(false);
    dropTemporary(tempSlot);
    tempSlot = -1;
    tempDir.clear();
  }
  bool makeTempDir();
  int place();
  double sourceX(int32_t g) const {
    return fixedSourceValue(opt.grid, g, opt.grid.originX);
  }
  double sourceY(int32_t g) const {
    return fixedSourceValue(opt.grid, g, opt.grid.originY);
  }
  // Both ends are included: from 2 to 4 gives 3 points. The caller owns the line.
  OGRLineString* lineOf(const FixedPart& p, size_t from, size_t to) const {
    OGRLineString* l = new OGRLineString;
    l->setNumPoints((int)(to - from + 1));
    for (size_t k = from; k <= to; ++k)
      l->setPoint((int)(k - from), sourceX(p.vertices[k].x),
                  sourceY(p.vertices[k].y));
    return l;
  }
  // The lines a part gives: cut at its dropped pieces and its breaks.
  void linesOf(const FixedPart& p, std::vector<OGRLineString*>& lines) const;
  bool ringOf(const FixedPart* p, OGRLinearRing** ring) const;
  // The mended copy of g, part numbers from *part on, into lines and
  // polygons; false when g holds no line or ring.
  bool mend(const OGRGeometry& g, const PartRange& range, int32_t& part,
            std::vector<OGRLineString*>& lines,
            std::vector<OGRPolygon*>& polygons) const;
  // The entry of a part; the parts are asked for in increasing order, as
  // they are listed, so the search goes on from the last one found.
  const FixedPart* partAt(const PartRange& range, int32_t part) const {
    // The cursor never moves back within a feature. With parts 0, 2 and 3 listed, asking for 1
    // stops at 2 and gives null, and asking for 2 then finds it.
    if (cursor < range.first) cursor = range.first;
    while (cursor < range.first + range.count && parts[cursor].part < part)
      ++cursor;
    if (cursor < range.first + range.count && parts[cursor].part == part)
      return &parts[cursor];
    return nullptr;
  }
  mutable size_t cursor = 0;  // partAt's place in the feature's range
  int writeLayer(size_t idx, OgrFeatureReader& in);
  int create(OGRLayer* layer, OGRFeature& f, OGRGeometry* g);
};

// Links are followed so that the renames in place replace the file a link points to and not the
// link. The directory lies beside the target because rename cannot cross file systems, and the
// dataset already bears its final file name there, from which place works out the names of its
// companion files.
bool FixWriter::makeTempDir() {
  target = followLinks(opt.path);
  tempDir = makeTempDirBeside(target, &tempSlot);
  if (tempDir.empty()) return false;
  tempPath = tempDir + "/" + fs::path(target).filename().string();
  return true;
}

void FixWriter::linesOf(const FixedPart& p,
                        std::vector<OGRLineString*>& lines) const {
  // Six vertices with piece 2 dropped give the ranges 0 to 2 and 3 to 5. The lines pushed are raw
  // pointers that whoever holds the vector must hand on.
  for (const auto& r : fixedLines(p, &counts.breakVertices))
    lines.push_back(lineOf(p, r.first, r.second));
}

bool FixWriter::ringOf(const FixedPart* p, OGRLinearRing** ring) const {
  *ring = nullptr;
  // A missing entry means that the ring collapsed to a point. A ring A, B, A fails too, having
  // only 2 distinct vertices. *ring is then null, otherwise the caller owns it.
  if (p == nullptr || !fixedRingHolds(*p)) return false;
  OGRLinearRing* r = new OGRLinearRing;
  r->setNumPoints((int)p->vertices.size());
  for (size_t k = 0; k < p->vertices.size(); ++k)
    r->setPoint((int)k, sourceX(p->vertices[k].x), sourceY(p->vertices[k].y));
  *ring = r;
  return true;
}

bool FixWriter::mend(const OGRGeometry& g, const PartRange& range,
                     int32_t& part, std::vector<OGRLineString*>& lines,
                     std::vector<OGRPolygon*>& polygons) const {
  switch (wkbFlatten(g.getGeometryType())) {
    case wkbLineString: {
      // The number is used up even when the part has no entry, or all later parts of the feature
      // would be matched wrongly. The result is true even if no line comes out, which tells
      // writeLayer that the feature was emptied and not unread.
      const FixedPart* p = partAt(range, part++);
      if (p != nullptr) linesOf(*p, lines);
      return true;
    }
    case wkbPolygon:
    case wkbTriangle: {
      std::unique_ptr<OGRPolygon> poly(new OGRPolygon);
      bool whole = true;
      // The one added is the outer ring, so a polygon with 2 holes takes 3 part numbers. ringOf
      // stands before && so that the remaining rings still use up their numbers once one has
      // failed.
      for (size_t k = 0; k < g.toPolygon()->getNumInteriorRings() + 1u; ++k) {
        OGRLinearRing* ring;
        whole = ringOf(partAt(range, part++), &ring) && whole;
        if (ring != nullptr) poly->addRingDirectly(ring);
      }
      // A collapsed hole drops the polygon just as a collapsed outer ring does; poly then frees
      // the rings it took over.
      if (whole)
        polygons.push_back(poly.release());
      else
        ++counts.polygonsCollapsed;
      return true;
    }
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbGeometryCollection: {
      bool any = false;
      // mend comes before || so that every member is walked and its parts are numbered, even after
      // one has given true.
      for (const OGRGeometry* sub : *g.toGeometryCollection())
        any = mend(*sub, range, part, lines, polygons) || any;
      return any;
    }
    case wkbPolyhedralSurface:
    case wkbTIN: {
      // Each face becomes a polygon of its own, and the surface itself is not rebuilt.
      for (const OGRPolygon* poly : *g.toPolyhedralSurface())
        mend(*poly, range, part, lines, polygons);
      return true;
    }
    // Points and the like use up no part number.
    default:
      return false;
  }
}

// Takes over g, which the feature then frees. A null g leaves the geometry that f already has.
int FixWriter::create(OGRLayer* layer, OGRFeature& f, OGRGeometry* g) {
  if (g != nullptr) {
    g->assignSpatialReference(layer->GetSpatialRef());
    f.SetGeometryDirectly(g);
  }
  // Lets the driver number the features; the pieces of one broken line would otherwise all ask for
  // the same fid.
  f.SetFID(OGRNullFID);
  if (layer->CreateFeature(&f) != OGRERR_NONE || trap.failed())
    return fail(trap.text("a feature cannot be written"));
  ++counts.featuresWritten;
  // Commits in batches to bound the size of a transaction. pending is not reset between layers, so
  // the first commit of a layer may come before BATCH of its own features.
  if (inTransaction && ++pending >= BATCH) {
    pending = 0;
    if (out->CommitTransaction() != OGRERR_NONE ||
        out->StartTransaction(FALSE) != OGRERR_NONE)
      return fail(trap.text("a transaction cannot be committed"));
  }
  return 0;
}

// Copies one source layer into a new output layer of the same name. Returns 0, or -1 once fail has
// reported and cleaned up.
int FixWriter::writeLayer(size_t idx, OgrFeatureReader& in) {
  const std::string& name = opt.layers[idx];
  std::string problem;
  OGRLayer* src = in.layer(name, opt.where, &problem);
  if (src == nullptr) return fail(problem);
  OGRFeatureDefn* defn = src->GetLayerDefn();
  OGRwkbGeometryType type = src->GetGeomType();
  // A line of a feature cut by a dropped repeat makes it a multi-line,
  // unless every piece becomes a feature of its own.
  if (wkbFlatten(type) == wkbLineString && !opt.breakLines)
    for (const FixedPart& p : parts)
      if ((size_t)p.layerIdx == idx && !p.dropped.empty())
        type = wkbMultiLineString;
  std::unique_ptr<OGRSpatialReference> srs;
  // Works on a clone so that the source's own system stays unchanged. The traditional order makes
  // x the easting or longitude, whatever axis order the authority defines.
  if (src->GetSpatialRef() != nullptr) {
    srs.reset(src->GetSpatialRef()->Clone());
    srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  }
  trap.reset();
  // The type is flattened because the rebuilt vertices have only x and y.
  OGRLayer* dst =
      out->CreateLayer(name.c_str(), srs.get(), wkbFlatten(type), nullptr);
  if (dst == nullptr)
    return fail(trap.text(("layer " + name + " cannot be created").c_str()));
  const int numFields = defn->GetFieldCount();
  // Source field i goes to output field i, as the fields are created in the same order.
  std::vector<int> map((size_t)numFields);
  for (int i = 0; i < numFields; ++i) {
    if (dst->CreateField(defn->GetFieldDefn(i)) != OGRERR_NONE)
      return fail(
          trap.text(("layer " + name + ": a field cannot be made").c_str()));
    map[(size_t)i] = i;
  }
  // A source that is a fix already names its own source's features: the
  // field is kept as it is, so that fixing again changes nothing.
  int fidIdx = defn->GetFieldIndex(opt.fidField.c_str());
  if (fidIdx < 0) {
    OGRFieldDefn fidDefn(opt.fidField.c_str(), OFTInteger64);
    if (dst->CreateField(&fidDefn) != OGRERR_NONE)
      return fail(
          trap.text(("layer " + name + ": a field cannot be made").c_str()));
  }
  const bool setFid = fidIdx < 0;
  // The added field was created last: after 4 source fields, 0 to 3, its index is 4.
  if (setFid) fidIdx = numFields;
  OGRFeatureDefn* outDefn = dst->GetLayerDefn();
  // Asked of the layer as created, since the driver may have settled on another type than the one
  // requested.
  const bool multiLayer = wkbFlatten(dst->GetGeomType()) == wkbMultiLineString;
  const bool multiPolygonLayer =
      wkbFlatten(dst->GetGeomType()) == wkbMultiPolygon;
  // Not every driver has transactions. Where none starts, features are written without commits,
  // and the reset keeps that refusal from counting as a failure later.
  inTransaction = out->StartTransaction(FALSE) == OGRERR_NONE;
  trap.reset();
  const auto& features = byFeature[idx];
  for (;;) {
    OGRFeatureUniquePtr f(src->GetNextFeature());
    if (f == nullptr) break;
    OGRFeature copy(outDefn);
    copy.SetFrom(f.get(), map.data(), TRUE);
    if (setFid) copy.SetField(fidIdx, (GIntBig)f->GetFID());
    const OGRGeometry* g = f->GetGeometryRef();
    std::unique_ptr<OGRGeometry> linear;
    // Curves are replaced by line strings, as mend knows only straight geometries. linear owns the
    // new geometry and must live as long as g is used.
    if (g != nullptr && !g->IsEmpty() && g->hasCurveGeometry()) {
      linear.reset(g->getLinearGeometry());
      g = linear.get();
    }
    std::vector<OGRLineString*> lines;
    std::vector<OGRPolygon*> polygons;
    auto at = features.find(f->GetFID());
    // A feature without an entry gets an empty range: its lines then vanish and its rings count as
    // collapsed.
    const PartRange range = at != features.end() ? at->second : PartRange();
    int32_t part = 0;
    cursor = range.first;
    // Compared below to tell whether this very feature lost a polygon.
    const int64_t collapsedBefore = counts.polygonsCollapsed;
    if (g == nullptr || g->IsEmpty() ||
        !mend(*g, range, part, lines, polygons)) {
      // Nothing of it was read: it goes as it was.
      if (g != nullptr) copy.SetGeometry(g);
      if (create(dst, copy, nullptr) != 0) return -1;
      continue;
    }
    if (counts.polygonsCollapsed != collapsedBefore)
      context->logInfo("Layer %s, feature %" PRId64
                       ": a ring collapsed below 3 distinct vertices on the "
                       "grid; its polygon is dropped\n",
                       escapeControls(name).c_str(), (int64_t)f->GetFID());
    // Nothing is left, so no feature is written. It counts as emptied only when no polygon
    // collapsed, as polygonsCollapsed has already recorded the other case.
    if (lines.empty() && polygons.empty()) {
      if (counts.polygonsCollapsed == collapsedBefore) ++counts.featuresEmptied;
      continue;
    }
    if (opt.breakLines && !lines.empty()) {
      // The first line stands for the feature itself, so 3 lines add 2.
      counts.piecesMade += (int64_t)lines.size() - 1;
      for (OGRLineString* l : lines) {
        OGRFeature piece(outDefn);
        // Each piece carries all attributes, the source fid included, so the pieces can be traced
        // to one feature.
        piece.SetFrom(&copy, TRUE);
        OGRGeometry* geom = l;
        if (multiLayer) {
          OGRMultiLineString* m = new OGRMultiLineString;
          m->addGeometryDirectly(l);
          geom = m;
        }
        if (create(dst, piece, geom) != 0) return -1;
      }
      // The pieces own these lines now; clearing the list keeps them out of the geometry built
      // below, which takes only the polygons.
      lines.clear();
      if (polygons.empty()) continue;
    }
    OGRGeometry* geom = nullptr;
    // Picks the simplest geometry that fits the layer: one line stays a line, but becomes a
    // multi-line of one member in a multi-line layer, and polygons go likewise. Lines and polygons
    // together need a collection. Each branch hands the raw pointers on, so nothing is left to
    // free here.
    if (polygons.empty() && lines.size() == 1 && !multiLayer) {
      geom = lines[0];
    } else if (polygons.empty()) {
      OGRMultiLineString* m = new OGRMultiLineString;
      for (OGRLineString* l : lines) m->addGeometryDirectly(l);
      geom = m;
    } else if (lines.empty() && polygons.size() == 1 && !multiPolygonLayer) {
      geom = polygons[0];
    } else if (lines.empty()) {
      OGRMultiPolygon* m = new OGRMultiPolygon;
      for (OGRPolygon* p : polygons) m->addGeometryDirectly(p);
      geom = m;
    } else {
      OGRGeometryCollection* c = new OGRGeometryCollection;
      for (OGRLineString* l : lines) c->addGeometryDirectly(l);
      for (OGRPolygon* p : polygons) c->addGeometryDirectly(p);
      geom = c;
    }
    if (create(dst, copy, geom) != 0) return -1;
  }
  // GetNextFeature gives null at the end and on a read error alike; the trap tells them apart.
  if (trap.failed()) return fail(trap.text("the source cannot be read again"));
  // Commits the features written since the last full batch.
  if (inTransaction && out->CommitTransaction() != OGRERR_NONE)
    return fail(trap.text("the last transaction cannot be committed"));
  inTransaction = false;
  return 0;
}

int FixWriter::run() {
  setGdalPhase("writing the fix");
  prepareGdalUse();
  // The static makes the registration run once per process, even if several threads arrive here
  // together.
  static const bool registered = (GDALAllRegister(), true);
  (void)registered;
  byFeature.assign(opt.layers.size(), {});
  for (size_t k = 0; k < parts.size(); ++k) {
    const FixedPart& p = parts[k];
    // The first part of a feature creates its range and sets first. Entries 5, 6 and 7 of one
    // feature give first = 5 and count = 3.
    PartRange& r = byFeature[(size_t)p.layerIdx][p.fid];
    if (r.count == 0) r.first = k;
    ++r.count;
  }
  OgrFeatureReader in;
  std::string problem;
  if (!in.open(opt.source, &problem))
    return fail(maskPasswords(opt.source) + ": " + problem);
  // Without a driver named, the output takes the format of the source.
  driverName = opt.driver.empty() ? in.driverName() : opt.driver;
  GDALDriver* driver =
      GetGDALDriverManager()->GetDriverByName(driverName.c_str());
  if (driver == nullptr) return fail("no GDAL driver " + driverName);
  // Checked before the temporary directory is made, so a driver that can only read leaves no
  // trace.
  if (driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
    return fail("GDAL driver " + driverName +
                " cannot create datasets (name another with -f)");
  if (!makeTempDir())
    return fail(std::string("cannot create a directory beside it: ") +
                strerror(errno));
  // Set for this thread and around Create only; the nullptr below takes it back before the result
  // is looked at, so a failure does not leave it set.
  CPLSetThreadLocalConfigOption("GDAL_VALIDATE_CREATION_OPTIONS", "NO");
  trap.reset();
  out.reset(driver->Create(tempPath.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  CPLSetThreadLocalConfigOption("GDAL_VALIDATE_CREATION_OPTIONS", nullptr);
  if (out == nullptr) return fail(trap.text("cannot be created"));
  for (size_t k = 0; k < opt.layers.size(); ++k)
    if (writeLayer(k, in) != 0) return -1;
  // Closing writes out what the driver still holds, but reset returns no status. The last error is
  // therefore cleared first and read afterwards.
  CPLErrorReset();
  out.reset();
  if (trap.failed() || CPLGetLastErrorType() >= CE_Failure)
    return fail(trap.text("the dataset cannot be completed"));
  return place();
}

// Moves the dataset to its name, with the files a driver writes beside it
// (a Shapefile's .dbf, .shx and .prj); a replaced output goes aside first
// and is removed once the new one is in place.
int FixWriter::place() {
  // The dot keeps other names out: for roads.shp the stem is "roads.", which matches roads.dbf but
  // not roads2.dbf.
  const std::string stem = fs::path(target).stem().string() + ".";
  const std::string made = fs::path(target).filename().string();
  std::vector<std::string> names = {made};
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(tempDir, ec)) {
    const std::string n = e.path().filename().string();
    if (n != made && n.compare(0, stem.size(), stem) == 0) names.push_back(n);
  }
  struct stat info;
  // Looked at again just before the move, as the output may have appeared while the dataset was
  // being written.
  if (!opt.overwrite && lstat(target.c_str(), &info) == 0)
    return fail("exists (--overwrite replaces it)");
  const std::string dir = fs::path(target).parent_path().string();
  std::string problem;
  {
    // Held over all the renames, so that code taking the same lock cannot run between two of them.
    std::lock_guard<std::mutex> hold(temporariesLock());
    for (const std::string& n : names) {
      // Without a directory part the name stays relative: roads.dbf, not /roads.dbf.
      const std::string to = n == made     ? target
                             : dir.empty() ? n
                                           : dir + "/" + n;
      const std::string aside = tempDir + "/.replaced." + n;
      const bool replacing = lstat(to.c_str(), &info) == 0;
      // Moving the old one aside also works for a directory, which rename could not replace while
      // it has contents. It lands in tempDir, so discard removes it in the end.
      if (replacing && rename(to.c_str(), aside.c_str()) != 0) {
        problem = std::string("cannot be replaced: ") + strerror(errno);
        break;
      }
      if (rename((tempDir + "/" + n).c_str(), to.c_str()) != 0) {
        problem = std::string("cannot be written: ") + strerror(errno);
        // Puts the old file back under its name. The message is built before this, as another
        // rename may change errno.
        if (replacing) rename(aside.c_str(), to.c_str());
        break;
      }
    }
  }
  if (!problem.empty()) return fail(problem);
  // The new files have left tempDir by now, so this removes only the replaced ones and other
  // leftovers.
  discard();
  return 0;
}

}  // namespace

// The counts are added to what the caller's struct already holds. own is declared before w because
// w keeps a reference to it.
int writeOgrFix(const OgrFixOptions& options,
                const std::vector<FixedPart>& parts, OgrFixCounts* counts) {
  OgrFixCounts own;
  FixWriter w(options, parts, counts != nullptr ? *counts : own);
  return w.run();
}

#endif  // CROSSLINT_HAVE_GDAL
