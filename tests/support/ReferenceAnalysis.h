// The all-pairs reference analysis shared by the tests and the fuzzers: the
// report that a segment set is due, worked out pair by pair from plain
// geometry, without the tree and without the program's code.
#ifndef TARVO_TESTS_SUPPORT_REFERENCEANALYSIS_H
#define TARVO_TESTS_SUPPORT_REFERENCEANALYSIS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reference {

struct Point {
  int64_t x, y;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// A segment as the analysis sees it: ends in (x, then y) order.
struct Segment {
  Point s, e;     // s before e in (x, y) order
  bool reversed;  // written e first
  int order;      // position in the file among the stored segments

  // From the two ends as written; they must differ.
  static Segment fromWritten(Point first, Point second, int order);
  // The text of the input line's two points.
  std::string text() const;
};

// Kinds in report order.
enum Kind {
  INNER_CROSSING = 1,
  PARTIAL_COALESCENCE = 2,
  DUPLICITY = 3,
  FREE_END = 4
};

struct Record {
  Kind kind;
  int first, second;  // indexes of the segments; equal for a free end
  std::string line;   // the report line
};

// Every record due for the segments that are analysed (stored and not
// removed, in file order), in reading order: by first segment, then by
// second, a free end after the pairs.
std::vector<Record> records(const std::vector<Segment>& segs);

// The report lines in the program's order: reading order, stably sorted by
// kind and the stored ends of the two segments when there are at most
// maxSorted records.
std::vector<std::string> reportLines(const std::vector<Segment>& segs,
                                     size_t maxSorted = 200);

// Called with a description of each difference found.
using Failure = std::function<void(const std::string&)>;

// Compares a report with the expected one line by line, in exact order;
// false, after calling fail, when they differ.
bool compareLines(const std::vector<std::string>& got,
                  const std::vector<std::string>& want, const Failure& fail);

}  // namespace reference

#endif  // TARVO_TESTS_SUPPORT_REFERENCEANALYSIS_H
