// ogr_check: runs crosslint's analysis on any input as the program does and
// can then list the source of every segment, also of those in no record,
// which the program's outputs do not show.
//
//   ogr_check [--input=auto|text|ogr] [--layer=NAME]... [--where=EXPR]
//             [--grid=STEP] [--sources] SOURCE
//
// --sources prints, after the report, every segment with its source
// (layer, fid, part, vertex), one per line.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/IncidenceAnalysis.h"
#include "model/SegRtSet.h"
#include "readers/InputChoice.h"
#include "readers/OgrSegReader.h"
#include "readers/SegTextReader.h"

namespace {

bool takeValue(const char* arg, const char* name, std::string& value) {
  size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

void printSources(SegRtSet& set, const SegSources& sources) {
  printf("\nSources:\n");
  ArIter<Seg> it(set);
  int64_t idx = 0;
  while (it.next() == 0) {
    SegSource src;
    if (sources.find(idx, src))
      printf("%s %s %" PRId64 " %d %d\n", it.memb->str().str(),
             sources.layerName(src).c_str(), src.fid, src.part, src.vertex);
    ++idx;
  }
}

}  // namespace

int main(int argc, char** argv) {
  OgrReadOptions opt;
  InputRequest request = InputRequest::AUTO;
  bool showSources = false;
  std::string value;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (takeValue(a, "--layer", value)) {
      opt.layers.push_back(value);
    } else if (takeValue(a, "--where", value)) {
      opt.where = value;
    } else if (takeValue(a, "--grid", value)) {
      opt.grid = value;
    } else if (takeValue(a, "--input", value)) {
      request = value == "text"  ? InputRequest::TEXT
                : value == "ogr" ? InputRequest::OGR
                                 : InputRequest::AUTO;
    } else if (strcmp(a, "--sources") == 0) {
      showSources = true;
    } else if (opt.source.empty() && a[0] != '-') {
      opt.source = a;
    } else {
      fprintf(stderr, "ogr_check: unexpected argument %s\n", a);
      return 2;
    }
  }
  if (opt.source.empty()) {
    fprintf(stderr, "usage: ogr_check [options] SOURCE\n");
    return 2;
  }

  SegRtSet set;
  IncidenceAnalysis analysis(set);
  SegSources sources;
  int status;
  if (chooseInput(opt.source, request) == InputKind::TEXT) {
    status = buildFromText(set, opt.source.c_str());
  } else {
    OgrReadInfo info;
    status = readOgrSource(opt, set, sources, info);
    if (status != SUCCESS) {
      fflush(stdout);
      fprintf(stderr, "crosslint: %s\n", info.message.c_str());
      return 1;
    }
    status = set.buildFromList();
  }
  if (status != SUCCESS) return 1;
  analysis.run();
  if (showSources) printSources(set, sources);
  return fflush(stdout) == 0 ? 0 : 1;
}
