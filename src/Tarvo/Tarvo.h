// Tarvo: a 2-D R-tree over records that the caller owns.
//
// Data model. The tree knows a record only by its identifier (RecId, one
// machine word: an index or an address). The caller derives a record handler
// from Rh that maps an identifier to the record's rectangle in doubles; the
// tree rounds every rectangle outward to integers (XyRangeI) and keeps it in
// fixed-capacity nodes. The public handles (XyRtree, Searcher) own and forward
// to exchangeable representations (XyRtreeRep, SearcherRep); the library's
// representation is attached with XyRtree::setUfRep.
//
// Handles are moved, never copied: operator= takes a non-const source, takes
// over its objects and leaves it empty; a move of a handle onto itself
// changes nothing.
//
// Results: 0 (success) or -1 (failure, or an exhausted search). Predicates
// return 16-bit 1 or 0.
//
// Handles without a representation (new, moved from, after destroyRep or
// expropriate): the calls with a status return -1, the others do nothing and
// rh() gives NULL; only Searcher::searchRng needs a representation. A tree
// without a record handler fails insertRecord and deleteRecord with -1.
//
// Out of memory: setUfRep, createSearcher, Searcher::init, insertRecord and
// deleteRecord return -1 and leave the tree and the searcher as they were.
//
// Threads. Nothing is locked. Several threads may search one tree at the
// same time, range or nearest searches alike, each with its own Searcher
// (created, set, stepped and deleted by that thread), while no thread
// changes the tree: searches only read the tree and its change count and
// never call the record handler. Everything else needs the tree to itself:
// insertRecord, loadRecords, deleteRecord, removeAll, setting the handler,
// moving or destroying the handle, and printing (printLevel, printLevels,
// printSearch and XyRange::str share one text buffer). loadRecords may run
// its own threads, which ask the handler's copies (Rh::copyForThread) at the
// same time as the handler; they end before it returns.
#ifndef TARVO_TARVO_H
#define TARVO_TARVO_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The library is built with hidden visibility; this marks its interface.
#define TARVO_API __attribute__((visibility("default")))

// A violated internal invariant stops the program with the expression text,
// the source file name and the line.
TARVO_API void tarvoAssertFailed(const char* exprText, const char* file,
                                 int line);
#define TARVO_ASSERT_TEXT(cond, text) \
  ((cond) ? (void)0 : tarvoAssertFailed(text, __FILE__, __LINE__))
#define TARVO_ASSERT(cond) TARVO_ASSERT_TEXT(cond, #cond)

// ---------------------------------------------------------------------------
// Fixed-capacity string held by value: at most N - 1 characters and a NUL;
// text that does not fit is cut silently.
template <int N>
struct CsizeString {
  short len;      // characters held
  short cap;      // N
  char chars[N];  // text, NUL-terminated

  CsizeString() : len(0), cap(N) { memset(chars, 0, N); }
  CsizeString(const char* text) : CsizeString() { assign(text); }

  void assign(const char* text) {
    len = 0;
    chars[0] = 0;
    append(text);
  }
  void assign(const char* text, int numChars) {
    len = 0;
    chars[0] = 0;
    append(text, numChars);
  }
  void append(const char* text) { append(text, (int)strlen(text)); }
  void append(const char* text, int numChars) {
    int room = N - 1 - len;
    int k = numChars < room ? numChars : room;
    if (k > 0) {
      memcpy(chars + len, text, (size_t)k);
      len = (short)(len + k);
    }
    chars[len] = 0;
  }
  // Appends a formatted text, cut to the room left.
  void appendf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    int room = N - len;  // including the NUL
    va_list args;
    va_start(args, fmt);
    int w = vsnprintf(chars + len, (size_t)room, fmt, args);
    va_end(args);
    if (w > 0) len = (short)(len + (w < room ? w : room - 1));
    chars[len] = 0;
  }
  const char* str() const { return chars; }
  int length() const { return len; }
};

// ---------------------------------------------------------------------------
// Points and ranges.

struct TARVO_API XyPoint {
  double x;  // abscissa
  double y;  // ordinate

  XyPoint() {}
  XyPoint(double x_, double y_) : x(x_), y(y_) {}
  XyPoint(const XyPoint& p) = default;
  XyPoint& operator=(const XyPoint& p) {
    x = p.x;
    y = p.y;
    return *this;
  }
};

// Integer form of a range, used inside the tree. Empty exactly when
// urX < llX; the empty encoding is (0, 0, -1, 1).
struct TARVO_API XyRangeI {
  int32_t llX;  // lower-left x
  int32_t llY;  // lower-left y
  int32_t urX;  // upper-right x
  int32_t urY;  // upper-right y

  static XyRangeI empty() { return XyRangeI{0, 0, -1, 1}; }
  void setEmpty() { *this = empty(); }
  short isEmpty() const { return urX < llX; }
  short isEqual(const XyRangeI& o) const {
    return llX == o.llX && llY == o.llY && urX == o.urX && urY == o.urY;
  }
  // Differences and product in floating point: no overflow, and a range of
  // zero width has area 0.
  double area() const {
    return ((double)urY - (double)llY) * ((double)urX - (double)llX);
  }
  // Grows a non-empty range to take in a point.
  void includePoint(int32_t x, int32_t y) {
    if (x < llX)
      llX = x;
    else if (urX < x)
      urX = x;
    if (y < llY)
      llY = y;
    else if (urY < y)
      urY = y;
  }
  // Cover of two non-empty ranges.
  XyRangeI unite(const XyRangeI& other) const {
    XyRangeI r = other;
    r.includePoint(llX, llY);
    r.includePoint(urX, urY);
    return r;
  }
  // Cover of two ranges, an empty operand being absent.
  XyRangeI uniteNonEmpty(const XyRangeI& other) const {
    if (isEmpty()) return other;
    if (other.isEmpty()) return *this;
    return unite(other);
  }
  // Both non-empty and meeting, closed bounds. Evaluated without
  // short-circuit: searches run it on every member, and its outcome is hard
  // to predict.
  short meets(const XyRangeI& o) const {
    return (short)((llX <= urX) & (o.llX <= o.urX) & (llX <= o.urX) &
                   (urX >= o.llX) & (llY <= o.urY) & (urY >= o.llY));
  }
  // This non-empty range contains o, bounds inclusive.
  short contains(const XyRangeI& o) const {
    return !isEmpty() && llX <= o.llX && o.urX <= urX && llY <= o.llY &&
           o.urY <= urY;
  }
};

// The four doubles of an XyRange seen as a plain rectangle.
struct XyRangeD {
  double llX;  // lower-left x
  double llY;  // lower-left y
  double urX;  // upper-right x
  double urY;  // upper-right y
};

// A closed axis-parallel rectangle of doubles. Empty exactly when ur.x < ll.x;
// the empty encoding is ll (0, 0), ur (-1, 1). The unlimited range spans the
// whole 32-bit integer plane.
class TARVO_API XyRange {
 public:
  XyPoint ll;  // lower-left corner
  XyPoint ur;  // upper-right corner

  XyRange();  // leaves the corners unset
  XyRange(const XyRange& r) = default;
  XyRange(XyPoint& ll_, XyPoint& ur_) : ll(ll_), ur(ur_) {}
  XyRange(double llX, double llY, double urX, double urY)
      : ll(llX, llY), ur(urX, urY) {}
  explicit XyRange(int* coords) { fromCoords(coords); }
  explicit XyRange(const XyRangeI& r) { fromRngI(r); }

  void fromLlUr(XyPoint& ll_, XyPoint& ur_) {
    ll = ll_;
    ur = ur_;
  }
  void fromCoords(const int* coords) {
    ll = XyPoint(coords[0], coords[1]);
    ur = XyPoint(coords[2], coords[3]);
  }
  void fromRngI(const XyRangeI& r) {
    ll = XyPoint(r.llX, r.llY);
    ur = XyPoint(r.urX, r.urY);
  }
  // Truncation toward zero; values beyond the 32-bit range saturate, NaN
  // gives 0.
  void toCoords(int* coords) const;
  // The integer range that covers this one: lower bounds by floor, upper by
  // ceiling, saturated to the 32-bit range; a NaN coordinate gives the empty
  // range.
  XyRangeI rngI() const;
  XyRangeD& rngD() { return *reinterpret_cast<XyRangeD*>(this); }

  void setEmpty() {
    ll = XyPoint(0.0, 0.0);
    ur = XyPoint(-1.0, 1.0);
  }
  void setUnlimited() {
    ll = XyPoint(-2147483648.0, -2147483648.0);
    ur = XyPoint(2147483647.0, 2147483647.0);
  }
  short isEmpty() const { return ur.x < ll.x; }
  short isUnlimited() const {
    return ll.x == -2147483648.0 && ll.y == -2147483648.0 &&
           ur.x == 2147483647.0 && ur.y == 2147483647.0;
  }
  XyRange& operator=(const XyRange& r) {
    ll = r.ll;
    ur = r.ur;
    return *this;
  }
  // Text form in one buffer shared by the whole library: valid until the
  // next call on any range, so one output statement may use one result.
  const char* str() const;
};

// ---------------------------------------------------------------------------
// Record identifiers: one machine word. An index fills the word by sign
// extension, so RecId(-1), fromIdx(-1) and setNull are all the null id.

struct Rec;  // the caller's record class, opaque to the tree
struct UfNode;

union TARVO_API RecId {
  intptr_t word;  // the whole value
  int idx;        // a record given by an index
  Rec* rec;       // a record given as a pointer to the caller's class
  void* addr;     // a record given by any address
  UfNode* node;   // the child of an inner node member

  RecId() {}
  RecId(const RecId& o) : word(o.word) {}
  RecId(void* p) : word((intptr_t)p) {}
  RecId(Rec* r) : word((intptr_t)r) {}
  RecId(int i) : word((intptr_t)i) {}
  void fromIdx(int i) { word = (intptr_t)i; }
  void setNull() { word = -1; }
  short isNull() const { return word == -1; }
  short isEqual(const RecId& other) const { return word == other.word; }
  RecId& operator=(const RecId& o) {
    word = o.word;
    return *this;
  }
  // The value in base 26 with the letters a to z as digits; the null id is
  // one blank, other negative values the empty text.
  CsizeString<16> alpha() const;
};

// The current record of a search.
struct TARVO_API CurRec {
  int32_t seqIdx;  // 0-based position in the delivery order; -1 before first
  RecId id;        // the record; null before the first
  XyRange rng;     // the record's rectangle as stored; empty before the first

  CurRec() {}
  CurRec(const CurRec& c) = default;
  void init();
  CurRec& operator=(const CurRec& c) {
    seqIdx = c.seqIdx;
    id = c.id;
    rng = c.rng;
    return *this;
  }
};

// ---------------------------------------------------------------------------
// Handles and representations.

class XyRtree;
class Searcher;
class SearcherRep;

// Record handler: maps the current record `id` to its rectangle. Callers
// derive from it; the tree owns and deletes the handler it is given.
class TARVO_API Rh {
 public:
  RecId id;  // the current record

  Rh() {}
  virtual ~Rh();
  virtual XyRange recRng() = 0;
  virtual RecId recId();
  // A new handler giving the same rectangles that may be asked on another
  // thread while this one is asked; the caller deletes it. NULL (the
  // default): the handler is asked on one thread only.
  virtual Rh* copyForThread();
};

// Abstract tree representation.
class TARVO_API XyRtreeRep {
 public:
  XyRtree* owner;  // the handle holding this representation; NULL until set

  XyRtreeRep() : owner(NULL) {}
  // The owner's record handler; NULL without owner or handler.
  virtual Rh* rh();
  virtual ~XyRtreeRep();
  virtual void removeAll() = 0;
  virtual int insertRecord(RecId& id) = 0;
  virtual int deleteRecord(RecId& id);
  virtual SearcherRep* createSearcherRep() = 0;
  virtual void printLevel(short levelIdx);
  virtual void printLevels(short fromLevelIdx, short toLevelIdx);
  // Inserts the records one by one.
  virtual int loadRecords(const RecId* ids, int32_t numIds, int numThreads);
  // Lists the records through a search of everything.
  virtual int32_t listRecords(RecId* out, int32_t capacity, int numThreads);

  int createSearcher(Searcher& s);
  int createSearcher(Searcher& s, XyRange& range);
};

// Threads a caller lends to the operations that run on several
// (loadRecords, listRecords), so that they take the caller's threads
// instead of starting their own. run calls task(data, 0) on the calling
// thread and task(data, t) for none, some or all of t in [1, numThreads)
// on other threads, and returns when every call has returned; the library
// shares its work out among whichever calls are made.
class TARVO_API ThreadLender {
 public:
  virtual ~ThreadLender();
  virtual void run(int numThreads, void (*task)(void*, int), void* data) = 0;
};

// The records of a bulk load (XyRtree::loadFrom), named by their places 0
// to n - 1 in a table the caller owns, so that loading keeps no array of
// identifiers or rectangles: the tree asks for them in batches, more than
// once, on several threads at the same time.
class TARVO_API LoadSource {
 public:
  virtual ~LoadSource();
  // For each k < n, the record at place at[k]: its identifier into ids[k]
  // unless ids is NULL, and unless rects is NULL its rectangle into
  // rects[k] as the tree keeps it, which is the handler's rounded outward
  // (XyRange::rngI), so that deletion finds the record.
  virtual void fetch(const int32_t* at, int32_t n, RecId* ids,
                     XyRangeI* rects) const = 0;
};

// The public handle of an R-tree.
class TARVO_API XyRtree {
 public:
  XyRtreeRep* rep;     // the representation, owned; NULL when none
  Rh* rhPrototype;     // the record handler, owned; NULL when none
  XyRange rng;         // cover of all records; empty when the tree is empty
  int32_t numRecords;  // number of records
  // Threads of the caller's for the operations that run on several; NULL:
  // they start their own. Not owned.
  ThreadLender* threadLender;

  XyRtree() { init(); }
  explicit XyRtree(XyRtreeRep* r) {
    init();
    setRep(r);
  }
  XyRtree(const XyRtree&) = delete;
  ~XyRtree();

  void init();
  void setRep(XyRtreeRep* rep);
  // Attaches a new, empty library representation; -1 when out of memory.
  int setUfRep();
  void destroyRep();
  void expropriate() { init(); }
  XyRtree& operator=(XyRtree& src);

  Rh* rh() { return rep != NULL ? rep->rh() : NULL; }
  Rh* rh(RecId& id) {
    Rh* h = rh();
    if (h != NULL) h->id = id;
    return h;
  }
  void removeAll() {
    if (rep != NULL) rep->removeAll();
  }
  int insertRecord(RecId& id) {
    return rep != NULL ? rep->insertRecord(id) : -1;
  }
  int insertRecord(int i) {
    RecId id(i);
    return insertRecord(id);
  }
  int deleteRecord(RecId& id) {
    return rep != NULL ? rep->deleteRecord(id) : -1;
  }
  // Adds numIds records. An empty tree is packed bottom-up: the handler is
  // asked once per identifier (on numThreads threads, through its
  // copyForThread copies, when it offers them; else on the calling
  // thread), records that insertRecord would not place
  // are skipped, and the rest fill the nodes fully level by level (the
  // last two nodes of a level share what is left); numThreads (1 or more)
  // threads sort and build, giving the same tree for every thread count.
  // On a tree that holds records they are inserted one by one, in order.
  // The caller's array is not changed, and duplicates are not looked for.
  // Returns 0; -1 when numIds < 0 or ids is NULL with numIds > 0 (nothing
  // changes), or when a node block cannot be allocated: an empty tree then
  // stays exactly as it was, a filled one keeps the records inserted so far.
  int loadRecords(const RecId* ids, int32_t numIds, int numThreads = 1) {
    return rep != NULL ? rep->loadRecords(ids, numIds, numThreads) : -1;
  }
  // The same for the numRecords records of a source, in the order of their
  // places: an empty library tree is packed into the same tree as from the
  // array of their identifiers, without the handler being asked (unless
  // the source leaves records out: they are then skipped with the help of
  // arrays of the tree's own); any other tree inserts them one by one.
  // Returns as loadRecords does (-1 also when numRecords < 0).
  int loadFrom(const LoadSource& source, int32_t numRecords,
               int numThreads = 1);
  // Writes the records into out in the order a search of the unlimited
  // range delivers them, the first `capacity` of them when there are more;
  // numThreads (1 or more) threads walk the tree, with the same result for
  // every count. Returns the number written; -1 without a representation,
  // when capacity < 0, out is NULL with capacity > 0, or a search cannot
  // be created.
  int32_t listRecords(RecId* out, int32_t capacity, int numThreads = 1) {
    return rep != NULL ? rep->listRecords(out, capacity, numThreads) : -1;
  }
  int deleteRecord(int i) {
    RecId id(i);
    return deleteRecord(id);
  }
  int createSearcher(Searcher& s) {
    return rep != NULL ? rep->createSearcher(s) : -1;
  }
  int createSearcher(Searcher& s, XyRange& range) {
    return rep != NULL ? rep->createSearcher(s, range) : -1;
  }
  void printLevel(short levelIdx) {
    if (rep != NULL) rep->printLevel(levelIdx);
  }
  void printLevels(short fromLevelIdx, short toLevelIdx) {
    if (rep != NULL) rep->printLevels(fromLevelIdx, toLevelIdx);
  }

  // Lists the search range and every record the search delivers.
  void printSearch(Searcher& s);
  void printSearch(Searcher& s, XyRange& range);
  void printSearch(Searcher& s, XyPoint& ll, XyPoint& ur);
  void printSearch(XyRange& range);
  void printSearch(XyPoint& ll, XyPoint& ur);
};

// Abstract searcher representation: a search position, stepped by the caller.
class TARVO_API SearcherRep {
 public:
  Searcher* owner;  // the searcher holding this representation; NULL until set
  XyRange rng;      // the search range; empty until setRange

  SearcherRep() : owner(NULL) { rng.setEmpty(); }
  virtual ~SearcherRep();
  virtual void setRange(XyRange& range) = 0;
  virtual void setPreStart() = 0;
  virtual int nextStep() = 0;
  virtual int processVisits();
  virtual int visit();
  // Turns the searcher into a nearest search; this default leaves a
  // searcher that delivers nothing.
  virtual void setNearest(XyPoint& p);
  // Arms a search for the records whose stored rectangle meets the closed
  // segment ab; see Searcher::setSegment. This default searches the
  // segment's bounding range and returns -1.
  virtual int setSegment(const XyPoint& a, const XyPoint& b);
  // Prepares range searches inside region; see Searcher::setRegion. This
  // default prepares nothing and returns -1.
  virtual int setRegion(XyRange& region);
};

// The public handle of one search: a range search after setRange, a nearest
// search after setNearest (each call switches the kind).
//
// Nearest search: after setNearest(p) and setPreStart, each nextStep
// delivers the next record in non-decreasing order of the Euclidean
// distance from p to the record's stored integer rectangle (0 inside or on
// it), records at equal distance in rising order of RecId.word, so the
// order does not depend on the tree's shape. Distances are compared
// exactly for every finite p, fractional coordinates included; a NaN or
// infinite coordinate delivers nothing. searchRng() is the one-point range
// at p. nextStep returns -1 after the last record (the next step starts
// over, as for a range search) and -2 when the searcher's queue could not
// grow (out of memory): the result so far is incomplete, and the searcher
// delivers nothing more until setPreStart. k nearest records are k steps.
// As for a range search, after a change of the tree a search ends with -1
// until setPreStart.
class TARVO_API Searcher {
 public:
  SearcherRep* rep;  // the representation, owned; NULL when none
  CurRec cur;        // the current record, written by the representation

  Searcher() { init(); }
  explicit Searcher(SearcherRep* r) {
    init();
    setRep(r);
  }
  explicit Searcher(XyRtree& rtree) { init(rtree); }
  Searcher(const Searcher&) = delete;
  ~Searcher();

  void init() {
    rep = NULL;
    cur.init();
  }
  // Resets, then asks the tree for a representation: -1 when the tree has
  // none or memory runs out, and the searcher stays without one.
  int init(XyRtree& rtree);
  void setRep(SearcherRep* rep);
  void expropriate() { init(); }
  Searcher& operator=(Searcher& src);

  void setRange(XyRange& range) {
    if (rep != NULL) rep->setRange(range);
  }
  void setNearest(XyPoint& p) {
    if (rep != NULL) rep->setNearest(p);
  }
  void setPreStart() {
    if (rep != NULL) rep->setPreStart();
  }
  int nextStep() { return rep != NULL ? rep->nextStep() : -1; }
  int processVisits() { return rep != NULL ? rep->processVisits() : -1; }
  int visit() { return rep != NULL ? rep->visit() : -1; }
  int processVisits(XyRange& range) {
    if (rep == NULL) return -1;
    rep->setRange(range);
    return rep->processVisits();
  }
  XyRange& searchRng() { return rep->rng; }  // needs a representation
  // A search shaped as the closed segment ab instead of a rectangle: after
  // setPreStart, nextStep delivers exactly the records whose stored rectangle
  // meets the segment, in the order a range search over the segment's
  // bounding range delivers them, and enters only nodes whose cover meets
  // the segment. The test is exact for end points with integer coordinates
  // of magnitude up to 2^53 (0 is returned). Any other coordinate, a
  // fractional one above all, makes it a range search over the segment's
  // bounding range rounded outward, a superset (-1 is returned; a NaN gives
  // the empty range). searchRng() is the bounding range; setRange ends the
  // segment shape.
  int setSegment(const XyPoint& a, const XyPoint& b) {
    return rep != NULL ? rep->setSegment(a, b) : -1;
  }
  // Many small range searches in one region: the leaves whose cover meets
  // region (rounded outward) are found once, and every later range search
  // whose range, rounded outward, lies inside the region visits only
  // those: the same records in the same order as a search from the top,
  // with less of the tree walked when the searches are many and close
  // together, as when a tree's own records are searched in tree order.
  // Other searches, nearest and segment searches among them, start from
  // the top as before. The region lasts until the next setRegion, or until
  // the tree changes (setPreStart then drops it). 0; -1 when memory runs
  // out or the representation has no regions (searches then start from
  // the top, with the same results).
  int setRegion(XyRange& region) {
    return rep != NULL ? rep->setRegion(region) : -1;
  }
};

// The tree's records, each with its neighbours: the records whose stored
// rectangle meets its own, in the order a range search over that
// rectangle delivers them (the record itself among them), the records
// taken in the order of a search of everything. The leaves are taken in
// groups, each a node of leaves, whose nearby leaves are found once for
// all their records rather than by a search from the top for each.
//
// NeighbourGroups cuts a tree into its groups once; any number of
// NeighbourScans, one per thread, then scan the groups, reading the tree
// only. Neither may outlive the tree, and the tree must not change
// meanwhile.
struct UfNeighbourGroups;
struct UfNeighbourScan;

class TARVO_API NeighbourGroups {
 public:
  NeighbourGroups() {}
  NeighbourGroups(const NeighbourGroups&) = delete;
  NeighbourGroups& operator=(const NeighbourGroups&) = delete;
  ~NeighbourGroups();
  // 0; -1 when memory runs out or the tree has no library representation.
  // The leaves are counted on numThreads threads (the tree's lender's when
  // it has one).
  int init(XyRtree& tree, int numThreads = 1);
  int32_t numGroups() const;
  // The records of groups [0, g), g up to numGroups(): the position in the
  // search of everything of group g's first record.
  int64_t recordsBefore(int32_t g) const;
  // An upper bound of the neighbours of group g's records, found with a
  // search of the group's cover: its records times the records of the
  // leaves near it, or more than cap once that exceeds cap.
  int64_t neighbourBound(int32_t g, int64_t cap) const;

  UfNeighbourGroups* rep = NULL;
};

class TARVO_API NeighbourScan {
 public:
  RecId id;      // the current record
  XyRangeI rng;  // its stored rectangle

  NeighbourScan() {}
  NeighbourScan(const NeighbourScan&) = delete;
  NeighbourScan& operator=(const NeighbourScan&) = delete;
  ~NeighbourScan();
  // Puts the scan before the first record of group g: 0, or -1 when
  // memory runs out.
  int startGroup(const NeighbourGroups& groups, int32_t g);
  // Makes the group's next record current: 0, -1 after its last, or -2
  // when memory runs out.
  int nextRecord();
  // The current record's next neighbours, at most 256: their number, 0
  // when none is left; *out points to them until the next call.
  int nextNeighbours(const RecId** out);

  UfNeighbourScan* rep = NULL;
};

#endif  // TARVO_TARVO_H
