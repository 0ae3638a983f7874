#include "SegGen.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct GenPoint {
  int64_t x;
  int64_t y;
};

// What a written segment is, for the summary.
enum class GenTag {
  plain,
  crossing,
  overshoot,
  undershoot,
  duplicate,
  overlap
};

struct GenSeg {
  GenPoint a;
  GenPoint b;
  GenTag tag;
};

// Writes segment lines up to a fixed total, marking a few evenly spaced ones
// for removal.
class GenWriter {
 public:
  static constexpr int NUM_MARKS = 6;  // segments with the removal mark

  GenWriter(FILE* out_, long numSegs_) : out(out_), numSegs(numSegs_) {
    stats.numSegs = 0;
  }
  bool isFull() const { return stats.numSegs >= numSegs; }
  void write(const GenSeg& s) {
    if (isFull()) return;
    bool marked = false;
    if (nextMark < NUM_MARKS &&
        stats.numSegs == numSegs * (2 * nextMark + 1) / (2 * NUM_MARKS)) {
      marked = true;
      nextMark++;
    }
    fprintf(out, "(%lld,%lld),(%lld,%lld)%s\n", (long long)s.a.x,
            (long long)s.a.y, (long long)s.b.x, (long long)s.b.y,
            marked ? " 4" : "");
    stats.numSegs++;
    if (marked) stats.numMarked++;
    switch (s.tag) {
      case GenTag::crossing:
        stats.numCrossings++;
        break;
      case GenTag::overshoot:
        stats.numOvershoots++;
        break;
      case GenTag::undershoot:
        stats.numUndershoots++;
        break;
      case GenTag::duplicate:
        stats.numDuplicates++;
        break;
      case GenTag::overlap:
        stats.numOverlaps++;
        break;
      case GenTag::plain:
        break;
    }
  }

  GenStats stats;

 private:
  FILE* out;
  long numSegs;
  int nextMark = 0;
};

int64_t roundToInt(double v) { return (int64_t)std::llround(v); }

// The street network. Junctions sit on a grid of spacing SPACING, each moved
// by up to NODE_JITTER in both axes; a street between neighbouring junctions
// is a polyline whose inner vertices deviate by up to BEND_JITTER across it.
// With these bounds streets meet only at their junctions.
class RoadNetwork {
 public:
  static constexpr int64_t SPACING = 10000;       // grid spacing
  static constexpr int64_t NODE_JITTER = 1500;    // junction displacement
  static constexpr int64_t BEND_JITTER = 300;     // inner vertex displacement
  static constexpr double MISSING_STREET = 0.07;  // streets left out

  // Per street between junctions, and per segment.
  static constexpr double OVERSHOOT_RATE = 0.004;   // per street
  static constexpr double UNDERSHOOT_RATE = 0.004;  // per street
  static constexpr double OVERLAP_RATE = 0.005;     // per street of 2+ segs
  static constexpr double CROSSING_RATE = 0.0025;   // per segment
  static constexpr double DUPLICATE_RATE = 0.0015;  // per segment

  RoadNetwork(GenWriter& w, uint64_t seed_, long numSegs)
      : writer(w), seed(seed_), rnd(seed_ ^ 0x5eed5eed5eedULL) {
    // About 4.65 segments per junction (two streets of 2.5 segments, 7 %
    // missing); a square grid of that many junctions, with rows added until
    // the count is reached.
    double numNodes = (double)numSegs / 4.65;
    numCols = (int64_t)std::ceil(std::sqrt(numNodes)) + 1;
  }

  void write() {
    for (int64_t j = 0; !writer.isFull(); j++) {
      for (int64_t i = 0; i + 1 < numCols && !writer.isFull(); i++)
        if (hasStreet(i, j, 0)) writeStreet(node(i, j), node(i + 1, j), 0);
      for (int64_t i = 0; i < numCols && !writer.isFull(); i++)
        if (hasStreet(i, j, 1)) writeStreet(node(i, j), node(i, j + 1), 1);
    }
  }

 private:
  GenWriter& writer;
  uint64_t seed;
  GenRandom rnd;  // sequential choices
  int64_t numCols;

  // A generator for one grid place, independent of the order of calls.
  GenRandom placeRandom(int64_t i, int64_t j, int64_t what) const {
    GenRandom h(seed ^ ((uint64_t)i * 0x9e3779b97f4a7c15ULL) ^
                ((uint64_t)j * 0xc2b2ae3d27d4eb4fULL) ^
                ((uint64_t)what * 0x165667b19e3779f9ULL));
    h.next();
    return h;
  }
  GenPoint node(int64_t i, int64_t j) const {
    GenRandom h = placeRandom(i, j, 7);
    GenPoint p;
    p.x = SPACING * (i + 1) + h.uniform(-NODE_JITTER, NODE_JITTER);
    p.y = SPACING * (j + 1) + h.uniform(-NODE_JITTER, NODE_JITTER);
    return p;
  }
  // dir 0: towards (i + 1, j); dir 1: towards (i, j + 1).
  bool hasStreet(int64_t i, int64_t j, int dir) const {
    GenRandom h = placeRandom(i, j, 11 + dir);
    return !h.chance(MISSING_STREET);
  }

  static GenPoint between(const GenPoint& a, const GenPoint& b, double t) {
    return GenPoint{a.x + roundToInt((double)(b.x - a.x) * t),
                    a.y + roundToInt((double)(b.y - a.y) * t)};
  }

  // Writes the polyline of one street from junction a to junction b, with
  // the errors chosen for it; dir 0 is a street along x, 1 along y.
  void writeStreet(const GenPoint& a, const GenPoint& b, int dir) {
    int k = (int)rnd.uniform(1, 4);
    std::vector<GenPoint> v(k + 1);
    v[0] = a;
    v[k] = b;
    for (int s = 1; s < k; s++) {
      v[s] = between(a, b, (double)s / k);
      int64_t off = rnd.uniform(-BEND_JITTER, BEND_JITTER);
      (dir == 0 ? v[s].y : v[s].x) += off;
    }

    // A collinear overlap needs an inner point of the segment on its grid:
    // an inner vertex is moved so that both differences are even.
    int overlapIdx = -1;
    if (k >= 2 && rnd.chance(OVERLAP_RATE)) {
      overlapIdx = (int)rnd.uniform(0, k - 1);
      GenPoint& inner = overlapIdx < k - 1 ? v[overlapIdx + 1] : v[overlapIdx];
      const GenPoint& other =
          overlapIdx < k - 1 ? v[overlapIdx] : v[overlapIdx + 1];
      if ((inner.x - other.x) % 2 != 0) inner.x++;
      if ((inner.y - other.y) % 2 != 0) inner.y++;
    }
    bool overshoot = rnd.chance(OVERSHOOT_RATE);
    bool undershoot = !overshoot && rnd.chance(UNDERSHOOT_RATE);

    std::vector<GenSeg> segs;
    for (int s = 0; s < k; s++) {
      GenSeg seg{v[s], v[s + 1], GenTag::plain};
      if (s == k - 1 && (overshoot || undershoot)) {
        // Past junction b by 10 to 30 % of the length, or short of it by
        // 5 to 25 %.
        double f =
            overshoot ? 0.1 + 0.2 * rnd.unit() : -0.05 - 0.2 * rnd.unit();
        seg.b = between(seg.a, seg.b, 1.0 + f);
        seg.tag = overshoot ? GenTag::overshoot : GenTag::undershoot;
      }
      segs.push_back(seg);
      if (s == overlapIdx) {
        GenPoint mid{(seg.a.x + seg.b.x) / 2, (seg.a.y + seg.b.y) / 2};
        if (rnd.chance(0.5))
          segs.push_back(GenSeg{seg.a, mid, GenTag::overlap});
        else
          segs.push_back(GenSeg{mid, seg.b, GenTag::overlap});
      }
      if (rnd.chance(CROSSING_RATE)) {
        // Across the middle, perpendicular, 40 to 80 % of the length long.
        GenPoint mid{(seg.a.x + seg.b.x) / 2, (seg.a.y + seg.b.y) / 2};
        double h = 0.2 + 0.2 * rnd.unit();
        int64_t px = -roundToInt((double)(seg.b.y - seg.a.y) * h);
        int64_t py = roundToInt((double)(seg.b.x - seg.a.x) * h);
        segs.push_back(GenSeg{GenPoint{mid.x + px, mid.y + py},
                              GenPoint{mid.x - px, mid.y - py},
                              GenTag::crossing});
      }
      if (rnd.chance(DUPLICATE_RATE)) {
        GenSeg dup = seg;
        dup.tag = GenTag::duplicate;
        if (rnd.chance(0.5)) std::swap(dup.a, dup.b);
        segs.push_back(dup);
      }
    }

    // Half the streets run the other way in the file.
    if (rnd.chance(0.5)) {
      for (size_t s = segs.size(); s-- > 0;) {
        GenSeg r = segs[s];
        std::swap(r.a, r.b);
        writer.write(r);
      }
    } else {
      for (const GenSeg& s : segs) writer.write(s);
    }
  }
};

// Short segments scattered uniformly: lengths from MIN_LEN to MAX_LEN in
// uniformly random directions, in a square of area DENSITY_AREA per segment.
void writeRandom(GenWriter& writer, uint64_t seed, long numSegs) {
  constexpr int64_t MIN_LEN = 1000;
  constexpr int64_t MAX_LEN = 6000;
  constexpr double DENSITY_AREA = 1e7;
  GenRandom rnd(seed ^ 0xa11ce5eedULL);
  int64_t side = roundToInt(std::sqrt(DENSITY_AREA * (double)numSegs));
  while (!writer.isFull()) {
    int64_t dx, dy, len2;
    do {  // uniform over the ring of admissible lengths
      dx = rnd.uniform(-MAX_LEN, MAX_LEN);
      dy = rnd.uniform(-MAX_LEN, MAX_LEN);
      len2 = dx * dx + dy * dy;
    } while (len2 < MIN_LEN * MIN_LEN || len2 > MAX_LEN * MAX_LEN);
    GenPoint a{MAX_LEN + rnd.uniform(0, side), MAX_LEN + rnd.uniform(0, side)};
    writer.write(GenSeg{a, GenPoint{a.x + dx, a.y + dy}, GenTag::plain});
  }
}

// Rays from the centre of the square [0, 10^7]^2 to points at equal angles
// on a circle of radius 4 * 10^6. With at most about 10^5 rays the rounded
// ends stay in distinct directions, so no two rays overlap.
void writeRays(GenWriter& writer, long numSegs) {
  constexpr int64_t CENTRE = 5000000;
  constexpr double RADIUS = 4000000.0;
  const double twoPi = 6.283185307179586;
  for (long k = 0; !writer.isFull(); k++) {
    double a = twoPi * (double)k / (double)numSegs;
    GenPoint end{CENTRE + roundToInt(RADIUS * std::cos(a)),
                 CENTRE + roundToInt(RADIUS * std::sin(a))};
    // Every second ray is written from its outer end.
    if (k % 2 == 0)
      writer.write(GenSeg{GenPoint{CENTRE, CENTRE}, end, GenTag::plain});
    else
      writer.write(GenSeg{end, GenPoint{CENTRE, CENTRE}, GenTag::plain});
  }
}

// Segment k runs from (k s, (n - 1 - k) s) along the direction (1, 1) for
// n s in both axes, s = 10^7 / 2n: neighbours lie s * sqrt(2) apart, and the
// ranges of the first and the last one share a corner.
void writeDiagonals(GenWriter& writer, long numSegs) {
  const int64_t n = numSegs > 0 ? numSegs : 1;
  const int64_t s = 10000000 / (2 * n) > 0 ? 10000000 / (2 * n) : 1;
  for (int64_t k = 0; !writer.isFull(); k++) {
    GenPoint a{k * s, (n - 1 - k) * s};
    writer.write(GenSeg{a, GenPoint{a.x + n * s, a.y + n * s}, GenTag::plain});
  }
}

}  // namespace

bool genKindFromName(const char* name, GenKind* kind) {
  if (strcmp(name, "road") == 0) {
    *kind = GenKind::road;
    return true;
  }
  if (strcmp(name, "random") == 0) {
    *kind = GenKind::random;
    return true;
  }
  if (strcmp(name, "rays") == 0) {
    *kind = GenKind::rays;
    return true;
  }
  if (strcmp(name, "diagonals") == 0) {
    *kind = GenKind::diagonals;
    return true;
  }
  return false;
}

GenStats genWriteSegments(FILE* out, GenKind kind, long numSegs,
                          uint64_t seed) {
  GenWriter writer(out, numSegs);
  if (kind == GenKind::road) {
    fprintf(out, "# road-like street network, %ld segments, seed %llu\n",
            numSegs, (unsigned long long)seed);
    RoadNetwork(writer, seed, numSegs).write();
  } else if (kind == GenKind::random) {
    fprintf(out,
            "# random short segments in a square, %ld segments, seed %llu\n",
            numSegs, (unsigned long long)seed);
    writeRandom(writer, seed, numSegs);
  } else if (kind == GenKind::rays) {
    fprintf(out, "# rays from one common point, %ld segments\n", numSegs);
    writeRays(writer, numSegs);
  } else {
    fprintf(out, "# long parallel disjoint diagonals, %ld segments\n", numSegs);
    writeDiagonals(writer, numSegs);
  }
  return writer.stats;
}
