// Segments of the console program and their list, read from a text file.
//
// A Seg keeps its two end points in lexicographic order (x, then y), so the
// analysis never considers both orientations; a flag remembers the order of
// the input line so that every message shows the segment as it was written.
#ifndef CROSSLINT_SEGLIST_H
#define CROSSLINT_SEGLIST_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "ArList.h"
#include "Tarvo.h"
#include "model/RunContext.h"
#include "model/SegLines.h"

// Status results of the program.
constexpr int SUCCESS = 0;              // the operation succeeded
constexpr int CANNOT_OPEN = -1;         // the file could not be opened
constexpr int READ_ERROR = -2;          // the file could not be read to its end
constexpr int INSERT_FAILED = -3;       // the tree ran out of memory
constexpr int READ_NO_MEMORY = -4;      // memory ran out while reading the file
constexpr int ANALYSIS_NO_MEMORY = -5;  // memory ran out in the analysis
constexpr int WRITE_FAILED = -6;        // the report could not be written
constexpr int REPORT_NO_MEMORY = -7;    // memory ran out writing the report
constexpr int STOPPED = -8;  // the run's progress function asked it to stop

// An integer point.
struct XyPointI {
  int32_t x;  // abscissa
  int32_t y;  // ordinate

  XyPointI() {}
  XyPointI(int32_t x_, int32_t y_) : x(x_), y(y_) {}
  bool operator==(const XyPointI& o) const { return x == o.x && y == o.y; }
  bool operator!=(const XyPointI& o) const { return !(*this == o); }
};

// A line segment with integer end points.
// Invariant after a successful fromStr: start is not greater than end.
struct Seg {
  static constexpr uint16_t REVERSED_BIT = 1;  // flags bit of reversed
  static constexpr int MARK_SHIFT = 1;         // flags position of mark
  static constexpr uint16_t MARK_MASK = 7;     // mark width, 3 bits
  static constexpr short REMOVAL_MARK = 4;     // mark asking for removal
  static constexpr int MAX_STR_LEN = 51;       // longest text of str()

  XyPointI start;   // the lesser end point in (x, then y) order
  XyPointI end;     // the greater end point
  uint16_t flags;   // bit 0 reversed, bits 1-3 mark, the rest 0
  int16_t membIdx;  // slot index within its list chunk; -1 outside a list

  Seg() : flags(0), membIdx(-1) {}

  // Parses "(%d,%d),(%d,%d)" with an optional trailing word whose first
  // character gives the mark; 0, or -1 (unchanged) when not a segment.
  int fromStr(const char* text);
  // Text form in the order of the input line.
  CsizeString<64> str() const;
  // Writes the text of str() at out, which has room for MAX_STR_LEN
  // characters, without a NUL; returns the end of what was written.
  char* writeStr(char* out) const;
  short isPoint() const { return start == end; }
  // Axis-parallel bounding rectangle as doubles.
  XyRange boundRng() const {
    int32_t lowY = start.y < end.y ? start.y : end.y;
    int32_t highY = start.y < end.y ? end.y : start.y;
    return XyRange(start.x, lowY, end.x, highY);
  }

  // 1 when the input line gave end first.
  short reversed() const { return (short)(flags & REVERSED_BIT); }
  short mark() const { return (short)((flags >> MARK_SHIFT) & MARK_MASK); }
  // The end written first in the input line.
  const XyPointI& firstWritten() const { return reversed() ? end : start; }
  // The end written second in the input line.
  const XyPointI& secondWritten() const { return reversed() ? start : end; }
};

class InputFile;

// The segments in file order, with the first ten marked for removal.
class SegList : public ArList<Seg> {
 public:
  static constexpr int MAX_MARKED = 10;  // capacity of marked

  short numMarked = 0;           // used entries of marked
  Seg* marked[MAX_MARKED] = {};  // members with mark 4, in file order
  SegLineTable lines;            // input line of each member, by position

  // Appends s and records it when it asks for removal; -1 when the list
  // cannot grow.
  int add(const Seg& s);
  // Records a member that was put in place by other means than add, in
  // list order, when it asks for removal.
  void noteAdded(Seg* m) {
    if (m->mark() == Seg::REMOVAL_MARK && numMarked < MAX_MARKED)
      marked[numMarked++] = m;
  }
  // Fills the empty list from a file: SUCCESS, CANNOT_OPEN, READ_ERROR or
  // READ_NO_MEMORY. With numThreads > 1 a regular file's lines are parsed
  // on that many threads, with the same list, messages and status. When
  // opened holds the file already open (InputChoice.h), it is read from
  // there and closed. The lines and the progress go to run (STOPPED when it
  // asks to stop); without one, to standard output.
  int read(const char* fileName, int numThreads = 1,
           InputFile* opened = nullptr, RunContext* run = nullptr);
};

// Reads a segment file line by line into a SegList. Lines of any length are
// read whole through one growing buffer.
class SegListReader {
 public:
  SegList* segs;              // the list being filled
  FILE* file = nullptr;       // the open file; NULL when none
  const char* fileName = "";  // the open file's name as messages show it
  int64_t lineIdx = -1;       // 0-based physical number of the last line read
  char* line = nullptr;       // the last line read, NUL-terminated, no newline
  size_t lineLen = 0;         // characters of line; more than strlen with a NUL
  int numThreads = 1;  // readFile parses a regular file on this many threads
  RunContext* run = &ownRun;  // where its lines and its progress go

  explicit SegListReader(SegList* s) : segs(s) {}
  SegListReader(const SegListReader&) = delete;
  SegListReader& operator=(const SegListReader&) = delete;
  ~SegListReader();

  short isFileOpened() const { return file != nullptr; }
  // Opens a file for reading: 0, -1 when it cannot be opened or is a
  // directory, READ_NO_MEMORY when memory runs out.
  int open(const char* name);
  // The same for a file the input choice opened: the reader takes over its
  // descriptor and first reads the bytes the choice read from it.
  int open(const char* name, InputFile& opened);
  void close();
  // Reads the next physical line into line; -1 at the end or on an error.
  int readLine();
  // Reads and handles one line: 0 to go on, -1 at the end, on an error or
  // when the list cannot grow.
  int readSeg();
  // Reads every line with the progress messages: SUCCESS, READ_ERROR,
  // READ_NO_MEMORY or STOPPED.
  int readAll();
  // Open, read all, close: SUCCESS, CANNOT_OPEN, READ_ERROR,
  // READ_NO_MEMORY or STOPPED.
  int readFile(const char* name, InputFile* opened = nullptr);

 private:
  static constexpr size_t INITIAL_BUF_SIZE = 1 << 20;  // first buffer size

  RunContext ownRun;  // standard output, until the reader is given a run

  std::string shown;      // the name of the open file as messages show it
  char* buf = nullptr;    // read buffer; one byte more than bufCap for a NUL
  size_t bufCap = 0;      // capacity of buf
  size_t pos = 0;         // start of the unread part of buf
  size_t fill = 0;        // end of the valid part of buf
  bool atEof = false;     // the file has no more bytes
  bool failed = false;    // a read of the file failed
  bool noMemory = false;  // the buffer or the list could not grow

  // Moves the unread part to the front, grows a full buffer and reads more;
  // false when nothing more can be read.
  bool refill();
  // Makes buf[from, to) the current line.
  void takeLine(size_t from, size_t to);
  // Takes over the open descriptor fd of name, with the bytes already read
  // from it: 0, -1 for a directory, READ_NO_MEMORY.
  int adopt(const char* name, int fd, const std::string& head);
};

// What a line of a segment file holds.
enum class LineKind : short {
  EMPTY,         // blanks or a comment only
  NUL_LINE,      // holds a NUL: not recognized, shown whole
  UNRECOGNIZED,  // text that is not a segment
  POINT,         // a segment whose ends are equal, ignored
  SEGMENT,       // a segment for the list
};

// Classifies the line at line (len characters, a NUL after them, no line
// end) and parses it into *seg; for UNRECOGNIZED and the segments, *text is
// the line's content, cut at its comment and trailing blanks in place.
LineKind classifyLine(char* line, size_t len, Seg* seg, char** text);

// The messages of the lines that do not give a segment, with the 1-based
// line number, on run's informational stream.
void reportNulLine(RunContext& run, const char* fileName, int64_t lineNum,
                   const char* line, size_t len);
void reportUnrecognized(RunContext& run, const char* fileName, int64_t lineNum,
                        const char* text);
void reportPointSeg(RunContext& run, const Seg& seg);

// Writes v in decimal as "%d" prints it, at most 11 characters, without a
// NUL; returns the end of what was written.
char* writeDecimal(char* out, int32_t v);

// Position of the end of the content of a line: the first "#" or the end,
// moved back over trailing blanks.
char* findContentEnd(char* text);

#endif  // CROSSLINT_SEGLIST_H
