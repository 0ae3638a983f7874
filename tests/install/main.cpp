// Uses the installed library through its public header only: builds a tree
// over an array of rectangles, searches it, deletes from it and searches
// again; packs the same rectangles into a second tree and searches it by
// range and by distance, on threads it lends. Exits with status 1 on any
// wrong result.
#include <Tarvo.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// The caller's records: a grid of 7 x 7 unit squares, 3 units apart, so that
// the tree has to split nodes and grow several levels.
const int kGridSide = 7;
const int kNumBoxes = kGridSide * kGridSide;

struct Box {
  int llX, llY, urX, urY;
};

Box boxes[kNumBoxes];
bool deleted[kNumBoxes];

// Maps a record index to its box.
class BoxRh : public Rh {
 public:
  XyRange recRng() override {
    const Box& b = boxes[id.idx];
    return XyRange(b.llX, b.llY, b.urX, b.urY);
  }
  // The boxes are only read, so copies may ask them on other threads.
  Rh* copyForThread() override { return new BoxRh; }
};

// The boxes by their places, for a load that keeps no arrays.
class BoxSource : public LoadSource {
 public:
  void fetch(const int32_t* at, int32_t n, RecId* ids,
             XyRangeI* rects) const override {
    for (int32_t k = 0; k < n; ++k) {
      const Box& b = boxes[at[k]];
      if (ids != NULL) ids[k] = RecId(at[k]);
      if (rects != NULL) rects[k] = XyRangeI{b.llX, b.llY, b.urX, b.urY};
    }
  }
};

// Lends the calling thread only: the library must still do every part.
class CallerOnlyLender : public ThreadLender {
 public:
  int numRuns = 0;
  void run(int, void (*task)(void*, int), void* data) override {
    ++numRuns;
    task(data, 0);
  }
};

int numErrors = 0;

// Boxes made from their identifiers, many enough for the operations that
// run on several threads: a row of 256 unit squares every 3 units.
class RowRh : public Rh {
 public:
  XyRange recRng() override {
    int x = (int)(id.idx % 256) * 3, y = (int)(id.idx / 256) * 3;
    return XyRange(x, y, x + 1, y + 1);
  }
  Rh* copyForThread() override { return new RowRh; }
};

void fail(const char* what, int value) {
  std::printf("consumer: %s (%d)\n", what, value);
  ++numErrors;
}

// The tree tests against the search range rounded outward to integers, with
// closed bounds.
bool meets(const Box& b, const XyRange& r) {
  return b.llX <= std::ceil(r.ur.x) && std::floor(r.ll.x) <= b.urX &&
         b.llY <= std::ceil(r.ur.y) && std::floor(r.ll.y) <= b.urY;
}

// Searches the range and checks that exactly the live boxes meeting it are
// delivered, each once.
void checkSearch(Searcher& s, XyRange range) {
  s.setRange(range);
  s.setPreStart();
  int timesFound[kNumBoxes] = {};
  int numFound = 0;
  while (s.nextStep() == 0) {
    int i = s.cur.id.idx;
    if (i < 0 || i >= kNumBoxes) {
      fail("search delivered an unknown record", i);
      return;
    }
    ++timesFound[i];
    if (s.cur.seqIdx != numFound) fail("wrong sequence index", s.cur.seqIdx);
    ++numFound;
  }
  for (int i = 0; i < kNumBoxes; ++i) {
    int expected = !deleted[i] && meets(boxes[i], range) ? 1 : 0;
    if (timesFound[i] != expected) fail("wrong search result for record", i);
  }
}

// Squared distance from p to a box, 0 inside or on it.
double dist2(const Box& b, const XyPoint& p) {
  double dx = p.x < b.llX ? b.llX - p.x : p.x > b.urX ? p.x - b.urX : 0;
  double dy = p.y < b.llY ? b.llY - p.y : p.y > b.urY ? p.y - b.urY : 0;
  return dx * dx + dy * dy;
}

// Packs all boxes on two threads; range searches as on the first tree, and
// a nearest search that delivers every box once, nearest first.
void checkPacked() {
  XyRtree packed;
  packed.setUfRep();
  packed.rhPrototype = new BoxRh;
  RecId ids[kNumBoxes];
  for (int i = 0; i < kNumBoxes; ++i) ids[i] = RecId(i);
  if (packed.loadRecords(ids, kNumBoxes, 2) != 0) fail("packing failed", 0);
  if (packed.numRecords != kNumBoxes)
    fail("wrong record count after packing", packed.numRecords);
  Searcher s(packed);
  XyRange all;
  all.setUnlimited();
  checkSearch(s, all);
  checkSearch(s, XyRange(2, 2, 7, 4));
  checkSearch(s, XyRange(1.5, 1.5, 2.5, 2.5));

  XyPoint p(10.2, 4.6);  // nearest to box 10, (9,3)-(10,4)
  s.setNearest(p);
  s.setPreStart();
  int timesFound[kNumBoxes] = {};
  int numFound = 0;
  double last = 0;
  while (s.nextStep() == 0) {
    int i = s.cur.id.idx;
    if (i < 0 || i >= kNumBoxes) {
      fail("nearest search delivered an unknown record", i);
      return;
    }
    if (numFound == 0 && i != 10) fail("wrong nearest record", i);
    double d = dist2(boxes[i], p);
    if (d < last - 1e-9) fail("nearest search out of order", numFound);
    last = d;
    ++timesFound[i];
    ++numFound;
  }
  for (int i = 0; i < kNumBoxes; ++i)
    if (timesFound[i] != 1) fail("nearest search missed or repeated", i);

  // A search inside a prepared region finds what the search from the top
  // finds.
  XyRange region(0, 0, 12, 12), inside(2, 2, 7, 4);
  if (s.setRegion(region) != 0) fail("region could not be prepared", 0);
  checkSearch(s, inside);

  // Listing gives every record in the order of a search of everything.
  RecId listed[kNumBoxes];
  if (packed.listRecords(listed, kNumBoxes, 2) != kNumBoxes)
    fail("listing missed records", 0);
  s.setRange(all);
  s.setPreStart();
  for (int k = 0; s.nextStep() == 0; ++k)
    if (k >= kNumBoxes || listed[k].idx != s.cur.id.idx)
      fail("listing out of search order", k);

  // Loading from a source gives the same tree: the same listing.
  XyRtree fromSource;
  fromSource.setUfRep();
  fromSource.rhPrototype = new BoxRh;
  BoxSource source;
  if (fromSource.loadFrom(source, kNumBoxes, 2) != 0)
    fail("loading from a source failed", 0);
  RecId again[kNumBoxes];
  if (fromSource.listRecords(again, kNumBoxes, 2) != kNumBoxes)
    fail("listing of the loaded tree missed records", 0);
  for (int k = 0; k < kNumBoxes; ++k)
    if (again[k].idx != listed[k].idx) fail("loaded tree differs", k);
}

}  // namespace

// Packing and listing on threads the caller lends (here the calling thread
// only) give the tree and the order that threads of the library's own give.
void checkLentThreads() {
  const int32_t n = 1 << 15;
  std::vector<RecId> ids(n), own(n), lent(n);
  for (int32_t i = 0; i < n; ++i) ids[i] = RecId(i);
  CallerOnlyLender lender;
  XyRtree trees[2];
  std::vector<RecId>* lists[2] = {&own, &lent};
  for (int t = 0; t < 2; ++t) {
    trees[t].setUfRep();
    trees[t].rhPrototype = new RowRh;
    if (t == 1) trees[t].threadLender = &lender;
    if (trees[t].loadRecords(ids.data(), n, 4) != 0) fail("packing failed", t);
    if (trees[t].listRecords(lists[t]->data(), n, 4) != n)
      fail("listing missed records", t);
  }
  if (lender.numRuns == 0) fail("the lent threads were not asked for", 0);
  for (int32_t k = 0; k < n; ++k)
    if (own[k].idx != lent[k].idx) {
      fail("lent threads changed the order", k);
      break;
    }
}

int main() {
  for (int i = 0; i < kNumBoxes; ++i) {
    int x = 3 * (i % kGridSide), y = 3 * (i / kGridSide);
    boxes[i] = Box{x, y, x + 1, y + 1};
  }

  checkPacked();
  checkLentThreads();

  XyRtree tree;
  tree.setUfRep();
  tree.rhPrototype = new BoxRh;  // owned by the tree from here on

  for (int i = 0; i < kNumBoxes; ++i)
    if (tree.insertRecord(i) != 0) fail("insertion failed", i);
  if (tree.numRecords != kNumBoxes) fail("wrong record count", tree.numRecords);
  if (tree.rng.ll.x != 0 || tree.rng.ll.y != 0 ||
      tree.rng.ur.x != 3 * kGridSide - 2 || tree.rng.ur.y != 3 * kGridSide - 2)
    fail("wrong cover of all records", 0);

  {
    Searcher s(tree);
    if (s.rep == NULL) {
      fail("no searcher representation", 0);
      return 1;
    }
    XyRange all;
    all.setUnlimited();
    checkSearch(s, all);
    checkSearch(s, XyRange(2, 2, 7, 4));          // two boxes, one at its edge
    checkSearch(s, XyRange(2, 2, 2, 2));          // between boxes: none
    checkSearch(s, XyRange(1.5, 1.5, 2.5, 2.5));  // rounded: four corners
    checkSearch(s, XyRange(-9, -9, -1, -1));      // outside all

    int numLive = kNumBoxes;
    for (int i = 0; i < kNumBoxes; i += 2) {
      RecId id(i);
      if (tree.deleteRecord(id) != 0) fail("deletion failed", i);
      deleted[i] = true;
      --numLive;
    }
    if (tree.numRecords != numLive)
      fail("wrong record count after deletion", tree.numRecords);
    checkSearch(s, all);
    checkSearch(s, XyRange(2, 2, 7, 4));
  }

  if (numErrors != 0) return 1;
  std::printf("consumer: ok\n");
  return 0;
}
