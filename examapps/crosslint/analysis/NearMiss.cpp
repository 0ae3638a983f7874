#include "analysis/NearMiss.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cstring>
#include <new>

#include "analysis/SegPredicates.h"

namespace {

struct Vec {
  int64_t x;
  int64_t y;
  Vec(const XyPointI& from, const XyPointI& to)
      : x((int64_t)to.x - from.x), y((int64_t)to.y - from.y) {}
  bool isZero() const { return x == 0 && y == 0; }
};

Int128 cross(const Vec& a, const Vec& b) {
  return (Int128)a.x * b.y - (Int128)a.y * b.x;
}

Int128 dot(const Vec& a, const Vec& b) {
  return (Int128)a.x * b.x + (Int128)a.y * b.y;
}

// p lies in the bounding box of b.
bool inBox(const XyPointI& p, const Seg& b) {
  int32_t lowY = b.start.y < b.end.y ? b.start.y : b.end.y;
  int32_t highY = b.start.y < b.end.y ? b.end.y : b.start.y;
  return b.start.x <= p.x && p.x <= b.end.x && lowY <= p.y && p.y <= highY;
}

MeetingOnSeg pointMeeting(Int128 t, Int128 den) {
  MeetingOnSeg m;
  m.kind = MeetingOnSeg::POINT;
  m.lo = m.hi = t;
  m.den = den;
  return m;
}

// The end of a that the flags name free: the stored start when its slot is
// 0.
short freeEndIdx(const Singularity& s) {
  return s.endFlags[0] == 0 ? EndIdx::START : EndIdx::END;
}

const XyPointI& endPoint(const Seg& s, short e) {
  return e == EndIdx::START ? s.start : s.end;
}

// A parameter lo/den of a meeting as a rational.
ExactRational param(const MeetingOnSeg& m, Int128 t) {
  return ExactRational((UInt128)t, (UInt128)m.den);
}

// The overshoot's crossing point of a near-miss record.
MeetingOnSeg overshootMeeting(const Singularity& s) {
  return meetingOnSeg(nearEnd(s), otherEnd(s), *s.second());
}

std::string pointText(const XyPointI& p) {
  return std::to_string(p.x) + " " + std::to_string(p.y);
}

}  // namespace

NearLimit::NearLimit(UInt128 n, UInt128 d) {
  UInt128 g = gcd128(n, d);
  num = n / g;
  den = d / g;
  if (num == 0) {
    den = 1;
    return;
  }
  if (bitWidth(num) <= 64 && bitWidth(den) <= 64) {
    square = ExactRational(num * num, den * den);
  } else {
    BigInt bn(num), bd(den);
    square = ExactRational(BigInt(bn * bn), BigInt(bd * bd));
  }
  UInt128 whole = num / den + (num % den != 0 ? 1 : 0);
  reachSteps = whole > (UInt128)SEARCH_CAP ? SEARCH_CAP : (int64_t)whole;
}

NearLimit NearLimit::inSteps(uint64_t stepNum, uint64_t stepDen) const {
  TARVO_ASSERT(bitWidth(num) <= 64 && bitWidth(den) <= 64);
  // (num / den) / (stepNum / stepDen); each product below 2^128.
  return NearLimit(num * stepDen, den * stepNum);
}

MeetingOnSeg meetingOnSeg(const XyPointI& e, const XyPointI& f, const Seg& b) {
  Vec r(e, f);
  Vec s(b.start, b.end);
  Vec q(e, b.start);
  Int128 rs = cross(r, s);
  if (rs != 0) {
    // The lines cross at e + t r = b.start + u s; both in [0, 1] to meet.
    Int128 t = cross(q, s);
    Int128 u = cross(q, r);
    if (rs < 0) {
      rs = -rs;
      t = -t;
      u = -u;
    }
    if (t < 0 || t > rs || u < 0 || u > rs) return MeetingOnSeg();
    return pointMeeting(t, rs);
  }
  if (r.isZero()) {
    // A single point: it meets b when it lies on b.
    bool on = s.isZero() ? e == b.start : cross(q, s) == 0 && inBox(e, b);
    return on ? pointMeeting(0, 1) : MeetingOnSeg();
  }
  // Parallel lines, or b a single point: they meet only on a's line.
  if (cross(q, r) != 0) return MeetingOnSeg();
  Int128 rr = dot(r, r);
  Int128 t0 = dot(q, r);
  Int128 t1 = dot(Vec(e, b.end), r);
  Int128 lo = t0 < t1 ? t0 : t1;
  Int128 hi = t0 < t1 ? t1 : t0;
  if (hi < 0 || lo > rr) return MeetingOnSeg();
  MeetingOnSeg m;
  m.kind = MeetingOnSeg::STRETCH;
  m.lo = lo < 0 ? 0 : lo;
  m.hi = hi > rr ? rr : hi;
  m.den = rr;
  return m;
}

NearMissFinder::NearMissFinder(XyRtree& rtree, const NearLimit& l)
    : reach(l.reach()), limit(l.squared()) {
  // Ignored here on purpose: a search that could not be created has no
  // representation, which isReady() tells.
  (void)searcher.init(rtree);
}

void NearMissFinder::examine(const Singularity& freeEnd,
                             std::vector<Singularity>& undershoots,
                             std::vector<Singularity>& overshoots) {
  // The ends in the order written, each when free.
  short firstWritten = freeEnd.first->reversed() ? EndIdx::END : EndIdx::START;
  for (short e : {firstWritten, (short)-firstWritten})
    if (freeEnd.endFlags[endSlot(e)] != 1)
      examineEnd(freeEnd.first, e, undershoots, overshoots);
}

void NearMissFinder::examineEnd(const Seg* a, short e,
                                std::vector<Singularity>& undershoots,
                                std::vector<Singularity>& overshoots) {
  const XyPointI& end = endPoint(*a, e);
  const XyPointI& other = endPoint(*a, (short)-e);
  // Every segment within D of the end, and every meeting point of A within D
  // of it, lies in this square.
  XyRange rng((double)(end.x - reach), (double)(end.y - reach),
              (double)(end.x + reach), (double)(end.y + reach));
  searcher.setRange(rng);
  searcher.setPreStart();

  const Seg* gapSeg = nullptr;    // the undershoot's B so far
  ExactRational gap;              // its squared distance
  int64_t gapPos = 0;             // its reading position
  const Seg* crossSeg = nullptr;  // the nearest crossing's B so far
  ExactRational crossAt;          // its parameter along A from the end
  int64_t crossPos = 0;           // its reading position
  bool blocked = false;           // a shared stretch reaches out from the end
  ExactRational stretchAt;        // the nearest start of a shared stretch

  while (searcher.next() == 0) {
    Seg* b = static_cast<Seg*>(searcher.item.id.addr);
    if (b == a) continue;
    const Seg& bs = searcher.item.seg;
    MeetingOnSeg m = meetingOnSeg(end, other, bs);
    if (m.kind == MeetingOnSeg::NONE) {
      ExactRational g = squaredDistance(end, bs.start, bs.end);
      if (!(g <= limit)) continue;
      int c = gapSeg == nullptr ? -1 : g.compare(gap);
      if (c > 0) continue;
      int64_t pos = listPosition(b);
      if (c == 0 && pos > gapPos) continue;
      gapSeg = b;
      gap = g;
      gapPos = pos;
    } else if (m.kind == MeetingOnSeg::POINT) {
      // Only points strictly inside A count; the free end itself is met by
      // no single point, and the other end is no crossing.
      if (m.lo <= 0 || m.lo >= m.den) continue;
      ExactRational t = param(m, m.lo);
      int c = crossSeg == nullptr ? -1 : t.compare(crossAt);
      if (c > 0) continue;
      int64_t pos = listPosition(b);
      if (c == 0 && pos > crossPos) continue;
      crossSeg = b;
      crossAt = t;
      crossPos = pos;
    } else if (m.hi > 0 && m.lo < m.den) {
      ExactRational t = param(m, m.lo);
      if (!blocked || t < stretchAt) stretchAt = t;
      blocked = true;
    }
  }
  if (gapSeg != nullptr)
    undershoots.push_back(makeNearMiss(Singularity::UNDERSHOOT, a, e, gapSeg));
  // A shared stretch starting before the crossing covers points between.
  if (crossSeg == nullptr || (blocked && stretchAt < crossAt)) return;
  MeetingOnSeg m = meetingOnSeg(end, other, *crossSeg);
  if (squaredLengthAlong(end, other, (UInt128)m.lo, (UInt128)m.den) <= limit)
    overshoots.push_back(makeNearMiss(Singularity::OVERSHOOT, a, e, crossSeg));
}

int findNearMisses(SingularityList& list, XyRtree& rtree,
                   const NearLimit& limit) {
  NearMissFinder finder(rtree, limit);
  if (!finder.isReady()) return -1;
  std::vector<Singularity> undershoots;
  std::vector<Singularity> overshoots;
  // The found records and wide numbers live on the heap; without memory the
  // search ends and the list keeps what it had.
  try {
    for (LkList<Singularity>::Node* n = list.head; n != nullptr; n = n->next)
      if (n->memb.kind == Singularity::FREE_END)
        finder.examine(n->memb, undershoots, overshoots);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (const std::vector<Singularity>* found : {&undershoots, &overshoots})
    for (const Singularity& s : *found) {
      if (list.appendNew() != 0) return -1;
      list.tail->memb = s;
    }
  return 0;
}

Singularity makeNearMiss(short kind, const Seg* a, short e, const Seg* b) {
  Singularity s;
  s.kind = kind;
  s.first = a;
  s.setSecond(b);
  s.endFlags[endSlot(e)] = 0;
  s.endFlags[endSlot((short)-e)] = 1;
  return s;
}

const XyPointI& nearEnd(const Singularity& s) {
  return endPoint(*s.first, freeEndIdx(s));
}

const XyPointI& otherEnd(const Singularity& s) {
  return endPoint(*s.first, (short)-freeEndIdx(s));
}

const char* nearEndWords(const Singularity& s) {
  short firstWritten = s.first->reversed() ? EndIdx::END : EndIdx::START;
  return freeEndIdx(s) == firstWritten ? "first end" : "second end";
}

ExactRational nearMissMeasure(const Singularity& s) {
  if (s.kind == Singularity::UNDERSHOOT)
    return squaredDistance(nearEnd(s), s.second()->start, s.second()->end);
  MeetingOnSeg m = overshootMeeting(s);
  return squaredLengthAlong(nearEnd(s), otherEnd(s), (UInt128)m.lo,
                            (UInt128)m.den);
}

double nearMissDistance(const Singularity& s, uint64_t num, uint64_t den) {
  ExactRational m = nearMissMeasure(s);
  BigInt n(num), d(den);
  return nearestSqrt(BigInt(m.bigNum() * n * n), BigInt(m.bigDen() * d * d));
}

char* writeNearMissMeasure(const Singularity& s, char* out) {
  std::string text = nearMissMeasure(s).str();
  // Any squared length between 32-bit points is below 2^65, and the
  // denominator, at most a squared cross product, below 2^130: at most 59
  // digits, a slash and 40 digits, whatever the near distance.
  TARVO_ASSERT(text.size() <= 100);
  memcpy(out, text.data(), text.size());
  return out + text.size();
}

NearMissLocation nearMissLocation(const Singularity& s) {
  const XyPointI& e = nearEnd(s);
  ExactPoint other;
  if (s.kind == Singularity::UNDERSHOOT) {
    other = footPoint(e, s.second()->start, s.second()->end);
  } else {
    MeetingOnSeg m = overshootMeeting(s);
    other = pointAlong(e, otherEnd(s), m.lo, m.den);
  }
  NearMissLocation loc;
  double ex = e.x;
  double ey = e.y;
  double ox = other.x.toDouble();
  double oy = other.y.toDouble();
  if (s.kind == Singularity::UNDERSHOOT) {
    loc.text = "LINESTRING (" + pointText(e) + ", " + other.str() + ")";
    double c[4] = {ex, ey, ox, oy};
    memcpy(loc.coords, c, sizeof c);
  } else {
    loc.text = "LINESTRING (" + other.str() + ", " + pointText(e) + ")";
    double c[4] = {ox, oy, ex, ey};
    memcpy(loc.coords, c, sizeof c);
  }
  return loc;
}

namespace {

// The text "p/q" or "p" plus offset, times num/den, in lowest terms, and
// its double.
std::string scaledText(const std::string& text, uint64_t num, uint64_t den,
                       double& approx, int power = 1, int64_t offset = 0) {
  using boost::multiprecision::cpp_int;
  size_t bar = text.find('/');
  cpp_int p(text.substr(0, bar)), q(1);
  if (bar != std::string::npos) q = cpp_int(text.substr(bar + 1));
  p += cpp_int(offset) * q;
  for (int k = 0; k < power; ++k) {
    p *= num;
    q *= den;
  }
  cpp_int g = gcd(p, q);
  p /= g;
  q /= g;
  approx = p.convert_to<double>() / q.convert_to<double>();
  return q == 1 ? p.str() : p.str() + "/" + q.str();
}

}  // namespace

NearMissLocation scaledNearMissLocation(const NearMissLocation& grid,
                                        uint64_t num, uint64_t den,
                                        int64_t originX, int64_t originY) {
  // "LINESTRING (a b, c d)": four coordinates between the parentheses.
  const std::string& t = grid.text;
  size_t open = t.find('('), close = t.rfind(')');
  std::string inner = t.substr(open + 1, close - open - 1);
  NearMissLocation out;
  out.text = t.substr(0, open + 1);
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    while (inner[pos] == ' ' || inner[pos] == ',') ++pos;
    size_t end = inner.find_first_of(" ,", pos);
    if (end == std::string::npos) end = inner.size();
    out.text += scaledText(inner.substr(pos, end - pos), num, den,
                           out.coords[i], 1, i % 2 == 0 ? originX : originY);
    out.text += i == 3 ? ")" : i == 1 ? ", " : " ";
    pos = end;
  }
  return out;
}

std::string scaledNearMissMeasure(const std::string& grid, uint64_t num,
                                  uint64_t den) {
  double approx;
  return scaledText(grid, num, den, approx, 2);
}
