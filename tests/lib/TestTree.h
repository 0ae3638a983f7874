// A tree over test records: rectangles of doubles kept in a vector, the
// record identifier being the index. The handler counts how often the tree
// asks it for a rectangle.
#ifndef TARVO_TESTS_LIB_TESTTREE_H
#define TARVO_TESTS_LIB_TESTTREE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "TreeChecker.h"
#include "UfRep.h"

using testsupport::isEmptyEncoding;
using testsupport::LeafMemb;
using testsupport::TreeShape;

inline std::ostream& operator<<(std::ostream& os, const XyRangeI& r) {
  return os << "(" << r.llX << "," << r.llY << ")-(" << r.urX << "," << r.urY
            << ")";
}

namespace testsupport {
inline std::ostream& operator<<(std::ostream& os, const LeafMemb& m) {
  return os << "{" << m.id << " " << m.rng << "}";
}
}  // namespace testsupport

inline bool sameRng(const XyRangeI& a, const XyRangeI& b) {
  return a.isEqual(b) != 0;
}

// Every invariant of the tree, as one assertion listing what is broken.
inline ::testing::AssertionResult treeIsValid(UfRep& rep,
                                              TreeShape* shape = nullptr) {
  std::string errors;
  testsupport::TreeChecker checker(
      [](void* context, const char* message) {
        std::string& e = *static_cast<std::string*>(context);
        if (e.size() < 2000) e.append(message).append("\n");
      },
      &errors);
  // The tests' identifiers are indexes of up to a few hundred thousand.
  checker.recordIdLimit = 1 << 24;
  if (checker.check(rep, shape) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << errors;
}

struct RecordStore {
  std::vector<XyRange> rects;
  long numRngCalls = 0;
  int numHandlersDeleted = 0;
};

class VecRh : public Rh {
 public:
  explicit VecRh(RecordStore* store) : store_(store) {}
  ~VecRh() override { ++store_->numHandlersDeleted; }
  XyRange recRng() override {
    ++store_->numRngCalls;
    return store_->rects.at((size_t)id.idx);
  }

 private:
  RecordStore* store_;
};

inline XyRange rect(double llX, double llY, double urX, double urY) {
  return XyRange(llX, llY, urX, urY);
}

inline XyRangeI rectI(int32_t llX, int32_t llY, int32_t urX, int32_t urY) {
  return XyRangeI{llX, llY, urX, urY};
}

// The store outlives the tree: the tree's destructor deletes the handler.
struct TestTree {
  RecordStore store;
  XyRtree tree;

  TestTree() {
    tree.setUfRep();
    tree.rhPrototype = new VecRh(&store);
  }

  UfRep& rep() { return *static_cast<UfRep*>(tree.rep); }
  UfNode* top() { return rep().root.id.node; }

  // Adds a record to the store without inserting it.
  int add(const XyRange& r) {
    store.rects.push_back(r);
    return (int)store.rects.size() - 1;
  }
  int insert(const XyRange& r) {
    int i = add(r);
    EXPECT_EQ(tree.insertRecord(i), 0);
    return i;
  }
  int insert(double llX, double llY, double urX, double urY) {
    return insert(rect(llX, llY, urX, urY));
  }
  int del(int i) { return tree.deleteRecord(i); }
};

// Leaf node holding the record `id`, found by direct access (NULL when
// absent).
inline UfNode* findLeaf(UfRep& rep, UfNode* node, int level, int id,
                        int* slot) {
  for (int j = 0; j < node->n; ++j) {
    NodeMemb& m = node->memb(j);
    if (level == rep.numLevels - 1) {
      if (m.id.word == id) {
        if (slot) *slot = j;
        return node;
      }
    } else if (UfNode* found = findLeaf(rep, m.id.node, level + 1, id, slot)) {
      return found;
    }
  }
  return NULL;
}

inline UfNode* leafOf(UfRep& rep, int id, int* slot = nullptr) {
  if (rep.root.id.node == NULL) return NULL;
  return findLeaf(rep, rep.root.id.node, 1, id, slot);
}

// Identifiers of a leaf node's members in slot order.
inline std::vector<int> leafIds(UfNode* node) {
  std::vector<int> ids;
  for (int j = 0; j < node->n; ++j) ids.push_back(node->memb(j).id.idx);
  return ids;
}

// Closed bounds, both non-empty (only x decides emptiness): written out here
// so that the searches are judged independently of XyRangeI::meets.
inline bool meetsClosed(const XyRangeI& a, const XyRangeI& b) {
  if (a.urX < a.llX || b.urX < b.llX) return false;
  return a.llX <= b.urX && b.llX <= a.urX && a.llY <= b.urY && b.llY <= a.urY;
}

// Depth-first slot-order list of the records whose stored rectangle meets
// `r`, descending only into members that meet it: the delivery order of a
// search, computed by direct access.
inline void depthFirstMeeting(UfRep& rep, UfNode* node, int level,
                              const XyRangeI& r, std::vector<int>& out) {
  for (int j = 0; j < node->n; ++j) {
    NodeMemb& m = node->memb(j);
    if (!meetsClosed(m.rng, r)) continue;
    if (level == rep.numLevels - 1)
      out.push_back(m.id.idx);
    else
      depthFirstMeeting(rep, m.id.node, level + 1, r, out);
  }
}

inline std::vector<int> expectedSearch(UfRep& rep, const XyRangeI& r) {
  std::vector<int> out;
  if (rep.root.id.node != NULL && meetsClosed(rep.root.rng, r))
    depthFirstMeeting(rep, rep.root.id.node, 1, r, out);
  return out;
}

// All records a searcher delivers from its pre-start position.
inline std::vector<int> collectSearch(Searcher& s) {
  std::vector<int> ids;
  s.setPreStart();
  while (s.nextStep() == 0) ids.push_back(s.cur.id.idx);
  return ids;
}

inline std::vector<int> searchIds(XyRtree& tree, XyRange range) {
  Searcher s(tree);
  s.setRange(range);
  return collectSearch(s);
}

inline XyRange unlimitedRange() {
  XyRange r;
  r.setUnlimited();
  return r;
}

inline XyRange emptyRange() {
  XyRange r;
  r.setEmpty();
  return r;
}

// Standard output of `fn`, whole.
template <class Fn>
std::string captureStdout(Fn fn) {
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

#endif  // TARVO_TESTS_LIB_TESTTREE_H
