// Listing every record in the order a search of everything delivers them:
// leaf members slot by slot, depth first. A large tree is cut into subtrees
// at the first level with enough nodes for the threads; the records below
// each are counted, which gives every subtree its place in the output, and
// the subtrees are then written side by side. A tree unchanged since it
// was packed has its leaves side by side in search order already: they are
// copied from in equal runs of blocks.
#include <algorithm>
#include <memory>
#include <new>

#include "UfParts.h"
#include "UfRep.h"

namespace {

// Subtrees handed out per thread, so that an uneven one holds no thread up.
const int32_t kSubtreesPerThread = 16;
// Fewer records than this are listed on the calling thread alone.
const int32_t kMinParallelRecords = 1 << 16;

// Writes the records below top, from out[first] on, those before capacity.
void writeBelow(UfNode* top, int topLevel, int leafLevel, RecId* out,
                int64_t first, int64_t capacity) {
  int64_t k = first;
  forNodesAt(top, topLevel, leafLevel, [&](UfNode* leaf) {
    for (int i = 0; i < leaf->n && k < capacity; i++, k++)
      out[k] = leaf->memb(i).id;
  });
}

// Leaf blocks per run of the packed leaves' copy.
const int32_t kLeavesPerRun = 4096;

// Lists the leaves of a packed tree, numLeaves blocks of blockSize bytes
// from leaves on.
void listPacked(const char* leaves, size_t blockSize, int32_t numLeaves,
                RecId* out, int64_t capacity, int threads) {
  auto leaf = [&](int32_t w) {
    return reinterpret_cast<const UfNode*>(leaves + (size_t)w * blockSize);
  };
  const int32_t numRuns = (numLeaves + kLeavesPerRun - 1) / kLeavesPerRun;
  std::unique_ptr<int64_t[]> starts(new (std::nothrow)
                                        int64_t[(size_t)numRuns + 1]);
  if (!starts || threads == 1) {
    int64_t k = 0;
    for (int32_t w = 0; w < numLeaves; w++) {
      UfNode* nd = const_cast<UfNode*>(leaf(w));
      for (int i = 0; i < nd->n && k < capacity; i++, k++)
        out[k] = nd->memb(i).id;
    }
    return;
  }
  runParts(threads, numRuns, [&](int32_t r) {
    int64_t count = 0;
    int32_t to = std::min(numLeaves, (r + 1) * kLeavesPerRun);
    for (int32_t w = r * kLeavesPerRun; w < to; w++) count += leaf(w)->n;
    starts[r + 1] = count;
  });
  starts[0] = 0;
  for (int32_t r = 0; r < numRuns; r++) starts[r + 1] += starts[r];
  runParts(threads, numRuns, [&](int32_t r) {
    int64_t k = starts[r];
    int32_t to = std::min(numLeaves, (r + 1) * kLeavesPerRun);
    for (int32_t w = r * kLeavesPerRun; w < to && k < capacity; w++) {
      UfNode* nd = const_cast<UfNode*>(leaf(w));
      for (int i = 0; i < nd->n && k < capacity; i++, k++)
        out[k] = nd->memb(i).id;
    }
  });
}

}  // namespace

int32_t UfRep::listRecords(RecId* out, int32_t capacity, int numThreads) {
  if (capacity < 0 || (out == NULL && capacity > 0)) return -1;
  ScopedLender lend(owner != NULL ? owner->threadLender : NULL);
  UfNode* top = root.id.node;
  if (top == NULL) return 0;
  const int leafLevel = numLevels - 1;
  const int threads = std::max(1, std::min(numThreads, kMaxThreads));
  if (packedLeaves != NULL && changeCount == packedChange) {
    listPacked(reinterpret_cast<const char*>(packedLeaves),
               sizeof(UfNode) + (size_t)maxNodeMembs * sizeof(NodeMemb),
               numPackedLeaves, out, capacity,
               numRecords >= kMinParallelRecords ? threads : 1);
    return std::min(numRecords, capacity);
  }
  // The nodes of the first level with enough of them for the threads, or
  // the top node alone.
  int level = 1;
  int64_t numAtLevel = 1;
  if (threads > 1 && numRecords >= kMinParallelRecords) {
    while (level < leafLevel &&
           numAtLevel < (int64_t)threads * kSubtreesPerThread) {
      int64_t below = 0;
      forNodesAt(top, 1, level, [&](UfNode* nd) { below += nd->n; });
      numAtLevel = below;
      level++;
    }
  }
  if (level == 1) {
    writeBelow(top, 1, leafLevel, out, 0, capacity);
    return std::min(numRecords, capacity);
  }
  // The nodes at the level, in search order, and where each one's records
  // start in the output.
  std::unique_ptr<UfNode*[]> subtrees(new (std::nothrow)
                                          UfNode*[(size_t)numAtLevel]);
  std::unique_ptr<int64_t[]> starts(new (std::nothrow)
                                        int64_t[(size_t)numAtLevel + 1]);
  if (!subtrees || !starts) {
    writeBelow(top, 1, leafLevel, out, 0, capacity);
    return std::min(numRecords, capacity);
  }
  int32_t numSubtrees = 0;
  forNodesAt(top, 1, level, [&](UfNode* nd) { subtrees[numSubtrees++] = nd; });
  runParts(threads, numSubtrees, [&](int32_t s) {
    int64_t count = 0;
    forNodesAt(subtrees[s], level, leafLevel,
               [&](UfNode* leaf) { count += leaf->n; });
    starts[s + 1] = count;
  });
  starts[0] = 0;
  for (int32_t s = 0; s < numSubtrees; s++) starts[s + 1] += starts[s];
  runParts(threads, numSubtrees, [&](int32_t s) {
    if (starts[s] < capacity)
      writeBelow(subtrees[s], level, leafLevel, out, starts[s], capacity);
  });
  return std::min(numRecords, capacity);
}
