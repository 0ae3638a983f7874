// The process's side of the GIS module: loading it, and the functions of
// OgrSegReader.h and GdalFatal.h that the module carries out.
#include "readers/GisModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "model/Temporaries.h"
#include "readers/GdalFatal.h"

// Where the module is, relative to the directory of the file that loads
// it: where it is installed, and where the build tree puts it.
#ifndef CROSSLINT_GIS_DIR_INSTALLED
#error "CROSSLINT_GIS_DIR_INSTALLED is not set"
#endif
#ifndef CROSSLINT_GIS_DIR_BUILT
#error "CROSSLINT_GIS_DIR_BUILT is not set"
#endif

namespace {

std::atomic<bool> endOnFatal{false};

// The directory of the file holding this code: the program, or the shared
// object it was linked into (the Python module), links resolved.
std::string loaderDir() {
#ifdef CROSSLINT_GIS_FROM_LIBRARY
  Dl_info info;
  if (dladdr((void*)&loaderDir, &info) == 0 || info.dli_fname == nullptr)
    return "";
  const char* file = info.dli_fname;
#else
  const char* file = "/proc/self/exe";
#endif
  char real[PATH_MAX];
  if (realpath(file, real) == nullptr) return "";
  *strrchr(real, '/') = 0;
  return real;
}

// The module's path in dir/rel, written without "." and "..".
std::string modulePath(const std::string& dir, const char* rel) {
  std::string path;
  const std::string whole = dir + "/" + rel + "/" CROSSLINT_GIS_MODULE_FILE;
  for (size_t at = 0; at < whole.size();) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..")
      path.erase(std::min(path.size(), path.rfind('/')));
    else
      path += "/" + part;
  }
  return path;
}

// The loader's message, without the file name it starts with when the
// message names that file already.
std::string reasonOf(const char* error, const std::string& path) {
  std::string reason = error != nullptr ? error : "unknown error";
  if (reason.compare(0, path.size() + 2, path + ": ") == 0)
    reason.erase(0, path.size() + 2);
  for (char& c : reason)
    if (c == '\n' || c == '\r') c = ' ';
  return reason;
}

void load(GisLoad& out) {
  // Kept for the process's life: the module holds on to it.
  static const GisHost host = {GIS_MODULE_VERSION, endOnFatal.load(),
                               addTemporary,       dropTemporary,
                               removeTemporaries,  temporariesLock};
  const std::string dir = loaderDir();
  // The installed place, unless only the build tree's holds the module.
  std::string path = modulePath(dir, CROSSLINT_GIS_DIR_INSTALLED);
  const std::string built = modulePath(dir, CROSSLINT_GIS_DIR_BUILT);
  if (access(path.c_str(), F_OK) != 0 && access(built.c_str(), F_OK) == 0)
    path = built;
  const std::string what = "cannot load the GIS module " + path + ": ";
  errno = 0;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    out.outOfMemory =
        errno == ENOMEM || (error != nullptr && strcasestr(error, "memory"));
    out.problem = what + reasonOf(error, path);
    return;
  }
  using Entry = const GisModule* (*)(const GisHost*);
  auto entry = (Entry)dlsym(handle, CROSSLINT_GIS_ENTRY);
  if (entry == nullptr) {
    out.problem = what + reasonOf(dlerror(), path);
    return;
  }
  const GisModule* m = entry(&host);
  if (m == nullptr || m->version != GIS_MODULE_VERSION) {
    out.problem = what + "it is of another version";
    return;
  }
  out.module = m;
}

}  // namespace

const GisLoad& loadGisModule() {
  static GisLoad loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      load(loaded);
    } catch (const std::bad_alloc&) {
      loaded.outOfMemory = true;
    }
  });
  return loaded;
}

bool ogrAvailable() { return true; }

int readOgrSource(const OgrReadOptions& options, SegList& segs,
                  SegSources& sources, OgrReadInfo& info) {
  const GisLoad& gis = loadGisModule();
  if (gis.module != nullptr)
    return gis.module->readOgrSource(options, segs, sources, info);
  if (gis.outOfMemory) return READ_NO_MEMORY;
  info.message = gis.problem;
  return CANNOT_OPEN;
}

bool crsKindOfText(const std::string& crs, CrsKind& kind,
                   std::string& problem) {
  const GisLoad& gis = loadGisModule();
  if (gis.module != nullptr)
    return gis.module->crsKindOfText(crs, kind, problem);
  if (gis.outOfMemory) throw std::bad_alloc();
  problem = gis.problem;
  return false;
}

// What the module installs as it is loaded, before any use of GDAL.
void endOnGdalFatalError() { endOnFatal.store(true); }
