// Range searches inside a region: setRegion finds, once, the leaves whose
// cover meets the region, in the order of the depth-first walk; a range
// inside the region then meets only records of those leaves, and a search
// that visits them in that order, entering a leaf when its cover meets the
// range, delivers what the walk from the top delivers, in the same order.
#include <cstdlib>

#include "UfRep.h"

// The leaves of a region and the position of a search among them.
struct UfRegion {
  XyRangeI rngI;         // the region rounded outward
  uint64_t changeCount;  // the tree's change count when the leaves were found
  UfNode** leaves;       // the leaves whose cover meets the region, in order
  XyRangeI* covers;      // the cover of each, from its entry
  int32_t numLeaves;     // used entries of leaves and covers
  int32_t cap;           // capacity of leaves and covers
  int32_t leafIdx;       // leaf of the record delivered last; -1 before any
  int32_t slot;          // its slot in that leaf
};

namespace {

bool contains(const XyRangeI& outer, const XyRangeI& inner) {
  return outer.llX <= inner.llX && inner.urX <= outer.urX &&
         outer.llY <= inner.llY && inner.urY <= outer.urY;
}

// Appends a leaf and its cover; false when the arrays cannot grow.
bool addLeaf(UfRegion& g, UfNode* leaf, const XyRangeI& cover) {
  if (g.numLeaves == g.cap) {
    int32_t bigger = g.cap == 0 ? 64 : 2 * g.cap;
    UfNode** l = static_cast<UfNode**>(
        realloc(g.leaves, (size_t)bigger * sizeof(UfNode*)));
    if (l == NULL) return false;
    g.leaves = l;
    XyRangeI* c = static_cast<XyRangeI*>(
        realloc(g.covers, (size_t)bigger * sizeof(XyRangeI)));
    if (c == NULL) return false;
    g.covers = c;
    g.cap = bigger;
  }
  g.leaves[g.numLeaves] = leaf;
  g.covers[g.numLeaves] = cover;
  g.numLeaves++;
  return true;
}

// Finds the leaves of tree whose cover meets g.rngI, in walk order.
bool findLeaves(UfRep& tree, UfRegion& g) {
  g.numLeaves = 0;
  UfNode* top = tree.root.id.node;
  if (top == NULL || !tree.root.rng.meets(g.rngI)) return true;
  const int leafLevel = tree.numLevels - 1;
  if (leafLevel == 1) return addLeaf(g, top, tree.root.rng);
  SearchPos p{NULL, 0, 0, 0};
  p.enter(top);
  // An inner member that meets: collect the leaf below it, or descend.
  for (;;) {
    const NodeMemb& m = p.nd->memb(p.i);
    if (m.rng.meets(g.rngI)) {
      if (p.level < leafLevel - 1) {
        p.enter(m.id.node);
        continue;
      }
      if (!addLeaf(g, m.id.node, m.rng)) return false;
    }
    if (!p.advance(top)) return true;
  }
}

}  // namespace

int UfSearcherRep::setRegion(XyRange& r) {
  inRegion = 0;
  if (region == NULL) {
    region = static_cast<UfRegion*>(calloc(1, sizeof(UfRegion)));
    if (region == NULL) return -1;
  }
  UfRegion& g = *region;
  g.rngI = r.rngI();
  g.changeCount = memb.rtree->changeCount;
  g.leafIdx = -1;
  if (!findLeaves(*memb.rtree, g)) {
    g.rngI.setEmpty();  // a region that holds no range
    return -1;
  }
  return 0;
}

// Whether the armed range search can walk the region's leaves, and if so
// puts it before the first of them; drops a region the tree changed under.
bool UfSearcherRep::armRegion() {
  if (region == NULL || isNearest || isSegment) return false;
  if (region->changeCount != memb.rtree->changeCount) {
    region->rngI.setEmpty();
    region->numLeaves = 0;
    return false;
  }
  if (rngI.isEmpty() || region->rngI.isEmpty() || !contains(region->rngI, rngI))
    return false;
  region->leafIdx = -1;
  return true;
}

int UfSearcherRep::regionStep() {
  UfRegion& g = *region;
  const XyRangeI q = rngI;
  const int leafLevel = memb.rtree->numLevels - 1;
  int32_t j = g.leafIdx, i = g.slot;
  if (j < 0) {
    j = 0;
    i = -1;
  }
  // A leaf whose cover meets is entered; its meeting members delivered.
  for (; j < g.numLeaves; j++, i = -1) {
    if (!g.covers[j].meets(q)) continue;
    UfNode* nd = g.leaves[j];
    for (i++; i < nd->n; i++) {
      if (nd->memb(i).rng.meets(q)) {
        g.leafIdx = j;
        g.slot = i;
        memb.setPosition(nd, i, leafLevel);
        return 0;
      }
    }
  }
  // Done: the next step starts over, as after a walk from the top.
  g.leafIdx = -1;
  memb.reattach();
  return -1;
}

void UfSearcherRep::freeRegion() {
  if (region == NULL) return;
  free(region->leaves);
  free(region->covers);
  free(region);
  region = NULL;
}
