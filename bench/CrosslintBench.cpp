// Microbenchmarks of crosslint's parts: the segment file reader
// (SegList::read on generated files, in segments per second), the report
// (SingularityList::report, in lines per second) and the whole analysis with
// and without the near-miss search. The files are written once
// into the temporary directory and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "SegGen.h"
#include "analysis/IncidenceAnalysis.h"
#include "model/SegList.h"
#include "model/SegRtSet.h"
#include "readers/SegTextReader.h"

namespace {

// The generated files, removed when the program ends.
class DataFiles {
 public:
  ~DataFiles() {
    for (auto& f : files) std::remove(f.second.c_str());
  }
  const std::string& get(GenKind kind, long n) {
    std::string& name = files[{(int)kind, n}];
    if (name.empty()) {
      name = (std::filesystem::temp_directory_path() /
              ("tarvo-bench-" + std::to_string(getpid()) + "-" +
               (kind == GenKind::road ? "road-" : "random-") +
               std::to_string(n) + ".txt"))
                 .string();
      FILE* out = fopen(name.c_str(), "w");
      if (out == nullptr) return name;
      genWriteSegments(out, kind, n, 1);
      fclose(out);
    }
    return name;
  }

 private:
  std::map<std::pair<int, long>, std::string> files;
};

DataFiles dataFiles;

// Sends standard output to the null device while it lives: the reader
// prints its progress lines.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }

 private:
  int saved;
};

void BM_SegListRead(benchmark::State& state) {
  GenKind kind = (GenKind)state.range(0);
  long n = (long)state.range(1);
  const std::string& name = dataFiles.get(kind, n);
  int64_t numSegs = 0;
  for (auto _ : state) {
    SegList* segs = new SegList();
    int status;
    {
      QuietStdout quiet;
      status = readSegText(*segs, name.c_str());
    }
    numSegs += segs->numMembs;
    state.PauseTiming();
    delete segs;
    state.ResumeTiming();
    if (status != SUCCESS) {
      state.SkipWithError("cannot read the generated file");
      break;
    }
  }
  state.SetItemsProcessed(numSegs);
  state.SetLabel(kind == GenKind::road ? "road" : "random");
}

BENCHMARK(BM_SegListRead)
    ->Args({(int)GenKind::road, 100000})
    ->Args({(int)GenKind::road, 1000000})
    ->Args({(int)GenKind::random, 1000000})
    ->ArgNames({"kind", "n"})
    ->Unit(benchmark::kMillisecond);

// The report of an analysis: SingularityList::report over the records that
// IncidenceAnalysis::run found in a generated file, printed to the null
// device. One item is one report line.
void BM_Report(benchmark::State& state) {
  GenKind kind = (GenKind)state.range(0);
  long n = (long)state.range(1);
  const std::string& name = dataFiles.get(kind, n);
  SegRtSet set;
  IncidenceAnalysis analysis(set);
  {
    QuietStdout quiet;
    if (buildFromText(set, name.c_str()) != SUCCESS) {
      state.SkipWithError("cannot read the generated file");
      return;
    }
    analysis.run();
  }
  for (auto _ : state) {
    QuietStdout quiet;
    analysis.singularities.report();
  }
  state.SetItemsProcessed(state.iterations() *
                          (int64_t)analysis.singularities.numMembs);
  state.SetLabel(kind == GenKind::road ? "road" : "random");
}

BENCHMARK(BM_Report)
    ->Args({(int)GenKind::road, 1000000})
    ->Args({(int)GenKind::random, 100000})
    ->ArgNames({"kind", "n"})
    ->Unit(benchmark::kMillisecond);

// The whole analysis (detection, near-miss search, sorting and the report to
// the null device) of the generated road file, without the near-miss search
// (near 0) and with it. The planted undershoots and overshoots are 5 to 30 %
// of a segment of about 2500 to 10000 units.
void BM_AnalysisNear(benchmark::State& state) {
  uint32_t near = (uint32_t)state.range(0);
  const std::string& name = dataFiles.get(GenKind::road, 1000000);
  SegRtSet set;
  IncidenceAnalysis analysis(set);
  analysis.nearDistance = near;
  {
    QuietStdout quiet;
    if (buildFromText(set, name.c_str()) != SUCCESS) {
      state.SkipWithError("cannot read the generated file");
      return;
    }
  }
  for (auto _ : state) {
    QuietStdout quiet;
    analysis.run();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)set.numMembs);
  state.counters["records"] = (double)analysis.singularities.numMembs;
  state.SetLabel("road");
}

BENCHMARK(BM_AnalysisNear)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(3000)
    ->ArgNames({"near"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
