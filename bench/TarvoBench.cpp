// Microbenchmarks of the Tarvo R-tree: insertion, packing, range searches,
// nearest searches, the unlimited walk and deletion, each reported per
// record or per search (items per second).
//
// Records are small rectangles kept in a vector and known to the tree by
// their index. The data sets are built once per size and distribution.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "SegGen.h"
#include "Tarvo.h"

namespace {

// How the rectangles are spread.
enum Layout {
  UNIFORM = 0,    // uniformly in a square
  CLUSTERED = 1,  // around 100 centres, normally distributed
  SORTED = 2      // uniformly, inserted in the order of a Hilbert curve
};

// Mean area per record is DENSITY_SIDE^2; rectangles are 1 to MAX_BOX wide.
constexpr double DENSITY_SIDE = 64.0;
constexpr int64_t MAX_BOX = 32;

// Index of the cell (x, y) on the Hilbert curve over a 2^16 x 2^16 grid.
uint64_t hilbertIndex(uint32_t x, uint32_t y) {
  constexpr uint32_t n = 1u << 16;
  uint64_t d = 0;
  for (uint32_t s = n / 2; s > 0; s /= 2) {
    uint32_t rx = (x & s) ? 1 : 0;
    uint32_t ry = (y & s) ? 1 : 0;
    d += (uint64_t)s * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = n - 1 - x;
        y = n - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

struct BoxSet {
  int64_t side;               // the square holding the rectangles
  std::vector<XyRange> rngs;  // record i has rngs[i]
};

BoxSet makeBoxes(int64_t n, Layout layout) {
  GenRandom rnd(1000003 * (uint64_t)n + (uint64_t)layout);
  BoxSet set;
  set.side = (int64_t)(DENSITY_SIDE * std::sqrt((double)n)) + 1;
  set.rngs.resize((size_t)n);
  std::vector<XyRange> centres;
  for (int c = 0; c < 100; c++)
    centres.push_back(
        XyRange(rnd.uniform(0, set.side), rnd.uniform(0, set.side), 0, 0));
  double sigma = (double)set.side / 50.0;
  for (int64_t i = 0; i < n; i++) {
    double x, y;
    if (layout == CLUSTERED) {
      const XyRange& c = centres[(size_t)rnd.uniform(0, 99)];
      double u1 = 1.0 - rnd.unit(), u2 = rnd.unit();
      double r = sigma * std::sqrt(-2.0 * std::log(u1));
      x = std::round(c.ll.x + r * std::cos(6.283185307179586 * u2));
      y = std::round(c.ll.y + r * std::sin(6.283185307179586 * u2));
    } else {
      x = (double)rnd.uniform(0, set.side);
      y = (double)rnd.uniform(0, set.side);
    }
    double w = (double)rnd.uniform(1, MAX_BOX);
    double h = (double)rnd.uniform(1, MAX_BOX);
    set.rngs[(size_t)i] = XyRange(x, y, x + w, y + h);
  }
  if (layout == SORTED) {
    double scale = 65535.0 / (double)(set.side + MAX_BOX);
    auto key = [&](const XyRange& r) {
      return hilbertIndex((uint32_t)(r.ll.x * scale),
                          (uint32_t)(r.ll.y * scale));
    };
    std::sort(
        set.rngs.begin(), set.rngs.end(),
        [&](const XyRange& a, const XyRange& b) { return key(a) < key(b); });
  }
  return set;
}

const BoxSet& boxes(int64_t n, Layout layout) {
  static std::map<std::pair<int64_t, int>, std::unique_ptr<BoxSet>> cache;
  auto& slot = cache[{n, (int)layout}];
  if (!slot) slot.reset(new BoxSet(makeBoxes(n, layout)));
  return *slot;
}

// Record handler over a vector of rectangles, indexed by the record id.
class BoxRh : public Rh {
 public:
  explicit BoxRh(const std::vector<XyRange>* r) : rngs(r) {}
  XyRange recRng() override { return (*rngs)[(size_t)id.idx]; }

 private:
  const std::vector<XyRange>* rngs;
};

std::unique_ptr<XyRtree> newTree(const BoxSet& set) {
  std::unique_ptr<XyRtree> t(new XyRtree());
  t->setUfRep();
  t->rhPrototype = new BoxRh(&set.rngs);
  return t;
}

void insertAll(XyRtree& t, int64_t n) {
  for (int64_t i = 0; i < n; i++)
    if (t.insertRecord((int)i) != 0) std::abort();
}

// A tree of all records, built once per size and layout.
XyRtree& builtTree(int64_t n, Layout layout) {
  static std::map<std::pair<int64_t, int>, std::unique_ptr<XyRtree>> cache;
  auto& slot = cache[{n, (int)layout}];
  if (!slot) {
    slot = newTree(boxes(n, layout));
    insertAll(*slot, n);
  }
  return *slot;
}

// Insertion of n records into an empty tree; destruction is not timed.
void BM_Insert(benchmark::State& state) {
  int64_t n = state.range(0);
  Layout layout = (Layout)state.range(1);
  const BoxSet& set = boxes(n, layout);
  for (auto _ : state) {
    std::unique_ptr<XyRtree> t = newTree(set);
    insertAll(*t, n);
    benchmark::DoNotOptimize(t->numRecords);
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(layout == UNIFORM     ? "uniform"
                 : layout == CLUSTERED ? "clustered"
                                       : "sorted");
}

// Range searches with squares of the given side at random places; one item
// is one search, `hits` the records delivered per search.
void BM_Search(benchmark::State& state) {
  int64_t n = state.range(0);
  int64_t qside = state.range(1);
  XyRtree& t = builtTree(n, UNIFORM);
  int64_t side = boxes(n, UNIFORM).side;
  GenRandom rnd(77);
  std::vector<XyRange> queries;
  for (int q = 0; q < 4096; q++) {
    double x = (double)rnd.uniform(0, side), y = (double)rnd.uniform(0, side);
    queries.push_back(XyRange(x, y, x + (double)qside, y + (double)qside));
  }
  Searcher s(t);
  int64_t hits = 0;
  size_t qi = 0;
  for (auto _ : state) {
    s.setRange(queries[qi]);
    s.setPreStart();
    while (s.nextStep() == 0) hits++;
    qi = (qi + 1) % queries.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hits"] = benchmark::Counter(
      (double)hits / (double)state.iterations(), benchmark::Counter::kDefaults);
  state.counters["records/s"] =
      benchmark::Counter((double)hits, benchmark::Counter::kIsRate);
}

// The unlimited walk over all records; one item is one delivered record.
void BM_Walk(benchmark::State& state) {
  int64_t n = state.range(0);
  XyRtree& t = builtTree(n, UNIFORM);
  Searcher s(t);
  XyRange all;
  all.setUnlimited();
  s.setRange(all);
  int64_t delivered = 0;
  for (auto _ : state) {
    s.setPreStart();
    while (s.nextStep() == 0) delivered++;
  }
  if (delivered != state.iterations() * n) state.SkipWithError("lost records");
  state.SetItemsProcessed(delivered);
}

// Every record searched with its own rectangle, as the segment analysis
// does: in the order of insertion (order 0) or in the order of the unlimited
// walk (order 1), which visits neighbours in the tree one after the other.
// One item is one search.
void BM_SelfJoin(benchmark::State& state) {
  int64_t n = state.range(0);
  bool treeOrder = state.range(1) != 0;
  const BoxSet& set = boxes(n, UNIFORM);
  XyRtree& t = builtTree(n, UNIFORM);
  std::vector<int> order;
  order.reserve((size_t)n);
  if (treeOrder) {
    Searcher walk(t);
    XyRange all;
    all.setUnlimited();
    walk.setRange(all);
    while (walk.nextStep() == 0) order.push_back(walk.cur.id.idx);
  } else {
    for (int i = 0; i < (int)n; i++) order.push_back(i);
  }
  Searcher s(t);
  int64_t hits = 0, searches = 0;
  for (auto _ : state) {
    for (int id : order) {
      XyRange r = set.rngs[(size_t)id];
      s.setRange(r);
      s.setPreStart();
      while (s.nextStep() == 0) hits++;
    }
    searches += (int64_t)order.size();
  }
  state.SetItemsProcessed(searches);
  state.counters["hits"] = benchmark::Counter((double)hits / (double)searches);
  state.SetLabel(treeOrder ? "tree order" : "insertion order");
}

// Deletion of half the records, in random order, from a tree of n; the
// building of the tree is not timed.
void BM_Delete(benchmark::State& state) {
  int64_t n = state.range(0);
  const BoxSet& set = boxes(n, UNIFORM);
  std::vector<int> order((size_t)n);
  std::iota(order.begin(), order.end(), 0);
  GenRandom rnd(99);
  for (size_t i = order.size(); i > 1; i--)
    std::swap(order[i - 1], order[(size_t)rnd.uniform(0, (int64_t)i - 1)]);
  order.resize((size_t)n / 2);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<XyRtree> t = newTree(set);
    insertAll(*t, n);
    state.ResumeTiming();
    for (int id : order)
      if (t->deleteRecord(id) != 0) std::abort();
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)order.size());
}

// Bounding rectangles of generated segments (SegGen, seed 1), made once
// per kind and size.
const std::vector<XyRange>& segmentRects(GenKind kind, int64_t n) {
  static std::map<std::pair<int, int64_t>,
                  std::unique_ptr<std::vector<XyRange>>>
      cache;
  auto& slot = cache[{(int)kind, n}];
  if (slot) return *slot;
  slot.reset(new std::vector<XyRange>());
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  if (out == nullptr) std::abort();
  genWriteSegments(out, kind, (long)n, 1);
  fclose(out);
  slot->reserve((size_t)n);
  // Lines "(x1,y1),(x2,y2)", read number by number (sscanf would measure
  // the whole rest of the text at every line).
  for (char* line = text; line != nullptr && *line != 0;) {
    if (*line == '(') {
      long v[4];
      char* p = line;
      for (int k = 0; k < 4; k++) {
        while (*p != 0 && *p != '-' && (*p < '0' || *p > '9')) p++;
        v[k] = strtol(p, &p, 10);
      }
      slot->push_back(
          XyRange((double)std::min(v[0], v[2]), (double)std::min(v[1], v[3]),
                  (double)std::max(v[0], v[2]), (double)std::max(v[1], v[3])));
    }
    line = strchr(line, '\n');
    if (line != nullptr) line++;
  }
  free(text);
  return *slot;
}

std::vector<RecId> recIds(size_t n) {
  std::vector<RecId> ids(n);
  for (size_t i = 0; i < n; i++) ids[i] = RecId((int)i);
  return ids;
}

// Packing of the bounding rectangles of generated segments (kind 0 road,
// 1 random) on the given number of threads; one item is one record.
void BM_Pack(benchmark::State& state) {
  int64_t n = state.range(0);
  GenKind kind = (GenKind)state.range(1);
  int threads = (int)state.range(2);
  BoxSet set;
  set.rngs = segmentRects(kind, n);
  std::vector<RecId> ids = recIds(set.rngs.size());
  for (auto _ : state) {
    std::unique_ptr<XyRtree> t = newTree(set);
    if (t->loadRecords(ids.data(), (int32_t)ids.size(), threads) != 0)
      std::abort();
    benchmark::DoNotOptimize(t->numRecords);
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)ids.size());
  state.SetLabel(kind == GenKind::road ? "road" : "random");
}

// A packed tree of all records, built once per size and layout.
XyRtree& packedTree(int64_t n, Layout layout) {
  static std::map<std::pair<int64_t, int>, std::unique_ptr<XyRtree>> cache;
  auto& slot = cache[{n, (int)layout}];
  if (!slot) {
    slot = newTree(boxes(n, layout));
    std::vector<RecId> ids = recIds((size_t)n);
    if (slot->loadRecords(ids.data(), (int32_t)n) != 0) std::abort();
  }
  return *slot;
}

// The k nearest records of random points in a packed tree of 10^6; one item
// is one query. Points are integers (fraction 0) or carry a fraction
// (fraction 1), which takes wider integers.
void BM_Nearest(benchmark::State& state) {
  int64_t n = 1000000;
  int k = (int)state.range(0);
  bool fraction = state.range(1) != 0;
  XyRtree& t = packedTree(n, UNIFORM);
  int64_t side = boxes(n, UNIFORM).side;
  GenRandom rnd(78);
  std::vector<XyPoint> points;
  for (int q = 0; q < 4096; q++) {
    double x = (double)rnd.uniform(0, side), y = (double)rnd.uniform(0, side);
    if (fraction) x += 0.3, y += 0.7;
    points.push_back(XyPoint(x, y));
  }
  Searcher s(t);
  size_t qi = 0;
  for (auto _ : state) {
    s.setNearest(points[qi]);
    s.setPreStart();
    for (int i = 0; i < k; i++)
      if (s.nextStep() != 0) std::abort();
    qi = (qi + 1) % points.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Range searches as BM_Search, on a packed tree.
void BM_PackedSearch(benchmark::State& state) {
  int64_t n = state.range(0);
  int64_t qside = state.range(1);
  XyRtree& t = packedTree(n, UNIFORM);
  int64_t side = boxes(n, UNIFORM).side;
  GenRandom rnd(77);
  std::vector<XyRange> queries;
  for (int q = 0; q < 4096; q++) {
    double x = (double)rnd.uniform(0, side), y = (double)rnd.uniform(0, side);
    queries.push_back(XyRange(x, y, x + (double)qside, y + (double)qside));
  }
  Searcher s(t);
  int64_t hits = 0;
  size_t qi = 0;
  for (auto _ : state) {
    s.setRange(queries[qi]);
    s.setPreStart();
    while (s.nextStep() == 0) hits++;
    qi = (qi + 1) % queries.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hits"] = benchmark::Counter(
      (double)hits / (double)state.iterations(), benchmark::Counter::kDefaults);
}

void sizes(benchmark::internal::Benchmark* b, bool withLayouts) {
  for (int layout = 0; layout < (withLayouts ? 3 : 1); layout++)
    for (int64_t n : {1000, 10000, 100000, 1000000})
      if (withLayouts)
        b->Args({n, layout});
      else
        b->Arg(n);
}

BENCHMARK(BM_Insert)
    ->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); })
    ->ArgNames({"n", "layout"})
    ->Unit(benchmark::kMillisecond);
// Small: about 1.6 records per search; medium: about 18; large: about 1000.
BENCHMARK(BM_Search)
    ->Args({1000000, 64})
    ->Args({1000000, 256})
    ->Args({1000000, 2048})
    ->ArgNames({"n", "side"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pack)
    ->ArgsProduct({{1000000, 3000000},
                   {(int)GenKind::road, (int)GenKind::random},
                   {1, 2, 4, 8}})
    ->ArgNames({"n", "kind", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PackedSearch)
    ->Args({1000000, 64})
    ->Args({1000000, 256})
    ->Args({1000000, 2048})
    ->ArgNames({"n", "side"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nearest)
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->ArgNames({"k", "fraction"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk)
    ->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); })
    ->ArgName("n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelfJoin)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->ArgNames({"n", "order"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)
    ->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); })
    ->ArgName("n")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
