// Bulk loading: an empty tree is packed bottom-up in Sort-Tile-Recursive
// order. Each level's items (records, then the entries of the nodes just
// built) are sorted by the x of their centres, cut into vertical slices of
// whole nodes, each slice sorted by the y of the centres, and cut into
// nodes of maxNodeMembs; the last two nodes of a level share what is left
// when the last would fall below minNodeMembs. The levels are built aside
// and attached to the root entry only when all of them exist, so a failed
// allocation leaves the tree as it was.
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

template <class T>
std::unique_ptr<T[]> newArray(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n == 0 ? 1 : n]);
}

int bitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// Orders n unique keys so far that every cut (rising positions) has the
// smaller keys before it: one pass scatters the keys by their top bits into
// buckets, in the order of the input (so the same for every split of the
// work), then the bucket holding each cut is partitioned at it. The result
// is in `keys`; `tmp` has room for n keys. Returns -1 when the counters
// cannot be allocated.
int partitionKeys(uint64_t* keys, uint64_t* tmp, int32_t n, uint64_t maxKey,
                  const int32_t* cuts, int32_t numCuts, int numThreads) {
  if (n < kMinParallelItems) {
    std::sort(keys, keys + n);
    return 0;
  }
  const int bucketBits = std::min(16, std::max(1, bitLength((uint64_t)n) - 8));
  const int shift = std::max(0, bitLength(maxKey) - bucketBits);
  const int32_t numBuckets = (int32_t)(maxKey >> shift) + 1;
  const int32_t numChunks = numThreads;
  const int32_t chunkLen = (n + numChunks - 1) / numChunks;
  // counts[c * numBuckets + b]: keys of chunk c in bucket b, then the place
  // of the first of them in tmp.
  std::unique_ptr<int32_t[]> counts =
      newArray<int32_t>((size_t)numChunks * (size_t)numBuckets);
  std::unique_ptr<int32_t[]> starts = newArray<int32_t>((size_t)numBuckets + 1);
  if (!counts || !starts) return -1;
  auto chunkBounds = [&](int32_t c, int32_t* from, int32_t* to) {
    *from = std::min(n, c * chunkLen);
    *to = std::min(n, *from + chunkLen);
  };
  runParts(numThreads, numChunks, [&](int32_t c) {
    int32_t* cnt = counts.get() + (size_t)c * (size_t)numBuckets;
    std::fill(cnt, cnt + numBuckets, 0);
    int32_t from, to;
    chunkBounds(c, &from, &to);
    for (int32_t i = from; i < to; i++) cnt[keys[i] >> shift]++;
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
      tmp[place[keys[i] >> shift]++] = keys[i];
  });
  int32_t done = 0;  // keys before it are in place
  for (int32_t k = 0; k < numCuts; k++) {
    int32_t cut = cuts[k];
    int32_t b = (int32_t)(std::upper_bound(starts.get(),
                                           starts.get() + numBuckets + 1, cut) -
                          starts.get()) -
                1;
    if (starts[b] == cut) continue;  // a bucket's edge needs nothing
    int32_t from = std::max(done, starts[b]);
    std::nth_element(tmp + from, tmp + cut, tmp + starts[b + 1]);
    done = cut;
  }
  runParts(numThreads, numChunks, [&](int32_t c) {
    int32_t from, to;
    chunkBounds(c, &from, &to);
    std::copy(tmp + from, tmp + to, keys + from);
  });
  return 0;
}

struct UfPacking {
  UfRep* rtree;
  int numThreads;
  int maxMembs, minMembs;
  // The records of the leaf level: their rectangles, and their identifiers
  // (the caller's array when no record was left out, else leafIdsKept).
  std::unique_ptr<XyRangeI[]> leafRects;
  const RecId* leafIds = NULL;
  std::unique_ptr<RecId[]> leafIdsKept;
  // Items of an inner level being built and the entries of the nodes of
  // every level; the two arrays change roles from level to level.
  std::unique_ptr<NodeMemb[]> items, entries;
  std::unique_ptr<uint64_t[]> keys;
  // Every node block made so far, level after level.
  std::unique_ptr<UfNode*[]> nodes;
  int32_t numNodes = 0;
  std::atomic<int> hasFailed{0};

  UfPacking(UfRep* tree, int threads)
      : rtree(tree),
        numThreads(std::max(1, std::min(threads, kMaxThreads))),
        maxMembs(tree->maxNodeMembs),
        minMembs(tree->minNodeMembs) {}

  int run(const RecId* ids, int32_t numIds);
  int32_t collectItems(const RecId* ids, int32_t numIds);
  // The rectangle of item i of the level being sorted or built.
  const XyRangeI& rectOf(int32_t i) const {
    return leafRects ? leafRects[i] : items[i].rng;
  }
  int32_t numGroups(int32_t numItems) const {
    return (numItems + maxMembs - 1) / maxMembs;
  }
  int32_t groupStart(int32_t g, int32_t numItems) const;
  int sortLevel(int32_t numItems);
  void buildGroup(int32_t g, int32_t numItems, int32_t firstNum,
                  short isLeafLevel);
  void freeNodes();
};

// Nodes are full but for the last, except that the last two nodes share
// their members evenly when the last would hold fewer than the minimum.
int32_t UfPacking::groupStart(int32_t g, int32_t numItems) const {
  int32_t numG = numGroups(numItems);
  if (g >= numG) return numItems;
  int32_t start = g * maxMembs;
  if (g == numG - 1 && numG > 1) {
    int32_t rest = numItems - (numG - 1) * maxMembs;
    if (rest < minMembs)
      start = (numG - 2) * maxMembs + (maxMembs + rest + 1) / 2;
  }
  return start;
}

// Puts the level's items into keys in STR order (the low bits of each key
// name an item).
int UfPacking::sortLevel(int32_t n) {
  const int idxBits = bitLength((uint64_t)(n - 1));
  const uint64_t idxMask = ((uint64_t)1 << idxBits) - 1;
  const int threads = n < kMinParallelItems ? 1 : numThreads;
  auto centreX = [&](int32_t i) {
    return (int64_t)rectOf(i).llX + rectOf(i).urX;
  };
  auto centreY = [&](int32_t i) {
    return (int64_t)rectOf(i).llY + rectOf(i).urY;
  };
  // The keys' range, then the keys, in equal shares on the threads.
  const int32_t numShares = threads;
  const int32_t shareLen = (n + numShares - 1) / numShares;
  int64_t shareMin[kMaxThreads], shareMax[kMaxThreads];
  runParts(threads, numShares, [&](int32_t p) {
    int32_t from = std::min(n, p * shareLen), to = std::min(n, from + shareLen);
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int32_t i = from; i < to; i++) {
      lo = std::min(lo, centreX(i));
      hi = std::max(hi, centreX(i));
    }
    shareMin[p] = lo;
    shareMax[p] = hi;
  });
  int64_t minX = INT64_MAX, maxX = INT64_MIN;
  for (int32_t p = 0; p < numShares; p++) {
    minX = std::min(minX, shareMin[p]);
    maxX = std::max(maxX, shareMax[p]);
  }
  runParts(threads, numShares, [&](int32_t p) {
    int32_t from = std::min(n, p * shareLen), to = std::min(n, from + shareLen);
    for (int32_t i = from; i < to; i++)
      keys[i] = ((uint64_t)(centreX(i) - minX) << idxBits) | (uint64_t)i;
  });
  // Vertical slices of whole nodes, about as many slices as nodes in one.
  int32_t numG = numGroups(n);
  int32_t numSlices = 1;
  while ((int64_t)numSlices * numSlices < numG) numSlices++;
  int32_t groupsPerSlice = (numG + numSlices - 1) / numSlices;
  numSlices = (numG + groupsPerSlice - 1) / groupsPerSlice;
  std::unique_ptr<int32_t[]> cuts = newArray<int32_t>((size_t)numSlices);
  if (!cuts) return -1;
  for (int32_t k = 1; k < numSlices; k++)
    cuts[k - 1] = groupStart(k * groupsPerSlice, n);
  // The scatter's room is held only while a level is sorted: the nodes
  // built next take its place.
  std::unique_ptr<uint64_t[]> tmp;
  if (n >= kMinParallelItems) {
    tmp = newArray<uint64_t>((size_t)n);
    if (!tmp) return -1;
  }
  if (partitionKeys(keys.get(), tmp.get(), n,
                    ((uint64_t)(maxX - minX) << idxBits) | idxMask, cuts.get(),
                    numSlices - 1, threads) != 0)
    return -1;
  tmp.reset();
  runParts(threads, numSlices, [&](int32_t s) {
    int32_t from = groupStart(s * groupsPerSlice, n);
    int32_t to = groupStart((s + 1) * groupsPerSlice, n);
    int64_t minY = INT64_MAX;
    for (int32_t j = from; j < to; j++)
      minY = std::min(minY, centreY((int32_t)(keys[j] & idxMask)));
    for (int32_t j = from; j < to; j++) {
      int32_t i = (int32_t)(keys[j] & idxMask);
      keys[j] = ((uint64_t)(centreY(i) - minY) << idxBits) | (uint64_t)i;
    }
    std::sort(keys.get() + from, keys.get() + to);
    for (int32_t j = from; j < to; j++) keys[j] &= idxMask;
  });
  return 0;
}

// Makes node g of the level from the sorted items and writes its entry.
void UfPacking::buildGroup(int32_t g, int32_t n, int32_t firstNum,
                           short isLeafLevel) {
  size_t blockSize = sizeof(UfNode) + (size_t)maxMembs * sizeof(NodeMemb);
  UfNode* nd = static_cast<UfNode*>(malloc(blockSize));
  nodes[numNodes + g] = nd;
  if (nd == NULL) {
    hasFailed = 1;
    return;
  }
  int32_t from = groupStart(g, n), to = groupStart(g + 1, n);
  nd->num = firstNum + g;
  nd->n = (signed char)(to - from);
  nd->parentIdx = -1;
  nd->parent = NULL;
  XyRangeI cover = rectOf((int32_t)keys[from]);
  for (int32_t j = from; j < to; j++) {
    NodeMemb& m = nd->memb((int)(j - from));
    if (isLeafLevel) {
      m.rng = leafRects[keys[j]];
      m.id = leafIds[keys[j]];
    } else {
      m = items[keys[j]];
    }
    cover = cover.unite(m.rng);
    if (!isLeafLevel) {
      m.id.node->parent = nd;
      m.id.node->parentIdx = (signed char)(j - from);
    }
  }
  for (int i = (int)(to - from); i < maxMembs; i++) {
    nd->memb(i).rng.setEmpty();
    nd->memb(i).id.setNull();
  }
  entries[g].rng = cover;
  entries[g].id.node = nd;
}

// Asks the handler once per record and keeps the rectangles of the records
// that insertion would place, in the order of ids: in equal shares on the
// threads when the handler gives copies for them, else on this thread.
// Returns their number; -1 when memory runs out.
int32_t UfPacking::collectItems(const RecId* ids, int32_t numIds) {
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
    int32_t leftOut = 0;
    for (int32_t i = from; i < to; i++) {
      h->id = ids[i];
      XyRangeI r = h->recRng().rngI();
      if (r.isEmpty() || r.urY < r.llY) {
        r.setEmpty();
        leftOut++;
      }
      leafRects[i] = r;
    }
    numLeftOut += leftOut;
  });
  if (numLeftOut == 0) {
    leafIds = ids;
    return numIds;
  }
  // Close the gaps: the kept identifiers need an array of their own.
  leafIdsKept = newArray<RecId>((size_t)(numIds - numLeftOut));
  if (!leafIdsKept) return -1;
  int32_t n = 0;
  for (int32_t i = 0; i < numIds; i++) {
    if (leafRects[i].isEmpty()) continue;
    leafRects[n] = leafRects[i];
    leafIdsKept[n++] = ids[i];
  }
  leafIds = leafIdsKept.get();
  return n;
}

void UfPacking::freeNodes() {
  for (int32_t i = 0; i < numNodes; i++) free(nodes[i]);
  numNodes = 0;
}

int UfPacking::run(const RecId* ids, int32_t numIds) {
  // Each level has at most a fifth of the items below it, so all levels
  // together fit in a quarter of the records, plus one node per level.
  size_t maxNodes = (size_t)numIds / 4 + 32;
  leafRects = newArray<XyRangeI>((size_t)numIds);
  items = newArray<NodeMemb>((size_t)numGroups(numIds));
  entries = newArray<NodeMemb>((size_t)numGroups(numIds));
  keys = newArray<uint64_t>((size_t)numIds);
  nodes = newArray<UfNode*>(maxNodes);
  if (!leafRects || !items || !entries || !keys || !nodes) return -1;

  int32_t n = collectItems(ids, numIds);
  if (n < 0) return -1;
  const int32_t numRecords = n;
  short numLevels = 1;  // the root entry's
  short isLeafLevel = 1;
  while (n > 0) {
    if (sortLevel(n) != 0) {
      freeNodes();
      return -1;
    }
    int32_t numG = numGroups(n);
    int threads = n < kMinParallelItems ? 1 : numThreads;
    runParts(threads, numG,
             [&](int32_t g) { buildGroup(g, n, numNodes, isLeafLevel); });
    numNodes += numG;
    if (hasFailed) {
      freeNodes();
      return -1;
    }
    numLevels++;
    isLeafLevel = 0;
    leafRects.reset();  // inner levels sort the entries just made
    leafIdsKept.reset();
    std::swap(items, entries);
    n = numG == 1 ? 0 : numG;
  }

  if (numRecords > 0) {
    rtree->root.rng = items[0].rng;
    rtree->root.id.node = items[0].id.node;
    rtree->root.levelIdx = 0;
    rtree->numLevels = numLevels;
  }
  rtree->numRecords = numRecords;
  rtree->numCreatedNodes = numNodes;
  return 0;
}

}  // namespace

int UfRep::loadRecords(const RecId* ids, int32_t numIds, int numThreads) {
  if (numIds < 0 || (ids == NULL && numIds > 0)) return -1;
  if (numIds == 0) return 0;
  if (root.id.node != NULL)
    return XyRtreeRep::loadRecords(ids, numIds, numThreads);
  ScopedLender lend(owner != NULL ? owner->threadLender : NULL);
  UfPacking packing(this, numThreads);
  if (packing.run(ids, numIds) != 0) return -1;
  changeCount++;
  publish();
  return 0;
}
