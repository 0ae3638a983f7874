// The reader of segment text: one segment "(x1,y1),(x2,y2)" per line, with
// comments, blank lines and the messages about lines that give no segment.
#ifndef CROSSLINT_SEGTEXTREADER_H
#define CROSSLINT_SEGTEXTREADER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/RunContext.h"
#include "model/SegList.h"

class InputFile;
class SegRtSet;

// Fills the empty list from a file: SUCCESS, CANNOT_OPEN, READ_ERROR or
// READ_NO_MEMORY. With numThreads > 1 a regular file's lines are parsed on
// that many threads, with the same list, messages and status. When opened
// holds the file already open (InputChoice.h), it is read from there and
// closed. The lines and the progress go to run (STOPPED when it asks to
// stop); without one, to standard output.
int readSegText(SegList& list, const char* fileName, int numThreads = 1,
                InputFile* opened = nullptr, RunContext* run = nullptr);

// Reads the file into the empty set on its threads and builds its tree,
// with the set's run: SUCCESS, the read status (CANNOT_OPEN, READ_ERROR,
// READ_NO_MEMORY), INSERT_FAILED or STOPPED.
int buildFromText(SegRtSet& set, const char* fileName,
                  InputFile* opened = nullptr);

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
  // Adds the segment of the current line to the list: 0, or -1 when the
  // list cannot grow.
  int addSeg(const Seg& seg);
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

// Position of the end of the content of a line: the first "#" or the end,
// moved back over trailing blanks.
char* findContentEnd(char* text);

#endif  // CROSSLINT_SEGTEXTREADER_H
