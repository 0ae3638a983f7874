#include "readers/ParallelReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "WorkQueue.h"
#include "readers/SegTextReader.h"

namespace {

// A line of a piece that gives no segment but a message.
struct LineMessage {
  int64_t line;      // 0-based line number within the piece
  LineKind kind;     // NUL_LINE, UNRECOGNIZED or POINT
  std::string text;  // the whole line, the content, or unused
  Seg seg;           // the point segment
};

// What the lines of one piece give, in line order.
struct PieceLines {
  const char* from = nullptr;  // first byte of the piece
  const char* to = nullptr;    // just past its last line end
  int64_t numLines = 0;
  std::vector<Seg> segs;
  std::vector<int64_t> segLines;  // 0-based line of each segment in the piece
  std::vector<int32_t> marked;    // segments asking for removal, by index
  std::vector<LineMessage> messages;

  // Empties the piece for the next window, keeping its room.
  void reset(const char* start, const char* stop) {
    from = start;
    to = stop;
    numLines = 0;
    segs.clear();
    segLines.clear();
    marked.clear();
    messages.clear();
  }
};

// Parses the lines of piece; every line ends with a newline except perhaps
// the last one of the file. Throws bad_alloc.
void parsePiece(PieceLines& piece, std::vector<char>& lineBuf) {
  const char* p = piece.from;
  while (p < piece.to) {
    const char* nl =
        static_cast<const char*>(memchr(p, '\n', (size_t)(piece.to - p)));
    const char* end = nl != nullptr ? nl : piece.to;
    size_t len = (size_t)(end - p);
    // A carriage return before the newline belongs to the line end.
    if (len > 0 && p[len - 1] == '\r') --len;
    // The line is parsed in a copy, since parsing cuts it in place and the
    // window is shared by the pieces.
    if (lineBuf.size() < len + 1) lineBuf.resize(len + 1);
    memcpy(lineBuf.data(), p, len);
    lineBuf[len] = 0;
    Seg seg;
    char* text = nullptr;
    LineKind kind = classifyLine(lineBuf.data(), len, &seg, &text);
    int64_t line = piece.numLines++;
    if (kind == LineKind::SEGMENT) {
      if (seg.mark() == Seg::REMOVAL_MARK)
        piece.marked.push_back((int32_t)piece.segs.size());
      piece.segs.push_back(seg);
      piece.segLines.push_back(line);
    } else if (kind == LineKind::NUL_LINE) {
      piece.messages.push_back({line, kind, std::string(p, len), Seg()});
    } else if (kind == LineKind::UNRECOGNIZED) {
      piece.messages.push_back({line, kind, std::string(text), Seg()});
    } else if (kind == LineKind::POINT) {
      piece.messages.push_back({line, kind, std::string(), seg});
    }
    p = nl != nullptr ? nl + 1 : piece.to;
  }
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
// messages. The segments beyond the room of the list's last chunk go into
// new chunks that the threads make and fill (so the memory is first touched
// on many threads), linked in order at the end. 0; -1 when a thread could
// not be started (memory run out); 1 when memory ran short before anything
// was added, or the line numbers cross a multiple of 2^32: the caller then
// adds the pieces one by one, which ends where the reader of lines would.
int addPiecesInPlace(SegListReader& r, const std::vector<PieceLines>& pieces,
                     size_t numPieces, int64_t firstLine, int numThreads) {
  typedef ArList<Seg>::Chunk Chunk;
  const int64_t chunkSize = ArList<Seg>::CHUNK_SIZE;
  SegList& list = *r.segs;
  int64_t numLines = 0;
  for (size_t k = 0; k < numPieces; ++k) numLines += pieces[k].numLines;
  if (((uint64_t)(firstLine + numLines) >> 32) != list.lines.highOfLast())
    return 1;
  std::vector<Chunk*> chunks;
  int64_t numSegs = 0, inLast = 0, numChunks = 0;
  try {
    WindowSegs segs(pieces, numPieces, firstLine);
    numSegs = segs.size();
    if (list.numMembs + numSegs > INT32_MAX) return 1;
    inLast = std::min<int64_t>(numSegs, list.roomInLast());
    numChunks = (numSegs - inLast + chunkSize - 1) / chunkSize;
    chunks.assign((size_t)numChunks, nullptr);
    if (list.lines.reserve(numSegs) != 0) return 1;
    const int64_t firstPos = list.numMembs;
    std::atomic<bool> outOfMemory{false};
    int64_t numTasks = (numChunks + CHUNKS_PER_TASK - 1) / CHUNKS_PER_TASK;
    WorkPool* pool = &r.run->workers;
    int status = runPieces(pool, numThreads, numTasks, [&](int, int64_t t) {
      for (int64_t c = t * CHUNKS_PER_TASK;
           c < std::min(numChunks, (t + 1) * CHUNKS_PER_TASK); ++c) {
        Chunk* chunk = ArList<Seg>::newChunk();
        if (chunk == nullptr) {
          outOfMemory = true;
          return 0;  // the others still finish, so all can be given back
        }
        chunks[(size_t)c] = chunk;
        int64_t from = inLast + c * chunkSize;
        int64_t to = std::min(numSegs, from + chunkSize);
        int16_t i = 0;
        segs.forRange(from, to, [&](const Seg& seg, int64_t line) {
          chunk->membs[i] = seg;
          chunk->membs[i].membIdx = i;
          list.lines.setAt(firstPos + from + i, line);
          ++i;
        });
        chunk->numMembs = i;
      }
      return 0;
    });
    if (status != 0 || outOfMemory) {
      for (Chunk* c : chunks)
        if (c != nullptr) ArList<Seg>::deleteChunk(c);
      return status != 0 ? -1 : 1;
    }
    // Nothing can fail from here on.
    list.lines.extendReserved(numSegs);
    segs.forRange(0, inLast, [&](const Seg& seg, int64_t line) {
      (void)list.append(seg);  // there is room in the last chunk
      list.lines.setAt(list.numMembs - 1, line);
    });
    Chunk* oldLast = list.last;
    list.appendChunks(chunks.data(), (int32_t)numChunks);
    // The members asking for removal, in list order.
    auto memberAt = [&](int64_t at) {
      if (at < inLast) return &oldLast->membs[(firstPos + at) % chunkSize];
      return &chunks[(size_t)((at - inLast) / chunkSize)]
                  ->membs[(at - inLast) % chunkSize];
    };
    for (size_t k = 0, at = 0; k < numPieces; at += pieces[k].segs.size(), ++k)
      for (int32_t i : pieces[k].marked)
        list.noteAdded(memberAt((int64_t)at + i));
  } catch (const std::bad_alloc&) {
    for (Chunk* c : chunks)
      if (c != nullptr) ArList<Seg>::deleteChunk(c);
    return 1;
  }
  reportMessages(r, pieces, numPieces, firstLine);
  return 0;
}

}  // namespace

int readAllInPieces(SegListReader& r, int numThreads, size_t windowBytes,
                    size_t pieceBytes) {
  RunContext& run = *r.run;
  run.logInfo("\nReading segments from file %s...\n", r.fileName);
  const int fd = fileno(r.file);
  struct stat info;
  if (!run.progressPhase("reading", fstat(fd, &info) == 0 ? info.st_size : 0))
    return STOPPED;

  std::vector<char> window;
  std::vector<PieceLines> pieces;
  std::vector<std::vector<char>> lineBufs;
  try {
    window.resize(std::max<size_t>(windowBytes, 1));
    lineBufs.resize((size_t)numThreads);
  } catch (const std::bad_alloc&) {
    return READ_NO_MEMORY;
  }
  size_t fill = 0;       // bytes in the window: carried and read
  int64_t numLines = 0;  // lines before the window
  int64_t numRead = 0;   // bytes read from the file
  bool atEof = false, failed = false;
  while (!atEof) {
    // Read until the window is full or the file ends.
    while (fill < window.size()) {
      ssize_t got = read(fd, window.data() + fill, window.size() - fill);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        atEof = true;
        failed = got < 0;
        break;
      }
      fill += (size_t)got;
      numRead += got;
    }
    // The complete lines; at the end of a file that could be read, the last
    // line also without its newline.
    size_t complete = fill;
    if (!atEof || failed) {
      const char* p = window.data() + fill;
      while (p > window.data() && p[-1] != '\n') --p;
      complete = (size_t)(p - window.data());
    }
    if (complete == 0 && !atEof) {
      // One line fills the whole window: make it larger.
      try {
        window.resize(window.size() * 2);
      } catch (const std::bad_alloc&) {
        return READ_NO_MEMORY;
      }
      continue;
    }
    // Pieces of about equal size, cut after a newline.
    size_t numPieces = 0;  // pieces of this window, kept with their room
    try {
      size_t maxPieces = std::max<size_t>(
          1, std::min<size_t>(complete / std::max<size_t>(pieceBytes, 1),
                              (size_t)numThreads * 4));
      if (pieces.size() < maxPieces) pieces.resize(maxPieces);
      const char* begin = window.data();
      const char* end = begin + complete;
      const char* from = begin;
      for (size_t k = 1; k <= maxPieces && from < end; ++k) {
        const char* to =
            k == maxPieces ? end : begin + complete * k / maxPieces;
        if (to < from) to = from;
        if (to < end) {
          const char* nl =
              static_cast<const char*>(memchr(to, '\n', (size_t)(end - to)));
          to = nl != nullptr ? nl + 1 : end;
        }
        if (to == from) continue;
        pieces[numPieces++].reset(from, to);
        from = to;
      }
    } catch (const std::bad_alloc&) {
      return READ_NO_MEMORY;
    }
    int parsed =
        runPieces(&run.workers, numThreads, (int64_t)numPieces,
                  [&](int thread, int64_t k) {
                    try {
                      parsePiece(pieces[(size_t)k], lineBufs[(size_t)thread]);
                    } catch (const std::bad_alloc&) {
                      return -1;
                    }
                    return 0;
                  });
    if (parsed != 0) return READ_NO_MEMORY;
    int added = addPiecesInPlace(r, pieces, numPieces, numLines, numThreads);
    if (added < 0) return READ_NO_MEMORY;
    for (size_t k = 0; k < numPieces; ++k) {
      if (added == 1 && addPiece(r, pieces[k], numLines) != 0)
        return READ_NO_MEMORY;
      numLines += pieces[k].numLines;
    }
    if (!run.progressUpdate(numRead)) return STOPPED;
    // The unfinished last line goes to the front of the window.
    memmove(window.data(), window.data() + complete, fill - complete);
    fill -= complete;
  }
  if (failed) {
    run.logProblem("\nError reading file %s\n", r.fileName);
    return READ_ERROR;
  }
  run.logInfo("%d segments in segment list\n", r.segs->numMembs);
  return SUCCESS;
}
