// Differential check of the whole analysis: a few segments on a small grid
// are written as a segment file, read, indexed and analysed by the program's
// own code, and its report is compared with one worked out pair by pair from
// plain geometry, without the tree. The grid may be stretched by a positive
// affine map per axis up to the 32-bit limits: that keeps every side, order
// and incidence, so the same singularities are due, only the numbers differ.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzCheck.h"
#include "IncidenceAnalysis.h"
#include "SegRtSet.h"

namespace {

std::string* inPath;   // the segment file, rewritten for every input
std::string* outPath;  // the captured standard output

struct P {
  int64_t x, y;
  bool operator==(const P& o) const { return x == o.x && y == o.y; }
};

bool lexLess(P a, P b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
int lexCmp(P a, P b) { return lexLess(a, b) ? -1 : (lexLess(b, a) ? 1 : 0); }

struct S {
  P s, e;         // s before e in (x, y) order
  bool reversed;  // written e first
  int order;      // position in the file among the stored segments
  std::string text() const {
    P a = reversed ? e : s, b = reversed ? s : e;
    return "(" + std::to_string(a.x) + "," + std::to_string(a.y) + "),(" +
           std::to_string(b.x) + "," + std::to_string(b.y) + ")";
  }
};

// Sign of the turn o -> a -> b: +1 counter-clockwise.
int turn(P o, P a, P b) {
  __int128 v =
      (__int128)(a.x - o.x) * (b.y - o.y) - (__int128)(a.y - o.y) * (b.x - o.x);
  return (v > 0) - (v < 0);
}

bool contains(const S& b, P p) {
  return turn(b.s, b.e, p) == 0 && std::min(b.s.x, b.e.x) <= p.x &&
         p.x <= std::max(b.s.x, b.e.x) && std::min(b.s.y, b.e.y) <= p.y &&
         p.y <= std::max(b.s.y, b.e.y);
}

bool collinear(const S& a, const S& b) {
  return turn(a.s, a.e, b.s) == 0 && turn(a.s, a.e, b.e) == 0;
}

bool opposite(int u, int v) { return (u > 0 && v < 0) || (u < 0 && v > 0); }

// Segments that are not collinear have a point in common.
bool intersect(const S& a, const S& b) {
  if (opposite(turn(b.s, b.e, a.s), turn(b.s, b.e, a.e)) &&
      opposite(turn(a.s, a.e, b.s), turn(a.s, a.e, b.e)))
    return true;
  return contains(b, a.s) || contains(b, a.e) || contains(a, b.s) ||
         contains(a, b.e);
}

// An end of `a`, P, is met by a segment not collinear with it that passes
// through P, or by a collinear one that reaches P and goes on beyond it.
bool meetsEnd(const S& a, const S& b, bool isStart) {
  P p = isStart ? a.s : a.e;
  if (!collinear(a, b)) return contains(b, p);
  if (isStart) return lexLess(b.s, a.s) && !lexLess(b.e, a.s);
  return !lexLess(a.e, b.s) && lexLess(a.e, b.e);
}

using Key = std::tuple<int, int64_t, int64_t, int64_t, int64_t, int64_t,
                       int64_t, int64_t, int64_t>;

struct Expected {
  std::multiset<std::string> lines;
  std::map<std::string, Key> keyOf;  // report order of each line
  void add(int kind, const S& f, const S& s, const std::string& line) {
    lines.insert(line);
    keyOf[line] =
        Key{kind, f.s.x, f.s.y, f.e.x, f.e.y, s.s.x, s.s.y, s.e.x, s.e.y};
  }
};

std::string four(int a, int b, int c, int d) {
  return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
         "," + std::to_string(d);
}

// The pair, if singular, with the segment that precedes first: for a pair
// meeting at one point the one from whose direction the other turns
// counter-clockwise; for collinear ones the smaller start, then the smaller
// end, then the one read first.
void examinePair(const S& a, const S& b, Expected& out) {
  int kind;
  if (a.s == b.s && a.e == b.e) {
    kind = 3;
  } else if (collinear(a, b)) {
    P lo = lexLess(a.s, b.s) ? b.s : a.s;
    P hi = lexLess(a.e, b.e) ? a.e : b.e;
    if (!lexLess(lo, hi)) return;  // apart, or end to end
    kind = 2;
  } else {
    if (!intersect(a, b)) return;
    bool isJoint = (contains(b, a.s) || contains(b, a.e)) &&
                   (contains(a, b.s) || contains(a, b.e));
    if (isJoint) return;
    kind = 1;
  }
  bool aFirst;
  if (kind == 1) {
    P da{a.e.x - a.s.x, a.e.y - a.s.y}, db{b.e.x - b.s.x, b.e.y - b.s.y};
    aFirst = turn(P{0, 0}, da, db) > 0;
  } else {
    int c = lexCmp(a.s, b.s);
    if (c == 0) c = lexCmp(a.e, b.e);
    aFirst = c != 0 ? c < 0 : a.order < b.order;
  }
  const S& f = aFirst ? a : b;
  const S& s = aFirst ? b : a;
  std::string line;
  if (kind == 1)
    line = "Inner crossing: segments " + f.text() + " and " + s.text() +
           ", hs: (" +
           four(turn(f.s, f.e, s.s), turn(f.s, f.e, s.e), turn(s.s, s.e, f.s),
                turn(s.s, s.e, f.e)) +
           ")";
  else if (kind == 2)
    line = "Partial coalescence: segments " + f.text() + " and " + s.text() +
           ", lx: (" +
           four(lexCmp(s.s, f.s), lexCmp(s.s, f.e), lexCmp(s.e, f.s),
                lexCmp(s.e, f.e)) +
           ")";
  else
    line = "Duplicity: segment " + f.text();
  out.add(kind, f, s, line);
}

Expected expectedReport(const std::vector<S>& segs) {
  Expected out;
  for (size_t i = 0; i < segs.size(); i++)
    for (size_t j = i + 1; j < segs.size(); j++)
      examinePair(segs[i], segs[j], out);
  for (size_t i = 0; i < segs.size(); i++) {
    bool met[2] = {false, false};
    for (size_t j = 0; j < segs.size(); j++) {
      if (j == i) continue;
      met[0] = met[0] || meetsEnd(segs[i], segs[j], true);
      met[1] = met[1] || meetsEnd(segs[i], segs[j], false);
    }
    if (met[0] && met[1]) continue;
    const S& a = segs[i];
    bool firstWrittenMet = a.reversed ? met[1] : met[0];
    const char* words = !met[0] && !met[1] ? "both ends"
                        : firstWrittenMet  ? "second end"
                                           : "first end";
    out.add(4, a, a, "Free end: segment " + a.text() + ", (" + words + ")");
  }
  return out;
}

// Scales of the positive affine maps, chosen to reach the 32-bit limits.
struct Axis {
  int64_t scale, offset;
};
const Axis kAxes[] = {{1, 0},
                      {1, -4},
                      {3, 1},
                      {(1 << 29) - 1, INT32_MIN},
                      {(1 << 28) + 3, 7},
                      {306783378, -1073741823}};

std::string readAll(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

std::string makeTemp(const char* name) {
  std::string path =
      (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  int fd = mkstemp(&path[0]);
  if (fd < 0) {
    perror("mkstemp");
    abort();
  }
  close(fd);
  return path;
}

int countOf(const std::string& out, const std::string& suffix) {
  size_t at = out.find(suffix);
  if (at == std::string::npos) return -1;
  size_t from = out.rfind('\n', at);
  return atoi(out.c_str() + (from == std::string::npos ? 0 : from + 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silenceStdout();
  inPath = new std::string(makeTemp("tarvo-fuzz-segs"));
  outPath = new std::string(makeTemp("tarvo-fuzz-out"));
  atexit([] {
    unlink(inPath->c_str());
    unlink(outPath->c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Axis ax = in.PickValueInArray(kAxes), ay = in.PickValueInArray(kAxes);
  int n = in.ConsumeIntegralInRange(1, 32);
  std::string file = "# generated\n";
  std::vector<S> live;  // stored and not removed, in file order
  int numStored = 0, numMarked = 0;
  for (int i = 0; i < n && in.remaining_bytes() > 0; i++) {
    int64_t c[4];
    for (int k = 0; k < 4; k++) {
      const Axis& a = k % 2 == 0 ? ax : ay;
      c[k] = a.offset + a.scale * in.ConsumeIntegralInRange(0, 7);
    }
    uint8_t style = in.ConsumeIntegral<uint8_t>();
    bool isMarked = (style & 3) == 3;
    std::string line = (style & 4) ? "\t " : "";
    line += "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "),(" +
            std::to_string(c[2]) + "," + std::to_string(c[3]) + ")";
    if (isMarked) line += (style & 8) ? " 4" : "d";
    if (style & 16) line += "  # note";
    if (style & 32) line += "\r";
    file += line + "\n";
    if ((style & 192) == 192) file += "\n   \n";

    P p1{c[0], c[1]}, p2{c[2], c[3]};
    if (p1 == p2) continue;  // a point segment is not stored
    numStored++;
    if (isMarked && numMarked < SegList::MAX_MARKED) {
      numMarked++;  // removed again after the build
      continue;
    }
    bool rev = lexLess(p2, p1);
    live.push_back(S{rev ? p2 : p1, rev ? p1 : p2, rev, numStored - 1});
  }
  FILE* f = fopen(inPath->c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write the segment file");
  fputs(file.c_str(), f);
  fclose(f);

  fflush(stdout);
  FILE* out = freopen(outPath->c_str(), "w", stdout);
  FUZZ_CHECK(out != nullptr, "cannot capture standard output");
  {
    SegRtSet set;
    IncidenceAnalysis analysis(set);
    FUZZ_CHECK(set.build(inPath->c_str()) == SUCCESS, "build failed");
    analysis.run();
  }
  fflush(stdout);
  FUZZ_CHECK(freopen("/dev/null", "w", stdout) != nullptr, "no /dev/null");
  std::string text = readAll(*outPath);

  FUZZ_CHECK(countOf(text, " segments in segment list\n") == numStored,
             "segment count, expected %d:\n%s", numStored, text.c_str());
  FUZZ_CHECK(countOf(text, " records inserted in ") == numStored,
             "record count, expected %d:\n%s", numStored, text.c_str());
  FUZZ_CHECK(
      countOf(text, " records removed\n") == (numMarked > 0 ? numMarked : -1),
      "removal count, expected %d:\n%s", numMarked, text.c_str());

  // The report: heading, one line per record, a blank line.
  std::vector<std::string> got;
  const std::string heading = "\nSingularities found in segment incidences (";
  size_t at = text.find(heading);
  if (at == std::string::npos) {
    FUZZ_CHECK(text.find("\nNo singularity found in segment incidences.\n") !=
                   std::string::npos,
               "no report:\n%s", text.c_str());
  } else {
    int announced = atoi(text.c_str() + at + heading.size());
    size_t pos = text.find('\n', at + 1) + 1;
    while (pos < text.size() && text[pos] != '\n') {
      size_t nl = text.find('\n', pos);
      got.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    FUZZ_CHECK(announced == (int)got.size(), "heading says %d, %zu lines",
               announced, got.size());
  }

  Expected want = expectedReport(live);
  std::multiset<std::string> gotSet(got.begin(), got.end());
  if (gotSet != want.lines) {
    std::string diff;
    for (const auto& l : want.lines)
      if (gotSet.count(l) < want.lines.count(l))
        diff += "  missing: " + l + "\n";
    for (const auto& l : gotSet)
      if (want.lines.count(l) < gotSet.count(l))
        diff += "  extra:   " + l + "\n";
    FUZZ_CHECK(false, "report differs for\n%s%s", file.c_str(), diff.c_str());
  }
  if (got.size() <= (size_t)IncidenceAnalysis::MAX_SORTED)
    for (size_t i = 1; i < got.size(); i++)
      FUZZ_CHECK(!(want.keyOf[got[i]] < want.keyOf[got[i - 1]]),
                 "report out of order at line %zu:\n%s", i, text.c_str());
  return 0;
}
