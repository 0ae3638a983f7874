// The member cursor, its walk, and the representation's lifecycle.
#include "UfRep.h"

#include <cstdlib>
#include <new>

// ---------------------------------------------------------------------------
// Attaching

void UfMemb::reset() {
  // horizForm is left alone, because only the cursor's owner sets it.
  rng.setEmpty();
  id.setNull();
  rtree = NULL;
  rootRef = NULL;
  node = NULL;
  idx = -1;
  n = 0;
  levelIdx = -1;
  upNode = NULL;
  upRng.setEmpty();
}

// A NULL root stands for the tree's own entry. The root position poses as slot 0 of a one-member
// node (n is 0 when nothing hangs below), so a walk that returns here finds no sibling and climbs
// out.
void UfMemb::attach(UfRep* tree, UfRoot* root) {
  if (root == NULL) root = &tree->root;
  rtree = tree;
  rootRef = root;
  rng = root->rng;
  id = root->id;
  node = NULL;
  idx = 0;
  n = root->id.node != NULL ? 1 : 0;
  levelIdx = root->levelIdx;
  upNode = NULL;
  upRng.setEmpty();
}

void UfMemb::attachOwnRoot() {
  rootRef = &rtree->root;
  reattach();
}

// Makes the current member the content of `entry` and works from it; a
// record keeps its identifier in the cursor while the entry names no node.
void UfMemb::setRootHere(UfRoot* entry) {
  // reattach overwrites id from the entry, whose node view is NULL at the leaf level, so the
  // record is saved first and put back last.
  RecId remembered = id;
  short atLeaf = isLeaf();
  rootRef = entry;
  entry->rng = rng;
  entry->id.node = atLeaf ? NULL : id.node;
  entry->levelIdx = (short)levelIdx;
  reattach();
  if (atLeaf) id = remembered;
}

void UfMemb::setRecordRoot(RecId& rec) {
  setRecordRoot(rec, rtree->recordRngI(rec));
}

// Poses a record that has no slot yet as a leaf-level member: with numLevels 3 it stands at level
// 2, which lets it pass moveIn's level check.
void UfMemb::setRecordRoot(RecId& rec, const XyRangeI& recRng) {
  TARVO_ASSERT(hasSeparateRoot());
  rng = recRng;
  id = rec;
  node = NULL;
  idx = 0;
  n = 1;
  levelIdx = rtree->numLevels - 1;
  upNode = NULL;
  upRng.setEmpty();
  rootRef->rng = rng;
  rootRef->id.node = NULL;
  rootRef->levelIdx = (short)levelIdx;
}

// ---------------------------------------------------------------------------
// Moving

int UfMemb::goPastLast() {
  TARVO_ASSERT(horizForm.isOutable);
  TARVO_ASSERT(n < rtree->maxNodeMembs);
  // Stepping to n - 1 first keeps goTo from returning early when idx is already n, so the view is
  // emptied in either case.
  idx = n - 1;
  goTo((short)n);
  return 0;
}

// ---------------------------------------------------------------------------
// Walking

int UfMemb::walkStep(MembVisitor& v) { return walkStepT(v); }
int UfMemb::walk(MembVisitor& v) { return walkT(v); }

// Only leaf members meeting the handler's current rectangle are visited, so a record stored under
// a rectangle that does not meet it is not found. On success the cursor stays on the record's
// slot.
int UfMemb::findRecord(RecId& rec) {
  RangeVisitor v(rtree->recordRngI(rec), 1);
  reattach();
  while (walkT(v) == 0)
    if (id.isEqual(rec)) return 0;
  return -1;
}

// ---------------------------------------------------------------------------
// Changing members

// Points the child of an inner member back at this slot (Links invariant).
void UfMemb::linkChild() {
  // At the leaf level id holds a record, so its node view must not be followed.
  if (!isLeaf() && !id.isNull()) {
    id.node->parent = node;
    id.node->parentIdx = (signed char)idx;
  }
}

void UfMemb::saveRng() {
  if (node == NULL)
    rootRef->rng = rng;
  else
    node->memb(idx).rng = rng;
}

// A copy climbs, so this cursor keeps its place. goUp reloads rng from above, hence the assignment
// after it.
void UfMemb::saveUpRng() {
  TARVO_ASSERT(!isRoot());
  UfMemb entry = *this;
  entry.goUp();
  entry.rng = upRng;
  entry.saveRng();
}

// Recomputes the entry one level up only; higher levels are the caller's task. coverRng sees an
// unsaved rng only at slot 0, so in other slots saveRng must come first.
void UfMemb::updateUpRng() {
  TARVO_ASSERT(!isRoot());
  XyRangeI cover = coverRng();
  UfMemb entry = *this;
  entry.goUp();
  entry.rng = cover;
  entry.saveRng();
  upRng = cover;
}

// Union of the node's member rectangles; the cursor's own view stands for
// slot 0 when it stands there. A node without members covers nothing.
XyRangeI UfMemb::coverRng() const {
  if (n <= 0) return XyRangeI::empty();
  XyRangeI cover = idx == 0 ? rng : node->memb(0).rng;
  for (int i = 1; i < n; i++) cover = cover.uniteNonEmpty(node->memb(i).rng);
  return cover;
}

// Views and slots are exchanged separately, so each view must match its slot beforehand. The
// covering rectangles above are not updated.
void UfMemb::swapWith(UfMemb& memb) {
  TARVO_ASSERT(levelIdx == memb.levelIdx);
  TARVO_ASSERT(!isRoot() && !memb.isRoot());
  XyRangeI r = rng;
  RecId i = id;
  rng = memb.rng;
  id = memb.id;
  memb.rng = r;
  memb.id = i;
  NodeMemb& a = node->memb(idx);
  NodeMemb& b = memb.node->memb(memb.idx);
  NodeMemb t = a;
  a = b;
  b = t;
  linkChild();
  memb.linkChild();
}

// Expects the cursor on the free slot after the last member, where goPastLast lands. The source
// entry is emptied so that the subtree hangs in one place only.
void UfMemb::moveIn(UfMemb& memb) {
  TARVO_ASSERT(isEmpty());
  TARVO_ASSERT(!isRoot());
  TARVO_ASSERT(levelIdx == memb.levelIdx);
  TARVO_ASSERT_TEXT(memb.isRoot(), "FALSE");
  TARVO_ASSERT_TEXT(!isSibling(memb), "!isSibling (memb)");
  TARVO_ASSERT(idx == n);
  rng = memb.rng;
  id = memb.id;
  storeSlot();
  memb.setEmptyMemb();
  memb.rootRef->setEmpty();
  n++;
  node->n = (signed char)n;
  linkChild();
}

// Puts a new node under the cursor's root entry, holding what the entry held.
void UfMemb::growRoot() {
  TARVO_ASSERT(isRoot());
  UfNode* p = rtree->takeNode();
  p->num = rtree->numCreatedNodes++;
  // In an empty tree numLevels is 0 and level 0 does not count as leaf, so the second test is what
  // keeps the NULL child from being followed.
  if (!isLeaf() && rtree->numLevels != 0) {
    TARVO_ASSERT(!id.isNull());
    p->n = 1;
    id.node->parent = p;
    id.node->parentIdx = 0;
  }
  node = p;
  storeSlot();
  // Growing at level 0 pushes all members down one level: 3 levels become 4, and an empty tree
  // gets 2, root entry and leaves. A deeper entry moves up one level instead, leaving numLevels
  // unchanged.
  if (levelIdx == 0) {
    rtree->numLevels =
        rtree->numLevels == 0 ? 2 : (short)(rtree->numLevels + 1);
    levelIdx = 1;
  }
  rootRef->rng = rng;
  rootRef->id.node = p;
  rootRef->levelIdx = (short)(levelIdx - 1);
}

// Frees every node block below the cursor's root entry, children first.
void UfMemb::freeNodes(short isKept) {
  if (rootRef->id.node == NULL) return;
  TARVO_ASSERT(isRoot());
  FreeVisitor v;
  // With numLevels 3, each leaf block is freed from its level 1 entry, then the top block from the
  // root entry. The walk's next step uses only node and idx, never the child just freed.
  while (walkT(v) == 0) {
    TARVO_ASSERT(id.node != NULL);
    if (isKept)
      rtree->keepNode(id.node);
    else
      UfRep::releaseNode(id.node);
    id.node = NULL;
  }
  rootRef->setEmpty();
  if (rootRef == &rtree->root) rtree->resetEmpty();
}

// ---------------------------------------------------------------------------
// Representation lifecycle

int XyRtree::setUfRep() {
  UfRep* r = new (std::nothrow) UfRep();
  if (r == NULL) return -1;
  setRep(r);
  return 0;
}

// minNodeMembs is computed from maxNodeMembs (10 gives 5), so it must stay declared after it:
// members are initialized in declaration order.
UfRep::UfRep()
    : numLevels(0),
      maxNodeMembs(10),
      minNodeMembs(maxNodeMembs / 2),
      numRecords(0),
      numCreatedNodes(0),
      changeCount(0),
      spareNodes(NULL),
      numSpareNodes(0),
      arenas(NULL),
      packedLeaves(NULL),
      numPackedLeaves(0),
      packedChange(0) {
  root.setEmpty();
}

UfRep::~UfRep() {
  removeAll();
  trimSpareNodes(0);
}

// The nodes go before the arenas, because releaseNode reads inArena from the block itself.
void UfRep::removeAll() {
  changeCount++;
  UfMemb memb;
  memb.attach(this, NULL);
  memb.freeNodes();
  freeArenas();
}

void UfRep::resetEmpty() {
  numLevels = 0;
  root.setEmpty();
  numRecords = 0;
  numCreatedNodes = 0;
  if (owner != NULL) {
    owner->rng.setEmpty();
    owner->numRecords = 0;
  }
}

int UfRep::reserveNodes(int32_t count) {
  size_t size = sizeof(UfNode) + (size_t)maxNodeMembs * sizeof(NodeMemb);
  while (numSpareNodes < count) {
    UfNode* p = static_cast<UfNode*>(malloc(size));
    if (p == NULL) return -1;
    // takeNode does not reset this flag, and releaseNode later decides by it whether to call free.
    p->inArena = 0;
    keepNode(p);
  }
  return 0;
}

UfNode* UfRep::takeNode() {
  // Every operation reserves the blocks it can take before it changes the
  // tree: an empty pool here is a miscounted reserve.
  TARVO_ASSERT_TEXT(spareNodes != NULL, "node block reserved");
  UfNode* p = spareNodes;
  // In the pool, parent is the link to the next spare block, so it is read before being cleared
  // below.
  spareNodes = p->parent;
  numSpareNodes--;
  p->num = 0;
  p->n = 0;
  p->parentIdx = -1;
  p->parent = NULL;
  for (int i = 0; i < maxNodeMembs; i++) {
    p->memb(i).rng.setEmpty();
    p->memb(i).id.setNull();
  }
  return p;
}

void UfRep::trimSpareNodes(int32_t count) {
  while (numSpareNodes > count) {
    UfNode* p = spareNodes;
    spareNodes = p->parent;
    numSpareNodes--;
    releaseNode(p);
  }
}

// On an empty tree goDown fails and the cursor returned is still at the root position, with n 0.
UfMemb UfRep::firstRootChild() {
  UfMemb memb;
  memb.attach(this, NULL);
  memb.goDown(-1);
  return memb;
}

// The handler is left standing on rec.
XyRangeI UfRep::recordRngI(RecId& rec) {
  rh()->id = rec;
  return rh()->recRng().rngI();
}

void UfRep::publish() {
  if (owner == NULL) return;
  owner->rng.fromRngI(root.rng);
  owner->numRecords = numRecords;
}
