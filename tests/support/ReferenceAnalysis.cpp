/*
 * Works out the findings for a set of segments with exact integer arithmetic. records() passes
 * each pair to examinePair and then each segment to addFreeEnd, both of which append records with
 * their text already built, and sorts the result. reportLines() may sort it again and keeps just
 * the text, which compareLines can check against another report. The collinear tests compare ends
 * in (x, y) order, so segments must have s before e, as fromWritten arranges.
 */
#include "ReferenceAnalysis.h"

#include <algorithm>
#include <tuple>

namespace reference {

namespace {

bool lexLess(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
int lexCmp(Point a, Point b) {
  return lexLess(a, b) ? -1 : (lexLess(b, a) ? 1 : 0);
}

// Sign of the turn o -> a -> b: +1 counter-clockwise.
int turn(Point o, Point a, Point b) {
  // The products are formed in 128 bits because those of two 64-bit differences can overflow 64.
  // The differences themselves are still 64-bit and must fit.
  __int128 v =
      (__int128)(a.x - o.x) * (b.y - o.y) - (__int128)(a.y - o.y) * (b.x - o.x);
  return (v > 0) - (v < 0);
}

// Closed test: the ends count as contained. A zero turn only puts p on the line through b, so the
// box check is needed too: (3,3) is in line with (0,0),(2,2) but outside its box.
bool contains(const Segment& b, Point p) {
  return turn(b.s, b.e, p) == 0 && std::min(b.s.x, b.e.x) <= p.x &&
         p.x <= std::max(b.s.x, b.e.x) && std::min(b.s.y, b.e.y) <= p.y &&
         p.y <= std::max(b.s.y, b.e.y);
}

// Needs a.s and a.e to differ; otherwise both turns are zero for any b.
bool collinear(const Segment& a, const Segment& b) {
  return turn(a.s, a.e, b.s) == 0 && turn(a.s, a.e, b.e) == 0;
}

bool opposite(int u, int v) { return (u > 0 && v < 0) || (u < 0 && v > 0); }

// Segments that are not collinear have a point in common.
bool intersect(const Segment& a, const Segment& b) {
  // Holds only for a crossing inside both segments; a touching end gives a zero turn, which is
  // never opposite, and is left to the containment tests below.
  if (opposite(turn(b.s, b.e, a.s), turn(b.s, b.e, a.e)) &&
      opposite(turn(a.s, a.e, b.s), turn(a.s, a.e, b.e)))
    return true;
  return contains(b, a.s) || contains(b, a.e) || contains(a, b.s) ||
         contains(a, b.e);
}

// An end P of a is met by a segment not collinear with it that passes
// through P, or by a collinear one that reaches P and goes on beyond it.
bool meetsEnd(const Segment& a, const Segment& b, bool isStart) {
  Point p = isStart ? a.s : a.e;
  if (!collinear(a, b)) return contains(b, p);
  // With a from x = 2 to 5 on one line, b from 0 to 2 meets the start, but b from 2 to 9 does not,
  // as it does not extend before it. Duplicates therefore never meet each other's ends.
  if (isStart) return lexLess(b.s, a.s) && !lexLess(b.e, a.s);
  return !lexLess(a.e, b.s) && lexLess(a.e, b.e);
}

std::string four(int a, int b, int c, int d) {
  return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
         "," + std::to_string(d);
}

// The pair i, j, if singular, with the segment that precedes first: for a
// pair meeting at one point the one from whose direction the other turns
// counter-clockwise; for collinear ones the smaller start, then the smaller
// end, then the one read first.
void examinePair(const std::vector<Segment>& segs, int i, int j,
                 std::vector<Record>& out) {
  const Segment& a = segs[i];
  const Segment& b = segs[j];
  Kind kind;
  // Tested first because identical segments would also pass as a collinear overlap.
  if (a.s == b.s && a.e == b.e) {
    kind = DUPLICITY;
  } else if (collinear(a, b)) {
    // The overlap runs from the later start to the earlier end: 0..4 and 2..6 give 2..4, while
    // 0..4 and 4..6 give lo equal to hi and no record.
    Point lo = lexLess(a.s, b.s) ? b.s : a.s;
    Point hi = lexLess(a.e, b.e) ? a.e : b.e;
    if (!lexLess(lo, hi)) return;  // apart, or end to end
    kind = PARTIAL_COALESCENCE;
  } else {
    if (!intersect(a, b)) return;
    // Non-collinear segments share one point at most, so an end of each lying on the other means a
    // common end. An end touching the other's interior satisfies just one side and is still
    // reported.
    bool isJoint = (contains(b, a.s) || contains(b, a.e)) &&
                   (contains(a, b.s) || contains(a, b.e));
    if (isJoint) return;
    kind = INNER_CROSSING;
  }
  bool aFirst;
  if (kind == INNER_CROSSING) {
    Point da{a.e.x - a.s.x, a.e.y - a.s.y}, db{b.e.x - b.s.x, b.e.y - b.s.y};
    // Never zero here, since segments that intersect without being collinear are not parallel.
    aFirst = turn(Point{0, 0}, da, db) > 0;
  } else {
    int c = lexCmp(a.s, b.s);
    if (c == 0) c = lexCmp(a.e, b.e);
    aFirst = c != 0 ? c < 0 : a.order < b.order;
  }
  int fi = aFirst ? i : j, si = aFirst ? j : i;
  const Segment& f = segs[fi];
  const Segment& s = segs[si];
  std::string line;
  // For f = (0,0),(2,0) and s = (1,-1),(1,1) the signs are (-1,1,1,-1).
  if (kind == INNER_CROSSING)
    line = "Inner crossing: segments " + f.text() + " and " + s.text() +
           ", hs: (" +
           four(turn(f.s, f.e, s.s), turn(f.s, f.e, s.e), turn(s.s, s.e, f.s),
                turn(s.s, s.e, f.e)) +
           ")";
  else if (kind == PARTIAL_COALESCENCE)
    line = "Partial coalescence: segments " + f.text() + " and " + s.text() +
           ", lx: (" +
           four(lexCmp(s.s, f.s), lexCmp(s.s, f.e), lexCmp(s.e, f.s),
                lexCmp(s.e, f.e)) +
           ")";
  else
    line = "Duplicity: segment " + f.text();
  out.push_back(Record{kind, fi, si, line});
}

void addFreeEnd(const std::vector<Segment>& segs, int i,
                std::vector<Record>& out) {
  bool met[2] = {false, false};
  for (size_t j = 0; j < segs.size(); j++) {
    if ((int)j == i) continue;
    met[0] = met[0] || meetsEnd(segs[i], segs[j], true);
    met[1] = met[1] || meetsEnd(segs[i], segs[j], false);
  }
  if (met[0] && met[1]) return;
  const Segment& a = segs[i];
  // met follows the stored ends, the wording the written ones. If a reversed segment is met only
  // at s, its second written end is met, so "first end" is reported.
  bool firstWrittenMet = a.reversed ? met[1] : met[0];
  const char* words = !met[0] && !met[1] ? "both ends"
                      : firstWrittenMet  ? "second end"
                                         : "first end";
  out.push_back(Record{FREE_END, i, i,
                       "Free end: segment " + a.text() + ", (" + words + ")"});
}

}  // namespace

Segment Segment::fromWritten(Point first, Point second, int order) {
  // (5,0) then (1,0) is stored as s = (1,0), e = (5,0) with reversed set, from which text()
  // recovers the written order.
  bool rev = lexLess(second, first);
  return Segment{rev ? second : first, rev ? first : second, rev, order};
}

std::string Segment::text() const {
  Point a = reversed ? e : s, b = reversed ? s : e;
  return "(" + std::to_string(a.x) + "," + std::to_string(a.y) + "),(" +
         std::to_string(b.x) + "," + std::to_string(b.y) + ")";
}

std::vector<Record> records(const std::vector<Segment>& segs) {
  std::vector<Record> out;
  for (size_t i = 0; i < segs.size(); i++)
    for (size_t j = i + 1; j < segs.size(); j++)
      examinePair(segs, (int)i, (int)j, out);
  for (size_t i = 0; i < segs.size(); i++) addFreeEnd(segs, (int)i, out);
  // false sorts before true, which puts a free end after the pairs with the same first segment.
  // Distinct order values make the keys unique, so an unstable sort suffices.
  auto place = [&](const Record& r) {
    return std::make_tuple(segs[r.first].order, r.kind == FREE_END,
                           segs[r.second].order);
  };
  std::sort(out.begin(), out.end(), [&](const Record& a, const Record& b) {
    return place(a) < place(b);
  });
  return out;
}

std::vector<std::string> reportLines(const std::vector<Segment>& segs,
                                     size_t maxSorted) {
  std::vector<Record> recs = records(segs);
  if (recs.size() <= maxSorted) {
    auto key = [&](const Record& r) {
      const Segment& f = segs[r.first];
      const Segment& s = segs[r.second];
      return std::make_tuple(r.kind, f.s.x, f.s.y, f.e.x, f.e.y, s.s.x, s.s.y,
                             s.e.x, s.e.y);
    };
    // Stability matters for repeated segments: three copies give three duplicity records with
    // equal keys, which stay in reading order.
    std::stable_sort(
        recs.begin(), recs.end(),
        [&](const Record& a, const Record& b) { return key(a) < key(b); });
  }
  std::vector<std::string> lines;
  for (const Record& r : recs) lines.push_back(r.line);
  return lines;
}

bool compareLines(const std::vector<std::string>& got,
                  const std::vector<std::string>& want, const Failure& fail) {
  if (got == want) return true;
  // Counts from zero and stops at the shorter report's end, where the missing side is shown as
  // "(nothing)".
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::string what =
      std::to_string(got.size()) + " lines, expected " +
      std::to_string(want.size()) + "; first difference at " +
      std::to_string(at) +
      ":\n  got:      " + (at < got.size() ? got[at] : "(nothing)") +
      "\n  expected: " + (at < want.size() ? want[at] : "(nothing)");
  fail(what);
  return false;
}

}  // namespace reference
