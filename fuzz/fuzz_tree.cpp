// The tree under an arbitrary sequence of operations. After every operation
// the shared tree checker walks the node blocks directly (not through the
// cursor) and checks every invariant; every search is compared with a
// brute-force scan of the rectangles that a model says are stored.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "FuzzCheck.h"
#include "TreeChecker.h"
#include "UfRep.h"

namespace {

constexpr int kMaxRecords = 800;  // keeps one input fast
constexpr int kMaxOps = 600;

// TARVO_FUZZ_TRACE=1 lists the decoded operations, to turn a finding into a
// readable reproducer.
bool isTracing = false;

#define TRACE(...)                               \
  do {                                           \
    if (isTracing) fprintf(stderr, __VA_ARGS__); \
  } while (0)

void traceRect(const char* what, const XyRange& r) {
  TRACE("%s (%.17g, %.17g, %.17g, %.17g)\n", what, r.ll.x, r.ll.y, r.ur.x,
        r.ur.y);
}

// The caller's records: rectangles of doubles, the identifier is the index.
struct Store {
  std::vector<XyRange> rects;
};

class StoreRh : public Rh {
 public:
  explicit StoreRh(Store* s) : store_(s) {}
  XyRange recRng() override { return store_->rects.at((size_t)id.idx); }

 private:
  Store* store_;
};

// Outward rounding as the tree is meant to do it, written independently:
// floor and ceiling, clamped to 32 bits; a NaN anywhere gives the empty
// range.
int32_t clamp32(double v) {
  if (v < -2147483648.0) return INT32_MIN;
  if (v > 2147483647.0) return INT32_MAX;
  return (int32_t)v;
}

XyRangeI expectedRngI(const XyRange& r) {
  if (std::isnan(r.ll.x) || std::isnan(r.ll.y) || std::isnan(r.ur.x) ||
      std::isnan(r.ur.y))
    return XyRangeI{0, 0, -1, 1};
  return XyRangeI{clamp32(std::floor(r.ll.x)), clamp32(std::floor(r.ll.y)),
                  clamp32(std::ceil(r.ur.x)), clamp32(std::ceil(r.ur.y))};
}

bool isEmptyI(const XyRangeI& r) { return r.urX < r.llX; }

// Only x decides emptiness, so a y interval given upside down makes a
// rectangle that is not empty yet holds no point.
bool isUpsideDown(const XyRangeI& r) { return !isEmptyI(r) && r.urY < r.llY; }

bool sameI(const XyRangeI& a, const XyRangeI& b) {
  return a.llX == b.llX && a.llY == b.llY && a.urX == b.urX && a.urY == b.urY;
}

// Closed bounds, both non-empty.
bool meetsI(const XyRangeI& a, const XyRangeI& b) {
  return !isEmptyI(a) && !isEmptyI(b) && a.llX <= b.urX && a.urX >= b.llX &&
         a.llY <= b.urY && a.urY >= b.llY;
}

enum RecState : uint8_t { kUnused, kStored, kUnplaced, kDeleted };

struct Model {
  std::vector<RecState> state;   // per identifier
  std::vector<XyRangeI> stored;  // the integer rectangle of each identifier
  std::vector<int> present;      // identifiers stored, in no order

  void removePresent(int id) {
    for (size_t i = 0; i < present.size(); i++)
      if (present[i] == id) {
        present[i] = present.back();
        present.pop_back();
        return;
      }
  }
  std::multiset<int> meeting(const XyRangeI& q) const {
    std::multiset<int> out;
    for (int id : present)
      if (meetsI(stored[(size_t)id], q)) out.insert(id);
    return out;
  }
};

// ---------------------------------------------------------------------------
// The invariants, by the shared checker, and the model's view of the leaves.

class Checker {
 public:
  Checker() : tree_(onFailure, this) {
    tree_.recordIdLimit = kMaxRecords;
    tree_.onLeaf = onLeaf;
  }

  // `marks` of identifiers are kept from check to check, so that a check
  // allocates nothing.
  void run(UfRep& rep, XyRtree& handle, const Model& model) {
    model_ = &model;
    stamp_++;
    if (idMarks_.size() < model.state.size())
      idMarks_.resize(model.state.size(), 0);
    numLeaves_ = 0;
    FUZZ_CHECK(rep.owner == &handle, "owner not the handle");
    tree_.check(rep);
    FUZZ_CHECK(numLeaves_ == (int)model.present.size(),
               "%d leaf members, %zu records stored", numLeaves_,
               model.present.size());
    FUZZ_CHECK(handle.numRecords == rep.numRecords, "handle numRecords %d",
               handle.numRecords);
  }

 private:
  static void onFailure(void*, const char* message) {
    FUZZ_CHECK(false, "%s", message);
  }

  static void onLeaf(void* context, const UfNode* leaf, int slot) {
    Checker& c = *static_cast<Checker*>(context);
    const NodeMemb& m = const_cast<UfNode*>(leaf)->memb(slot);
    int id = (int)m.id.word;
    const Model& model = *c.model_;
    FUZZ_CHECK(id < (int)model.state.size(), "unknown record %d", id);
    FUZZ_CHECK(model.state[(size_t)id] == kStored,
               "record %d in the tree but not stored (state %d)", id,
               model.state[(size_t)id]);
    FUZZ_CHECK(c.idMarks_[(size_t)id] != c.stamp_, "record %d twice", id);
    c.idMarks_[(size_t)id] = c.stamp_;
    const XyRangeI& e = model.stored[(size_t)id];
    FUZZ_CHECK(sameI(m.rng, e),
               "record %d stored as (%d,%d,%d,%d), expected (%d,%d,%d,%d)", id,
               m.rng.llX, m.rng.llY, m.rng.urX, m.rng.urY, e.llX, e.llY, e.urX,
               e.urY);
    c.numLeaves_++;
  }

  testsupport::TreeChecker tree_;
  const Model* model_ = nullptr;
  std::vector<uint32_t> idMarks_;
  uint32_t stamp_ = 0;
  int numLeaves_ = 0;
};

// ---------------------------------------------------------------------------
// Decoding of rectangles.

const double kOdd[] = {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(),
                       3e9,
                       -3e9,
                       1e300,
                       -1e300,
                       2147483647.0,
                       2147483647.5,
                       2147483648.0,
                       -2147483648.0,
                       -2147483648.5,
                       -2147483649.0,
                       4294967296.0,
                       -0.0,
                       0.5,
                       -0.5,
                       1e-300,
                       std::numeric_limits<double>::denorm_min(),
                       7.0};

XyRange smallIntRect(FuzzedDataProvider& in) {
  int x = in.ConsumeIntegralInRange(-12, 12);
  int y = in.ConsumeIntegralInRange(-12, 12);
  int w = in.ConsumeIntegralInRange(0, 6);
  int h = in.ConsumeIntegralInRange(0, 6);
  return XyRange(x, y, x + w, y + h);
}

XyRange fractionalRect(FuzzedDataProvider& in) {
  double x = in.ConsumeIntegralInRange(-48, 48) / 4.0;
  double y = in.ConsumeIntegralInRange(-48, 48) / 4.0;
  double w = in.ConsumeIntegralInRange(0, 24) / 4.0;
  double h = in.ConsumeIntegralInRange(0, 24) / 4.0;
  return XyRange(x, y, x + w, y + h);
}

// Points and segments of zero width or height.
XyRange degenerateRect(FuzzedDataProvider& in) {
  int x = in.ConsumeIntegralInRange(-12, 12);
  int y = in.ConsumeIntegralInRange(-12, 12);
  int len = in.ConsumeIntegralInRange(0, 6);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      return XyRange(x, y, x, y);
    case 1:
      return XyRange(x, y, x + len, y);
    default:
      return XyRange(x, y, x, y + len);
  }
}

// NaN, infinities, values beyond 32 bits, and corners in either order.
XyRange oddRect(FuzzedDataProvider& in) {
  double v[4];
  for (double& c : v) {
    if (in.ConsumeBool())
      c = in.PickValueInArray(kOdd);
    else
      c = in.ConsumeIntegralInRange(-12, 12);
  }
  return XyRange(v[0], v[1], v[2], v[3]);
}

XyRange anyRect(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return smallIntRect(in);
    case 1:
      return fractionalRect(in);
    case 2:
      return degenerateRect(in);
    default:
      return oddRect(in);
  }
}

XyRange searchRect(FuzzedDataProvider& in) {
  XyRange r;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      r.setUnlimited();
      return r;
    case 1:
      r.setEmpty();
      return r;
    default:
      break;
  }
  // What an upside-down search range should find is not settled; records
  // with such rectangles are exercised on insertion instead.
  r = anyRect(in);
  if (isUpsideDown(expectedRngI(r))) std::swap(r.ll.y, r.ur.y);
  return r;
}

// ---------------------------------------------------------------------------

struct Session {
  Store store;  // outlives the tree, whose destructor deletes the handler
  Model model;
  XyRtree tree;
  Searcher stale;                 // armed once, stepped across changes;
                                  // destroyed before the tree
  std::multiset<int> staleWants;  // what its range meets when armed
  std::multiset<int> staleGot;    // delivered in its current round
  bool isStaleArmed = false;
  bool hasChanged = false;  // the tree changed since the arming

  Session() {
    tree.setUfRep();
    tree.rhPrototype = new StoreRh(&store);
  }

  UfRep& rep() { return *static_cast<UfRep*>(tree.rep); }

  int newId(const XyRange& r) {
    store.rects.push_back(r);
    model.state.push_back(kUnused);
    model.stored.push_back(expectedRngI(r));
    return (int)store.rects.size() - 1;
  }

  void insert(const XyRange& r) {
    if ((int)store.rects.size() >= kMaxRecords) return;
    int id = newId(r);
    TRACE("insert %d: ", id);
    traceRect("", r);
    FUZZ_CHECK(tree.insertRecord(id) == 0, "insertion of %d failed", id);
    hasChanged = true;
    XyRangeI& e = model.stored[(size_t)id];
    // Upside down in y it holds no point and is refused like an empty one:
    // stored, no search of its own rectangle could find it again.
    if (isUpsideDown(e)) e = XyRangeI{0, 0, -1, 1};
    if (isEmptyI(e)) {
      model.state[(size_t)id] = kUnplaced;
    } else {
      model.state[(size_t)id] = kStored;
      model.present.push_back(id);
    }
  }

  void deletePresent(FuzzedDataProvider& in) {
    if (model.present.empty()) return;
    size_t k = in.ConsumeIntegralInRange<size_t>(0, model.present.size() - 1);
    int id = model.present[k];
    TRACE("delete %d\n", id);
    int status = tree.deleteRecord(id);
    FUZZ_CHECK(status == 0, "deletion of stored record %d gave %d", id, status);
    hasChanged = true;
    model.state[(size_t)id] = kDeleted;
    model.removePresent(id);
  }

  // Deleted ones, ones inserted with an empty rectangle, and ones the tree
  // was never given (whose rectangle may well meet stored ones).
  void deleteAbsent(FuzzedDataProvider& in) {
    int id = -1;
    if (in.ConsumeBool() && !store.rects.empty()) {
      int k = in.ConsumeIntegralInRange<int>(0, (int)store.rects.size() - 1);
      if (model.state[(size_t)k] != kStored) id = k;
    }
    if (id < 0) {
      if ((int)store.rects.size() >= kMaxRecords) return;
      id = newId(anyRect(in));
    }
    TRACE("delete absent %d\n", id);
    int numBefore = rep().numRecords;
    int status = tree.deleteRecord(id);
    FUZZ_CHECK(status == -1, "deletion of absent record %d gave %d", id,
               status);
    FUZZ_CHECK(rep().numRecords == numBefore, "failed deletion changed count");
  }

  void search(FuzzedDataProvider& in) {
    XyRange r = searchRect(in);
    traceRect("search", r);
    FUZZ_CHECK(strlen(r.str()) <= 63, "range text too long");
    std::multiset<int> want = model.meeting(expectedRngI(r));
    std::multiset<int> got;
    Searcher s(tree);
    if (in.ConsumeBool()) {
      // A region around the range and another rectangle: the search walks
      // its leaves when the range lies inside.
      XyRange o = searchRect(in);
      XyRange region(std::fmin(r.ll.x, o.ll.x), std::fmin(r.ll.y, o.ll.y),
                     std::fmax(r.ur.x, o.ur.x), std::fmax(r.ur.y, o.ur.y));
      traceRect("region", region);
      s.setRegion(region);
    }
    s.setRange(r);
    s.setPreStart();
    int32_t seq = -1;
    while (s.nextStep() == 0) {
      FUZZ_CHECK(s.cur.seqIdx == ++seq, "seqIdx %d, expected %d", s.cur.seqIdx,
                 seq);
      int id = s.cur.id.idx;
      FUZZ_CHECK(s.cur.id.word >= 0 && id < (int)store.rects.size(),
                 "delivered identifier %ld", (long)s.cur.id.word);
      const XyRangeI& e = model.stored[(size_t)id];
      FUZZ_CHECK(s.cur.rng.ll.x == e.llX && s.cur.rng.ll.y == e.llY &&
                     s.cur.rng.ur.x == e.urX && s.cur.rng.ur.y == e.urY,
                 "cur.rng of %d is not its stored rectangle", id);
      got.insert(id);
      FUZZ_CHECK(got.size() <= model.present.size(), "endless search");
    }
    if (got != want) {
      XyRangeI q = expectedRngI(r);
      for (int id : want)
        if (got.count(id) != 1) {
          const XyRangeI& e = model.stored[(size_t)id];
          FUZZ_CHECK(
              false, "search (%d,%d,%d,%d) missed record %d (%d,%d,%d,%d)",
              q.llX, q.llY, q.urX, q.urY, id, e.llX, e.llY, e.urX, e.urY);
        }
      FUZZ_CHECK(false, "search (%d,%d,%d,%d) delivered %zu, expected %zu",
                 q.llX, q.llY, q.urX, q.urY, got.size(), want.size());
    }
  }

  void armStale(FuzzedDataProvider& in) {
    XyRange r = searchRect(in);
    if (!isStaleArmed) {
      stale.init(tree);
      isStaleArmed = true;
    }
    stale.setRange(r);
    stale.setPreStart();
    staleWants = model.meeting(expectedRngI(r));
    staleGot.clear();
    hasChanged = false;
  }

  // A search armed before a change must stop rather than follow pointers
  // into blocks the change may have freed; one armed on an unchanged tree
  // goes on where it stood.
  void stepStale() {
    if (!isStaleArmed) return;
    int status = stale.nextStep();
    if (hasChanged) {
      FUZZ_CHECK(status == -1, "search went on after the tree changed");
      return;
    }
    if (status == 0) {
      int id = stale.cur.id.idx;
      FUZZ_CHECK(staleWants.count(id) == 1 && staleGot.count(id) == 0,
                 "resumed search delivered %d wrongly", id);
      staleGot.insert(id);
    } else {
      FUZZ_CHECK(staleGot == staleWants,
                 "resumed search ended with %zu of %zu records",
                 staleGot.size(), staleWants.size());
      staleGot.clear();  // the next step starts over
    }
  }

  void removeAll() {
    TRACE("removeAll\n");
    tree.removeAll();
    hasChanged = true;
    for (int id : model.present) model.state[(size_t)id] = kDeleted;
    model.present.clear();
    FUZZ_CHECK(rep().numCreatedNodes == 0, "nodes left after removeAll");
  }

  // The handle moves out and back; the representation must follow it.
  void moveHandle() {
    XyRtree other;
    other = tree;
    FUZZ_CHECK(tree.rep == NULL && tree.rhPrototype == NULL,
               "moved-from handle not empty");
    tree = other;
  }

  void print(FuzzedDataProvider& in) {
    tree.printLevels(0, -1);
    XyRange r = searchRect(in);
    tree.printSearch(r);
    fflush(stdout);
  }

  Checker checker;
  void check() { checker.run(rep(), tree, model); }

  // Many records from few bytes, so that trees of several levels and
  // condensations high up are reached; the invariants are checked after
  // each one.
  void bulk(FuzzedDataProvider& in) {
    int count = in.ConsumeIntegralInRange(5, 60);
    int spread = in.ConsumeIntegralInRange(4, 200);
    uint32_t state = in.ConsumeIntegral<uint16_t>() | 1u;
    auto next = [&state](int bound) {
      state = state * 1103515245u + 12345u;
      return (int)((state >> 16) % (uint32_t)bound);
    };
    bool isDeleting = in.ConsumeBool();
    TRACE("bulk %s %d spread %d\n", isDeleting ? "delete" : "insert", count,
          spread);
    for (int i = 0; i < count; i++) {
      if (isDeleting) {
        if (model.present.empty()) return;
        int id = model.present[(size_t)next((int)model.present.size())];
        FUZZ_CHECK(tree.deleteRecord(id) == 0, "bulk deletion of %d failed",
                   id);
        hasChanged = true;
        model.state[(size_t)id] = kDeleted;
        model.removePresent(id);
      } else {
        int x = next(spread), y = next(spread);
        insert(XyRange(x, y, x + next(8), y + next(8)));
      }
      check();
    }
  }

  void step(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 14)) {
      case 0:
      case 1:
      case 2:
        insert(smallIntRect(in));
        break;
      case 3:
        insert(in.ConsumeBool() ? fractionalRect(in) : degenerateRect(in));
        break;
      case 4:
        insert(oddRect(in));
        break;
      case 5:  // the same rectangle under a new identifier
        if (!store.rects.empty()) {
          XyRange copy = store.rects[in.ConsumeIntegralInRange<size_t>(
              0, store.rects.size() - 1)];
          insert(copy);
        }
        break;
      case 6:
      case 7:
        deletePresent(in);
        break;
      case 8:
        deleteAbsent(in);
        break;
      case 9:
        search(in);
        break;
      case 10:
        if (in.ConsumeIntegralInRange(0, 7) == 0)
          removeAll();
        else
          moveHandle();
        break;
      case 11:
        armStale(in);
        break;
      case 12:
        stepStale();
        break;
      case 13:
        bulk(in);
        break;
      default:
        if (in.ConsumeIntegralInRange(0, 3) == 0)
          print(in);
        else
          search(in);
        break;
    }
    check();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silenceStdout();
  isTracing = getenv("TARVO_FUZZ_TRACE") != NULL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Session session;
  for (int i = 0; i < kMaxOps && in.remaining_bytes() > 0; i++)
    session.step(in);
  return 0;
}
