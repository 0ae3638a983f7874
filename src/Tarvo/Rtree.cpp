// Geometry values, the public handles and the interface defaults.
#include <cmath>
#include <cstdlib>
#include <new>

#include "Tarvo.h"
#include "UfRep.h"

// Converts ranges of doubles to integers and text, supplies the fallback behaviour of handlers,
// trees and searchers, and moves representations between handles. A handle and its representation
// point at each other through rep and owner; setRep makes that link, and a move must redirect
// owner, because the representation finds its handler and writes its current record through it. A
// search runs in a fixed order: create the searcher, set the range, call setPreStart, then
// nextStep until it returns nonzero, reading cur after each success.
void tarvoAssertFailed(const char* exprText, const char* file, int line) {
  const char* base = strrchr(file, '/');
  // Earlier output is flushed first so that it appears before the message; abort need not flush
  // it.
  fflush(stdout);
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", exprText,
          base ? base + 1 : file, line);
  abort();
}

// ---------------------------------------------------------------------------
// Ranges

XyRange::XyRange() {}

namespace {

// Both bounds are exact as doubles, so comparing against them involves no rounding.
const double kIntMin = -2147483648.0;
const double kIntMax = 2147483647.0;

// Saturates an integral-valued double into the 32-bit range.
int32_t saturate(double v) {
  // The bounds are tested before the cast because converting a double outside the 32-bit range is
  // undefined. A NaN would pass both tests and reach the cast, so callers must filter it out
  // first, as toCoords and rngI do.
  if (v <= kIntMin) return INT32_MIN;
  if (v >= kIntMax) return INT32_MAX;
  return (int32_t)v;
}

// floor and ceil saturated into the 32-bit range. Inside it they are worked
// out from the truncation, which is exact there, without a library call:
// most coordinates are whole numbers already.
int32_t floorSaturated(double v) {
  if (v >= kIntMin && v <= kIntMax) {
    // The cast cuts toward zero, which is already the floor except for negative fractions: -2.5
    // gives -2 and is then lowered to -3, while 2.5 stays 2. The subtraction cannot overflow, as
    // no v in this branch lies below INT32_MIN.
    int32_t t = (int32_t)v;
    return v < (double)t ? t - 1 : t;
  }
  return saturate(std::floor(v));
}

int32_t ceilSaturated(double v) {
  if (v >= kIntMin && v <= kIntMax) {
    // The mirror case: 2.5 is raised from 2 to 3, and -2.5 stays at -2. No v in this branch
    // exceeds INT32_MAX, so the addition cannot overflow.
    int32_t t = (int32_t)v;
    return v > (double)t ? t + 1 : t;
  }
  return saturate(std::ceil(v));
}

}  // namespace

void XyRange::toCoords(int* coords) const {
  const double v[4] = {ll.x, ll.y, ur.x, ur.y};
  // Unlike rngI, this may shrink the range: an upper bound of 2.7 becomes 2.
  for (int i = 0; i < 4; i++)
    coords[i] = std::isnan(v[i]) ? 0 : saturate(std::trunc(v[i]));
}

XyRangeI XyRange::rngI() const {
  if (std::isnan(ll.x) || std::isnan(ll.y) || std::isnan(ur.x) ||
      std::isnan(ur.y))
    return XyRangeI::empty();
  // Rounds outward, so a search on integers cannot miss what the doubles touch: (0.2, -0.5, 3.1,
  // 4.0) becomes (0, -1, 4, 4).
  return XyRangeI{floorSaturated(ll.x), floorSaturated(ll.y),
                  ceilSaturated(ur.x), ceilSaturated(ur.y)};
}

const char* XyRange::str() const {
  static CsizeString<64>* text = new CsizeString<64>();  // shared, never freed
  char buf[1024];  // whole text before the cut to the shared buffer
  if (isEmpty())
    snprintf(buf, sizeof buf, "<empty range>");
  else if (isUnlimited())
    snprintf(buf, sizeof buf, "<not limited range>");
  else
    snprintf(buf, sizeof buf, "(%.1f,%.1f),(%.1f,%.1f)", ll.x, ll.y, ur.x,
             ur.y);
  // The shared buffer holds 63 characters. Four coordinates near 1e20 need more, and their text
  // loses its end.
  text->assign(buf);
  return text->str();
}

// ---------------------------------------------------------------------------
// Identifiers and the current record

CsizeString<16> RecId::alpha() const {
  CsizeString<16> s;
  intptr_t v = word;
  if (v == -1) {
    s.assign(" ");
    return s;
  }
  // Zero needs its own letter because the loop below does not run for it.
  if (v == 0) s.append("a");
  while (v > 0) {
    // Digits come out lowest first and are reversed afterwards: 28 gives c, then b, and ends as
    // "bc". The largest 64-bit value takes 14 letters, which fits the 15 available.
    char letter = (char)('a' + v % 26);
    s.append(&letter, 1);
    v /= 26;
  }
  for (int i = 0; i < s.len / 2; i++) {
    char c = s.chars[i];
    s.chars[i] = s.chars[s.len - 1 - i];
    s.chars[s.len - 1 - i] = c;
  }
  return s;
}

void CurRec::init() {
  seqIdx = -1;
  id.setNull();
  rng.setEmpty();
}

// ---------------------------------------------------------------------------
// Record handler and tree representation defaults

Rh::~Rh() {}
RecId Rh::recId() { return id; }
Rh* Rh::copyForThread() { return NULL; }

// The handler belongs to the handle and is looked up through owner on each call, so a stale owner
// would give the wrong handler or none.
Rh* XyRtreeRep::rh() { return owner != NULL ? owner->rhPrototype : NULL; }
XyRtreeRep::~XyRtreeRep() {}

ThreadLender::~ThreadLender() {}
int XyRtreeRep::deleteRecord(RecId& id) {
  (void)id;
  return -1;
}
void XyRtreeRep::printLevel(short levelIdx) { (void)levelIdx; }
void XyRtreeRep::printLevels(short fromLevelIdx, short toLevelIdx) {
  (void)fromLevelIdx;
  (void)toLevelIdx;
}

int XyRtreeRep::loadRecords(const RecId* ids, int32_t numIds, int numThreads) {
  (void)numThreads;
  if (numIds < 0 || (ids == NULL && numIds > 0)) return -1;
  for (int32_t i = 0; i < numIds; i++) {
    // insertRecord takes a non-const reference, so it gets a copy and the caller's array stays
    // unchanged. If an insertion fails, the records before it remain in the tree.
    RecId id = ids[i];
    if (insertRecord(id) != 0) return -1;
  }
  return 0;
}

int32_t XyRtreeRep::listRecords(RecId* out, int32_t capacity, int numThreads) {
  (void)numThreads;
  if (capacity < 0 || (out == NULL && capacity > 0)) return -1;
  Searcher s;
  if (createSearcher(s) != 0) return -1;
  XyRange all;
  all.setUnlimited();
  s.setRange(all);
  s.setPreStart();
  // The capacity is tested before the step, so a full or zero-length array ends the loop without
  // another step. The searcher's destructor frees the representation on return.
  int32_t n = 0;
  while (n < capacity && s.nextStep() == 0) out[n++] = s.cur.id;
  return n;
}

int XyRtreeRep::createSearcher(Searcher& s) {
  SearcherRep* r = createSearcherRep();
  // A failure leaves s untouched. On success s owns the new representation; setRep stops the
  // program if s already had one.
  if (r == NULL) return -1;
  s.setRep(r);
  return 0;
}

int XyRtreeRep::createSearcher(Searcher& s, XyRange& range) {
  int status = createSearcher(s);
  if (status != 0) return status;
  s.rep->setRange(range);
  return 0;
}

// ---------------------------------------------------------------------------
// Tree handle

void XyRtree::init() {
  // Only forgets the pointers and deletes nothing. That suits a new handle, and one whose objects
  // now belong to someone else.
  rep = NULL;
  rhPrototype = NULL;
  rng.setEmpty();
  numRecords = 0;
  threadLender = NULL;
}

XyRtree::~XyRtree() {
  if (rep != NULL) {
    // The handler goes first and its pointer is cleared, so a representation that calls rh() while
    // being destroyed gets NULL rather than a deleted handler.
    delete rhPrototype;
    rhPrototype = NULL;
    delete rep;
    rep = NULL;
  } else {
    // A handler left without a representation stops the program here.
    TARVO_ASSERT(rhPrototype == NULL);
  }
}

void XyRtree::setRep(XyRtreeRep* rep) {
  TARVO_ASSERT(rep != NULL);
  // A representation may belong to one handle only; two would both delete it.
  TARVO_ASSERT(rep->owner == NULL);
  this->rep = rep;
  rep->owner = this;
}

void XyRtree::destroyRep() {
  delete rep;
  rep = NULL;
}

XyRtree& XyRtree::operator=(XyRtree& src) {
  // Must come before the assertion, which a filled handle moved onto itself would fail.
  if (&src == this) return *this;
  TARVO_ASSERT(rep == NULL && rhPrototype == NULL);
  rep = src.rep;
  rhPrototype = src.rhPrototype;
  rng = src.rng;
  numRecords = src.numRecords;
  // Without this, rh() would ask the source handle, which is emptied below.
  if (rep != NULL) rep->owner = this;
  // init also clears the lender, so the source's is saved and put back. The target keeps its own.
  ThreadLender* srcLender = src.threadLender;  // the handle's, not the tree's
  src.init();
  src.threadLender = srcLender;
  return *this;
}

// ---------------------------------------------------------------------------
// Search printing

void XyRtree::printSearch(Searcher& s) {
  if (s.rep == NULL) return;
  s.rep->setPreStart();
  printf("\nSearch result for range %s :", s.rep->rng.str());
  // One printf per record, with one range in each, because range texts share a buffer. The
  // temporary from alpha() lives until the statement ends.
  while (s.rep->nextStep() == 0)
    printf("\n%s: %s", s.cur.id.alpha().str(), s.cur.rng.str());
}

void XyRtree::printSearch(Searcher& s, XyRange& range) {
  s.setRange(range);
  printSearch(s);
}

void XyRtree::printSearch(Searcher& s, XyPoint& ll, XyPoint& ur) {
  XyRange range(ll, ur);
  printSearch(s, range);
}

void XyRtree::printSearch(XyRange& range) {
  Searcher s;
  // Without a searcher representation printSearch prints nothing, which is
  // all there is to do then.
  (void)s.init(*this);
  printSearch(s, range);
}

void XyRtree::printSearch(XyPoint& ll, XyPoint& ur) {
  XyRange range(ll, ur);
  printSearch(range);
}

// ---------------------------------------------------------------------------
// Searcher

SearcherRep::~SearcherRep() {}

int SearcherRep::processVisits() {
  setPreStart();
  while (nextStep() == 0) {
    // The first nonzero result of visit ends the search and is returned. The end of the search
    // gives 0, even if no record was found.
    int r = visit();
    if (r != 0) return r;
  }
  return 0;
}

// A representation that does not override this makes processVisits fail at its first record.
int SearcherRep::visit() { return -1; }

void SearcherRep::setNearest(XyPoint& p) {
  (void)p;
  XyRange none;
  none.setEmpty();
  setRange(none);
}

Searcher::~Searcher() { delete rep; }

int Searcher::init(XyRtree& rtree) {
  init();
  return rtree.createSearcher(*this);
}

void Searcher::setRep(SearcherRep* rep) {
  // Stops the program rather than losing the representation already held.
  TARVO_ASSERT(this->rep == NULL);
  TARVO_ASSERT(rep->owner == NULL);
  this->rep = rep;
  rep->owner = this;
}

Searcher& Searcher::operator=(Searcher& src) {
  if (&src == this) return *this;
  TARVO_ASSERT(rep == NULL);
  rep = src.rep;
  // The current record moves too, so a search under way can continue from the new handle.
  cur = src.cur;
  if (rep != NULL) rep->owner = this;
  // Empties the source, so its destructor does not delete the representation moved here.
  src.init();
  return *this;
}
