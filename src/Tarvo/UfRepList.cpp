// Listing every record in the order a search of everything delivers them:
// leaf members slot by slot, depth first. A large tree is cut into subtrees
// at the first level with enough nodes for the threads; the records below
// each are counted, which gives every subtree its place in the output, and
// the subtrees are then written side by side.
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

// Calls visit(node) for every node whose members are at `level`, below the
// node top whose members are at topLevel, in search order.
template <class Visit>
void forNodesAt(UfNode* top, int topLevel, int level, const Visit& visit) {
  SearchPos p{top, 0, top->n, topLevel};
  for (;;) {
    if (p.level < level) {
      p.enter(p.nd->memb(p.i).id.node);
      continue;
    }
    visit(p.nd);
    p.i = p.count - 1;  // the node is done
    if (!p.advance(top)) return;
  }
}

// Writes the records below top, from out[first] on, those before capacity.
void writeBelow(UfNode* top, int topLevel, int leafLevel, RecId* out,
                int64_t first, int64_t capacity) {
  int64_t k = first;
  forNodesAt(top, topLevel, leafLevel, [&](UfNode* leaf) {
    for (int i = 0; i < leaf->n && k < capacity; i++, k++)
      out[k] = leaf->memb(i).id;
  });
}

}  // namespace

int32_t UfRep::listRecords(RecId* out, int32_t capacity, int numThreads) {
  if (capacity < 0 || (out == NULL && capacity > 0)) return -1;
  ScopedLender lend(owner != NULL ? owner->threadLender : NULL);
  UfNode* top = root.id.node;
  if (top == NULL) return 0;
  const int leafLevel = numLevels - 1;
  // The nodes of the first level with enough of them for the threads, or
  // the top node alone.
  int level = 1;
  int64_t numAtLevel = 1;
  const int threads = std::max(1, std::min(numThreads, kMaxThreads));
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
