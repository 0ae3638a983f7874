// Test-only invariant checker for UfRep: walks the node blocks directly
// (root, UfNode::memb, parent links) without using the cursor, so that it can
// judge the cursor-based operations independently.
#ifndef TARVO_TESTS_TREECHECKER_H
#define TARVO_TESTS_TREECHECKER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "UfRep.h"

// One record member of the leaf level.
struct LeafMemb {
  intptr_t id;
  XyRangeI rng;

  // Orders by identifier first and by the four coordinates after it, so members that share an
  // identifier but differ in rectangle still sort the same way each time.
  bool operator<(const LeafMemb& o) const {
    return std::make_tuple(id, rng.llX, rng.llY, rng.urX, rng.urY) <
           std::make_tuple(o.id, o.rng.llX, o.rng.llY, o.rng.urX, o.rng.urY);
  }
  bool operator==(const LeafMemb& o) const {
    return id == o.id && rng.isEqual(o.rng);
  }
};

inline std::ostream& operator<<(std::ostream& os, const XyRangeI& r) {
  return os << "(" << r.llX << "," << r.llY << ")-(" << r.urX << "," << r.urY
            << ")";
}

inline std::ostream& operator<<(std::ostream& os, const LeafMemb& m) {
  return os << "{" << m.id << " " << m.rng << "}";
}

inline bool sameRng(const XyRangeI& a, const XyRangeI& b) {
  return a.isEqual(b) != 0;
}

// Asks for the one exact encoding (0,0)-(-1,1), not just for some rectangle that holds nothing:
// (5,0)-(4,1) also has urX below llX but is refused here.
inline bool isEmptyEncoding(const XyRangeI& r) {
  return r.llX == 0 && r.llY == 0 && r.urX == -1 && r.urY == 1;
}

// What the checker saw, for the tests to compare further.
struct TreeShape {
  std::vector<LeafMemb> leaves;  // sorted
  // Pointers to the tree's own blocks, not copies, so they are good only while those nodes exist.
  // The top node comes first.
  std::vector<UfNode*> nodes;    // pre-order, slot order
  int numNodes() const { return (int)nodes.size(); }
};

// Damage is collected rather than stopping the walk: check() resets the state, run() judges the
// tree-wide fields and starts checkNode() at the top node, and fail() gathers the messages. A
// subtree is skipped only where following it could read something that is not a sound node.
class TreeChecker {
 public:
  explicit TreeChecker(UfRep& rep) : rep_(rep) {}

  ::testing::AssertionResult check(TreeShape* shape = nullptr) {
    shape_ = TreeShape();
    err_.str("");
    // Without this a second check() on the same object would report each node number as used
    // twice.
    nodeNums_.clear();
    run();
    // The walk gathers leaves in slot order; sorting lets two trees with the same records compare
    // equal whatever their node layout.
    std::sort(shape_.leaves.begin(), shape_.leaves.end());
    // Filled in on failure too, and then it holds only what the walk reached.
    if (shape) *shape = shape_;
    if (err_.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << err_.str();
  }

 private:
  // Record identifiers of the tests are small indexes; anything in this
  // window cannot be a node block, so the checker never follows it.
  static bool looksLikeNode(RecId id) {
    // Words from -1 to 16777216 count as records, so 16777217 is the first positive one taken for
    // a block address.
    return id.word < -1 || id.word > (1 << 24);
  }

  void fail(const std::string& what) {
    // The length is tested before appending, so the last message is kept whole and the report may
    // end somewhat above 2000 characters.
    if (err_.str().size() < 2000) err_ << what << "\n";
  }

  void run() {
    if (rep_.maxNodeMembs != 10 || rep_.minNodeMembs != 5)
      fail("node capacity changed");
    if (rep_.root.levelIdx != 0) fail("root entry level is not 0");
    if (rep_.root.id.node == NULL) {
      if (rep_.numLevels != 0) fail("empty tree with numLevels != 0");
      if (rep_.numRecords != 0) fail("empty tree with numRecords != 0");
      if (rep_.numCreatedNodes != 0) fail("empty tree with created nodes");
      if (!isEmptyEncoding(rep_.root.rng)) fail("empty tree root rng");
    } else {
      // Level 0 is the root entry and level 1 the top node's members, so even a single record
      // needs numLevels 2.
      if (rep_.numLevels < 2) fail("populated tree with numLevels < 2");
      UfNode* top = rep_.root.id.node;
      if (top->parent != NULL || top->parentIdx != -1)
        fail("top node links not cleared");
      // The top node may hold fewer than the minimum, down to one member. The count is tested
      // before the walk because checkNode() reads that many slots.
      if (top->n < 1 || top->n > rep_.maxNodeMembs) {
        std::ostringstream s;
        s << "top node count " << (int)top->n;
        fail(s.str());
      } else {
        XyRangeI cover = checkNode(top, 1);
        if (!sameRng(cover, rep_.root.rng)) {
          std::ostringstream s;
          s << "root rng " << rep_.root.rng << " but cover " << cover;
          fail(s.str());
        }
      }
    }
    // Runs after the walk has filled the leaves. A skipped subtree therefore shows up here as
    // well, as a second message for the same damage.
    if ((int)shape_.leaves.size() != rep_.numRecords) {
      std::ostringstream s;
      s << "numRecords " << rep_.numRecords << " but " << shape_.leaves.size()
        << " leaf members";
      fail(s.str());
    }
    // Only an excess is wrong: node numbers stay below numCreatedNodes, but not each number has to
    // be in use.
    if (shape_.numNodes() > rep_.numCreatedNodes) fail("more nodes than made");
    if (rep_.owner != NULL) {
      if (rep_.owner->numRecords != rep_.numRecords)
        fail("owner numRecords stale");
      XyRange r = rep_.owner->rng;
      // The owner's copy must match exactly; int32 coordinates convert to double without rounding,
      // so no tolerance is needed.
      if (!(r.ll.x == rep_.root.rng.llX && r.ll.y == rep_.root.rng.llY &&
            r.ur.x == rep_.root.rng.urX && r.ur.y == rep_.root.rng.urY))
        fail("owner rng differs from root rng");
    }
  }

  // Checks the node at `level` (the level of its members) and returns the
  // cover of its members.
  XyRangeI checkNode(UfNode* node, int level) {
    shape_.nodes.push_back(node);
    std::ostringstream where;
    where << "node " << node->num << " (level " << level << "): ";
    if (node->num < 0 || node->num >= rep_.numCreatedNodes)
      fail(where.str() + "number out of range");
    if (!nodeNums_.insert(node->num).second)
      fail(where.str() + "number used twice");
    bool isTop = node == rep_.root.id.node;
    if (!isTop && (node->n < rep_.minNodeMembs || node->n > rep_.maxNodeMembs))
      fail(where.str() + "count " + std::to_string((int)node->n));
    // Slots past the count must be reset in both rectangle and identifier, so nothing stale is
    // left behind when a member is removed.
    for (int j = node->n; j < rep_.maxNodeMembs; ++j) {
      NodeMemb& m = node->memb(j);
      if (!isEmptyEncoding(m.rng) || !m.id.isNull())
        fail(where.str() + "unused slot " + std::to_string(j) + " not empty");
    }
    XyRangeI cover = XyRangeI::empty();
    // With numLevels 3, the members at level 1 name nodes and those at level 2 are records.
    bool isLeafLevel = level == rep_.numLevels - 1;
    for (int j = 0; j < node->n; ++j) {
      NodeMemb& m = node->memb(j);
      if (m.rng.isEmpty())
        fail(where.str() + "slot " + std::to_string(j) + " has empty rng");
      cover = cover.uniteNonEmpty(m.rng);
      if (isLeafLevel) {
        if (looksLikeNode(m.id))
          fail(where.str() + "leaf slot " + std::to_string(j) +
               " names a node: leaves at unequal depth");
        shape_.leaves.push_back(LeafMemb{m.id.word, m.rng});
        continue;
      }
      if (!looksLikeNode(m.id)) {
        fail(where.str() + "inner slot " + std::to_string(j) +
             " names no node");
        continue;
      }
      UfNode* child = m.id.node;
      // Tested before descending: a block named by two slots can match only one of them, so it is
      // not walked from both.
      if (child->parent != node || child->parentIdx != j) {
        fail(where.str() + "child of slot " + std::to_string(j) +
             " has wrong parent link");
        continue;
      }
      // Only guards the slot reads. A count of 4 passes here and is reported by the minimum test
      // inside the recursive call.
      if (child->n < 1 || child->n > rep_.maxNodeMembs) {
        fail(where.str() + "child count out of range");
        continue;
      }
      XyRangeI childCover = checkNode(child, level + 1);
      // The stored rectangle must equal the child's cover; one that is merely large enough to
      // contain it fails.
      if (!sameRng(childCover, m.rng)) {
        std::ostringstream s;
        s << where.str() << "slot " << j << " rng " << m.rng
          << " but child cover " << childCover;
        fail(s.str());
      }
    }
    // Built from the stored rectangles, so one wrong slot can also show as a mismatch one level
    // up.
    return cover;
  }

  UfRep& rep_;
  TreeShape shape_;
  std::ostringstream err_;
  std::set<int32_t> nodeNums_;
};

inline ::testing::AssertionResult treeIsValid(UfRep& rep,
                                              TreeShape* shape = nullptr) {
  return TreeChecker(rep).check(shape);
}

#endif  // TARVO_TESTS_TREECHECKER_H
