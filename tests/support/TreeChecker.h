// The invariant checker of UfRep, shared by the tests and the fuzzers. It
// walks the node blocks directly (root entry, UfNode::memb, parent links)
// without the cursor, so that it judges the cursor-based operations
// independently, and reports each broken property to a failure callback: a
// test failure in the tests, an abort in the fuzzers.
//
// Record identifiers are taken to be indexes in [0, recordIdLimit); every
// other identifier is a node block. Below the top node, a member is followed
// only after its link and count have been found sound.
#ifndef TARVO_TESTS_SUPPORT_TREECHECKER_H
#define TARVO_TESTS_SUPPORT_TREECHECKER_H

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <tuple>
#include <vector>

#include "UfRep.h"

namespace testsupport {

// One record member of the leaf level.
struct LeafMemb {
  intptr_t id;
  XyRangeI rng;

  bool operator<(const LeafMemb& o) const {
    return std::make_tuple(id, rng.llX, rng.llY, rng.urX, rng.urY) <
           std::make_tuple(o.id, o.rng.llX, o.rng.llY, o.rng.urX, o.rng.urY);
  }
  bool operator==(const LeafMemb& o) const {
    return id == o.id && rng.isEqual(o.rng);
  }
};

// What the checker saw, for the caller to compare further.
struct TreeShape {
  std::vector<LeafMemb> leaves;  // sorted
  std::vector<UfNode*> nodes;    // pre-order, slot order
  int numNodes() const { return (int)nodes.size(); }
};

inline bool isEmptyEncoding(const XyRangeI& r) {
  return r.llX == 0 && r.llY == 0 && r.urX == -1 && r.urY == 1;
}

class TreeChecker {
 public:
  // Called once per broken property with its description.
  using Failure = void (*)(void* context, const char* message);
  // Called for every leaf member in tree order, for checks of the caller's
  // own model of the records.
  using LeafHook = void (*)(void* context, const UfNode* leaf, int slot);

  TreeChecker(Failure onFailure, void* context)
      : onFailure_(onFailure), context_(context) {}

  intptr_t recordIdLimit = 65536;  // identifiers below are records
  LeafHook onLeaf = nullptr;       // with the failure callback's context

  // Checks every invariant of the representation and, when it has an owner,
  // the owner's copy of the record count and the cover; fills `shape` when
  // given. Returns the number of broken properties reported.
  int check(const UfRep& rep, TreeShape* shape = nullptr) {
    rep_ = &rep;
    shape_ = shape;
    if (shape_) *shape_ = TreeShape();
    numFailures_ = 0;
    numLeaves_ = 0;
    numNodes_ = 0;
    stamp_++;
    size_t numMarks = (size_t)std::max(rep.numCreatedNodes, 0);
    if (nodeMarks_.size() < numMarks) nodeMarks_.resize(numMarks, 0);
    run();
    if (shape_) std::sort(shape_->leaves.begin(), shape_->leaves.end());
    return numFailures_;
  }

 private:
  void fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    numFailures_++;
    onFailure_(context_, text);
  }

  static bool sameRng(const XyRangeI& a, const XyRangeI& b) {
    return a.isEqual(b) != 0;
  }

  bool isRecordId(RecId id) const {
    return id.word >= 0 && id.word < recordIdLimit;
  }

  void run() {
    const UfRep& rep = *rep_;
    if (rep.maxNodeMembs != 10 || rep.minNodeMembs != 5)
      fail("node capacity changed: %d/%d", rep.maxNodeMembs, rep.minNodeMembs);
    if (rep.root.levelIdx != 0)
      fail("root entry level is %d, not 0", rep.root.levelIdx);
    const XyRangeI& rr = rep.root.rng;
    if (rep.root.id.node == NULL) {
      if (rep.numLevels != 0)
        fail("empty tree with numLevels %d", rep.numLevels);
      if (rep.numCreatedNodes != 0)
        fail("empty tree with %d created nodes", rep.numCreatedNodes);
      if (!isEmptyEncoding(rr)) fail("empty tree root rng");
    } else if (rep.numLevels < 2 || rep.numLevels >= 40) {
      fail("populated tree with numLevels %d", rep.numLevels);
    } else {
      UfNode* top = rep.root.id.node;
      if (top->parent != NULL || top->parentIdx != -1)
        fail("top node links not cleared");
      if (top->n < 1 || top->n > rep.maxNodeMembs) {
        fail("top node count %d", (int)top->n);
      } else {
        XyRangeI cover = checkNode(top, 1);
        if (!sameRng(cover, rr))
          fail("root rng (%d,%d)-(%d,%d) but cover (%d,%d)-(%d,%d)", rr.llX,
               rr.llY, rr.urX, rr.urY, cover.llX, cover.llY, cover.urX,
               cover.urY);
      }
    }
    if (numLeaves_ != rep.numRecords)
      fail("numRecords %d but %d leaf members", rep.numRecords, numLeaves_);
    if (numNodes_ > rep.numCreatedNodes)
      fail("%d nodes but %d created", numNodes_, rep.numCreatedNodes);
    if (rep.owner != NULL) {
      if (rep.owner->numRecords != rep.numRecords)
        fail("owner numRecords %d stale", rep.owner->numRecords);
      const XyRange& r = rep.owner->rng;
      if (!(r.ll.x == rr.llX && r.ll.y == rr.llY && r.ur.x == rr.urX &&
            r.ur.y == rr.urY))
        fail("owner rng differs from root rng");
    }
  }

  // Checks the node whose members are at `level` and returns their cover.
  XyRangeI checkNode(UfNode* node, int level) {
    const UfRep& rep = *rep_;
    numNodes_++;
    if (shape_) shape_->nodes.push_back(node);
    int num = node->num;
    if (num < 0 || num >= rep.numCreatedNodes)
      fail("node %d (level %d): number out of range", num, level);
    else if (nodeMarks_[(size_t)num] == stamp_)
      fail("node %d (level %d): number used twice", num, level);
    else
      nodeMarks_[(size_t)num] = stamp_;
    bool isTop = node == rep.root.id.node;
    if (!isTop && (node->n < rep.minNodeMembs || node->n > rep.maxNodeMembs))
      fail("node %d (level %d): count %d", num, level, (int)node->n);
    for (int j = node->n; j < rep.maxNodeMembs; ++j) {
      NodeMemb& m = node->memb(j);
      if (!isEmptyEncoding(m.rng) || !m.id.isNull())
        fail("node %d (level %d): unused slot %d not empty", num, level, j);
    }
    XyRangeI cover = XyRangeI::empty();
    bool isLeafLevel = level == rep.numLevels - 1;
    for (int j = 0; j < node->n; ++j) {
      NodeMemb& m = node->memb(j);
      if (m.rng.isEmpty())
        fail("node %d (level %d): slot %d has empty rng", num, level, j);
      cover = cover.uniteNonEmpty(m.rng);
      if (isLeafLevel) {
        if (!isRecordId(m.id)) {
          fail(
              "node %d (level %d): leaf slot %d names a node: leaves at "
              "unequal depth",
              num, level, j);
          continue;
        }
        numLeaves_++;
        if (shape_) shape_->leaves.push_back(LeafMemb{m.id.word, m.rng});
        if (onLeaf) onLeaf(context_, node, j);
        continue;
      }
      if (isRecordId(m.id) || m.id.node == NULL) {
        fail("node %d (level %d): inner slot %d names no node", num, level, j);
        continue;
      }
      UfNode* child = m.id.node;
      if (child->parent != node || child->parentIdx != j) {
        fail("node %d (level %d): child of slot %d has wrong parent link", num,
             level, j);
        continue;
      }
      if (child->n < 1 || child->n > rep.maxNodeMembs) {
        fail("node %d (level %d): child of slot %d has count %d", num, level, j,
             (int)child->n);
        continue;
      }
      XyRangeI c = checkNode(child, level + 1);
      if (!sameRng(c, m.rng))
        fail(
            "node %d (level %d): slot %d rng (%d,%d)-(%d,%d) but child cover "
            "(%d,%d)-(%d,%d)",
            num, level, j, m.rng.llX, m.rng.llY, m.rng.urX, m.rng.urY, c.llX,
            c.llY, c.urX, c.urY);
    }
    return cover;
  }

  Failure onFailure_;
  void* context_;
  const UfRep* rep_ = nullptr;
  TreeShape* shape_ = nullptr;
  int numFailures_ = 0;
  int numLeaves_ = 0;
  int numNodes_ = 0;
  // Node numbers met in this check: those marked with the current stamp.
  std::vector<uint32_t> nodeMarks_;
  uint32_t stamp_ = 0;
};

}  // namespace testsupport

#endif  // TARVO_TESTS_SUPPORT_TREECHECKER_H
