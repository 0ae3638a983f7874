/*
 * Checks the pass that lists free chain ends (dangles) and joints of exactly two segment ends
 * (pseudo-nodes) in a segment network. Network turns polylines into a built and analysed segment
 * set, runs the pass on it and renders the findings as strings, so each expectation compares kind,
 * order, ends and lengths at once. Hand-made tables cover degrees, chains and minimum lengths, and
 * one test calls the chain length decision directly. The last test compares the pass with
 * Reference, a slow independent computation printing the same strings, on random networks and
 * several thread counts.
 */
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_bin_float.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/IncidenceAnalysis.h"
#include "analysis/SegPredicates.h"
#include "analysis/VertexPass.h"

namespace {

// A polyline of one part of a feature.
struct Line {
  std::vector<XyPointI> pts;
  int64_t fid;
  int32_t part = 0;
  // Marked segments still take an index in the findings, but add nothing to a vertex's degree.
  bool marked = false;  // its segments carry the removal mark
};

// A network analysed as the rule engine hands it over: the set, its
// records and one feature per segment.
class Network {
 public:
  // The order is fixed: all segments are added, then the set is built, then analysed, since the
  // pass reads the resulting singularities. The checks are EXPECT because ASSERT returns from its
  // function, which a constructor does not allow.
  explicit Network(const std::vector<Line>& lines) : quiet(nullptr, stderr) {
    set.run = &quiet;
    for (const Line& l : lines)
      for (size_t i = 0; i + 1 < l.pts.size(); ++i) {
        Seg s = Seg::fromEnds(l.pts[i], l.pts[i + 1]);
        if (l.marked) s.flags |= Seg::REMOVAL_MARK << Seg::MARK_SHIFT;
        EXPECT_EQ(0, set.add(s));
        // One entry per segment, in the order of adding, because the pass gets this array beside
        // the set and a segment's index must select its own feature.
        features.push_back({0, l.fid, l.part, (int32_t)i});
      }
    analysis = std::make_unique<IncidenceAnalysis>(set);
    EXPECT_EQ(SUCCESS, set.build());
    double seconds = 0;
    EXPECT_EQ(SUCCESS, analysis->analyse(&seconds));
  }

  // The pass's findings as text: "D seg end length" and "P seg end seg end",
  // ends as s (stored start) or e.
  std::vector<std::string> find(VertexPass& pass) {
    EXPECT_EQ(SUCCESS, pass.run(set, analysis->singularities, features.data()));
    std::vector<std::string> out;
    char buf[128];
    for (const Dangle& d : pass.dangles) {
      // 17 significant digits tell any two doubles apart, so comparing the strings compares the
      // lengths exactly. The number after the slash counts the chain's segments.
      snprintf(buf, sizeof buf, "D %lld%c %.17g/%lld", (long long)d.seg,
               d.end == EndIdx::START ? 's' : 'e', d.length,
               (long long)d.numSegs);
      out.push_back(buf);
    }
    for (const PseudoNode& p : pass.pseudoNodes) {
      snprintf(buf, sizeof buf, "P %lld%c %lld%c", (long long)p.seg[0],
               p.end[0] == EndIdx::START ? 's' : 'e', (long long)p.seg[1],
               p.end[1] == EndIdx::START ? 's' : 'e');
      out.push_back(buf);
    }
    return out;
  }

  // Runs a pass with its default settings, which report dangles of every length as well as
  // pseudo-nodes.
  std::vector<std::string> find() {
    VertexPass pass;
    return find(pass);
  }

  // Members are destroyed in reverse order, so the analysis goes before the set it was made from,
  // and the set before the context its run pointer refers to.
  RunContext quiet;
  SegRtSet set;
  std::unique_ptr<IncidenceAnalysis> analysis;
  std::vector<SegFeature> features;
};

struct VertexCase {
  const char* name;
  std::vector<Line> lines;
  std::vector<std::string> found;  // dangles, then pseudo-nodes
};

// Two segments of lengths 2 and 3 joined end to end form one chain seen from both free ends, hence
// "5/2" twice. In the folded case (1,0) lies inside the first segment and so has degree 3: it is
// no dangle, and the chain from (0,0) stops there after 3 + 2 = 5.
TEST(VertexPass, FindsPseudoNodesOnlyWhereTwoPartsMeetEndToEnd) {
  const VertexCase cases[] = {
      {"two features joined",
       {{{{0, 0}, {2, 0}}, 1}, {{{2, 0}, {2, 3}}, 2}},
       {"D 0s 5/2", "D 1e 5/2", "P 0e 1s"}},
      {"two parts of one feature joined",
       {{{{0, 0}, {2, 0}}, 1, 0}, {{{2, 3}, {2, 0}}, 1, 1}},
       {"D 0s 5/2", "D 1e 5/2", "P 0e 1s"}},
      {"joined at any angle, the ends stored either way",
       {{{{4, 4}, {2, 0}}, 1}, {{{2, 0}, {0, 1}}, 2}},
       {"D 0e 6.7082039324993694/2", "D 1s 6.7082039324993694/2", "P 0s 1e"}},
      {"straight on",
       {{{{0, 0}, {1, 0}}, 1}, {{{1, 0}, {5, 0}}, 2}},
       {"D 0s 5/2", "D 1e 5/2", "P 0e 1s"}},
      {"a ring's closing vertex", {{{{0, 0}, {3, 0}, {3, 3}, {0, 0}}, 1}}, {}},
      {"consecutive segments of one part",
       {{{{0, 0}, {3, 0}, {3, 4}}, 1}},
       {"D 0s 7/2", "D 1e 7/2"}},
      {"a vertex of degree 3",
       {{{{0, 0}, {1, 0}}, 1}, {{{1, 0}, {2, 0}}, 2}, {{{1, 0}, {1, 1}}, 3}},
       {"D 0s 1/1", "D 1e 1/1", "D 2e 1/1"}},
      {"a degree-2 joint passed by a third segment",
       {{{{0, 0}, {1, 1}}, 1}, {{{1, 1}, {2, 0}}, 2}, {{{1, 0}, {1, 2}}, 3}},
       {"D 0s 1.4142135623730951/1", "D 1e 1.4142135623730951/1", "D 2s 2/1",
        "D 2e 2/1"}},
      {"folded back onto each other",
       {{{{0, 0}, {3, 0}}, 1}, {{{3, 0}, {1, 0}}, 2}},
       {"D 0s 5/2"}},
      {"a left-out segment counts nowhere",
       {{{{0, 0}, {2, 0}}, 1},
        {{{2, 0}, {2, 3}}, 2},
        {{{2, 0}, {4, 0}}, 3, 0, true}},
       {"D 0s 5/2", "D 1e 5/2", "P 0e 1s"}},
  };
  for (const VertexCase& c : cases) {
    Network net(c.lines);
    EXPECT_EQ(c.found, net.find()) << c.name;
  }
}

// A segment passing through a vertex adds 2 to its degree, so a T end has 1 + 2 = 3. The chain up
// to the junction measures 5 + 6 + 13 = 24 over three segments; of its two inner joints only
// (3,10) is a pseudo-node, since (3,4) joins consecutive segments of one part.
TEST(VertexPass, ChainsRunFromTheFreeEndToTheFirstVertexNotOfDegreeTwo) {
  const VertexCase cases[] = {
      {"a T end is no dangle",
       {{{{0, 0}, {4, 0}}, 1}, {{{2, 0}, {2, 3}}, 2}},
       {"D 0s 4/1", "D 0e 4/1", "D 1e 3/1"}},
      {"an end inside a collinear segment is no dangle",
       {{{{0, 0}, {4, 0}}, 1}, {{{2, 0}, {6, 0}}, 2}},
       {"D 0s 4/1", "D 1e 4/1"}},
      {"through degree-2 vertices up to a junction",
       {{{{0, 0}, {3, 4}, {3, 10}}, 1},
        {{{3, 10}, {8, 22}}, 2},
        {{{8, 22}, {9, 22}}, 3},
        {{{8, 22}, {8, 30}}, 4}},
       {"D 0s 24/3", "D 3e 1/1", "D 4e 8/1", "P 1e 2s"}},
      {"an isolated polyline: both ends, the whole line",
       {{{{0, 0}, {1, 1}, {1, 3}}, 1}},
       {"D 0s 3.4142135623730949/2", "D 1e 3.4142135623730949/2"}},
      {"a duplicate doubles the degree",
       {{{{0, 0}, {2, 0}}, 1}, {{{0, 0}, {2, 0}}, 2}, {{{2, 0}, {2, 1}}, 3}},
       {"D 2e 1/1"}},
  };
  for (const VertexCase& c : cases) {
    Network net(c.lines);
    EXPECT_EQ(c.found, net.find()) << c.name;
  }
}

// A chain of length 5 (3-4-5) from (0,0), ending at a junction.
std::vector<Line> chainOfFive() {
  return {{{{0, 0}, {3, 4}}, 1}, {{{3, 4}, {4, 4}}, 2}, {{{3, 4}, {3, 5}}, 3}};
}

TEST(VertexPass, ReportsOnlyChainsStrictlyShorterThanTheMinimum) {
  struct LimitCase {
    const char* name;
    std::vector<Line> lines;
    // Kept as a fraction of big integers: the last case's numerator, near 8 * 10^24, would
    // overflow 64 bits.
    BigInt num, den;  // the minimum in grid steps
    std::vector<std::string> found;
  };
  // sqrt(10^12 + 1) lies between N + 1/(2N) - 1/(8N^3) and N + 1/(2N) for
  // N = 10^6, both apart from it by less than a double's step there.
  const BigInt n = 1000000;
  // One isolated segment with both ends free, so it is reported twice or not at all.
  const std::vector<Line> nearN = {{{{0, 0}, {1, 1000000}}, 1}};
  const LimitCase cases[] = {
      {"exactly at the minimum", chainOfFive(), 5, 1, {"D 1e 1/1", "D 2e 1/1"}},
      {"just under it",
       chainOfFive(),
       5000001,
       1000000,
       {"D 0s 5/1", "D 1e 1/1", "D 2e 1/1"}},
      {"just over it",
       chainOfFive(),
       4999999,
       1000000,
       {"D 1e 1/1", "D 2e 1/1"}},
      {"an irrational chain under",
       {{{{0, 0}, {2, 2}, {4, 4}}, 1},
        {{{4, 4}, {5, 4}}, 2},
        {{{4, 4}, {4, 5}}, 3}},
       566,  // 4 sqrt 2 = 5.6568...
       100,
       {"D 0s 5.6568542494923806/2", "D 2e 1/1", "D 3e 1/1"}},
      {"an irrational chain over",
       {{{{0, 0}, {2, 2}, {4, 4}}, 1},
        {{{4, 4}, {5, 4}}, 2},
        {{{4, 4}, {4, 5}}, 3}},
       565,
       100,
       {"D 2e 1/1", "D 3e 1/1"}},
      {"within 1/(8N^3) under",
       nearN,
       2 * n * n + 1,
       2 * n,
       {"D 0s 1000000.0000005/1", "D 0e 1000000.0000005/1"}},
      {"within 1/(8N^3) over",
       nearN,
       8 * n * n * n * n + 4 * n * n - 1,
       8 * n * n * n,
       {}},
  };
  for (const LimitCase& c : cases) {
    Network net(c.lines);
    VertexPass pass;
    // Leaves only dangles in the findings, so each case shows the effect of the minimum alone.
    pass.findPseudoNodes = false;
    pass.hasMinLength = true;
    pass.minLength = ExactRational(c.num, c.den);
    EXPECT_EQ(c.found, net.find(pass)) << c.name;
  }
}

TEST(VertexPass, DecidesSumsOfRootsExactly) {
  // The limits sit on either side of the sum within far less than a
  // double's step; the lengths are checked against 50-digit values.
  struct SumCase {
    // Squared segment lengths; the chain's length is the sum of their roots. They need 128 bits
    // because 2^65 does not fit in 64.
    std::vector<UInt128> squares;
    BigInt num, den;
    bool shorter;
    double length;
  };
  // sqrt(2) + sqrt(3) = 3.14626436994197234232913506571557...
  const BigInt e30 = BigInt("1000000000000000000000000000000");
  // The first two limits are 10^-30 apart with the sum between them. The squares 9, 16 and 144
  // give exactly 3 + 4 + 12 = 19, which is not shorter than 19 but is shorter than 19.0000001.
  const SumCase cases[] = {
      {{2, 3},
       BigInt("3146264369941972342329135065716"),
       e30,
       true,
       3.1462643699419726},
      {{2, 3},
       BigInt("3146264369941972342329135065715"),
       e30,
       false,
       3.1462643699419726},
      {{9, 16, 144}, 19, 1, false, 19.0},
      {{9, 16, 144}, 190000001, 10000000, true, 19.0},
      // Squared lengths near 2^65 take the wide steps.
      {{(UInt128)1 << 65, ((UInt128)1 << 65) - 1},
       BigInt("12148002000"),
       1,
       true,
       12148001999.9042},
      {{(UInt128)1 << 65, ((UInt128)1 << 65) - 1},
       BigInt("12148001999"),
       1,
       false,
       12148001999.9042},
  };
  for (const SumCase& c : cases) {
    ExactRational limit(c.num, c.den);
    ChainLength r = decideChainLength(c.squares, &limit, ExactRational(1, 1));
    EXPECT_EQ(c.shorter, r.shorter) << c.num;
    EXPECT_EQ(c.length, r.length) << c.num;
  }
  // A scale of 1/1000 rounds the scaled value, not the rounded one scaled.
  ChainLength r = decideChainLength({2}, nullptr, ExactRational(1, 1000));
  EXPECT_EQ(0.0014142135623730951, r.length);
}

// Brute force: degrees by looking at every segment, chains by searching
// for the other end at every vertex, lengths in 100-digit floating point.
struct Reference {
  typedef boost::multiprecision::cpp_bin_float_100 Float;
  std::vector<Seg> segs;
  std::vector<SegFeature> features;
  std::vector<bool> in;

  // Collinear and lexicographically between the ends. This also works for vertical segments, but
  // relies on the start being stored as the smaller end.
  static bool strictlyInside(const Seg& s, const XyPointI& p) {
    if (side(s, p) != 0) return false;
    return lexCompare(s.start, p) < 0 && lexCompare(p, s.end) < 0;
  }
  // Slot 0 is the stored start and 1 the end, so 1 - slot is the segment's other end.
  static const XyPointI& at(const Seg& s, int slot) {
    return slot == 0 ? s.start : s.end;
  }
  // An end at p counts 1 and a segment running through p counts 2, as if it were split there.
  // Left-out segments are skipped.
  int degree(const XyPointI& p) const {
    int d = 0;
    for (size_t i = 0; i < segs.size(); ++i) {
      if (!in[i]) continue;
      d += (segs[i].start == p) + (segs[i].end == p);
      if (strictlyInside(segs[i], p)) d += 2;
    }
    return d;
  }
  // The other end at p, of degree 2.
  std::pair<size_t, int> partner(size_t seg, int slot) const {
    const XyPointI& p = at(segs[seg], slot);
    for (size_t i = 0; i < segs.size(); ++i)
      for (int k = 0; k < 2; ++k)
        if (in[i] && (i != seg || k != slot) && at(segs[i], k) == p)
          return {i, k};
    return {seg, slot};
  }

  // Null num and den mean no minimum. Segments are visited by index, start before end, which is
  // also the order expected of the pass.
  std::vector<std::string> find(const BigInt* num, const BigInt* den) const {
    std::vector<std::string> dangles, pseudo;
    char buf[128];
    for (size_t i = 0; i < segs.size(); ++i) {
      for (int k = 0; k < 2 && in[i]; ++k) {
        const XyPointI& p = at(segs[i], k);
        int d = degree(p);
        if (d == 1) {
          Float len = 0;
          bool rational = true;
          BigInt whole = 0;
          size_t s = i;
          int slot = k;
          int64_t numSegs = 0;
          // Walks from the free end until a vertex is not of degree 2. It terminates because both
          // ends at each degree-2 vertex are used up in passing, so the walk cannot return to one.
          for (;;) {
            int64_t dx = segs[s].end.x - segs[s].start.x;
            int64_t dy = segs[s].end.y - segs[s].start.y;
            int64_t sq = dx * dx + dy * dy;
            // The root is rounded and then squared back in integers, so 25 is recognised as 5 * 5
            // while 2 is not a square.
            int64_t r = (int64_t)std::llround(std::sqrt((double)sq));
            if (r * r == sq)
              whole += r;
            else
              rational = false;
            len += boost::multiprecision::sqrt(Float(sq));
            ++numSegs;
            const XyPointI& q = at(segs[s], 1 - slot);
            if (degree(q) != 2) break;
            // The partner's slot is its end at the shared vertex, so the next round moves on to
            // its opposite end.
            std::pair<size_t, int> next = partner(s, 1 - slot);
            s = next.first;
            slot = next.second;
          }
          if (num != nullptr) {
            // Whole lengths are compared exactly by cross-multiplying, which decides equality. A
            // sum with an irrational root can never equal the fraction, so there 100 digits
            // suffice; whole is incomplete in that case and not used.
            bool shorter = rational ? whole * *den < *num
                                    : len * (long long)*den < (long long)*num;
            if (!shorter) continue;
          }
          snprintf(buf, sizeof buf, "D %zu%c %.17g/%lld", i, k == 0 ? 's' : 'e',
                   len.convert_to<double>(), (long long)numSegs);
          dangles.push_back(buf);
        } else if (d == 2) {
          std::pair<size_t, int> o = partner(i, k);
          // Both ends of a joint come by here; only the one on the lower-numbered segment reports
          // it.
          if (o.first <= i) continue;
          if (features[i].samePart(features[o.first])) continue;
          const Seg& a = segs[i];
          const Seg& b = segs[o.first];
          // Folded: the other ends on one ray from p.
          const XyPointI& fa = at(a, 1 - k);
          const XyPointI& fb = at(b, 1 - o.second);
          int64_t cross = (int64_t)(fa.x - p.x) * (fb.y - p.y) -
                          (int64_t)(fa.y - p.y) * (fb.x - p.x);
          int64_t dot = (int64_t)(fa.x - p.x) * (fb.x - p.x) +
                        (int64_t)(fa.y - p.y) * (fb.y - p.y);
          // With p = (3,0) and other ends (0,0) and (1,0), cross is 0 and dot is (-3)(-2) = 6, so
          // the pair is folded. Running straight on gives a negative dot and stays a pseudo-node.
          if (cross == 0 && dot > 0) continue;
          snprintf(buf, sizeof buf, "P %zu%c %zu%c", i, k == 0 ? 's' : 'e',
                   o.first, o.second == 0 ? 's' : 'e');
          pseudo.push_back(buf);
        }
      }
    }
    // All dangles come before the pseudo-nodes, as Network::find prints them.
    dangles.insert(dangles.end(), pseudo.begin(), pseudo.end());
    return dangles;
  }
};

TEST(VertexPass, MatchesBruteForceOnRandomNetworks) {
  std::mt19937 rng(20231);
  for (int round = 0; round < 302; ++round) {
    // Polylines of one to four segments on a 5 x 5 grid, some features
    // with two parts, so that joints, T ends, overlaps and rings all occur;
    // the last rounds are large enough for the sort to take several
    // buckets.
    bool large = round >= 300;
    int side = large ? 40 : 5;
    std::vector<Line> lines;
    int numLines = large ? 600 : 1 + (int)(rng() % 7);
    for (int l = 0; l < numLines; ++l) {
      Line line;
      line.fid = (int64_t)(rng() % (large ? 200 : 4));
      line.part = (int32_t)(rng() % 2);
      line.marked = !large && rng() % 25 == 0;
      XyPointI p((int32_t)(rng() % side), (int32_t)(rng() % side));
      line.pts.push_back(p);
      int numSegs = 1 + (int)(rng() % 4);
      while ((int)line.pts.size() <= numSegs) {
        XyPointI q((int32_t)(rng() % side), (int32_t)(rng() % side));
        // Repeated points are drawn again, so no segment has zero length.
        if (q != line.pts.back()) line.pts.push_back(q);
      }
      lines.push_back(line);
    }
    Network net(lines);
    Reference ref;
    ArIter<Seg> it(net.set);
    // Segments are read back from the built set, so the reference sees the same indices and stored
    // ends as the pass.
    while (it.next() == 0) {
      ref.segs.push_back(*it.memb);
      ref.in.push_back(it.memb->mark() != Seg::REMOVAL_MARK);
    }
    ref.features = net.features;
    // Minimums range from 1/4 to 40; the whole ones can equal a chain's length exactly, where it
    // must not be reported.
    BigInt num = 1 + rng() % 40;
    BigInt den = 1 + rng() % 4;
    // The findings and their order must not depend on the number of threads.
    for (int threads : {1, 3, 8}) {
      VertexPass all;
      all.numThreads = threads;
      EXPECT_EQ(ref.find(nullptr, nullptr), net.find(all)) << round;
      VertexPass limited;
      limited.numThreads = threads;
      limited.hasMinLength = true;
      limited.minLength = ExactRational(num, den);
      EXPECT_EQ(ref.find(&num, &den), net.find(limited)) << round;
    }
  }
}

}  // namespace
