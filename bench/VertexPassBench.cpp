// The vertex pass (dangles with their chain lengths and pseudo-nodes) on
// the generated road network of 10^6 and 3·10^6 segments, to show its
// growth. The network is read and analysed once per size, outside the
// timing; the streets become features by joining each segment to the one
// before it when they share the end between them, as a source's polylines
// are read. One item is one segment.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SegGen.h"
#include "analysis/IncidenceAnalysis.h"
#include "analysis/VertexPass.h"
#include "readers/SegTextReader.h"

namespace {

// One analysed network and its features.
struct RoadNetwork {
  RunContext quiet{nullptr, stderr};
  SegRtSet set;
  IncidenceAnalysis analysis{set};
  std::vector<SegFeature> features;
  bool ready = false;

  explicit RoadNetwork(long n) {
    set.run = &quiet;
    set.packed = true;
    set.numThreads = 4;
    analysis.numThreads = 4;
    std::string name = (std::filesystem::temp_directory_path() /
                        ("tarvo-bench-vertex-" + std::to_string(getpid()) +
                         "-" + std::to_string(n) + ".txt"))
                           .string();
    FILE* out = fopen(name.c_str(), "w");
    if (out == nullptr) return;
    genWriteSegments(out, GenKind::road, n, 1);
    fclose(out);
    bool read = buildFromText(set, name.c_str()) == SUCCESS;
    std::remove(name.c_str());
    double seconds = 0;
    if (!read || analysis.analyse(&seconds) != SUCCESS) return;
    ArIter<Seg> it(set);
    const Seg* prev = nullptr;
    SegFeature f;
    f.layer = 0;
    f.part = 0;
    while (it.next() == 0) {
      if (prev != nullptr && prev->secondWritten() == it.memb->firstWritten()) {
        ++f.vertex;
      } else {
        ++f.fid;
        f.vertex = 0;
      }
      features.push_back(f);
      prev = it.memb;
    }
    ready = true;
  }
};

RoadNetwork& network(long n) {
  static std::map<long, std::unique_ptr<RoadNetwork>> made;
  std::unique_ptr<RoadNetwork>& net = made[n];
  if (!net) net = std::make_unique<RoadNetwork>(n);
  return *net;
}

// Arguments: segments, threads, and whether a minimum length (5000 grid
// steps, about a street) is given.
void BM_VertexPass(benchmark::State& state) {
  long n = (long)state.range(0);
  RoadNetwork& net = network(n);
  if (!net.ready) {
    state.SkipWithError("cannot make the road network");
    return;
  }
  VertexPass pass;
  pass.numThreads = (int)state.range(1);
  pass.hasMinLength = state.range(2) != 0;
  pass.minLength = ExactRational(5000, 1);
  for (auto _ : state) {
    if (pass.run(net.set, net.analysis.singularities, net.features.data()) !=
        SUCCESS) {
      state.SkipWithError("out of memory");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)net.set.numMembs);
  state.counters["dangles"] = (double)pass.dangles.size();
  state.counters["pseudo_nodes"] = (double)pass.pseudoNodes.size();
}

BENCHMARK(BM_VertexPass)
    ->Args({1000000, 1, 0})
    ->Args({3000000, 1, 0})
    ->Args({1000000, 1, 1})
    ->Args({3000000, 1, 1})
    ->Args({1000000, 4, 0})
    ->Args({3000000, 4, 0})
    ->ArgNames({"n", "threads", "min"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
