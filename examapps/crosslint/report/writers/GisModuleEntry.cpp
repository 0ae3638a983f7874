// The GIS module's entry point, and the process-wide services its code
// reaches through the host's table instead of keeping copies of its own.
#include <link.h>

#include <cstdarg>

#include "model/Temporaries.h"
#include "readers/GdalFatal.h"
#include "readers/GisModule.h"
#include "report/writers/OgrFixWriter.h"
#include "report/writers/OgrWriter.h"

// The C library's allocation of a module's thread-local storage for the
// calling thread (the ABI's tls_index: module id and offset).
extern "C" void* __tls_get_addr(void* index);

namespace {

const GisHost* host = nullptr;

// Loaded at run time, GDAL and the libraries it brings keep their
// thread-local storage in blocks the dynamic loader allocates on first use
// in each thread, and a failure to allocate one ends the process in the
// loader. The loading thread, which does the GIS work, allocates its
// blocks while the module is loaded, where the libraries' initialisers
// allocate too.
int allocateThreadStorage(struct dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_tls_modid != 0 && info->dlpi_tls_data == nullptr) {
    unsigned long index[2] = {(unsigned long)info->dlpi_tls_modid, 0};
    __tls_get_addr(index);
  }
  return 0;
}

__attribute__((constructor)) void allocateLoaderThreadStorage() {
  dl_iterate_phdr(allocateThreadStorage, nullptr);
}

RecordWriter* makeOgrWriter(const OgrOutputOptions& options) {
  return new OgrWriter(options);
}

const GisModule table = {GIS_MODULE_VERSION, readOgrSource, ogrDriverProblem,
                         ogrOutputProblem,   makeOgrWriter, crsKindOfText,
                         writeOgrFix};

}  // namespace

// The module's writers are driven record by record from the program's side
// (OgrWriterModule.cpp), which writes the list; they are never handed a
// whole list here, so the module needs no record builder of its own.
int RecordWriter::writeAll(const SingularityList&, const RunInfo&, int) {
  return -1;
}

extern "C" __attribute__((visibility("default"))) const GisModule*
crosslintGisModule(const GisHost* h) {
  if (h == nullptr || h->version != GIS_MODULE_VERSION) return nullptr;
  host = h;
  // From here on, before GDAL is first used.
  if (h->endOnFatalError) {
    endOnGdalFatalError();
    prepareGdalUse();
  }
  return &table;
}

int addTemporary(const char* path, bool directory) {
  return host->addTemporary(path, directory);
}

void dropTemporary(int slot) { host->dropTemporary(slot); }

bool removeTemporaries(bool wait) { return host->removeTemporaries(wait); }

std::mutex& temporariesLock() { return host->temporariesLock(); }
