#include "OgrWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "OutputFile.h"
#include "RunLog.h"
#include "Temporaries.h"

namespace {

// The layer of each kind, in the order of RecordKind.
struct LayerSpec {
  const char* name;
  bool pair;  // records of two segments
};
const LayerSpec LAYERS[NUM_RECORD_KINDS] = {
    {"crossings", true},  {"coalescences", true}, {"duplicities", false},
    {"free_ends", false}, {"undershoots", true},  {"overshoots", true},
};

// Near misses carry their squared gap or length, an integer or "p/q".
bool isNearMiss(int kind) {
  return kind == (int)RecordKind::UNDERSHOOT ||
         kind == (int)RecordKind::OVERSHOOT;
}

const struct {
  const char* format;
  const char* driver;
} FORMAT_DRIVERS[] = {
    {"gpkg", "GPKG"},
    {"shp", "ESRI Shapefile"},
    {"fgb", "FlatGeobuf"},
};

constexpr std::string_view OGR_PREFIX = "ogr:";

namespace fs = std::filesystem;

std::string parentOf(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Whether a directory holds only the files of this program's layers, as a
// directory of Shapefiles or FlatGeobuf files written before does: only
// such a directory is replaced, never one with other files.
bool holdsOnlyLayerFiles(const std::string& dir) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) return false;
    std::string name = e.path().filename().string();
    std::string stem = name.substr(0, name.find('.'));
    bool known = false;
    for (const LayerSpec& l : LAYERS) known = known || stem == l.name;
    if (!known) return false;
  }
  return !ec;
}

bool exists(const std::string& path, struct stat* info) {
  return lstat(path.c_str(), info) == 0;
}

}  // namespace

std::string ogrDriverOf(std::string_view formatName) {
  for (const auto& f : FORMAT_DRIVERS)
    if (formatName == f.format) return f.driver;
  if (formatName.substr(0, OGR_PREFIX.size()) == OGR_PREFIX)
    return std::string(formatName.substr(OGR_PREFIX.size()));
  return "";
}

const char* OgrWriter::layerName(RecordKind kind) {
  return LAYERS[(int)kind].name;
}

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
    if (S_ISDIR(info.st_mode) && !holdsOnlyLayerFiles(target))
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

struct OgrWriter::Impl {};

OgrWriter::OgrWriter(const OgrOutputOptions&) {}
OgrWriter::~OgrWriter() = default;

int OgrWriter::begin(const RunInfo&) {
  logProblem("crosslint: GIS formats not available in this build\n");
  return -1;
}
int OgrWriter::record(const RecordView&) { return -1; }
int OgrWriter::end() { return -1; }

#else

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "GdalErrorTrap.h"

namespace {

// Features written between two commits: large transactions are what make
// a GeoPackage fast, and these bound what a transaction holds.
constexpr int64_t BATCH = 100000;

void registerDrivers() {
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
  int measure = -1;  // near misses only
};

OGRwkbGeometryType geometryTypeOf(int kind) {
  switch ((RecordKind)kind) {
    case RecordKind::CROSSING:
      return wkbPoint;
    case RecordKind::FREE_END:
      return wkbMultiPoint;
    default:
      return wkbLineString;
  }
}

}  // namespace

std::string ogrDriverProblem(const std::string& driver) {
  registerDrivers();
  GDALDriver* d = GetGDALDriverManager()->GetDriverByName(driver.c_str());
  if (d == nullptr) return "no GDAL driver " + driver;
  if (d->GetMetadataItem(GDAL_DCAP_VECTOR) == nullptr)
    return "GDAL driver " + driver + " writes no vector data";
  if (d->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)
    return "GDAL driver " + driver + " cannot create datasets";
  return "";
}

struct OgrWriter::Impl {
  OgrOutputOptions opt;
  std::string target;    // the output's path, links followed
  std::string tempDir;   // the fresh directory; empty when none
  std::string tempPath;  // the dataset inside it, under the target's name
  int tempSlot = -1;     // tempDir's entry in the temporaries' table
  std::unique_ptr<GDALDataset> ds;
  LayerOut layers[NUM_RECORD_KINDS];
  bool gis = false;
  bool inTransaction = false;
  int64_t pending = 0;  // features of the open transaction
  GdalErrorTrap trap;
  std::string shownWarning;  // the warning printed last

  int fail(const std::string& what) {
    logProblem("crosslint: %s: %s\n", opt.path.c_str(), what.c_str());
    discard();
    return -1;
  }
  // GDAL's message, or what failed.
  int failGdal(const char* what) { return fail(trap.text(what)); }
  // Shows a warning GDAL gave (a value cut to a field's width) once.
  void showWarning() {
    const std::string& w = trap.warning();
    if (w.empty() || w == shownWarning) return;
    logProblem("crosslint: %s: warning: %s\n", opt.path.c_str(), w.c_str());
    shownWarning = w;
  }
  void discard() {
    for (LayerOut& l : layers) l.feature.reset();
    ds.reset();
    if (!tempDir.empty()) {
      std::error_code ec;
      fs::remove_all(tempDir, ec);
      tempDir.clear();
      dropTemporary(tempSlot);
      tempSlot = -1;
    }
  }

  bool makeTempDir();
  bool createLayer(int kind, const OGRSpatialReference* srs);
  int place();
  std::string moveIntoPlace(bool replacing, const struct stat& old);
};

bool OgrWriter::Impl::makeTempDir() {
  target = followLinks(opt.path);
  std::string templ = target + ".XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  {
    // Made and registered at once, so that a signal cannot come between.
    std::lock_guard<std::mutex> hold(temporariesLock());
    if (mkdtemp(buf.data()) == nullptr) return false;
    tempSlot = addTemporary(buf.data(), true);
  }
  tempDir = buf.data();
  tempPath = tempDir + "/" + fs::path(target).filename().string();
  return true;
}

bool OgrWriter::Impl::createLayer(int kind, const OGRSpatialReference* srs) {
  LayerOut& out = layers[kind];
  const LayerSpec& layerOfKind = LAYERS[kind];
  char** options = nullptr;
  out.layer =
      ds->CreateLayer(layerOfKind.name, const_cast<OGRSpatialReference*>(srs),
                      geometryTypeOf(kind), options);
  if (out.layer == nullptr) return false;
  // A Shapefile's text fields are 80 characters unless told otherwise.
  bool shapefile = opt.driver == "ESRI Shapefile";
  auto add = [&](const char* name, OGRFieldType type, int width) {
    OGRFieldDefn field(name, type);
    if (shapefile && width > 0) field.SetWidth(width);
    if (out.layer->CreateField(&field) != OGRERR_NONE) return -1;
    return out.layer->GetLayerDefn()->GetFieldIndex(name);
  };
  out.n = add("n", OFTInteger64, 0);
  out.kind = add("kind", OFTString, 12);
  for (int i = 0; i < (layerOfKind.pair ? 2 : 1); ++i) {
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
  if (isNearMiss(kind)) {
    out.measure = add("measure", OFTString, 128);
    if (out.measure < 0) return false;
  }
  for (int idx : {out.n, out.kind, out.code, out.location, out.seg[0]})
    if (idx < 0) return false;
  out.feature.reset(new OGRFeature(out.layer->GetLayerDefn()));
  return true;
}

OgrWriter::OgrWriter(const OgrOutputOptions& options) : impl(new Impl) {
  impl->opt = options;
}

OgrWriter::~OgrWriter() { impl->discard(); }

int OgrWriter::begin(const RunInfo& run) {
  Impl& w = *impl;
  registerDrivers();
  w.trap.reset();
  w.gis = run.sources != nullptr;
  GDALDriver* driver =
      GetGDALDriverManager()->GetDriverByName(w.opt.driver.c_str());
  if (driver == nullptr) return w.fail("no GDAL driver " + w.opt.driver);
  if (!w.makeTempDir())
    return w.fail(std::string("cannot create a directory beside it: ") +
                  strerror(errno));
  w.ds.reset(driver->Create(w.tempPath.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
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

  for (int k = 0; k < NUM_RECORD_KINDS; ++k) {
    if ((w.opt.kinds & (1u << k)) == 0) continue;
    // The near-miss layers exist only in a run that looked for them.
    if (isNearMiss(k) && !run.nearMisses) continue;
    if (!w.createLayer(k, layerSrs))
      return w.failGdal(
          (std::string("layer ") + LAYERS[k].name + " cannot be created")
              .c_str());
  }
  w.inTransaction = w.ds->StartTransaction(FALSE) == OGRERR_NONE;
  w.trap.reset();  // drivers without transactions say so
  return 0;
}

int OgrWriter::record(const RecordView& r) {
  Impl& w = *impl;
  LayerOut& out = w.layers[(int)r.kind];
  if (out.feature == nullptr) return 0;  // a kind not reported
  OGRFeature& f = *out.feature;
  f.SetFID(OGRNullFID);
  f.SetField(out.n, (GIntBig)r.n);
  f.SetField(out.kind, kindName(r.kind));
  for (int i = 0; i < (LAYERS[(int)r.kind].pair ? 2 : 1); ++i) {
    std::string_view seg = i == 0 ? r.seg1 : r.seg2;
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
  if (out.measure >= 0) f.SetField(out.measure, std::string(r.measure).c_str());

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
  f.SetGeometryDirectly(geom);
  if (out.layer->CreateFeature(&f) != OGRERR_NONE || w.trap.failed())
    return w.failGdal("a feature cannot be written");
  w.showWarning();
  if (w.inTransaction && ++w.pending >= BATCH) {
    w.pending = 0;
    if (w.ds->CommitTransaction() != OGRERR_NONE ||
        w.ds->StartTransaction(FALSE) != OGRERR_NONE)
      return w.failGdal("a transaction cannot be committed");
  }
  return 0;
}

int OgrWriter::end() {
  Impl& w = *impl;
  if (w.ds == nullptr) return -1;
  if (w.inTransaction && w.ds->CommitTransaction() != OGRERR_NONE)
    return w.failGdal("the last transaction cannot be committed");
  for (LayerOut& l : w.layers) l.feature.reset();
  // Closing writes what drivers keep back: indexes, headers.
  w.ds.reset();
  if (w.trap.failed()) return w.failGdal("the dataset cannot be completed");
  w.showWarning();
  return w.place();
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
      logProblem("crosslint: %s\n", problem.c_str());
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
  std::error_code ec;
  fs::remove_all(tempDir, ec);
  tempDir.clear();
  dropTemporary(tempSlot);
  tempSlot = -1;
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
