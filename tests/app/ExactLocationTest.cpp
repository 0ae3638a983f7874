// Exact locations of records made by a real analysis, their texts and their
// display doubles, checked against values computed independently.
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "analysis/IncidenceAnalysis.h"
#include "readers/SegTextReader.h"
#include "report/ExactLocation.h"
#include "report/RecordBuilder.h"

namespace {

using support::TempFile;

// One record of a run as the outputs show it.
struct Found {
  std::string kind;
  int64_t line1, line2;
  std::string seg1, seg2, code, location;
  DisplayGeometry geometry;
};

// Analyses the segment lines of text, silently; the records in list order.
std::vector<Found> analyse(const std::string& text) {
  TempFile file(text);
  RunContext silent(nullptr, stderr);
  SegRtSet set;
  set.run = &silent;
  IncidenceAnalysis analysis(set);
  EXPECT_EQ(SUCCESS, buildFromText(set, file.name()));
  double seconds;
  EXPECT_EQ(SUCCESS, analysis.analyse(&seconds));
  std::vector<Found> found;
  RecordBuilder builder(&set.lines);
  int64_t n = 0;
  for (auto* node = analysis.singularities.head; node; node = node->next) {
    const RecordView& v = builder.make(node->memb, ++n);
    found.push_back({kindName(v.kind), v.line1, v.line2, std::string(v.seg1),
                     std::string(v.seg2), std::string(v.code),
                     std::string(v.location), v.geometry});
  }
  return found;
}

// The only record of a kind in a run.
Found only(const std::vector<Found>& found, const std::string& kind) {
  const Found* hit = nullptr;
  for (const Found& f : found) {
    if (f.kind != kind) continue;
    EXPECT_EQ(hit, nullptr) << "more than one " << kind;
    hit = &f;
  }
  EXPECT_NE(hit, nullptr) << "no " << kind;
  return hit ? *hit : Found{};
}

TEST(ExactLocation, TableOfCases) {
  struct Case {
    const char* name;
    const char* input;
    const char* kind;
    const char* location;
  };
  const Case cases[] = {
      {"rational crossing", "(0,0),(3,1)\n(0,1),(2,0)\n", "crossing",
       "POINT (6/5 2/5)"},
      {"T: an end on the other", "(0,0),(4,0)\n(2,0),(2,3)\n", "crossing",
       "POINT (2 0)"},
      {"T, the touching end first", "(2,3),(2,0)\n(4,0),(0,0)\n", "crossing",
       "POINT (2 0)"},
      {"near-parallel near 2^31, 84-bit numerators",
       "(-2146449592,-2147361061),(2146467849,2146504080)\n"
       "(-2147180776,-2146453166),(2146966560,2146438897)\n",
       "crossing",
       "POINT (9909665897255763986987536/9458346785243593 "
       "9907714373494847227201819/9458346785243593)"},
      {"diagonals of the whole plane, 65-bit denominator",
       "(-2147483640,-2147483644),(2147483641,2147483644)\n"
       "(-2147483644,2147483641),(2147483643,-2147483640)\n",
       "crossing",
       "POINT (9223372013232455671/36893487945555640617 "
       "-9223371974577750100/36893487945555640617)"},
      {"containment", "(0,0),(10,0)\n(2,0),(5,0)\n", "coalescence",
       "LINESTRING (2 0, 5 0)"},
      {"common start", "(0,0),(10,0)\n(0,0),(4,0)\n", "coalescence",
       "LINESTRING (0 0, 4 0)"},
      {"overlap, written reversed", "(10,10),(0,0)\n(12,12),(3,3)\n",
       "coalescence", "LINESTRING (3 3, 10 10)"},
      {"overlap, other order", "(12,12),(3,3)\n(0,0),(10,10)\n", "coalescence",
       "LINESTRING (3 3, 10 10)"},
      {"duplicity, written reversed", "(3,4),(1,2)\n(1,2),(3,4)\n", "duplicity",
       "LINESTRING (1 2, 3 4)"},
      {"both ends free, as written", "(5,5),(1,1)\n", "free-end",
       "MULTIPOINT ((5 5), (1 1))"},
      {"both ends free, other order", "(1,1),(5,5)\n", "free-end",
       "MULTIPOINT ((1 1), (5 5))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(only(analyse(c.input), c.kind).location, c.location);
  }
}

TEST(ExactLocation, OneFreeEndInBothWritingOrders) {
  // The second segment joins the first at (2,0): the first has one free end
  // at (0,0), named by the order its line was written in.
  for (const char* first : {"(0,0),(2,0)", "(2,0),(0,0)"}) {
    SCOPED_TRACE(first);
    std::vector<Found> found = analyse(std::string(first) + "\n(2,0),(2,2)\n");
    const Found* rec = nullptr;
    for (const Found& f : found)
      if (f.kind == "free-end" && f.seg1 == first) rec = &f;
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->location, "POINT (0 0)");
    EXPECT_EQ(rec->code, first[1] == '0' ? "first end" : "second end");
    EXPECT_EQ(rec->geometry.type, DisplayGeometry::POINT);
  }
}

TEST(ExactLocation, FieldsOfPairsAndSingles) {
  std::vector<Found> found =
      analyse("# lines count physically\n(0,0),(3,1)\n\n(0,1),(2,0)\n");
  Found c = only(found, "crossing");
  // The record's first segment is the one that precedes in its pair.
  EXPECT_EQ(c.line1, c.seg1 == "(0,0),(3,1)" ? 2 : 4);
  EXPECT_EQ(c.line2, c.seg2 == "(0,0),(3,1)" ? 2 : 4);
  EXPECT_NE(c.seg1, c.seg2);
  EXPECT_EQ(c.code.rfind("hs: (", 0), 0u) << c.code;
  EXPECT_EQ(c.geometry.x[0], 1.2);
  EXPECT_EQ(c.geometry.y[0], 0.4);
  for (const Found& f : found) {
    if (f.kind != "free-end") continue;
    EXPECT_EQ(f.line2, 0);
    EXPECT_EQ(f.seg2, "");
    EXPECT_EQ(f.code, "both ends");
    EXPECT_EQ(f.geometry.type, DisplayGeometry::MULTIPOINT);
  }
}

// The double nearest to num/den through the C library's correctly rounded
// decimal conversion: the quotient's digits, far past double precision, and
// a final 1 when it does not end there, so that a tie stays a tie and
// anything else stays on its side of it.
double viaDecimal(__int128 num, __int128 den) {
  bool negative = (num < 0) != (den < 0);
  unsigned __int128 p = num < 0 ? -(unsigned __int128)num : num;
  unsigned __int128 q = den < 0 ? -(unsigned __int128)den : den;
  char digits[64];
  char* end = writeInt128(digits, (__int128)(p / q));
  std::string text(negative ? "-" : "");
  text.append(digits, end);
  text += '.';
  unsigned __int128 r = p % q;
  for (int i = 0; i < 400 && r != 0; ++i) {
    r *= 10;
    text += (char)('0' + (int)(r / q));
    r %= q;
  }
  if (r != 0) text += '1';
  return strtod(text.c_str(), nullptr);
}

TEST(ExactLocation, NearestDouble) {
  const __int128 two53 = (__int128)1 << 53;
  struct Case {
    __int128 num, den;
  };
  const Case cases[] = {
      {6, 5},
      {-2, 5},
      {1, 3},
      {two53 * 2 + 2, 2},  // 2^53 + 1: a tie, to even below
      {two53 * 2 + 6, 2},  // 2^53 + 3: a tie, to even above
      {two53 * 4 + 6, 4},  // 2^53 + 1.5: above the tie
      {(__int128)9909665897255763986ULL * 1000000 + 987536, 9458346785243593},
      {-(__int128)9223371974577750100ULL, ((__int128)1 << 65) - 201863462615},
      {1, (__int128)1 << 66},
      {((__int128)1 << 97) - 1, ((__int128)1 << 65) + 1},
  };
  for (const Case& c : cases) {
    char text[100];
    *writeInt128(text, c.num) = 0;
    SCOPED_TRACE(text);
    EXPECT_EQ(nearestDouble(c.num, c.den), viaDecimal(c.num, c.den));
  }
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    // Signed numerators of up to 94 bits.
    __int128 num = (__int128)(int64_t)rng() * ((__int128)1 << 30) +
                   (__int128)(rng() >> 34);
    __int128 den = ((__int128)(rng() >> (rng() % 64)) << (rng() % 3)) | 1;
    ASSERT_EQ(nearestDouble(num, den), viaDecimal(num, den));
  }
}

// Rational arithmetic of the cross-check; small coordinates keep every
// product within 128 bits.
struct Q {
  __int128 num, den;
};

Q parseRational(const std::string& s) {
  size_t slash = s.find('/');
  Q q{std::stoll(s.substr(0, slash)), 1};
  if (slash != std::string::npos) q.den = std::stoll(s.substr(slash + 1));
  return q;
}

__int128 gcd(__int128 a, __int128 b) {
  if (a < 0) a = -a;
  while (b != 0) {
    __int128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

struct IntSeg {
  int64_t x1, y1, x2, y2;
};

IntSeg parseSeg(const std::string& s) {
  IntSeg g;
  EXPECT_EQ(
      4, sscanf(s.c_str(), "(%ld,%ld),(%ld,%ld)", &g.x1, &g.y1, &g.x2, &g.y2));
  return g;
}

// Whether (x, y) lies on the closed segment g, exactly.
bool onSegment(const IntSeg& g, Q x, Q y) {
  // Cross product of (g2 - g1) and (p - g1), times both denominators.
  __int128 cross = (g.x2 - g.x1) * (y.num - g.y1 * y.den) * x.den -
                   (g.y2 - g.y1) * (x.num - g.x1 * x.den) * y.den;
  auto between = [](Q v, int64_t a, int64_t b) {
    if (a > b) std::swap(a, b);
    return v.num >= a * v.den && v.num <= b * v.den;
  };
  return cross == 0 && between(x, g.x1, g.x2) && between(y, g.y1, g.y2);
}

TEST(ExactLocation, RandomCrossingsLieOnBothSegments) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coord(-30000, 30000);
  std::uniform_int_distribution<int> step(-9000, 9000);
  int checked = 0;
  for (int file = 0; file < 8; ++file) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
      int x = coord(rng) / (file % 2 ? 1 : 1000) * (file % 2 ? 1 : 1000);
      int y = coord(rng);
      text += "(" + std::to_string(x) + "," + std::to_string(y) + "),(" +
              std::to_string(x + step(rng)) + "," +
              std::to_string(y + step(rng)) + ")\n";
    }
    for (const Found& f : analyse(text)) {
      if (f.kind != "crossing" && f.kind != "coalescence") continue;
      IntSeg a = parseSeg(f.seg1), b = parseSeg(f.seg2);
      // "POINT (x y)" or "LINESTRING (x1 y1, x2 y2)": every point on both.
      std::string body = f.location.substr(f.location.find('(') + 1);
      body.pop_back();
      size_t from = 0;
      for (;;) {
        size_t comma = body.find(", ", from);
        std::string point = body.substr(from, comma - from);
        size_t space = point.find(' ');
        Q x = parseRational(point.substr(0, space));
        Q y = parseRational(point.substr(space + 1));
        SCOPED_TRACE(f.seg1 + " " + f.seg2 + " " + f.location);
        EXPECT_GT(x.den, 0);
        EXPECT_EQ(gcd(x.num, x.den), 1);
        EXPECT_EQ(gcd(y.num, y.den), 1);
        EXPECT_TRUE(onSegment(a, x, y));
        EXPECT_TRUE(onSegment(b, x, y));
        ++checked;
        if (comma == std::string::npos) break;
        from = comma + 2;
      }
    }
  }
  EXPECT_GT(checked, 200);
}

TEST(SegLineTable, KeepsLinesBeyond32Bits) {
  SegLineTable t;
  const int64_t big = (int64_t)1 << 32;
  const std::vector<int64_t> lines = {1,       7,           big - 1,    big,
                                      big + 5, 3 * big + 2, 3 * big + 9};
  for (int64_t l : lines) ASSERT_EQ(0, t.append(l));
  // Enough lines to fill more than one block of the table.
  for (int64_t i = 0; i < 40000; ++i) ASSERT_EQ(0, t.append(4 * big + i));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(t.lineAt(i), lines[i]);
  EXPECT_EQ(t.lineAt(lines.size() + 39999), 4 * big + 39999);
  EXPECT_EQ(t.lineAt(t.size()), 0);
  EXPECT_EQ(t.lineAt(-1), 0);
}

// Compaction keeps every line: blocks of consecutive lines, a gap of one
// line inside a block, a block across a change of the high part, the
// partial last block, appends after compacting and a second compaction.
TEST(SegLineTable, CompactionKeepsEveryLine) {
  const int64_t block = 16384, big = (int64_t)1 << 32;
  std::vector<int64_t> lines;
  for (int64_t i = 0; i < 2 * block; ++i) lines.push_back(2 + i);
  for (int64_t i = 0; i < block; ++i)  // one comment line inside
    lines.push_back(lines.back() + (i == 100 ? 2 : 1));
  for (int64_t i = 0; i < block; ++i)  // across 2^32
    lines.push_back(big - block / 2 + i);
  for (int64_t i = 0; i < block + 7; ++i) lines.push_back(3 * big + i);
  SegLineTable t;
  for (int64_t l : lines) ASSERT_EQ(0, t.append(l));
  auto expectAll = [&]() {
    for (size_t i = 0; i < lines.size(); ++i)
      ASSERT_EQ(t.lineAt((int64_t)i), lines[i]) << i;
    EXPECT_EQ(t.lineAt(t.size()), 0);
  };
  ASSERT_EQ(0, t.compact());
  expectAll();
  for (int64_t i = 0; i < 2 * block; ++i) {
    lines.push_back(lines.back() + 1);
    ASSERT_EQ(0, t.append(lines.back()));
  }
  ASSERT_EQ(0, t.compact());
  expectAll();
}

}  // namespace

using boost::multiprecision::cpp_int;
using boost::multiprecision::cpp_rational;

namespace {

// A rational as the location texts write it: "p/q", or "p" when q is 1.
std::string rationalText(const cpp_rational& q) {
  std::string s = numerator(q).str();
  if (denominator(q) != 1) s += "/" + denominator(q).str();
  return s;
}

// A 128-bit integer as an unbounded one.
cpp_int wide(__int128 v) {
  cpp_int w = (uint64_t)((unsigned __int128)(v < 0 ? -v : v) >> 64);
  w <<= 64;
  w |= (uint64_t)(v < 0 ? -v : v);
  return v < 0 ? cpp_int(-w) : w;
}

}  // namespace

// Locations in source units: each coordinate times the grid step in lowest
// terms, also where the product needs more than 128 bits, checked against
// unbounded rationals.
TEST(ExactLocation, ScaledByTheGridStepExactly) {
  const __int128 big = ((__int128)1 << 97) - 3;  // a crossing's numerator
  const __int128 bigDen = ((__int128)1 << 65) + 1;
  const Rational values[] = {Rational(7),           Rational(-1234567),
                             Rational(6, 5),        Rational(-2, 4000),
                             Rational(big, bigDen), Rational(-big, 3),
                             Rational(1, bigDen)};
  // 1/1500 on a denominator of 66 bits gives one of 76: beyond what the
  // 128-bit division can shift.
  const GridScale steps[] = {{1, 1000},
                             {1, 1500},
                             {5, 2},
                             {1000000000000ull, 1},
                             {1, 1000000000000000000ull},
                             {(1ull << 62) - 57, (1ull << 61) + 1}};
  for (const GridScale& step : steps) {
    for (const Rational& v : values) {
      ExactLocation loc;
      loc.points[0] = {v, Rational(3)};
      cpp_rational expected =
          cpp_rational(wide(v.num), wide(v.den)) *
          cpp_rational(cpp_int(step.num), cpp_int(step.den));
      cpp_rational y =
          cpp_rational(3) * cpp_rational(cpp_int(step.num), cpp_int(step.den));
      char buf[MAX_SCALED_LOCATION_TEXT];
      std::string got(buf, writeScaledLocationText(buf, loc, step));
      SCOPED_TRACE(got);
      EXPECT_EQ(got, "POINT (" + rationalText(expected) + " " +
                         rationalText(y) + ")");
      double shown = scaledDisplayGeometry(loc, step).x[0];
      double exact = expected.convert_to<double>();
      EXPECT_NEAR(shown, exact, std::abs(exact) * 1e-15);
    }
  }
  // Every shape keeps its frame.
  ExactLocation line;
  line.type = DisplayGeometry::MULTIPOINT;
  line.numPoints = 2;
  line.points[0] = {Rational(1), Rational(2)};
  line.points[1] = {Rational(21), Rational(-41)};
  char buf[MAX_SCALED_LOCATION_TEXT];
  EXPECT_EQ(std::string(buf, writeScaledLocationText(buf, line, {1, 2})),
            "MULTIPOINT ((1/2 1), (21/2 -41/2))");
}

// From an origin, each coordinate is (origin + r) times the step, also where
// the sum of a crossing's fraction and a far origin needs 256 bits.
TEST(ExactLocation, ScaledFromTheGridOriginExactly) {
  const __int128 big = ((__int128)1 << 97) - 3;
  const __int128 bigDen = ((__int128)1 << 65) + 1;
  const Rational values[] = {Rational(0), Rational(-2147483648LL),
                             Rational(6, 5), Rational(big, bigDen),
                             Rational(-big, bigDen)};
  const int64_t origins[] = {7147483650LL, -7147483650LL,
                             ((int64_t)1 << 62) + ((int64_t)1 << 31)};
  const GridScale steps[] = {{1, 1000}, {1, 1}, {(1ull << 62) - 57, 3}};
  for (GridScale step : steps)
    for (int64_t origin : origins)
      for (const Rational& v : values) {
        step.originX = origin;
        step.originY = -origin;
        ExactLocation loc;
        loc.points[0] = {v, v};
        const cpp_rational s(cpp_int(step.num), cpp_int(step.den));
        const cpp_rational r(wide(v.num), wide(v.den));
        cpp_rational x = (r + cpp_int(origin)) * s;
        cpp_rational y = (r - cpp_int(origin)) * s;
        char buf[MAX_SCALED_LOCATION_TEXT];
        std::string got(buf, writeScaledLocationText(buf, loc, step));
        SCOPED_TRACE(got);
        EXPECT_EQ(got,
                  "POINT (" + rationalText(x) + " " + rationalText(y) + ")");
        DisplayGeometry g = scaledDisplayGeometry(loc, step);
        EXPECT_EQ(g.x[0], x.convert_to<double>());
        EXPECT_EQ(g.y[0], y.convert_to<double>());
      }
}
