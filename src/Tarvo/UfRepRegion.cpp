// Range searches inside a region: setRegion finds, once, the leaves whose
// cover meets the region, in the order of the depth-first walk; a range
// inside the region then meets only records of those leaves, and a search
// that visits them in that order, entering a leaf when its cover meets the
// range, delivers what the walk from the top delivers, in the same order.
#include <cstdlib>

#include "UfParts.h"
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

// Neighbour scans: the same leaves, found once per group of leaves (a node
// whose members are leaves) instead of once per search; each leaf of the
// group then keeps those of them its cover meets, and each record those of
// the leaf's its rectangle meets. Every record a search over a record's
// rectangle delivers lies in a leaf whose cover meets that rectangle, hence
// the leaf's and the group's covers: the same records in the same order.

// Neighbours handed out at a time, at most: room for a leaf of any size.
const int kFoundCap = 256;

// The groups of a tree, in search order.
struct UfNeighbourGroups {
  UfRep* tree;
  int32_t numGroups;
  UfNode** nodes;          // each group's node
  XyRangeI* covers;        // its cover
  int64_t* recordsBefore;  // records of the groups before; numGroups + 1
  // The top node is the tree's only leaf: the one group is that leaf.
  bool isLeafGroup;
};

// A scan's place: the group's near leaves, the current leaf's, and the
// current record's next neighbour.
struct UfNeighbourScan {
  const UfNeighbourGroups* groups;
  UfRegion near;         // the leaves whose cover meets the group's
  UfNode** leafNear;     // those of them whose cover meets the leaf's
  XyRangeI* leafCovers;  // their covers
  int32_t numLeafNear;
  int32_t leafNearCap;
  UfNode* group;    // the group's node (the leaf itself for a leaf group)
  int32_t leafIdx;  // slot of the current leaf in the group
  UfNode* leaf;     // the current leaf
  int32_t slot;     // slot of the current record in the leaf
  int32_t nearIdx;  // the next near leaf to look at
  RecId found[kFoundCap];
};

namespace {

void freeGroups(UfNeighbourGroups* g) {
  if (g == NULL) return;
  free(g->nodes);
  free(g->covers);
  free(g->recordsBefore);
  free(g);
}

}  // namespace

NeighbourGroups::~NeighbourGroups() { freeGroups(rep); }

int NeighbourGroups::init(XyRtree& t, int numThreads) {
  freeGroups(rep);
  rep = NULL;
  UfRep* tree = dynamic_cast<UfRep*>(t.rep);
  if (tree == NULL) return -1;
  UfNeighbourGroups* g =
      static_cast<UfNeighbourGroups*>(calloc(1, sizeof(UfNeighbourGroups)));
  if (g == NULL) return -1;
  rep = g;
  g->tree = tree;
  UfNode* top = tree->root.id.node;
  const int leafLevel = tree->numLevels - 1;
  g->isLeafGroup = top != NULL && leafLevel == 1;
  // The groups are the members of the nodes above them, whose entries
  // give their covers: the walk reads no group itself.
  int32_t n = 0;
  if (g->isLeafGroup || leafLevel == 2)
    n = 1;
  else if (top != NULL)
    forNodesAt(top, 1, leafLevel - 2, [&n](UfNode* nd) { n += nd->n; });
  g->nodes = static_cast<UfNode**>(malloc(((size_t)n + 1) * sizeof(UfNode*)));
  g->covers =
      static_cast<XyRangeI*>(malloc(((size_t)n + 1) * sizeof(XyRangeI)));
  g->recordsBefore =
      static_cast<int64_t*>(malloc(((size_t)n + 1) * sizeof(int64_t)));
  if (g->nodes == NULL || g->covers == NULL || g->recordsBefore == NULL)
    return -1;
  g->numGroups = n;
  if (g->isLeafGroup) {
    g->nodes[0] = top;
    g->covers[0] = tree->root.rng;
    g->recordsBefore[1] = top->n;
  } else if (top != NULL) {
    if (leafLevel == 2) {
      g->nodes[0] = top;
      g->covers[0] = tree->root.rng;
    } else {
      int32_t k = 0;
      forNodesAt(top, 1, leafLevel - 2, [&](UfNode* nd) {
        for (int i = 0; i < nd->n; i++, k++) {
          g->nodes[k] = nd->memb(i).id.node;
          g->covers[k] = nd->memb(i).rng;
        }
      });
    }
    // The records of each group, counted on the threads: the leaves are
    // many, and each a block of its own.
    ScopedLender lend(t.threadLender);
    const int32_t chunk = 1024;
    runParts(numThreads, (n + chunk - 1) / chunk, [g, n](int32_t c) {
      const int32_t to = n - c * chunk < chunk ? n : (c + 1) * chunk;
      for (int32_t i = c * chunk; i < to; i++) {
        UfNode* nd = g->nodes[i];
        int64_t records = 0;
        for (int j = 0; j < nd->n; j++) records += nd->memb(j).id.node->n;
        g->recordsBefore[i + 1] = records;
      }
    });
  }
  g->recordsBefore[0] = 0;
  for (int32_t i = 0; i < n; i++)
    g->recordsBefore[i + 1] += g->recordsBefore[i];
  return 0;
}

int32_t NeighbourGroups::numGroups() const {
  return rep != NULL ? rep->numGroups : 0;
}

int64_t NeighbourGroups::recordsBefore(int32_t g) const {
  return rep->recordsBefore[g];
}

int64_t NeighbourGroups::neighbourBound(int32_t g, int64_t cap) const {
  const int64_t own = rep->recordsBefore[g + 1] - rep->recordsBefore[g];
  if (rep->isLeafGroup) return own * own;
  UfRep& tree = *rep->tree;
  const XyRangeI q = rep->covers[g];
  const int leafLevel = tree.numLevels - 1;
  UfNode* top = tree.root.id.node;
  int64_t near = 0;
  SearchPos p{NULL, 0, 0, 0};
  p.enter(top);
  for (;;) {
    const NodeMemb& m = p.nd->memb(p.i);
    if (m.rng.meets(q)) {
      if (p.level < leafLevel - 1) {
        p.enter(m.id.node);
        continue;
      }
      near += m.id.node->n;
      if (own * near > cap) return own * near;
    }
    if (!p.advance(top)) return own * near;
  }
}

NeighbourScan::~NeighbourScan() {
  if (rep == NULL) return;
  free(rep->near.leaves);
  free(rep->near.covers);
  free(rep->leafNear);
  free(rep->leafCovers);
  free(rep);
}

namespace {

// Makes the leaf of slot leafIdx of the group current, with the near
// leaves its cover meets; false when memory runs out.
bool enterLeaf(UfNeighbourScan& s) {
  const UfRegion& near = s.near;
  XyRangeI cover;
  if (s.groups->isLeafGroup) {
    s.leaf = s.group;
    cover = s.groups->tree->root.rng;
  } else {
    s.leaf = s.group->memb(s.leafIdx).id.node;
    cover = s.group->memb(s.leafIdx).rng;
  }
  if (s.leafNearCap < near.numLeaves) {
    UfNode** l = static_cast<UfNode**>(
        realloc(s.leafNear, (size_t)near.numLeaves * sizeof(UfNode*)));
    if (l == NULL) return false;
    s.leafNear = l;
    XyRangeI* c = static_cast<XyRangeI*>(
        realloc(s.leafCovers, (size_t)near.numLeaves * sizeof(XyRangeI)));
    if (c == NULL) return false;
    s.leafCovers = c;
    s.leafNearCap = near.numLeaves;
  }
  int32_t k = 0;
  for (int32_t j = 0; j < near.numLeaves; j++) {
    s.leafNear[k] = near.leaves[j];
    s.leafCovers[k] = near.covers[j];
    k += near.covers[j].meets(cover);
  }
  s.numLeafNear = k;
  s.slot = -1;
  return true;
}

}  // namespace

int NeighbourScan::startGroup(const NeighbourGroups& groups, int32_t g) {
  if (rep == NULL) {
    rep = static_cast<UfNeighbourScan*>(calloc(1, sizeof(UfNeighbourScan)));
    if (rep == NULL) return -1;
  }
  UfNeighbourScan& s = *rep;
  s.groups = groups.rep;
  s.group = groups.rep->nodes[g];
  s.near.rngI = groups.rep->covers[g];
  if (groups.rep->isLeafGroup) {
    s.near.numLeaves = 0;
    if (!addLeaf(s.near, s.group, groups.rep->tree->root.rng)) return -1;
  } else if (!findLeaves(*groups.rep->tree, s.near)) {
    return -1;
  }
  s.leafIdx = 0;
  if (!enterLeaf(s)) return -1;
  return 0;
}

int NeighbourScan::nextRecord() {
  UfNeighbourScan& s = *rep;
  if (s.slot + 1 < s.leaf->n) {
    s.slot++;
  } else {
    // Past the group's last record the scan stays there.
    if (s.groups->isLeafGroup || s.leafIdx + 1 >= s.group->n) return -1;
    s.leafIdx++;
    if (!enterLeaf(s)) return -2;
    s.slot = 0;
  }
  const NodeMemb& m = s.leaf->memb(s.slot);
  id = m.id;
  rng = m.rng;
  s.nearIdx = 0;
  return 0;
}

int NeighbourScan::nextNeighbours(const RecId** out) {
  UfNeighbourScan& s = *rep;
  const XyRangeI q = rng;
  int found = 0;
  int32_t j = s.nearIdx;
  for (; j < s.numLeafNear; j++) {
    if (!s.leafCovers[j].meets(q)) continue;
    UfNode* nd = s.leafNear[j];
    const int n = nd->n;
    // A leaf is taken whole; one that does not fit waits for the next call.
    if (found + n > kFoundCap) break;
    // Every identifier is written and only those that meet are kept: no
    // branch on a test whose outcome is hard to predict. Stored rectangles
    // and q are not empty.
    const NodeMemb* m = nd->membs();
    for (int i = 0; i < n; i++) {
      const XyRangeI& r = m[i].rng;
      s.found[found] = m[i].id;
      found += (r.llX <= q.urX) & (r.urX >= q.llX) & (r.llY <= q.urY) &
               (r.urY >= q.llY);
    }
  }
  s.nearIdx = j;
  *out = s.found;
  return found;
}
