#include "report/writers/OgrWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "model/RunContext.h"
#include "model/Temporaries.h"
#include "readers/InputChoice.h"
#include "report/writers/OutputFile.h"

namespace {

// The layer of kind k: its name and whether its records have two segments.
[[maybe_unused]] const KindInfo& layerOf(int k) {
  return kindInfo((RecordKind)k);
}

// Near misses carry their squared gap or length, an integer or "p/q".
[[maybe_unused]] bool isNearMiss(int kind) { return layerOf(kind).nearMiss; }

namespace fs = std::filesystem;

std::string parentOf(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Whether a directory holds only the files of this program's layers, as a
// directory of Shapefiles or FlatGeobuf files written before does: only
// such a directory is replaced, never one with other files.
bool holdsOnlyLayerFiles(const std::string& dir,
                         const std::vector<std::string>& ruleLayers) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) return false;
    std::string name = e.path().filename().string();
    std::string stem = name.substr(0, name.find('.'));
    bool known = false;
    for (int k = 0; k < NUM_RECORD_KINDS; ++k)
      known = known || stem == layerOf(k).layerName;
    for (const std::string& l : ruleLayers) known = known || stem == l;
    if (!known) return false;
  }
  return !ec;
}

bool exists(const std::string& path, struct stat* info) {
  return lstat(path.c_str(), info) == 0;
}

}  // namespace

std::string ogrOutputProblem(const OgrOutputOptions& o) {
  // A dataset is made beside its name and renamed over it, which a device,
  // a FIFO or standard output would not survive.
  if (writtenInPlace(o.path))
    return o.path +
           " is not a file or a directory; a GIS dataset cannot be "
           "written into it";
  // A symbolic link is followed: its target is what is replaced.
  const std::string target = followLinks(o.path);
  struct stat info;
  if (exists(target, &info)) {
    if (!o.overwrite) return o.path + " exists (--overwrite replaces it)";
    if (S_ISDIR(info.st_mode) && !holdsOnlyLayerFiles(target, o.ruleLayers))
      return o.path + " is a directory with other files; it is not replaced";
    if (!S_ISDIR(info.st_mode) && access(target.c_str(), W_OK) != 0)
      return o.path + ": cannot replace it: " + strerror(errno);
    return "";
  }
  std::string parent = parentOf(target);
  if (access(parent.c_str(), W_OK) != 0)
    return o.path + ": cannot create it in " + parent + ": " + strerror(errno);
  return "";
}

#ifndef CROSSLINT_HAVE_GDAL

std::string ogrDriverProblem(const std::string&) {
  return "GIS formats not available in this build";
}

struct OgrWriter::Impl {
  RunContext ownContext;
  RunContext* context = &ownContext;
};

OgrWriter::OgrWriter(const OgrOutputOptions& options) : impl(new Impl) {
  if (options.context != nullptr) impl->context = options.context;
}
OgrWriter::~OgrWriter() = default;

int OgrWriter::begin(const RunInfo&) {
  impl->context->logProblem(
      "crosslint: GIS formats not available in this build\n");
  return -1;
}
int OgrWriter::record(const RecordView&) { return -1; }
int OgrWriter::end() { return -1; }

#else

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "readers/GdalErrorTrap.h"
#include "readers/GdalFatal.h"

namespace {

// Features written between two commits: large transactions are what make
// a GeoPackage fast, and these bound what a transaction holds.
constexpr int64_t BATCH = 100000;

void registerDrivers() {
  prepareGdalUse();
  static const bool registered = (GDALAllRegister(), true);
  (void)registered;
}

// A layer being written and the indices of its fields.
struct LayerOut {
  OGRLayer* layer = nullptr;
  std::unique_ptr<OGRFeature> feature;  // reused from record to record
  int n = -1, kind = -1, code = -1, location = -1;
  // Per segment: its line (segment text) or its source (GIS input).
  int line[2] = {-1, -1}, seg[2] = {-1, -1};
  int srcLayer[2] = {-1, -1}, fid[2] = {-1, -1};
  int part[2] = {-1, -1}, vertex[2] = {-1, -1};
  int measure = -1;                              // near misses only
  int distance = -1;                             // near misses only
  int sameFeature = -1, rule = -1, length = -1;  // when the run has them
};

// What a layer of the output holds: the records of a kind, or of a rule.
struct LayerPlan {
  std::string name;
  OGRwkbGeometryType type = wkbUnknown;
  bool pair = false;     // two segments a record
  bool measure = false;  // near misses' measures
  bool length = false;   // dangles' chain lengths
};

OGRwkbGeometryType geometryTypeOf(int kind) {
  switch ((RecordKind)kind) {
    case RecordKind::CROSSING:
      return wkbPoint;
    case RecordKind::FREE_END:
      return wkbMultiPoint;
    case RecordKind::DANGLE:
    case RecordKind::PSEUDO_NODE:
      return wkbPoint;
    default:
      return wkbLineString;
  }
}

}  // namespace

namespace {

std::string driverProblemOnce(const std::string& driver) {
  GDALDriver* d = GetGDALDriverManager()->GetDriverByName(driver.c_str());
  if (d == nullptr) return "no GDAL driver " + driver;
  if (d->GetMetadataItem(GDAL_DCAP_VECTOR) == nullptr)
    return "GDAL driver " + driver + " writes no vector data";
  if (d->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
    return "GDAL driver " + driver + " cannot create datasets";
  return "";
}

}  // namespace

std::string ogrDriverProblem(const std::string& driver) {
  registerDrivers();
  // GDAL builds a driver's metadata when first asked and answers "none"
  // when memory for it ran out: the failed allocation's errno tells.
  errno = 0;
  std::string problem = driverProblemOnce(driver);
  if (!problem.empty() && errno == ENOMEM) throw std::bad_alloc();
  return problem;
}

struct OgrWriter::Impl {
  OgrOutputOptions opt;
  RunContext ownContext;
  RunContext* context = &ownContext;  // opt's, or the writer's own
  std::string shownPath;              // opt.path as messages show it
  std::string target;                 // the output's path, links followed
  std::string tempDir;                // the fresh directory; empty when none
  std::string tempPath;  // the dataset inside it, under the target's name
  int tempSlot = -1;     // tempDir's entry in the temporaries' table
  // The dataset and the features are owned here alone and go before the
  // dataset's driver is asked for anything else.
  std::unique_ptr<GDALDataset> ds;
  // By kind, or under rules by rule; a layer not made has no feature.
  std::vector<LayerPlan> plans;
  std::vector<LayerOut> layers;
  std::vector<int64_t> written;  // features created per layer
  bool byRule = false;
  bool gis = false;
  bool features = false;  // same_feature is written
  bool inTransaction = false;
  int64_t pending = 0;          // features of the open transaction
  unsigned failuresBefore = 0;  // gdalAllocationFailures() as a step began
  GdalErrorTrap trap;
  std::string shownWarning;  // the warning printed last

  int fail(const std::string& what) {
    // A failure that follows from memory run out is said as that: GDAL
    // names it, a failed allocation left its errno, or one was counted in
    // this step (drivers pass on their libraries' failures in their own
    // words, or as something missing later).
    if (trap.outOfMemory() || errno == ENOMEM ||
        gdalAllocationFailures() != failuresBefore) {
      discard();
      throw std::bad_alloc();
    }
    context->logProblem("crosslint: %s: %s\n", shownPath.c_str(), what.c_str());
    discard();
    return -1;
  }
  // GDAL's message, or what failed.
  int failGdal(const char* what) { return fail(trap.text(what)); }
  // Shows a warning GDAL gave (a value cut to a field's width) once.
  void showWarning() {
    const std::string& w = trap.warning();
    if (w.empty() || w == shownWarning) return;
    context->logProblem("crosslint: %s: warning: %s\n", shownPath.c_str(),
                        w.c_str());
    shownWarning = w;
  }
  // Closes the dataset and removes the directory. Never throws: memory run
  // out while closing leaves the objects to the process's end.
  void discard() noexcept {
    try {
      closeDataset();
    } catch (...) {
      abandon();
    }
    removeTempDir();
  }
  // Memory ran out inside GDAL: the dataset and a feature handed to it
  // may be half changed, and deleting them could free a part twice. They
  // stay allocated until the process ends.
  void abandon() noexcept {
    for (LayerOut& l : layers) (void)l.feature.release();
    (void)ds.release();
  }
  void closeDataset() {
    for (LayerOut& l : layers) l.feature.reset();
    ds.reset();
  }
  void removeTempDir() noexcept {
    if (tempSlot < 0 && tempDir.empty()) return;
    bool removed = false;
    try {
      std::error_code ec;
      fs::remove_all(tempDir, ec);
      removed = !ec;
    } catch (...) {
    }
    // Without memory for that, the table's removal, which allocates
    // nothing, takes it, with any other temporary of the failing run.
    if (!removed) removeTemporaries(false);
    dropTemporary(tempSlot);
    tempSlot = -1;
    tempDir.clear();
  }
  // Runs one step of the writer; memory run out anywhere in it abandons
  // the dataset, removes the directory and goes on to the caller.
  template <typename Step>
  int guarded(Step step) {
    try {
      errno = 0;
      failuresBefore = gdalAllocationFailures();
      return step();
    } catch (const std::bad_alloc&) {
      abandon();
      removeTempDir();
      throw;
    }
  }

  bool makeTempDir();
  // The layers of the run: by kind, or by rule.
  void plan(const RunInfo& run);
  bool createLayer(int slot, const OGRSpatialReference* srs);
  int begin(const RunInfo& run);
  int record(const RecordView& r);
  int end();
  // 0 when the dataset reads back whole; else -1, after failing when last.
  int readBack(bool last);
  int place();
  std::string moveIntoPlace(bool replacing, const struct stat& old);
};

bool OgrWriter::Impl::makeTempDir() {
  target = followLinks(opt.path);
  tempDir = makeTempDirBeside(target, &tempSlot);
  if (tempDir.empty()) return false;
  tempPath = tempDir + "/" + fs::path(target).filename().string();
  return true;
}

bool OgrWriter::Impl::createLayer(int slot, const OGRSpatialReference* srs) {
  LayerOut& out = layers[(size_t)slot];
  const LayerPlan& plan = plans[(size_t)slot];
  char** options = nullptr;
  out.layer =
      ds->CreateLayer(plan.name.c_str(), const_cast<OGRSpatialReference*>(srs),
                      plan.type, options);
  if (out.layer == nullptr) return false;
  // A Shapefile's text fields are 80 characters unless told otherwise.
  bool shapefile = opt.driver == "ESRI Shapefile";
  // A driver may pass over a failed allocation while it adds a field (the
  // Shapefile driver's header, for one) and crash on the next record: the
  // allocation's errno tells.
  auto add = [&](const char* name, OGRFieldType type, int width) {
    OGRFieldDefn field(name, type);
    if (shapefile && width > 0) field.SetWidth(width);
    errno = 0;
    const OGRErr made = out.layer->CreateField(&field);
    if (errno == ENOMEM) throw std::bad_alloc();
    if (made != OGRERR_NONE) return -1;
    return out.layer->GetLayerDefn()->GetFieldIndex(name);
  };
  out.n = add("n", OFTInteger64, 0);
  out.kind = add("kind", OFTString, 12);
  for (int i = 0; i < (plan.pair ? 2 : 1); ++i) {
    std::string k = std::to_string(i + 1);
    if (gis) {
      out.srcLayer[i] = add(("layer" + k).c_str(), OFTString, 254);
      out.fid[i] = add(("fid" + k).c_str(), OFTInteger64, 0);
      out.part[i] = add(("part" + k).c_str(), OFTInteger, 0);
      out.vertex[i] = add(("vertex" + k).c_str(), OFTInteger, 0);
    } else {
      out.line[i] = add(("line" + k).c_str(), OFTInteger64, 0);
    }
    out.seg[i] = add(("seg" + k).c_str(), OFTString, 64);
  }
  out.code = add("code", OFTString, 64);
  out.location = add("location", OFTString, 254);
  if (plan.measure) {
    out.measure = add("measure", OFTString, 128);
    out.distance = add("distance", OFTReal, 0);
    if (out.measure < 0 || out.distance < 0) return false;
  }
  if (features && plan.pair) {
    OGRFieldDefn field("same_feature", OFTInteger);
    field.SetSubType(OFSTBoolean);
    errno = 0;
    const OGRErr made = out.layer->CreateField(&field);
    if (errno == ENOMEM) throw std::bad_alloc();
    if (made != OGRERR_NONE) return false;
    out.sameFeature = out.layer->GetLayerDefn()->GetFieldIndex("same_feature");
  }
  if (byRule && (out.rule = add("rule", OFTString, 254)) < 0) return false;
  if (plan.length && (out.length = add("length", OFTReal, 0)) < 0) return false;
  for (int idx : {out.n, out.kind, out.code, out.location, out.seg[0]})
    if (idx < 0) return false;
  out.feature.reset(new OGRFeature(out.layer->GetLayerDefn()));
  // A feature without room for its fields cannot be filled.
  if (trap.outOfMemory()) throw std::bad_alloc();
  return true;
}

OgrWriter::OgrWriter(const OgrOutputOptions& options) : impl(new Impl) {
  impl->opt = options;
  if (options.context != nullptr) impl->context = options.context;
  impl->shownPath = escapeControls(options.path);
}

OgrWriter::~OgrWriter() { impl->discard(); }

int OgrWriter::begin(const RunInfo& run) {
  return impl->guarded([&] { return impl->begin(run); });
}

int OgrWriter::record(const RecordView& r) {
  return impl->guarded([&] { return impl->record(r); });
}

int OgrWriter::end() {
  return impl->guarded([&] { return impl->end(); });
}

int OgrWriter::Impl::begin(const RunInfo& run) {
  Impl& w = *this;
  setGdalPhase("writing the report");
  registerDrivers();
  w.trap.reset();
  w.gis = run.sources != nullptr;
  GDALDriver* driver =
      GetGDALDriverManager()->GetDriverByName(w.opt.driver.c_str());
  if (driver == nullptr) return w.fail("no GDAL driver " + w.opt.driver);
  if (!w.makeTempDir())
    return w.fail(std::string("cannot create a directory beside it: ") +
                  strerror(errno));
  // No creation options are given, so none are checked: the check would
  // read the driver's lists of them, which some drivers build from JSON.
  CPLSetThreadLocalConfigOption("GDAL_VALIDATE_CREATION_OPTIONS", "NO");
  w.ds.reset(driver->Create(w.tempPath.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  CPLSetThreadLocalConfigOption("GDAL_VALIDATE_CREATION_OPTIONS", nullptr);
  if (w.ds == nullptr) return w.failGdal("cannot be created");

  OGRSpatialReference srs;
  const OGRSpatialReference* layerSrs = nullptr;
  if (!run.crsWkt.empty()) {
    if (srs.importFromWkt(run.crsWkt.c_str()) != OGRERR_NONE)
      return w.fail(
          "the input's coordinate reference system cannot be "
          "written");
    layerSrs = &srs;
  } else if (w.opt.driver == "GPKG") {
    // Without it a GeoPackage would say "undefined geographic".
    srs.importFromWkt("LOCAL_CS[\"Undefined Cartesian SRS\"]");
    layerSrs = &srs;
  }
  // Coordinates are written x first, whatever the CRS's axis order.
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

  w.plan(run);
  for (size_t k = 0; k < w.plans.size(); ++k) {
    if (w.plans[k].name.empty()) continue;
    if (!w.createLayer((int)k, layerSrs))
      return w.failGdal(
          ("layer " + w.plans[k].name + " cannot be created").c_str());
  }
  w.inTransaction = w.ds->StartTransaction(FALSE) == OGRERR_NONE;
  w.trap.reset();  // drivers without transactions say so
  return 0;
}

void OgrWriter::Impl::plan(const RunInfo& run) {
  features = run.featureFields();
  byRule = !run.rules.empty();
  plans.clear();
  if (byRule) {
    for (const ReportRule& r : run.rules) {
      LayerPlan p;
      p.name = r.layerName;
      // Each check reports points or lines alone.
      p.type = wkbPoint;
      for (int k = 0; k < NUM_RECORD_KINDS; ++k) {
        if ((r.kinds & (1u << k)) == 0) continue;
        if (geometryTypeOf(k) != wkbPoint) p.type = wkbLineString;
        p.pair = p.pair || layerOf(k).pair;
        p.measure = p.measure || isNearMiss(k);
        p.length = p.length || k == (int)RecordKind::DANGLE;
      }
      plans.push_back(p);
    }
  } else {
    for (int k = 0; k < NUM_RECORD_KINDS; ++k) {
      LayerPlan p;
      // The near-miss layers exist only in a run that looked for them, and
      // the rules' kinds only under rules.
      if ((opt.kinds & (1u << k)) != 0 && (!isNearMiss(k) || run.nearMisses) &&
          !layerOf(k).ruleOnly)
        p.name = layerOf(k).layerName;
      p.type = geometryTypeOf(k);
      p.pair = layerOf(k).pair;
      p.measure = isNearMiss(k);
      plans.push_back(p);
    }
  }
  layers.clear();
  layers.resize(plans.size());
  written.assign(plans.size(), 0);
}

int OgrWriter::Impl::record(const RecordView& r) {
  Impl& w = *this;
  const size_t slot = w.byRule ? (size_t)r.record->rule : (size_t)r.kind;
  if (slot >= w.layers.size()) return 0;
  LayerOut& out = w.layers[slot];
  if (out.feature == nullptr) return 0;  // a kind not reported
  OGRFeature& f = *out.feature;
  f.SetFID(OGRNullFID);
  f.SetField(out.n, (GIntBig)r.n);
  f.SetField(out.kind, kindName(r.kind));
  for (int i = 0; i < (w.plans[slot].pair ? 2 : 1); ++i) {
    std::string_view seg = i == 0 ? r.seg1 : r.seg2;
    if (i == 1 && !r.hasSecond()) {
      for (int idx : {out.seg[1], out.line[1], out.srcLayer[1], out.fid[1],
                      out.part[1], out.vertex[1]})
        if (idx >= 0) f.SetFieldNull(idx);
      continue;
    }
    f.SetField(out.seg[i], std::string(seg).c_str());
    if (w.gis) {
      const SourceRef& src = i == 0 ? r.source1 : r.source2;
      if (src.fid < 0 && src.layer.empty()) {
        for (int idx :
             {out.srcLayer[i], out.fid[i], out.part[i], out.vertex[i]})
          f.SetFieldNull(idx);
        continue;
      }
      f.SetField(out.srcLayer[i], std::string(src.layer).c_str());
      f.SetField(out.fid[i], (GIntBig)src.fid);
      f.SetField(out.part[i], src.part);
      f.SetField(out.vertex[i], src.vertex);
    } else {
      int64_t line = i == 0 ? r.line1 : r.line2;
      if (line > 0)
        f.SetField(out.line[i], (GIntBig)line);
      else
        f.SetFieldNull(out.line[i]);
    }
  }
  f.SetField(out.code, std::string(r.code).c_str());
  f.SetField(out.location, std::string(r.location).c_str());
  if (out.measure >= 0) {
    if (r.measure.empty())
      f.SetFieldNull(out.measure);
    else
      f.SetField(out.measure, std::string(r.measure).c_str());
  }
  if (out.distance >= 0) {
    if (r.kind == RecordKind::UNDERSHOOT || r.kind == RecordKind::OVERSHOOT)
      f.SetField(out.distance, r.distance);
    else
      f.SetFieldNull(out.distance);
  }
  if (out.sameFeature >= 0) f.SetField(out.sameFeature, r.sameFeature ? 1 : 0);
  if (out.rule >= 0) f.SetField(out.rule, std::string(r.rule).c_str());
  if (out.length >= 0) {
    if (r.kind == RecordKind::DANGLE)
      f.SetField(out.length, r.length);
    else
      f.SetFieldNull(out.length);
  }

  const DisplayGeometry& g = r.geometry;
  OGRGeometry* geom;
  switch (out.layer->GetGeomType()) {
    case wkbPoint:
      geom = new OGRPoint(g.x[0], g.y[0]);
      break;
    case wkbMultiPoint: {
      OGRMultiPoint* mp = new OGRMultiPoint;
      for (int i = 0; i < g.numPoints; ++i)
        mp->addGeometryDirectly(new OGRPoint(g.x[i], g.y[i]));
      geom = mp;
      break;
    }
    default: {
      OGRLineString* ls = new OGRLineString;
      ls->setNumPoints(2, FALSE);
      for (int i = 0; i < 2; ++i) ls->setPoint(i, g.x[i], g.y[i]);
      geom = ls;
      break;
    }
  }
  geom->assignSpatialReference(out.layer->GetSpatialRef());
  // A field that could not be copied is left unset, never written.
  if (w.trap.outOfMemory()) {
    delete geom;
    throw std::bad_alloc();
  }
  f.SetGeometryDirectly(geom);
  if (out.layer->CreateFeature(&f) != OGRERR_NONE || w.trap.failed())
    return w.failGdal("a feature cannot be written");
  ++w.written[slot];
  w.showWarning();
  if (w.inTransaction && ++w.pending >= BATCH) {
    w.pending = 0;
    if (w.ds->CommitTransaction() != OGRERR_NONE ||
        w.ds->StartTransaction(FALSE) != OGRERR_NONE)
      return w.failGdal("a transaction cannot be committed");
  }
  return 0;
}

int OgrWriter::Impl::end() {
  if (ds == nullptr) return -1;
  if (inTransaction && ds->CommitTransaction() != OGRERR_NONE)
    return failGdal("the last transaction cannot be committed");
  // Closing writes what drivers keep back: indexes, headers. Some drivers
  // say nothing when that fails, and the dataset is read back.
  CPLErrorReset();
  closeDataset();
  if (trap.failed() || CPLGetLastErrorType() >= CE_Failure)
    return failGdal("the dataset cannot be completed");
  showWarning();
  // Memory run out while reading back may look like damage to the
  // driver: a second reading confirms a fault.
  if (readBack(false) != 0 && readBack(true) != 0) return -1;
  return place();
}

// Opens the closed dataset again and checks that each layer holds the
// features written into it: a driver that lost the end of its file to a
// full disk may not have said so.
int OgrWriter::Impl::readBack(bool last) {
  GDALDriver* driver =
      GetGDALDriverManager()->GetDriverByName(opt.driver.c_str());
  // A driver that only writes cannot be asked.
  if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_OPEN) == nullptr)
    return 0;
  bool any = false;
  for (int64_t n : written) any = any || n > 0;
  if (!any) return 0;
  // A fault found: said when last, or when it is memory run out. Some
  // drivers lose a file when an allocation of theirs fails and say
  // nothing: what the reading found is all that can be told then.
  auto fault = [&](const std::string& what) {
    if (!last && !trap.outOfMemory()) return -1;
    return fail("the dataset written does not read back whole: " +
                trap.text(what.c_str()));
  };
  const char* const drivers[] = {opt.driver.c_str(), nullptr};
  trap.reset();
  CPLErrorReset();
  errno = 0;
  std::unique_ptr<GDALDataset> back(
      GDALDataset::Open(tempPath.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                        drivers, nullptr, nullptr));
  if (back == nullptr) return fault("the dataset written cannot be read back");
  for (size_t k = 0; k < plans.size(); ++k) {
    if (written[k] == 0) continue;
    // Drivers that name or merge layers their own way are not checked.
    OGRLayer* l = back->GetLayerByName(plans[k].name.c_str());
    if (l == nullptr) continue;
    GIntBig count = l->GetFeatureCount(TRUE);
    if (count != written[k] || trap.failed()) {
      back.reset();
      return fault("layer " + plans[k].name + " holds " +
                   std::to_string(count) + " of the " +
                   std::to_string(written[k]) + " features written");
    }
  }
  back.reset();
  if (trap.failed()) return fault("the dataset written cannot be read back");
  return 0;
}

// Moves the finished dataset to its name. A replaced output goes aside
// first and is removed only once the new one is in place; a replaced file
// keeps its mode and owner, and one of several names gets the new dataset
// copied into it, so that every name shows it.
int OgrWriter::Impl::place() {
  struct stat info;
  bool replacing = exists(target, &info);
  if (replacing) {
    std::string problem = ogrOutputProblem(opt);
    if (!problem.empty()) {
      context->logProblem("crosslint: %s\n", problem.c_str());
      discard();
      return -1;
    }
  }
  std::string problem;
  {
    // A signal's removal of the temporaries waits until the output is
    // whole, the new one or the old.
    std::lock_guard<std::mutex> hold(temporariesLock());
    problem = moveIntoPlace(replacing, info);
  }
  if (!problem.empty()) return fail(problem);
  // What is left is the replaced output, if any.
  removeTempDir();
  return 0;
}

// place's renames or copy; what failed, or empty.
std::string OgrWriter::Impl::moveIntoPlace(bool replacing,
                                           const struct stat& old) {
  struct stat made;
  bool file = replacing && S_ISREG(old.st_mode) &&
              lstat(tempPath.c_str(), &made) == 0 && S_ISREG(made.st_mode);
  if (file && old.st_nlink > 1) {
    int from = open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    int to = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    int error = from < 0 || to < 0 ? errno : copyFileInto(from, to);
    if (to >= 0 && close(to) != 0 && error == 0) error = errno;
    if (from >= 0) close(from);
    if (error != 0) return std::string("cannot be written: ") + strerror(error);
    return "";
  }
  if (file) {
    int fd = open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      keepOwnerAndMode(fd, old);
      close(fd);
    }
  }
  std::string aside = tempDir + "/.replaced";
  if (replacing && rename(target.c_str(), aside.c_str()) != 0)
    return std::string("cannot be replaced: ") + strerror(errno);
  if (rename(tempPath.c_str(), target.c_str()) != 0) {
    std::string why = strerror(errno);
    if (replacing) rename(aside.c_str(), target.c_str());
    return "cannot be written: " + why;
  }
  return "";
}

#endif  // CROSSLINT_HAVE_GDAL
