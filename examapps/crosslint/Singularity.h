// Singularity records: the findings of the incidence analysis, kept in the
// order of their making, ordered for the report and turned into its lines.
#ifndef CROSSLINT_SINGULARITY_H
#define CROSSLINT_SINGULARITY_H

#include "ArList.h"
#include "SegRtSet.h"
#include "Tarvo.h"

class IncidenceDetector;

// Room for the longest report line (Singularity::MAX_TEXT_LEN) and its NUL.
typedef CsizeString<256> SingularityText;

// One finding: a pair of segments that meet singularly, or a free end. Its
// segments are members of the segment list, which outlives the records; a
// record not filled yet has none.
struct Singularity {
  static constexpr short NONE = -1;                // not classified
  static constexpr short INNER_CROSSING = 1;       // meet inside a segment
  static constexpr short PARTIAL_COALESCENCE = 2;  // collinear, shared stretch
  static constexpr short DUPLICITY = 3;            // same two end points
  static constexpr short FREE_END = 4;             // an end that none meets

  // The longest report line: a partial coalescence of two segments with
  // eleven characters in every coordinate and six in every lx value.
  static constexpr int MAX_TEXT_LEN = 172;

  short kind = NONE;            // one of the kinds above
  const Seg* first = nullptr;   // preceding segment of a pair; a free end's
  const Seg* second = nullptr;  // other segment of a pair; first for a free end
  short hs[4] = {};             // fillHs(first, second); all -2 for a free end
  short lx[4] = {};             // fillLx(first, second); all -2 for a free end
  short endFlags[2] = {};       // free end: 1 when the end is met; else -1, -1

  // Report order: kind, then the stored ends of first and of second.
  short compare(const Singularity& other) const;
  // The report line, without its newline.
  SingularityText text() const;
  // Writes the report line at out, which has room for MAX_TEXT_LEN
  // characters, without a newline or NUL; returns the end of what was
  // written.
  char* writeText(char* out) const;
  // Fills a pair record from the detector's current pair.
  void classify(const IncidenceDetector& d);
  // Fills a free-end record for the detector's current segment.
  void setFreeEnd(const IncidenceDetector& d);
  // Which ends are free, named in the order of the input line.
  const char* endWords() const;

 private:
  // Writes the text of a pair record with its title and four values.
  char* writePair(char* out, const char* title, const char* label,
                  const short* values) const;
};

// The records of one analysis run.
class SingularityList : public LkList<Singularity> {
 public:
  // Stable bubble sort by Singularity::compare, exchanging contents only.
  void sort();
  // Prints the heading and one line per record, or that none was found.
  void report();
};

#endif  // CROSSLINT_SINGULARITY_H
