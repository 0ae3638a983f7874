// Bulk loading: an empty tree is packed bottom-up in Sort-Tile-Recursive
// order. Each level's items (records, then the entries of the nodes of the
// level below) are sorted by the x of their centres, cut into vertical
// slices of whole nodes, each slice sorted by the y of the centres, and cut
// into nodes of maxNodeMembs; the last two nodes of a level share what is
// left when the last would fall below minNodeMembs.
//
// Each level has one arena for its node blocks, which first holds the
// level's sort keys. The levels are sorted first, on their items'
// rectangles alone; from the sorted levels follows each node's place in
// search order, and the blocks are then filled in that order in parallel,
// each thread filling pieces of whole pages. The tree is attached to the
// root entry only when every block exists, so a failed allocation leaves
// the tree as it was.
//
// The records come from a LoadSource, asked in batches: the caller's own
// (loadFrom), or one over the rectangles asked of the handler and the
// caller's identifiers (loadRecords). Records that insertion would not
// place are closed up in arrays first.
//
// Sort keys are 64-bit integers made once per level: the centre's
// coordinate sum (llX + urX, 33 bits, shifted to be non-negative) above the
// item's index. They are unique, so every slice holds the same items and
// every sort has one result: the tree is the same for every thread count.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "UfParts.h"
#include "UfRep.h"

namespace {

// Fewer items than this are sorted and built on the calling thread alone.
const int32_t kMinParallelItems = 1 << 14;
// More levels than a tree of 2^31 records with two members a node has.
const int kMaxLevels = 40;
// Node blocks one piece of the building fills: 2 MB of 256-byte blocks, so
// that the threads fault in separate pages and page tables.
const int32_t kBlocksPerPiece = 8192;

template <class T>
std::unique_ptr<T[]> newArray(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n == 0 ? 1 : n]);
}

int bitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// Sorts n unique keys rising, least significant digit first; `scratch` has
// room for n keys. The keys being unique, the order is that of any sort.
void radixSort(uint64_t* keys, uint64_t* scratch, int32_t n) {
  const int kDigitBits = 11;
  const uint32_t kDigitMask = (1u << kDigitBits) - 1;
  if (n < 256) {
    std::sort(keys, keys + n);
    return;
  }
  uint64_t bitsUsed = 0;
  for (int32_t i = 0; i < n; i++) bitsUsed |= keys[i];
  const int numBits = bitLength(bitsUsed);
  uint64_t* src = keys;
  uint64_t* dst = scratch;
  int32_t count[1 << kDigitBits];
  for (int shift = 0; shift < numBits; shift += kDigitBits) {
    std::fill(count, count + (1 << kDigitBits), 0);
    for (int32_t i = 0; i < n; i++) count[(src[i] >> shift) & kDigitMask]++;
    int32_t pos = 0;
    for (uint32_t d = 0; d <= kDigitMask; d++) {
      int32_t k = count[d];
      count[d] = pos;
      pos += k;
    }
    for (int32_t i = 0; i < n; i++)
      dst[count[(src[i] >> shift) & kDigitMask]++] = src[i];
    std::swap(src, dst);
  }
  if (src != keys) std::copy(src, src + n, keys);
}

// Orders n unique keys in [minKey, maxKey] so far that every cut (rising
// positions) has the smaller keys before it: one pass scatters the keys by
// the top bits of their distance from minKey into buckets, in the order of
// the input (so the same for every split of the work), then each bucket
// holding cuts is partitioned at them, the buckets side by side. The result
// is in `keys` (the two arrays swapped when the scatter ran); `tmp` has room
// for n keys or is NULL for fewer than kMinParallelItems. Returns -1 when
// the counters cannot be allocated.
int partitionKeys(uint64_t*& keys, uint64_t*& tmp, int32_t n, uint64_t minKey,
                  uint64_t maxKey, const int32_t* cuts, int32_t numCuts,
                  int numThreads) {
  if (n < kMinParallelItems) {
    std::sort(keys, keys + n);
    return 0;
  }
  const int bucketBits = std::min(16, std::max(1, bitLength((uint64_t)n) - 8));
  const int shift = std::max(0, bitLength(maxKey - minKey) - bucketBits);
  const int32_t numBuckets = (int32_t)((maxKey - minKey) >> shift) + 1;
  const int32_t numChunks = numThreads;
  const int32_t chunkLen = (n + numChunks - 1) / numChunks;
  // counts[c * numBuckets + b]: keys of chunk c in bucket b, then the place
  // of the first of them in tmp.
  std::unique_ptr<int32_t[]> counts =
      newArray<int32_t>((size_t)numChunks * (size_t)numBuckets);
  std::unique_ptr<int32_t[]> starts = newArray<int32_t>((size_t)numBuckets + 1);
  // The buckets holding cuts inside them, and the first of their cuts.
  std::unique_ptr<int32_t[]> cutBuckets = newArray<int32_t>((size_t)numCuts);
  std::unique_ptr<int32_t[]> firstCuts = newArray<int32_t>((size_t)numCuts + 1);
  if (!counts || !starts || !cutBuckets || !firstCuts) return -1;
  const uint64_t* in = keys;
  uint64_t* out = tmp;
  auto chunkBounds = [&](int32_t c, int32_t* from, int32_t* to) {
    *from = std::min(n, c * chunkLen);
    *to = std::min(n, *from + chunkLen);
  };
  runParts(numThreads, numChunks, [&](int32_t c) {
    int32_t* cnt = counts.get() + (size_t)c * (size_t)numBuckets;
    std::fill(cnt, cnt + numBuckets, 0);
    int32_t from, to;
    chunkBounds(c, &from, &to);
    for (int32_t i = from; i < to; i++) cnt[(in[i] - minKey) >> shift]++;
  });
  int32_t pos = 0;
  for (int32_t b = 0; b < numBuckets; b++) {
    starts[b] = pos;
    for (int32_t c = 0; c < numChunks; c++) {
      int32_t& cnt = counts[(size_t)c * (size_t)numBuckets + (size_t)b];
      int32_t k = cnt;
      cnt = pos;
      pos += k;
    }
  }
  starts[numBuckets] = pos;
  runParts(numThreads, numChunks, [&](int32_t c) {
    int32_t* place = counts.get() + (size_t)c * (size_t)numBuckets;
    int32_t from, to;
    chunkBounds(c, &from, &to);
    for (int32_t i = from; i < to; i++)
      out[place[(in[i] - minKey) >> shift]++] = in[i];
  });
  int32_t numCutBuckets = 0;
  for (int32_t k = 0; k < numCuts; k++) {
    int32_t cut = cuts[k];
    int32_t b = (int32_t)(std::upper_bound(starts.get(),
                                           starts.get() + numBuckets + 1, cut) -
                          starts.get()) -
                1;
    if (starts[b] == cut) continue;  // a bucket's edge needs nothing
    if (numCutBuckets == 0 || cutBuckets[numCutBuckets - 1] != b) {
      cutBuckets[numCutBuckets] = b;
      firstCuts[numCutBuckets++] = k;
    }
  }
  firstCuts[numCutBuckets] = numCuts;
  runParts(numThreads, numCutBuckets, [&](int32_t q) {
    const int32_t b = cutBuckets[q];
    int32_t from = starts[b];
    for (int32_t k = firstCuts[q]; k < firstCuts[q + 1]; k++) {
      if (cuts[k] >= starts[b + 1]) break;  // edge cuts of later buckets
      if (cuts[k] == from) continue;
      std::nth_element(out + from, out + cuts[k], out + starts[b + 1]);
      from = cuts[k];
    }
  });
  std::swap(keys, tmp);
  return 0;
}

// Nodes are full but for the last, except that the last two nodes share
// their members evenly when the last would hold fewer than the minimum.
struct GroupCut {
  int32_t maxMembs, minMembs;

  int32_t numGroups(int32_t numItems) const {
    return (numItems + maxMembs - 1) / maxMembs;
  }
  int32_t start(int32_t g, int32_t numItems) const {
    int32_t numG = numGroups(numItems);
    if (g >= numG) return numItems;
    int32_t s = g * maxMembs;
    if (g == numG - 1 && numG > 1) {
      int32_t rest = numItems - (numG - 1) * maxMembs;
      if (rest < minMembs)
        s = (numG - 2) * maxMembs + (maxMembs + rest + 1) / 2;
    }
    return s;
  }
};

// One level of the tree being packed, numbered from the leaves up.
struct PackLevel {
  int32_t numItems = 0;   // records or nodes of the level below
  int32_t numGroups = 0;  // nodes of this level
  int32_t firstNum = 0;   // node number of the level's first group
  // The items in STR order, by index; group g holds the items from
  // GroupCut::start(g) on.
  std::unique_ptr<int32_t[]> order;
  std::unique_ptr<XyRangeI[]> covers;  // each group's cover, by group
  // Search order: the group at each place, and (above the leaves) where
  // each place's children start in the level below's places.
  std::unique_ptr<int32_t[]> byPlace;
  std::unique_ptr<int32_t[]> childStart;
  char* blocks = NULL;  // the level's node blocks, in search order
};

// An arena's header; its blocks follow, aligned to cache lines.
struct ArenaHead {
  ArenaHead* next;
};
const size_t kArenaAlign = 64;

// Items a level's passes take at a time from a source: one call per batch.
const int32_t kBatch = 256;

// The identifiers and rectangles collected from the handler, as a source.
struct ArraySource : public LoadSource {
  const RecId* ids = NULL;
  const XyRangeI* rects = NULL;

  void fetch(const int32_t* at, int32_t n, RecId* outIds,
             XyRangeI* outRects) const override {
    for (int32_t k = 0; k < n; k++) {
      if (outIds != NULL) outIds[k] = ids[at[k]];
      if (outRects != NULL) outRects[k] = rects[at[k]];
    }
  }
};

// The rectangles of a level's items by index: the covers of the level
// below, or at the leaves the records' source.
struct LevelItems {
  const XyRangeI* covers;
  const LoadSource* records;

  void rects(const int32_t* at, int32_t n, XyRangeI* out) const {
    if (covers == NULL) {
      records->fetch(at, n, NULL, out);
      return;
    }
    for (int32_t k = 0; k < n; k++) out[k] = covers[at[k]];
  }
};

// A rectangle that insertion would not place.
bool leftOut(const XyRangeI& r) { return r.isEmpty() || r.urY < r.llY; }

struct UfPacking {
  UfRep* rtree;
  int numThreads;
  GroupCut cut;
  size_t blockSize;
  // The records of the leaf level: the caller's source, or `collected`
  // over the rectangles and identifiers taken from the handler (the
  // caller's identifiers when none was left out, else leafIdsKept).
  const LoadSource* leaves = NULL;
  ArraySource collected;
  std::unique_ptr<XyRangeI[]> leafRects;
  std::unique_ptr<RecId[]> leafIdsKept;
  PackLevel levels[kMaxLevels];
  int numLevels = 0;  // levels sorted
  ArenaHead* arenas = NULL;

  UfPacking(UfRep* tree, int threads)
      : rtree(tree),
        numThreads(std::max(1, std::min(threads, kMaxThreads))),
        cut{tree->maxNodeMembs, tree->minNodeMembs},
        blockSize(sizeof(UfNode) +
                  (size_t)tree->maxNodeMembs * sizeof(NodeMemb)) {}
  ~UfPacking() { freeArenas(arenas); }

  int run(const RecId* ids, int32_t numIds);
  int run(const LoadSource& source, int32_t numRecords);
  int32_t collectItems(const RecId* ids, int32_t numIds);
  int32_t collectKept(const LoadSource& source, int32_t numRecords);
  int packCollected(int32_t numKept);
  int threadsFor(int32_t n) const {
    return n < kMinParallelItems ? 1 : numThreads;
  }
  int sortLevels(int32_t numRecords);
  int sortLevel(PackLevel& lv, const LevelItems& items);
  int placeLevels();
  int allocBlocks(PackLevel& lv);
  UfNode* block(const PackLevel& lv, int32_t place) const {
    return reinterpret_cast<UfNode*>(lv.blocks + (size_t)place * blockSize);
  }
  void buildLevel(int b);
  int attach();
  static void freeArenas(ArenaHead* a) {
    while (a != NULL) {
      ArenaHead* next = a->next;
      free(a);
      a = next;
    }
  }
};

// Puts the level's items into lv.order in STR order, sorting keys whose low
// bits name an item, and the cover of each group into lv.covers. The keys
// and the sorting room lie in the level's arena, which has room for both
// (a node block is more than 16 bytes a member) and takes the nodes only
// after: its pages are faulted in once, and nothing is unmapped. Returns 0;
// 1 when an item would be left out (only a caller's source gives one; the
// level is then unsorted); -1 when memory runs out.
int UfPacking::sortLevel(PackLevel& lv, const LevelItems& items) {
  const int32_t n = lv.numItems;
  TARVO_ASSERT((size_t)lv.numGroups * blockSize >= 2 * sizeof(uint64_t) * n);
  uint64_t* keys = reinterpret_cast<uint64_t*>(lv.blocks);
  const int idxBits = bitLength((uint64_t)(n - 1));
  const uint64_t idxMask = ((uint64_t)1 << idxBits) - 1;
  const int threads = threadsFor(n);
  // Centre sums (33 bits) made non-negative; above an index of at most 31
  // bits they still fit a key.
  const int64_t kSumOffset = (int64_t)1 << 32;
  auto centreX = [](const XyRangeI& r) { return (int64_t)r.llX + r.urX; };
  auto centreY = [](const XyRangeI& r) { return (int64_t)r.llY + r.urY; };
  // One pass in equal shares on the threads: the x keys, their range, the
  // least y (which keeps the slices' keys small) and the items left out.
  const int32_t numShares = threads;
  const int32_t shareLen = (n + numShares - 1) / numShares;
  int64_t shareMin[kMaxThreads], shareMax[kMaxThreads], shareMinY[kMaxThreads];
  int32_t shareLeftOut[kMaxThreads];
  runParts(threads, numShares, [&](int32_t p) {
    int32_t from = std::min(n, p * shareLen), to = std::min(n, from + shareLen);
    int64_t lo = INT64_MAX, hi = INT64_MIN, loY = INT64_MAX;
    int32_t numLeftOut = 0;
    int32_t at[kBatch];
    XyRangeI r[kBatch];
    for (int32_t i = from; i < to; i += kBatch) {
      const int32_t m = std::min(kBatch, to - i);
      for (int32_t k = 0; k < m; k++) at[k] = i + k;
      items.rects(at, m, r);
      for (int32_t k = 0; k < m; k++) {
        numLeftOut += leftOut(r[k]);
        const int64_t x = centreX(r[k]);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        loY = std::min(loY, centreY(r[k]));
        keys[i + k] =
            ((uint64_t)(x + kSumOffset) << idxBits) | (uint64_t)(i + k);
      }
    }
    shareMin[p] = lo;
    shareMax[p] = hi;
    shareMinY[p] = loY;
    shareLeftOut[p] = numLeftOut;
  });
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX;
  for (int32_t p = 0; p < numShares; p++) {
    if (shareLeftOut[p] != 0) return 1;
    minX = std::min(minX, shareMin[p]);
    maxX = std::max(maxX, shareMax[p]);
    minY = std::min(minY, shareMinY[p]);
  }
  // Vertical slices of whole nodes, about as many slices as nodes in one.
  int32_t numG = cut.numGroups(n);
  int32_t numSlices = 1;
  while ((int64_t)numSlices * numSlices < numG) numSlices++;
  int32_t groupsPerSlice = (numG + numSlices - 1) / numSlices;
  numSlices = (numG + groupsPerSlice - 1) / groupsPerSlice;
  std::unique_ptr<int32_t[]> cuts = newArray<int32_t>((size_t)numSlices);
  if (!cuts) return -1;
  for (int32_t k = 1; k < numSlices; k++)
    cuts[k - 1] = cut.start(k * groupsPerSlice, n);
  // The scatter's room, then the slices' sorting room.
  uint64_t* tmp = n >= kMinParallelItems ? keys + n : NULL;
  if (partitionKeys(keys, tmp, n, (uint64_t)(minX + kSumOffset) << idxBits,
                    ((uint64_t)(maxX + kSumOffset) << idxBits) | idxMask,
                    cuts.get(), numSlices - 1, threads) != 0)
    return -1;
  uint64_t* room = tmp;
  // Each slice sorted by y, then its items (in half the room of the keys)
  // and its groups' covers, while its rectangles are still in the cache.
  lv.order = newArray<int32_t>((size_t)n);
  if (!lv.order) return -1;
  int32_t* order = lv.order.get();
  XyRangeI* covers = lv.covers.get();
  runParts(threads, numSlices, [&](int32_t s) {
    int32_t from = cut.start(s * groupsPerSlice, n);
    int32_t to = cut.start((s + 1) * groupsPerSlice, n);
    int32_t at[kBatch];
    XyRangeI r[kBatch];
    for (int32_t j = from; j < to; j += kBatch) {
      const int32_t m = std::min(kBatch, to - j);
      for (int32_t k = 0; k < m; k++) at[k] = (int32_t)(keys[j + k] & idxMask);
      items.rects(at, m, r);
      for (int32_t k = 0; k < m; k++)
        keys[j + k] =
            ((uint64_t)(centreY(r[k]) - minY) << idxBits) | (uint64_t)at[k];
    }
    if (room != NULL)
      radixSort(keys + from, room + from, to - from);
    else
      std::sort(keys + from, keys + to);
    for (int32_t j = from; j < to; j++) order[j] = (int32_t)(keys[j] & idxMask);
    int32_t lastGroup = std::min(numG, (s + 1) * groupsPerSlice);
    for (int32_t g = s * groupsPerSlice; g < lastGroup; g++) {
      int32_t first = cut.start(g, n), end = cut.start(g + 1, n);
      items.rects(order + first, end - first, r);
      XyRangeI c = r[0];
      for (int32_t k = 1; k < end - first; k++) c = c.unite(r[k]);
      covers[g] = c;
    }
  });
  return 0;
}

// The search order of every level's nodes, from the top down: a node's
// children follow each other in the level below in the order of its slots.
int UfPacking::placeLevels() {
  PackLevel& top = levels[numLevels - 1];
  top.byPlace = newArray<int32_t>(1);
  if (!top.byPlace) return -1;
  top.byPlace[0] = 0;
  for (int b = numLevels - 1; b > 0; b--) {
    PackLevel& lv = levels[b];
    PackLevel& below = levels[b - 1];
    lv.childStart = newArray<int32_t>((size_t)lv.numGroups + 1);
    below.byPlace = newArray<int32_t>((size_t)below.numGroups);
    if (!lv.childStart || !below.byPlace) return -1;
    int32_t pos = 0;
    for (int32_t w = 0; w < lv.numGroups; w++) {
      int32_t g = lv.byPlace[w];
      lv.childStart[w] = pos;
      pos += cut.start(g + 1, lv.numItems) - cut.start(g, lv.numItems);
    }
    lv.childStart[lv.numGroups] = pos;
    const int32_t numPieces =
        (lv.numGroups + kBlocksPerPiece - 1) / kBlocksPerPiece;
    runParts(threadsFor(lv.numItems), numPieces, [&](int32_t p) {
      int32_t to = std::min(lv.numGroups, (p + 1) * kBlocksPerPiece);
      for (int32_t w = p * kBlocksPerPiece; w < to; w++) {
        int32_t g = lv.byPlace[w];
        int32_t from = cut.start(g, lv.numItems);
        int32_t end = cut.start(g + 1, lv.numItems);
        int32_t* out = &below.byPlace[lv.childStart[w]];
        for (int32_t j = from; j < end; j++) *out++ = lv.order[j];
      }
    });
  }
  return 0;
}

// One arena for the level's blocks.
int UfPacking::allocBlocks(PackLevel& lv) {
  size_t size = (size_t)lv.numGroups * blockSize;
  void* p = malloc(sizeof(ArenaHead) + kArenaAlign + size);
  if (p == NULL) return -1;
  ArenaHead* a = static_cast<ArenaHead*>(p);
  a->next = arenas;
  arenas = a;
  uintptr_t first =
      ((uintptr_t)(a + 1) + kArenaAlign - 1) & ~(uintptr_t)(kArenaAlign - 1);
  lv.blocks = reinterpret_cast<char*>(first);
  return 0;
}

// Fills the blocks of level b in search order; above the leaves, each node
// links the children it names.
void UfPacking::buildLevel(int b) {
  const PackLevel& lv = levels[b];
  const int32_t n = lv.numItems;
  const int maxMembs = cut.maxMembs;
  TARVO_ASSERT(maxMembs <= kBatch);
  const int32_t numPieces =
      (lv.numGroups + kBlocksPerPiece - 1) / kBlocksPerPiece;
  runParts(threadsFor(n), numPieces, [&](int32_t p) {
    int32_t toPlace = std::min(lv.numGroups, (p + 1) * kBlocksPerPiece);
    for (int32_t w = p * kBlocksPerPiece; w < toPlace; w++) {
      int32_t g = lv.byPlace[w];
      int32_t from = cut.start(g, n), to = cut.start(g + 1, n);
      UfNode* nd = block(lv, w);
      nd->num = lv.firstNum + g;
      nd->n = (signed char)(to - from);
      nd->parentIdx = -1;
      nd->inArena = 1;
      nd->parent = NULL;
      NodeMemb* m = nd->membs();
      if (b == 0) {
        RecId ids[kBatch];
        XyRangeI r[kBatch];
        leaves->fetch(&lv.order[from], to - from, ids, r);
        for (int32_t k = 0; k < to - from; k++, m++) {
          m->rng = r[k];
          m->id = ids[k];
        }
      } else {
        const PackLevel& below = levels[b - 1];
        const int32_t first = lv.childStart[w];
        for (int32_t j = from; j < to; j++, m++) {
          UfNode* child = block(below, first + (j - from));
          m->rng = below.covers[lv.order[j]];
          m->id.node = child;
          child->parent = nd;
          child->parentIdx = (signed char)(j - from);
        }
      }
      for (int i = (int)(to - from); i < maxMembs; i++, m++) {
        m->rng.setEmpty();
        m->id.setNull();
      }
    }
  });
}

// Asks the handler once per record and keeps the rectangles of the records
// that insertion would place, in the order of ids: in equal shares on the
// threads when the handler gives copies for them, else on this thread.
// Returns their number; -1 when memory runs out.
int32_t UfPacking::collectItems(const RecId* ids, int32_t numIds) {
  leafRects = newArray<XyRangeI>((size_t)numIds);
  if (!leafRects) return -1;
  Rh* own = rtree->rh();
  int numParts = numIds < kMinParallelItems ? 1 : numThreads;
  std::unique_ptr<std::unique_ptr<Rh>[]> copies =
      newArray<std::unique_ptr<Rh>>((size_t)numParts);
  if (!copies) return -1;
  for (int p = 1; p < numParts; p++) {
    copies[p].reset(own->copyForThread());
    if (!copies[p]) {
      numParts = 1;  // a handler without copies is asked on this thread
      break;
    }
  }
  // Each record's rectangle in its place; one left out is marked empty.
  const int32_t shareLen = (numIds + numParts - 1) / numParts;
  std::atomic<int32_t> numLeftOut(0);
  runParts(numParts, numParts, [&](int32_t p) {
    Rh* h = p == 0 ? own : copies[p].get();
    int32_t from = std::min(numIds, p * shareLen);
    int32_t to = std::min(numIds, from + shareLen);
    int32_t leftOutHere = 0;
    for (int32_t i = from; i < to; i++) {
      h->id = ids[i];
      XyRangeI r = h->recRng().rngI();
      if (leftOut(r)) {
        r.setEmpty();
        leftOutHere++;
      }
      leafRects[i] = r;
    }
    numLeftOut += leftOutHere;
  });
  collected.ids = ids;
  collected.rects = leafRects.get();
  if (numLeftOut == 0) return numIds;
  // Close the gaps: the kept identifiers need an array of their own.
  leafIdsKept = newArray<RecId>((size_t)(numIds - numLeftOut));
  if (!leafIdsKept) return -1;
  int32_t n = 0;
  for (int32_t i = 0; i < numIds; i++) {
    if (leafRects[i].isEmpty()) continue;
    leafRects[n] = leafRects[i];
    leafIdsKept[n++] = ids[i];
  }
  collected.ids = leafIdsKept.get();
  return n;
}

// The records of a source that left some out, copied without them, as the
// handler's are. Returns their number; -1 when memory runs out.
int32_t UfPacking::collectKept(const LoadSource& source, int32_t numRecords) {
  leafRects = newArray<XyRangeI>((size_t)numRecords);
  leafIdsKept = newArray<RecId>((size_t)numRecords);
  if (!leafRects || !leafIdsKept) return -1;
  const int32_t numPieces = (numRecords + kBatch - 1) / kBatch;
  runParts(threadsFor(numRecords), numPieces, [&](int32_t p) {
    int32_t at[kBatch];
    const int32_t from = p * kBatch;
    const int32_t m = std::min(kBatch, numRecords - from);
    for (int32_t k = 0; k < m; k++) at[k] = from + k;
    source.fetch(at, m, &leafIdsKept[from], &leafRects[from]);
  });
  int32_t n = 0;
  for (int32_t i = 0; i < numRecords; i++) {
    if (leftOut(leafRects[i])) continue;
    leafRects[n] = leafRects[i];
    leafIdsKept[n++] = leafIdsKept[i];
  }
  collected.ids = leafIdsKept.get();
  collected.rects = leafRects.get();
  return n;
}

// Sorts every level, from the records up to a single top node. Returns 0;
// 1 when the source leaves a record out (nothing then stays allocated); -1
// when memory runs out.
int UfPacking::sortLevels(int32_t numRecords) {
  int32_t numNodes = 0;
  LevelItems items{NULL, leaves};
  for (int32_t n = numRecords;;) {
    TARVO_ASSERT(numLevels < kMaxLevels);
    PackLevel& lv = levels[numLevels++];
    lv.numItems = n;
    lv.numGroups = cut.numGroups(n);
    lv.firstNum = numNodes;
    numNodes += lv.numGroups;
    lv.covers = newArray<XyRangeI>((size_t)lv.numGroups);
    if (!lv.covers || allocBlocks(lv) != 0) return -1;
    int status = sortLevel(lv, items);
    if (status == 1) {
      freeArenas(arenas);
      arenas = NULL;
      lv = PackLevel();
      numLevels = 0;
    }
    if (status != 0) return status;
    if (lv.numGroups == 1) return 0;
    items.covers = lv.covers.get();
    n = lv.numGroups;
  }
}

// Builds the sorted levels and passes them to the tree.
int UfPacking::attach() {
  if (placeLevels() != 0) return -1;
  for (int b = 0; b < numLevels; b++) {
    buildLevel(b);
    if (b == 0) {
      leafRects.reset();  // the leaves hold the rectangles now
      leafIdsKept.reset();
    }
    levels[b].order.reset();
  }

  // The arenas pass to the tree with the levels.
  ArenaHead* last = arenas;
  while (last->next != NULL) last = last->next;
  last->next = static_cast<ArenaHead*>(rtree->arenas);
  rtree->arenas = arenas;
  arenas = NULL;
  const PackLevel& top = levels[numLevels - 1];
  rtree->root.rng = top.covers[0];
  rtree->root.id.node = block(top, 0);
  rtree->root.levelIdx = 0;
  rtree->numLevels = (short)(numLevels + 1);
  rtree->numRecords = levels[0].numItems;
  rtree->numCreatedNodes = top.firstNum + 1;
  rtree->packedLeaves = block(levels[0], 0);
  rtree->numPackedLeaves = levels[0].numGroups;
  return 0;
}

// Packs the records collected into arrays, numKept of them or -1 when
// collecting ran out of memory; none kept leaves the tree empty.
int UfPacking::packCollected(int32_t numKept) {
  if (numKept < 0) return -1;
  if (numKept == 0) {
    rtree->numRecords = 0;
    rtree->numCreatedNodes = 0;
    return 0;
  }
  leaves = &collected;
  if (sortLevels(numKept) != 0) return -1;
  return attach();
}

int UfPacking::run(const RecId* ids, int32_t numIds) {
  return packCollected(collectItems(ids, numIds));
}

int UfPacking::run(const LoadSource& source, int32_t numRecords) {
  leaves = &source;
  const int status = sortLevels(numRecords);
  // Rare: the records left out are closed up in arrays of our own.
  if (status == 1) return packCollected(collectKept(source, numRecords));
  if (status != 0) return -1;
  return attach();
}

// Packs the empty tree from the identifiers or a source, on the threads of
// its owner's lender when it has one.
template <class Records>
int packEmpty(UfRep* tree, const Records& records, int32_t n, int numThreads) {
  ScopedLender lend(tree->owner != NULL ? tree->owner->threadLender : NULL);
  UfPacking packing(tree, numThreads);
  if (packing.run(records, n) != 0) return -1;
  tree->changeCount++;
  tree->packedChange = tree->changeCount;
  tree->publish();
  return 0;
}

}  // namespace

void UfRep::freeArenas() {
  packedLeaves = NULL;
  numPackedLeaves = 0;
  if (arenas == NULL) return;
  UfNode** link = &spareNodes;
  while (*link != NULL) {
    if ((*link)->inArena) {
      *link = (*link)->parent;
      numSpareNodes--;
    } else {
      link = &(*link)->parent;
    }
  }
  UfPacking::freeArenas(static_cast<ArenaHead*>(arenas));
  arenas = NULL;
}

int UfRep::loadRecords(const RecId* ids, int32_t numIds, int numThreads) {
  if (numIds < 0 || (ids == NULL && numIds > 0)) return -1;
  if (numIds == 0) return 0;
  if (root.id.node != NULL)
    return XyRtreeRep::loadRecords(ids, numIds, numThreads);
  return packEmpty(this, ids, numIds, numThreads);
}

int UfRep::loadFrom(const LoadSource& source, int32_t numRecords,
                    int numThreads) {
  TARVO_ASSERT(root.id.node == NULL && numRecords > 0);
  return packEmpty(this, source, numRecords, numThreads);
}

LoadSource::~LoadSource() {}

int XyRtree::loadFrom(const LoadSource& source, int32_t numRecords,
                      int numThreads) {
  if (rep == NULL || numRecords < 0) return -1;
  if (numRecords == 0) return 0;
  UfRep* uf = dynamic_cast<UfRep*>(rep);
  if (uf != NULL && uf->root.id.node == NULL)
    return uf->loadFrom(source, numRecords, numThreads);
  RecId ids[kBatch];
  int32_t at[kBatch];
  for (int32_t from = 0; from < numRecords; from += kBatch) {
    const int32_t m = std::min(kBatch, numRecords - from);
    for (int32_t k = 0; k < m; k++) at[k] = from + k;
    source.fetch(at, m, ids, NULL);
    for (int32_t k = 0; k < m; k++)
      if (rep->insertRecord(ids[k]) != 0) return -1;
  }
  return 0;
}
