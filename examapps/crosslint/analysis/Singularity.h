// Singularity records: the findings of the incidence analysis, kept in the
// order of their making, ordered for the report and turned into its lines.
#ifndef CROSSLINT_SINGULARITY_H
#define CROSSLINT_SINGULARITY_H

#include <deque>
#include <optional>
#include <vector>

#include "ArList.h"
#include "Tarvo.h"
#include "model/Kinds.h"
#include "model/SegRtSet.h"

class IncidenceDetector;

// Room for the longest report line (Singularity::MAX_LINE_LEN) and its NUL.
typedef CsizeString<272> SingularityText;

// One finding: a pair of segments that meet singularly, a free end, or a
// free end's near miss of another segment (NearMiss.h). Its
// segments are members of the segment list, which outlives the records; a
// record not filled yet has none.
struct Singularity {
  // The kinds, numbered as RecordKind (model/Kinds.h).
  static constexpr short NONE = -1;  // not classified
  // meet inside a segment
  static constexpr short INNER_CROSSING = (short)RecordKind::CROSSING;
  // collinear, shared stretch
  static constexpr short PARTIAL_COALESCENCE = (short)RecordKind::COALESCENCE;
  // same two end points
  static constexpr short DUPLICITY = (short)RecordKind::DUPLICITY;
  // an end that none meets
  static constexpr short FREE_END = (short)RecordKind::FREE_END;
  // a free end short of a segment
  static constexpr short UNDERSHOOT = (short)RecordKind::UNDERSHOOT;
  // a free end past a crossing
  static constexpr short OVERSHOOT = (short)RecordKind::OVERSHOOT;
  // a free end under a rule, with its chain's length
  static constexpr short DANGLE = (short)RecordKind::DANGLE;
  // two features meeting end to end, under a rule
  static constexpr short PSEUDO_NODE = (short)RecordKind::PSEUDO_NODE;

  // The longest line of a pair or free-end record: a partial coalescence of
  // two segments with eleven characters in every coordinate and lx
  // (-1,-1,-1,-1).
  static constexpr int MAX_TEXT_LEN = 156;
  // The longest near-miss line: an overshoot between two such segments with
  // a squared length of 100 characters, a fraction of 59 and 40 digits.
  static constexpr int MAX_NEAR_TEXT_LEN = 268;
  // Room for a line of any kind.
  static constexpr int MAX_LINE_LEN = MAX_NEAR_TEXT_LEN;

  // The four values of hs or lx, as the predicates take them.
  struct Quad {
    short v[4];
    operator const short*() const { return v; }
  };

  // 24 bytes: what follows from the two segments (hs, lx) is worked out
  // when asked for, and a dangle, whose second segment is its first, keeps
  // its chain's length in second's place.
  const Seg* first = nullptr;  // preceding segment of a pair; a free end's
  short kind = NONE;           // one of the kinds above
  short rule = -1;             // the rule that reported it; -1 without rules
  short endFlags[2] = {};      // free end: 1 when the end is met; else -1, -1
  // A near miss: first is the free end's segment, second the segment it
  // misses, endFlags 0 for that end and 1 for the other, hs and lx all -2.
  // A dangle: first and second its segment, endFlags 0 for the free end and
  // 1 for the other, hs and lx all -2. A pseudo-node: first and second the
  // two segments in reading order, endFlags the slot (EndIdx) of each that
  // meets the other, hs and lx -2.

  // Other segment of a pair; first for a free end or a dangle.
  const Seg* second() const { return kind == DANGLE ? first : other; }
  // Sets the other segment; a dangle's is its first, whatever is set.
  void setSecond(const Seg* s) {
    if (kind != DANGLE) other = s;
  }
  // fillHs(first, second) for a crossing, coalescence, duplicity or a pair
  // not classified; all -2 for the other kinds.
  Quad hs() const;
  // fillLx(first, second) for the same kinds; all -2 for the others.
  Quad lx() const;

  // A dangle's chain length in source units, for display.
  double chainLength() const;
  void setChainLength(double length);

  // The kind of a classified record.
  RecordKind recordKind() const { return (RecordKind)kind; }
  // Report order: kind, then the stored ends of first and of second.
  short compare(const Singularity& other) const;
  // The report line, without its newline.
  SingularityText text() const;
  // Writes the report line at out, which has room for MAX_LINE_LEN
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
  // The other segment; a dangle's chain length in its bytes.
  const Seg* other = nullptr;
  // The kinds whose hs and lx follow from their two segments.
  bool isPair() const {
    return kind == INNER_CROSSING || kind == PARTIAL_COALESCENCE ||
           kind == DUPLICITY || kind == NONE;
  }
  // A pair's four values, fill(first, other); -2 for the other kinds.
  Quad pairValues(void (*fill)(const Seg&, const Seg&, short*)) const;
  // Writes the text of a pair record with its title and four values.
  char* writePair(char* out, const char* title, const char* label,
                  const short* values) const;
  // Writes the start of a near-miss text, up to its second segment.
  char* writeNearMissStart(char* out, const char* title,
                           const char* link) const;
};

// The records of one analysis run, made in runs: the records of one current
// segment, appended between beginRun and endRun, form a run. endRun puts its
// run in the reading order of the neighbours, finish puts the runs in the
// reading order of their segments. A run is a span of the list, so that runs
// made elsewhere can be handed over whole.
class SingularityList : public LkList<Singularity> {
 public:
  // Frees every record and forgets the runs.
  void removeAll();
  // Starts the run of the segment at segPos in the segment list; no run may
  // be open.
  void beginRun(int32_t segPos);
  // Closes the open run and orders it; -1 when memory runs out, the run's
  // records then stay in the list unordered.
  int endRun();
  // Moves the closed runs of other, made by the same analysis for other
  // segments, with their records and the memory that holds them, behind
  // the runs of this list; other is left empty. No run may be open in
  // either. -1 when memory runs out: the records are then moved but not all
  // runs, and the list can only be removed.
  int takeRuns(SingularityList& other);
  // Where the list stands between runs, to go back to with dropRunsAfter.
  struct RunMark {
    Node* tail;      // the last record then
    size_t numRuns;  // runs closed then
  };
  RunMark runMark() const;
  // Forgets the runs closed since mark, with their records; the records'
  // nodes stay in the list's blocks until removeAll. No run may be open.
  void dropRunsAfter(const RunMark& mark);
  // Links the runs in the order of their segments, and marks stretches of
  // about STRETCH_RECORDS records.
  void finish();
  // takeRuns of every one of the numStores lists in stores, then finish,
  // with the sorting and linking done on numThreads threads: the runs of
  // each store are sorted on its own, then cut by segment into ranges that
  // are merged and linked side by side. The same list as takeRuns and
  // finish give. -1 when memory runs out: the records are then all moved,
  // and the list can only be removed.
  // The threads are the pool's when one is given.
  int joinRuns(SingularityList* const* stores, int numStores, int numThreads,
               WorkPool* pool = nullptr);
  // Records per stretch marked by finish.
  static constexpr int32_t STRETCH_RECORDS = 4096;
  // After finish: the first record of each stretch, in list order, so that
  // the list can be cut into pieces without walking it. Records appended
  // later belong to the last stretch; relinking the list (as keepKinds
  // does) must clear it. Empty when not known.
  std::vector<Node*> stretchStarts;
  // Reports of at most this many records are sorted; larger ones keep the
  // reading order.
  static constexpr int MAX_SORTED = 200;
  // Stable bubble sort by Singularity::compare, exchanging contents only.
  void sort();
  // Keeps only the records of the given kinds, in their order.
  void keepKinds(KindSet kinds);
  // Puts the records in report order: sorted when there are at most
  // MAX_SORTED of them. Every report goes through here.
  void orderForReport() {
    if (numMembs <= MAX_SORTED) sort();
  }
  // Prints the heading and one line per record, or that none was found; -1
  // when standard output fails, the report then stops.
  int report();

 private:
  // One segment's run. 16 bytes a run: a network of free ends has one for
  // nearly every segment. Its tail is found from its head when the runs are
  // linked, most runs having a record or two.
  struct RunStart {
    int32_t segPos;    // the segment's place in the segment list
    int32_t numMembs;  // records of the run
    Node* head;        // first record of the run
  };

  bool inRun = false;         // between beginRun and endRun
  int32_t runSegPos = -1;     // segPos of the open run
  Node* beforeRun = nullptr;  // the tail when the open run began
  // Closed runs; grows in blocks, without copying. Made with the first run:
  // an empty deque already allocates, and a failure has to be seen.
  std::optional<std::deque<RunStart>> runs;
  // The runs of one range of segments, merged from sorted stores and
  // linked (joinRuns).
  struct LinkedRange;
  static void sortRuns(std::deque<RunStart>& runs);
  static void mergeRange(std::deque<RunStart>* const* sorted, int numSorted,
                         int32_t fromSeg, int32_t toSeg, LinkedRange& out);
  void appendRanges(LinkedRange* ranges, size_t numRanges);
  std::vector<Node*> runOrder;  // reused while a run is ordered
};

#endif  // CROSSLINT_SINGULARITY_H
