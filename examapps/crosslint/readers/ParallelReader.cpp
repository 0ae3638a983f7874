#include "readers/ParallelReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "WorkQueue.h"
#include "readers/PlainSegScan.h"
#include "readers/SegTextReader.h"

namespace {

// A line of a piece that gives no segment but a message.
struct LineMessage {
  int64_t line;      // 0-based line number within the piece
  LineKind kind;     // NUL_LINE, UNRECOGNIZED or POINT
  std::string text;  // the whole line, the content, or unused
  Seg seg;           // the point segment
};

// What the lines of one piece give, in line order. A piece holds the lines
// that start in its bytes [from, to) of the file; the line that starts
// before to ends the piece, wherever its line end is.
struct PieceLines {
  off_t from = 0;       // first offset of the piece
  off_t to = 0;         // just past its last offset
  bool first = false;   // from is where the reading started
  bool atEnd = false;   // the file ended (or failed) before the piece did
  bool failed = false;  // a read failed: the lines before it are kept
  int64_t numLines = 0;
  std::vector<Seg> segs;
  std::vector<int64_t> segLines;  // 0-based line of each segment in the piece
  std::vector<int32_t> marked;    // segments asking for removal, by index
  std::vector<LineMessage> messages;

  // Empties the piece for the next window, keeping its room.
  void reset(off_t start, off_t stop, bool isFirst) {
    from = start;
    to = stop;
    first = isFirst;
    atEnd = failed = false;
    numLines = 0;
    segs.clear();
    segLines.clear();
    marked.clear();
    messages.clear();
  }
};

// Bytes a piece reads at once: small enough that the parsing finds them
// still in the cache.
constexpr size_t READ_BLOCK_BYTES = size_t(64) << 10;
// Room kept ahead of a line that the plain scan reads without a refill.
constexpr size_t LINE_ROOM = 256;
// Pieces of a window for every thread, and the least bytes of a piece of
// the last window.
constexpr size_t PIECES_PER_THREAD = 2;
constexpr size_t MIN_PIECE_BYTES = size_t(64) << 10;
// Bytes of a segment line that the parsing makes room for: the lines of
// geographic data in micro-degrees are longer.
constexpr size_t TYPICAL_LINE_BYTES = 32;

// The bytes of a piece as its thread reads them, in a buffer of its own
// with a NUL after the bytes read, so that a scan stops at their end.
class PieceBytes {
 public:
  PieceBytes(int fd, std::vector<char>& buffer, off_t from)
      : file(fd), buf(buffer), bufOff(from) {
    if (buf.size() < READ_BLOCK_BYTES + 1) buf.resize(READ_BLOCK_BYTES + 1);
    buf[0] = 0;
  }

  char* at(size_t i) { return buf.data() + i; }
  off_t offsetOf(size_t i) const { return bufOff + (off_t)i; }
  size_t size() const { return fill; }
  bool ended() const { return atEnd; }
  bool hasFailed() const { return failed; }

  // Drops the bytes before keep (whose index becomes 0), then reads more
  // after the others, growing the buffer when they fill it: false when
  // nothing more could be read. Throws bad_alloc.
  bool more(size_t& keep) {
    if (atEnd) return false;
    if (keep > 0) {
      memmove(buf.data(), buf.data() + keep, fill - keep);
      bufOff += (off_t)keep;
      fill -= keep;
      keep = 0;
    }
    if (fill + READ_BLOCK_BYTES / 2 > buf.size() - 1)
      buf.resize(2 * (buf.size() - 1) + 1);
    ssize_t got;
    do {
      got = pread(file, buf.data() + fill, buf.size() - 1 - fill,
                  bufOff + (off_t)fill);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      atEnd = true;
      failed = got < 0;
      buf[fill] = 0;
      return false;
    }
    fill += (size_t)got;
    buf[fill] = 0;
    return true;
  }

 private:
  int file;
  std::vector<char>& buf;
  off_t bufOff;  // offset of buf[0] in the file
  size_t fill = 0;
  bool atEnd = false, failed = false;
};

// Handles the line text[0, len) (without its line end, a NUL after it) by
// the line classifier, as the reader of lines does.
void classifyInPlace(PieceLines& piece, char* text, size_t len) {
  Seg seg;
  char* content = nullptr;
  LineKind kind = classifyLine(text, len, &seg, &content);
  int64_t line = piece.numLines++;
  if (kind == LineKind::SEGMENT) {
    if (seg.mark() == Seg::REMOVAL_MARK)
      piece.marked.push_back((int32_t)piece.segs.size());
    piece.segs.push_back(seg);
    piece.segLines.push_back(line);
  } else if (kind == LineKind::NUL_LINE) {
    piece.messages.push_back({line, kind, std::string(text, len), Seg()});
  } else if (kind == LineKind::UNRECOGNIZED) {
    piece.messages.push_back({line, kind, std::string(content), Seg()});
  } else if (kind == LineKind::POINT) {
    piece.messages.push_back({line, kind, std::string(), seg});
  }
}

// Reads and parses the lines of piece from fd, in buffer. A line in the
// plain form is scanned where it lies; any other goes to the classifier.
// Throws bad_alloc.
void parsePiece(PieceLines& piece, int fd, std::vector<char>& buffer) {
  // The byte before the piece tells whether a line starts at its first.
  off_t readFrom = piece.first ? piece.from : piece.from - 1;
  PieceBytes in(fd, buffer, readFrom);
  // Room for the segments of lines of a typical length, made on this
  // thread.
  size_t expected = (size_t)(piece.to - piece.from) / TYPICAL_LINE_BYTES + 1;
  if (piece.segs.capacity() < expected) {
    piece.segs.reserve(expected);
    piece.segLines.reserve(expected);
  }
  size_t pos = 0;
  if (!piece.first) {
    for (;;) {
      if (pos == in.size() && !in.more(pos)) {
        piece.atEnd = true;
        piece.failed = in.hasFailed();
        return;
      }
      // Only a newline before the piece's last byte starts one of its
      // lines: the search ends there, so that the pieces inside one long
      // line do not each search to its end.
      size_t limit = (size_t)std::min<off_t>((off_t)in.size(),
                                             piece.to - 1 - in.offsetOf(0));
      const char* nl =
          static_cast<const char*>(memchr(in.at(pos), '\n', limit - pos));
      if (nl != nullptr) {
        pos = (size_t)(nl - in.at(0)) + 1;
        break;
      }
      if (limit < in.size()) return;  // no line starts in the piece
      pos = in.size();
    }
  }
  while (in.offsetOf(pos) < piece.to) {
    if (in.size() - pos < LINE_ROOM && !in.ended()) in.more(pos);
    if (pos == in.size()) break;
    char* p = in.at(pos);
    // Scanned into its place at the end of the piece's segments, and taken
    // back when the line is not plain.
    piece.segs.emplace_back();
    const char* q = scanPlainSeg(p, &piece.segs.back());
    if (q != nullptr) {
      if (*q == '\r') ++q;
      if (*q == '\n') {
        piece.segLines.push_back(piece.numLines++);  // a plain line: no mark
        pos = (size_t)(q - in.at(0)) + 1;
        continue;
      }
    }
    piece.segs.pop_back();
    // Any other line: found whole, then classified.
    size_t searched = pos;
    const char* nl;
    for (;;) {
      nl = static_cast<const char*>(
          memchr(in.at(searched), '\n', in.size() - searched));
      if (nl != nullptr) break;
      searched = in.size() - pos;  // the index of the same byte after more
      if (!in.more(pos)) break;
    }
    size_t end = nl != nullptr ? (size_t)(nl - in.at(0)) : in.size();
    if (nl == nullptr && in.hasFailed()) break;  // an unfinished line
    size_t len = end - pos;
    // A carriage return before the newline belongs to the line end.
    if (len > 0 && *in.at(end - 1) == '\r') --len;
    *in.at(pos + len) = 0;
    classifyInPlace(piece, in.at(pos), len);
    pos = nl != nullptr ? end + 1 : end;
  }
  piece.failed = in.hasFailed();
  piece.atEnd = piece.failed || (pos == in.size() && in.ended());
}

// Reports one message of a piece whose lines follow line firstLine.
void reportMessage(SegListReader& r, const LineMessage& msg,
                   int64_t firstLine) {
  int64_t lineNum = firstLine + msg.line + 1;
  if (msg.kind == LineKind::NUL_LINE)
    reportNulLine(*r.run, r.fileName, lineNum, msg.text.data(),
                  msg.text.size());
  else if (msg.kind == LineKind::UNRECOGNIZED)
    reportUnrecognized(*r.run, r.fileName, lineNum, msg.text.c_str());
  else
    reportPointSeg(*r.run, msg.seg);
}

// Adds a parsed piece to the list with its messages, in line order: 0, or
// -1 when the list cannot grow (the lines after that one are then left, as
// the reader of lines leaves them).
int addPiece(SegListReader& r, const PieceLines& piece, int64_t firstLine) {
  size_t m = 0;
  for (size_t i = 0; i <= piece.segs.size(); ++i) {
    int64_t segLine = i < piece.segs.size() ? piece.segLines[i] : INT64_MAX;
    for (; m < piece.messages.size() && piece.messages[m].line < segLine; ++m)
      reportMessage(r, piece.messages[m], firstLine);
    if (i == piece.segs.size()) break;
    if (r.segs->add(piece.segs[i]) != 0 ||
        r.segs->lines.append(firstLine + segLine + 1) != 0)
      return -1;
  }
  return 0;
}

// Reports the messages of the pieces in line order.
void reportMessages(SegListReader& r, const std::vector<PieceLines>& pieces,
                    size_t numPieces, int64_t firstLine) {
  for (size_t k = 0; k < numPieces; ++k) {
    const PieceLines& piece = pieces[k];
    for (const LineMessage& msg : piece.messages)
      reportMessage(r, msg, firstLine);
    firstLine += piece.numLines;
  }
}

// Chunks of the list that one task of the in-place add makes and fills.
constexpr int64_t CHUNKS_PER_TASK = 64;

// The segments of a window's pieces by their place among them.
class WindowSegs {
 public:
  WindowSegs(const std::vector<PieceLines>& p, size_t numPieces,
             int64_t firstLine)
      : pieces(p) {
    int64_t at = 0, lineNum = firstLine;
    for (size_t k = 0; k < numPieces; ++k) {
      starts.push_back(at);
      firstNums.push_back(lineNum);
      at += (int64_t)pieces[k].segs.size();
      lineNum += pieces[k].numLines;
    }
    total = at;
  }
  int64_t size() const { return total; }
  // Calls f(seg, line) for the segments from..to-1, in order.
  template <class F>
  void forRange(int64_t from, int64_t to, const F& f) const {
    size_t k = (size_t)(std::upper_bound(starts.begin(), starts.end(), from) -
                        starts.begin()) -
               1;
    for (int64_t at = from; at < to; ++k) {
      const PieceLines& piece = pieces[k];
      for (size_t i = (size_t)(at - starts[k]);
           i < piece.segs.size() && at < to; ++i, ++at)
        f(piece.segs[i], firstNums[k] + piece.segLines[i] + 1);
    }
  }

 private:
  const std::vector<PieceLines>& pieces;
  std::vector<int64_t> starts;     // place of each piece's first segment
  std::vector<int64_t> firstNums;  // line number before each piece
  int64_t total = 0;               // segments of all pieces
};

// Adds the parsed pieces of a window to the list, then reports their
// messages, in three steps: prepare, the tasks (on the pool, beside the
// parsing of the next window), finish. The segments beyond the room of the
// list's last chunk go into new chunks that the tasks make and fill (so the
// memory is first touched on many threads), linked in order at the end.
class InPlaceAdd {
 public:
  typedef ArList<Seg>::Chunk Chunk;

  explicit InPlaceAdd(SegListReader& reader) : r(reader) {}
  InPlaceAdd(const InPlaceAdd&) = delete;
  InPlaceAdd& operator=(const InPlaceAdd&) = delete;
  ~InPlaceAdd() { giveBack(); }

  // Readies the adding of the first numPieces pieces, whose lines follow
  // line firstLine: 0, or 1 when memory ran short or the line numbers cross
  // a multiple of 2^32: the caller then adds the pieces one by one, which
  // ends where the reader of lines would.
  int prepare(const std::vector<PieceLines>& window, size_t count,
              int64_t firstLine) {
    giveBack();
    pieces = &window;
    numPieces = count;
    lineBefore = firstLine;
    numTasks = 0;
    outOfMemory = false;
    SegList& list = *r.segs;
    int64_t numLines = 0;
    for (size_t k = 0; k < numPieces; ++k) numLines += window[k].numLines;
    if (((uint64_t)(firstLine + numLines) >> 32) != list.lines.highOfLast())
      return 1;
    try {
      segs.reset(new WindowSegs(window, numPieces, firstLine));
      numSegs = segs->size();
      if (list.numMembs + numSegs > INT32_MAX) return 1;
      inLast = std::min<int64_t>(numSegs, list.roomInLast());
      numChunks = (numSegs - inLast + CHUNK - 1) / CHUNK;
      chunks.assign((size_t)numChunks, nullptr);
      if (list.lines.reserve(numSegs) != 0) return 1;
    } catch (const std::bad_alloc&) {
      return 1;
    }
    firstPos = list.numMembs;
    numTasks = (numChunks + CHUNKS_PER_TASK - 1) / CHUNKS_PER_TASK;
    return 0;
  }

  // Tasks of the adding after a prepare that gave 0.
  int64_t tasks() const { return numTasks; }

  // Makes and fills the chunks of task t; safe on several threads at once.
  void task(int64_t t) {
    const int64_t end = std::min(numChunks, (t + 1) * CHUNKS_PER_TASK);
    for (int64_t c = t * CHUNKS_PER_TASK; c < end; ++c) {
      Chunk* chunk = ArList<Seg>::newChunk();
      if (chunk == nullptr) {
        outOfMemory = true;
        return;  // the others still finish, so all can be given back
      }
      chunks[(size_t)c] = chunk;
      int64_t from = inLast + c * CHUNK;
      int64_t to = std::min(numSegs, from + CHUNK);
      int16_t i = 0;
      segs->forRange(from, to, [&](const Seg& seg, int64_t line) {
        chunk->membs[i] = seg;
        chunk->membs[i].membIdx = i;
        r.segs->lines.setAt(firstPos + from + i, line);
        ++i;
      });
      chunk->numMembs = i;
    }
  }

  // Links what the tasks made and reports the messages: 0, or 1 when a
  // chunk could not be made (nothing is added then).
  int finish() {
    if (outOfMemory) {
      giveBack();
      return 1;
    }
    // Nothing can fail from here on.
    SegList& list = *r.segs;
    list.lines.extendReserved(numSegs);
    segs->forRange(0, inLast, [&](const Seg& seg, int64_t line) {
      (void)list.append(seg);  // there is room in the last chunk
      list.lines.setAt(list.numMembs - 1, line);
    });
    Chunk* oldLast = list.last;
    list.appendChunks(chunks.data(), (int32_t)numChunks);
    // The members asking for removal, in list order.
    auto memberAt = [&](int64_t at) {
      if (at < inLast) return &oldLast->membs[(firstPos + at) % CHUNK];
      return &chunks[(size_t)((at - inLast) / CHUNK)]
                  ->membs[(at - inLast) % CHUNK];
    };
    const std::vector<PieceLines>& window = *pieces;
    for (size_t k = 0, at = 0; k < numPieces; at += window[k].segs.size(), ++k)
      for (int32_t i : window[k].marked)
        list.noteAdded(memberAt((int64_t)at + i));
    chunks.clear();
    numChunks = 0;
    reportMessages(r, window, numPieces, lineBefore);
    return 0;
  }

  // Gives back the chunks made and not linked.
  void giveBack() {
    for (Chunk* c : chunks)
      if (c != nullptr) ArList<Seg>::deleteChunk(c);
    chunks.clear();
    numChunks = 0;
  }

 private:
  static constexpr int64_t CHUNK = ArList<Seg>::CHUNK_SIZE;

  SegListReader& r;
  const std::vector<PieceLines>* pieces = nullptr;
  size_t numPieces = 0;
  int64_t lineBefore = 0;
  std::unique_ptr<WindowSegs> segs;
  std::vector<Chunk*> chunks;
  int64_t numSegs = 0, inLast = 0, numChunks = 0, numTasks = 0;
  int64_t firstPos = 0;  // list place of the window's first segment
  std::atomic<bool> outOfMemory{false};
};

}  // namespace

int readAllInPieces(SegListReader& r, int numThreads, size_t windowBytes,
                    size_t pieceBytes) {
  RunContext& run = *r.run;
  run.logInfo("\nReading segments from file %s...\n", r.fileName);
  const int fd = fileno(r.file);
  struct stat info;
  const off_t size = fstat(fd, &info) == 0 ? info.st_size : 0;
  if (!run.progressPhase("reading", size)) return STOPPED;
  // The reading goes on from where the descriptor is, as a read would.
  off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0) start = 0;

  numThreads = std::max(numThreads, 1);
  pieceBytes = std::max<size_t>(pieceBytes, 1);
  // Pieces per window: a few for every thread, so that a slow one holds
  // up little; with a window size given, as many as it holds.
  size_t maxPieces = (size_t)numThreads * PIECES_PER_THREAD;
  if (windowBytes == 0)
    windowBytes = maxPieces * pieceBytes;
  else
    maxPieces = std::max<size_t>(
        1, std::min(windowBytes / pieceBytes, (size_t)numThreads * 4));
  // The last window is cut for all threads, down to pieces of this size.
  const size_t minPiece = std::min(pieceBytes, MIN_PIECE_BYTES);

  // Two windows: one is added to the list while the next is parsed.
  std::vector<PieceLines> windows[2];
  std::vector<std::vector<char>> buffers;
  try {
    windows[0].resize(maxPieces);
    windows[1].resize(maxPieces);
    buffers.resize((size_t)numThreads);
  } catch (const std::bad_alloc&) {
    return READ_NO_MEMORY;
  }
  InPlaceAdd add(r);
  off_t at = start;  // offset of the next window to parse
  // Cuts the next window into the pieces of w; their number.
  auto planWindow = [&](std::vector<PieceLines>& w) {
    // The bytes the file is known to have left go to as many pieces as
    // they fill; beyond its known size (it grew, or tells none) one piece
    // reads on.
    off_t left = size - at;
    size_t span = windowBytes, count = 1;
    if (left > 0) {
      span = (size_t)std::min<off_t>(left, (off_t)windowBytes);
      count = std::max<size_t>(1, std::min(maxPieces, span / minPiece));
    }
    for (size_t k = 0; k < count; ++k)
      w[k].reset(at + (off_t)(span * k / count),
                 at + (off_t)(span * (k + 1) / count), at == start && k == 0);
    at += (off_t)span;
    return count;
  };
  auto parse = [&](std::vector<PieceLines>& w, int thread, int64_t k) {
    parsePiece(w[(size_t)k], fd, buffers[(size_t)thread]);
    return 0;
  };

  std::vector<PieceLines>* cur = &windows[0];
  std::vector<PieceLines>* next = &windows[1];
  size_t numPieces = planWindow(*cur);
  if (runPieces(
          &run.workers, numThreads, (int64_t)numPieces,
          [&](int thread, int64_t k) { return parse(*cur, thread, k); }) != 0)
    return READ_NO_MEMORY;
  int64_t numLines = 0;  // lines before the window cur
  bool failed = false;
  for (;;) {
    // The pieces up to the first that met the end: any after it read what
    // the file held later, which is not the file the pieces before saw.
    bool atEnd = false;
    for (size_t k = 0; k < numPieces && !atEnd; ++k) {
      if ((*cur)[k].atEnd) {
        atEnd = true;
        failed = (*cur)[k].failed;
        numPieces = k + 1;
      }
    }
    int inPlace = add.prepare(*cur, numPieces, numLines);
    int64_t numFills = inPlace == 0 ? add.tasks() : 0;
    size_t numNext = atEnd ? 0 : planWindow(*next);
    int status =
        runPieces(&run.workers, numThreads, numFills + (int64_t)numNext,
                  [&](int thread, int64_t k) {
                    if (k < numFills) {
                      add.task(k);
                      return 0;
                    }
                    return parse(*next, thread, k - numFills);
                  });
    if (status != 0) return READ_NO_MEMORY;
    if (inPlace == 0) inPlace = add.finish();
    for (size_t k = 0; k < numPieces; ++k) {
      if (inPlace == 1 && addPiece(r, (*cur)[k], numLines) != 0)
        return READ_NO_MEMORY;
      numLines += (*cur)[k].numLines;
    }
    if (!run.progressUpdate(std::max<off_t>(0, std::min(at, size) - start)))
      return STOPPED;
    if (atEnd) break;
    std::swap(cur, next);
    numPieces = numNext;
  }
  if (failed) {
    run.logProblem("\nError reading file %s\n", r.fileName);
    return READ_ERROR;
  }
  run.logInfo("%d segments in segment list\n", r.segs->numMembs);
  return SUCCESS;
}
