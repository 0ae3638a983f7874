#include "analysis/VertexPass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "analysis/SegPredicates.h"

namespace {

// An end is numbered 2 * list position + slot (0 the stored start, 1 the
// stored end). What the grouping leaves for every end: the number of the
// other end at a vertex of degree 2, or one of these.
constexpr uint32_t DEGREE_ONE = 0xFFFFFFFDu;    // no other end, nothing through
constexpr uint32_t OTHER_DEGREE = 0xFFFFFFFEu;  // degree 3 or more
constexpr uint32_t LEFT_OUT = 0xFFFFFFFFu;      // a segment not in the tree
// Ends that the numbering can hold below the marks.
constexpr int64_t MAX_ENDS = DEGREE_ONE;

// Ends per bucket of the sort on x, on average: a bucket's sort stays in
// the cache.
constexpr int64_t ENDS_PER_BUCKET = 512;
constexpr int64_t MAX_BUCKETS = int64_t(1) << 20;

short endOfSlot(uint32_t e) {
  return (e & 1) != 0 ? EndIdx::END : EndIdx::START;
}

const XyPointI& endPoint(const Seg& s, uint32_t e) {
  return (e & 1) != 0 ? s.end : s.start;
}

const XyPointI& otherPoint(const Seg& s, uint32_t e) {
  return (e & 1) != 0 ? s.start : s.end;
}

UInt128 squaredLength(const Seg& s) {
  int64_t dx = (int64_t)s.end.x - s.start.x;
  int64_t dy = (int64_t)s.end.y - s.start.y;
  uint64_t ax = (uint64_t)(dx < 0 ? -dx : dx);
  uint64_t ay = (uint64_t)(dy < 0 ? -dy : dy);
  return (UInt128)(ax * ax) + (UInt128)(ay * ay);
}

// Floor of the square root of v < 2^126.
UInt128 isqrt128(UInt128 v) {
  if (v == 0) return 0;
  // The long double estimate is within a few units of the root; the steps
  // below make it exact.
  UInt128 r = (UInt128)sqrtl((long double)v);
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// v * 2^-k, correctly rounded to nearest, ties to even.
double roundDyadic(UInt128 v, int k) {
  int w = bitWidth(v);
  if (w <= 53) return std::ldexp((double)(uint64_t)v, -k);
  int shift = w - 53;
  uint64_t mant = (uint64_t)(v >> shift);
  UInt128 rest = v & (((UInt128)1 << shift) - 1);
  UInt128 half = (UInt128)1 << (shift - 1);
  if (rest > half || (rest == half && (mant & 1) != 0)) ++mant;
  return std::ldexp((double)mant, shift - k);
}

// Bounds lo < L * 2^k < hi of a chain's length L with irrational part.
struct Bounds {
  bool narrow;
  UInt128 lo, hi;       // when narrow
  BigInt bigLo, bigHi;  // otherwise
};

Bounds boundsAt(UInt128 whole, int wholeBits, const std::vector<UInt128>& irr,
                int maxIrrBits, int k) {
  Bounds b;
  // Every floor below 2^63, at most 2^31 of them, and the whole part below
  // 2^125: the sum fits.
  b.narrow = maxIrrBits + 2 * k <= 126 && wholeBits + k <= 125;
  if (b.narrow) {
    UInt128 s = whole << k;
    for (UInt128 d : irr) s += isqrt128(d << (2 * k));
    b.lo = s;
    b.hi = s + irr.size();
    return b;
  }
  BigInt s = BigInt(whole) << k;
  for (UInt128 d : irr) s += boost::multiprecision::sqrt(BigInt(d) << (2 * k));
  b.bigLo = s;
  b.bigHi = s + irr.size();
  return b;
}

ChainLength decide(const std::vector<UInt128>& squaredLengths,
                   const ExactRational* limit, const ExactRational& scale,
                   bool wantLength) {
  ChainLength out;
  UInt128 whole = 0;
  std::vector<UInt128> irr;
  int maxIrrBits = 0;
  for (UInt128 d : squaredLengths) {
    UInt128 r = isqrt128(d);
    if (r * r == d) {
      whole += r;
    } else {
      irr.push_back(d);
      maxIrrBits = std::max(maxIrrBits, bitWidth(d));
    }
  }
  bool scaleIsOne = scale == ExactRational(1, 1);
  if (irr.empty()) {
    // An integer: decided at once.
    if (limit != nullptr) out.shorter = ExactRational(whole, 1) < *limit;
    if (wantLength)
      out.length = scaleIsOne ? roundDyadic(whole, 0)
                              : nearestDouble(BigInt(whole) * scale.bigNum(),
                                              scale.bigDen());
    return out;
  }
  // A sum with a square root of a non-square is irrational: it equals
  // neither the limit nor a double nor a midpoint between doubles, so the
  // bounds below, narrowed step by step, decide both.
  int wholeBits = bitWidth(whole);
  bool limitOpen = limit != nullptr;
  bool lengthOpen = wantLength;
  int k = 0;
  while (limitOpen || lengthOpen) {
    Bounds b = boundsAt(whole, wholeBits, irr, maxIrrBits, k);
    if (limitOpen) {
      ExactRational hi, lo;
      if (b.narrow && k < 127) {
        hi = ExactRational(b.hi, (UInt128)1 << k);
        lo = ExactRational(b.lo, (UInt128)1 << k);
      } else {
        BigInt pow = BigInt(1) << k;
        hi = ExactRational(b.narrow ? BigInt(b.hi) : b.bigHi, pow);
        lo = ExactRational(b.narrow ? BigInt(b.lo) : b.bigLo, pow);
      }
      if (hi <= *limit) {
        out.shorter = true;
        limitOpen = false;
      } else if (*limit <= lo) {
        limitOpen = false;
      }
      // Not reported: the length is not wanted.
      if (!limitOpen && !out.shorter) lengthOpen = false;
    }
    if (lengthOpen) {
      double lo, hi;
      if (b.narrow && scaleIsOne) {
        lo = roundDyadic(b.lo, k);
        hi = roundDyadic(b.hi, k);
      } else {
        BigInt den = (BigInt(1) << k) * scale.bigDen();
        lo = nearestDouble((b.narrow ? BigInt(b.lo) : b.bigLo) * scale.bigNum(),
                           den);
        hi = nearestDouble((b.narrow ? BigInt(b.hi) : b.bigHi) * scale.bigNum(),
                           den);
      }
      if (lo == hi) {
        out.length = lo;
        lengthOpen = false;
      }
    }
    // The first step decides most limits; a double needs the bounds
    // about 55 bits finer than the length, whose width the first step
    // gives.
    if (k == 0) {
      int lengthBits = b.narrow ? bitWidth(b.lo) : 0;
      k = std::max(8, 57 + bitWidth(irr.size()) - lengthBits);
    } else {
      k += std::max(16, k / 2);
    }
  }
  return out;
}

// Runs work(t) for t in [0, numThreads) on that many threads, the first on
// the calling thread, which also takes the shares of threads that could not
// be started.
template <class Work>
void onThreads(int numThreads, Work work) {
  std::vector<std::thread> threads;
  int started = 1;
  try {
    threads.reserve((size_t)std::max(0, numThreads - 1));
    for (; started < numThreads; ++started) threads.emplace_back(work, started);
  } catch (const std::exception&) {
    // The shares from started on run here.
  }
  work(0);
  for (int t = started; t < numThreads; ++t) work(t);
  for (std::thread& th : threads) th.join();
}

// The working state of one run.
struct Pass {
  const VertexPass& opt;
  const SegFeature* features;
  std::vector<ArList<Seg>::Chunk*> chunks;
  int64_t numSegs = 0;
  std::vector<uint32_t> link;  // per end, as above

  Pass(const VertexPass& o, const SegFeature* f) : opt(o), features(f) {}

  const Seg& seg(int64_t pos) const {
    return chunks[(size_t)(pos / ArList<Seg>::CHUNK_SIZE)]
        ->membs[pos % ArList<Seg>::CHUNK_SIZE];
  }

  // Marks the ends that lie inside another segment: a segment passes
  // through their point.
  void markPassedEnds(const SingularityList& records) {
    for (const SingularityList::Node* n = records.head; n != nullptr;
         n = n->next) {
      const Singularity& r = n->memb;
      bool inside[4] = {false, false, false, false};  // B's ends, A's ends
      if (r.kind == Singularity::INNER_CROSSING) {
        // At the one common point an end on the other's line is inside
        // it: common ends would make a joint, not a record.
        const Singularity::Quad hs = r.hs();
        for (int i = 0; i < 4; ++i) inside[i] = hs[i] == 0;
      } else if (r.kind == Singularity::PARTIAL_COALESCENCE) {
        const Singularity::Quad lx = r.lx();
        inside[0] = lx[0] == 1 && lx[1] == -1;
        inside[1] = lx[2] == 1 && lx[3] == -1;
        inside[2] = lx[0] == -1 && lx[2] == 1;
        inside[3] = lx[1] == -1 && lx[3] == 1;
      } else {
        continue;
      }
      int64_t a = 2 * listPosition(const_cast<Seg*>(r.first));
      int64_t b = 2 * listPosition(const_cast<Seg*>(r.second()));
      for (int i = 0; i < 4; ++i) {
        if (!inside[i]) continue;
        int64_t e = (i < 2 ? b : a) + (i & 1);
        if (link[(size_t)e] != LEFT_OUT) link[(size_t)e] = OTHER_DEGREE;
      }
    }
  }

  static uint64_t pointKey(const XyPointI& p) {
    return ((uint64_t)(uint32_t)p.x << 32) | (uint32_t)p.y;
  }

  // Calls fn(e, point) for every end in the tree, in the order of the
  // list.
  template <class Fn>
  void forEachEnd(Fn fn) const {
    uint32_t e = 0;
    for (const ArList<Seg>::Chunk* c : chunks)
      for (int i = 0; i < c->numMembs; ++i, e += 2) {
        if (link[e] == LEFT_OUT) continue;
        fn(e, c->membs[i].start);
        fn(e + 1, c->membs[i].end);
      }
  }

  // Groups the ends by point and leaves each one's degree in link.
  void groupEnds() {
    int32_t minX = INT32_MAX, maxX = INT32_MIN;
    int64_t numIn = 0;
    forEachEnd([&](uint32_t, const XyPointI& p) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      ++numIn;
    });
    if (numIn == 0) return;
    int64_t numBuckets =
        std::min(MAX_BUCKETS, std::max<int64_t>(1, numIn / ENDS_PER_BUCKET));
    uint64_t span = (uint64_t)((int64_t)maxX - minX) + 1;
    auto bucketOf = [&](int32_t x) {
      return (size_t)((uint64_t)((int64_t)x - minX) * (uint64_t)numBuckets /
                      span);
    };
    std::vector<int64_t> starts((size_t)numBuckets + 1, 0);
    forEachEnd(
        [&](uint32_t, const XyPointI& p) { ++starts[bucketOf(p.x) + 1]; });
    for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    // The points go with the ends, so that a bucket is read in one stretch.
    std::vector<uint64_t> keys((size_t)numIn);
    std::vector<uint32_t> ends((size_t)numIn);
    {
      std::vector<int64_t> fill(starts.begin(), starts.end() - 1);
      forEachEnd([&](uint32_t e, const XyPointI& p) {
        size_t i = (size_t)fill[bucketOf(p.x)]++;
        keys[i] = pointKey(p);
        ends[i] = e;
      });
    }
    // Each end is in one bucket, so the threads write apart.
    int threads =
        (int)std::min<int64_t>(std::max(1, opt.numThreads), numBuckets);
    std::atomic<bool> failed{false};
    onThreads(threads, [&](int t) {
      try {
        std::vector<std::pair<uint64_t, uint32_t>> local;
        int64_t from = numBuckets * t / threads;
        int64_t to = numBuckets * (t + 1) / threads;
        for (int64_t bk = from; bk < to; ++bk) {
          local.clear();
          for (int64_t i = starts[(size_t)bk]; i < starts[(size_t)bk + 1]; ++i)
            local.emplace_back(keys[(size_t)i], ends[(size_t)i]);
          // Ends at one point in any order: the degree and the partner of
          // a degree-2 end do not depend on it.
          std::sort(local.begin(), local.end(),
                    [](const std::pair<uint64_t, uint32_t>& x,
                       const std::pair<uint64_t, uint32_t>& y) {
                      return x.first < y.first;
                    });
          for (size_t g = 0; g < local.size();) {
            size_t h = g + 1;
            bool passed = link[local[g].second] == OTHER_DEGREE;
            while (h < local.size() && local[h].first == local[g].first) {
              passed = passed || link[local[h].second] == OTHER_DEGREE;
              ++h;
            }
            if (passed || h - g > 2) {
              for (size_t i = g; i < h; ++i)
                link[local[i].second] = OTHER_DEGREE;
            } else if (h - g == 1) {
              link[local[g].second] = DEGREE_ONE;
            } else {
              link[local[g].second] = local[g + 1].second;
              link[local[g + 1].second] = local[g].second;
            }
            g = h;
          }
        }
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    });
    if (failed) throw std::bad_alloc();
  }

  // The segments meeting at end e and its partner f share only that point:
  // they are not collinear with the same direction away from it.
  bool meetEndToEnd(uint32_t e, uint32_t f) const {
    const Seg& a = seg(e >> 1);
    const Seg& b = seg(f >> 1);
    const XyPointI& p = endPoint(a, e);
    int64_t ux = (int64_t)otherPoint(a, e).x - p.x;
    int64_t uy = (int64_t)otherPoint(a, e).y - p.y;
    int64_t vx = (int64_t)otherPoint(b, f).x - p.x;
    int64_t vy = (int64_t)otherPoint(b, f).y - p.y;
    Int128 cross = (Int128)ux * vy - (Int128)uy * vx;
    Int128 dot = (Int128)ux * vx + (Int128)uy * vy;
    return cross != 0 || dot < 0;
  }

  struct Found {
    std::vector<Dangle> dangles;
    std::vector<PseudoNode> pseudoNodes;
  };

  // The dangles and pseudo-nodes of the ends of segments [from, to).
  void scan(int64_t from, int64_t to, Found& out) const {
    std::vector<UInt128> terms;
    for (uint32_t e = (uint32_t)(2 * from); e < (uint32_t)(2 * to); ++e) {
      uint32_t l = link[e];
      if (l == DEGREE_ONE && opt.findDangles) {
        terms.clear();
        uint32_t cur = e;
        // Every vertex passed has degree 2, so the walk meets no segment
        // twice; the bound only guards the loop.
        for (int64_t steps = 0; steps < numSegs; ++steps) {
          terms.push_back(squaredLength(seg(cur >> 1)));
          uint32_t next = link[cur ^ 1];
          if (next >= DEGREE_ONE) break;
          cur = next;
        }
        ChainLength c =
            decide(terms, opt.hasMinLength ? &opt.minLength : nullptr,
                   opt.lengthScale, true);
        if (opt.hasMinLength && !c.shorter) continue;
        Dangle d;
        d.seg = e >> 1;
        d.end = endOfSlot(e);
        d.numSegs = (int64_t)terms.size();
        d.length = c.length;
        out.dangles.push_back(d);
      } else if (l < DEGREE_ONE && l > e && opt.findPseudoNodes) {
        if ((l >> 1) == (e >> 1)) continue;
        if (features != nullptr && features[e >> 1].samePart(features[l >> 1]))
          continue;
        if (!meetEndToEnd(e, l)) continue;
        PseudoNode p;
        p.seg[0] = e >> 1;
        p.seg[1] = l >> 1;
        p.end[0] = endOfSlot(e);
        p.end[1] = endOfSlot(l);
        out.pseudoNodes.push_back(p);
      }
    }
  }
};

}  // namespace

ChainLength decideChainLength(const std::vector<UInt128>& squaredLengths,
                              const ExactRational* limit,
                              const ExactRational& scale) {
  ChainLength c = decide(squaredLengths, limit, scale, true);
  if (limit != nullptr && !c.shorter) {
    // decide leaves out the length of a chain it would not report.
    c.length = decide(squaredLengths, nullptr, scale, true).length;
  }
  return c;
}

int VertexPass::run(SegRtSet& set, const SingularityList& records,
                    const SegFeature* features) {
  dangles.clear();
  pseudoNodes.clear();
  if (2 * (int64_t)set.numMembs > MAX_ENDS) return ANALYSIS_NO_MEMORY;
  try {
    Pass pass(*this, features);
    pass.numSegs = set.numMembs;
    pass.chunks.reserve((size_t)set.numChunks);
    for (ArList<Seg>::Chunk* c = set.first; c != nullptr; c = c->next)
      pass.chunks.push_back(c);
    pass.link.assign((size_t)(2 * pass.numSegs), 0);
    for (int i = 0; i < set.numMarked; ++i) {
      int64_t pos = listPosition(set.marked[i]);
      pass.link[(size_t)(2 * pos)] = pass.link[(size_t)(2 * pos + 1)] =
          LEFT_OUT;
    }
    pass.markPassedEnds(records);
    pass.groupEnds();

    int threads = (int)std::min<int64_t>(std::max(1, numThreads),
                                         std::max<int64_t>(1, pass.numSegs));
    std::vector<Pass::Found> found((size_t)threads);
    std::atomic<bool> failed{false};
    onThreads(threads, [&](int t) {
      try {
        pass.scan(pass.numSegs * t / threads, pass.numSegs * (t + 1) / threads,
                  found[(size_t)t]);
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    });
    if (failed) throw std::bad_alloc();
    for (Pass::Found& f : found) {
      dangles.insert(dangles.end(), f.dangles.begin(), f.dangles.end());
      pseudoNodes.insert(pseudoNodes.end(), f.pseudoNodes.begin(),
                         f.pseudoNodes.end());
    }
  } catch (const std::bad_alloc&) {
    dangles.clear();
    pseudoNodes.clear();
    return ANALYSIS_NO_MEMORY;
  }
  return SUCCESS;
}
