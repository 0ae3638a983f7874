#include "ParallelReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "RunLog.h"
#include "SegList.h"
#include "WorkQueue.h"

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
  std::vector<LineMessage> messages;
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

// Adds a parsed piece to the list with its messages, in line order: 0, or
// -1 when the list cannot grow (the lines after that one are then left, as
// the reader of lines leaves them).
int addPiece(SegListReader& r, const PieceLines& piece, int64_t firstLine) {
  size_t m = 0;
  for (size_t i = 0; i <= piece.segs.size(); ++i) {
    int64_t segLine = i < piece.segs.size() ? piece.segLines[i] : INT64_MAX;
    for (; m < piece.messages.size() && piece.messages[m].line < segLine; ++m) {
      const LineMessage& msg = piece.messages[m];
      int64_t lineNum = firstLine + msg.line + 1;
      if (msg.kind == LineKind::NUL_LINE)
        reportNulLine(r.fileName, lineNum, msg.text.data(), msg.text.size());
      else if (msg.kind == LineKind::UNRECOGNIZED)
        reportUnrecognized(r.fileName, lineNum, msg.text.c_str());
      else
        reportPointSeg(msg.seg);
    }
    if (i == piece.segs.size()) break;
    if (r.segs->add(piece.segs[i]) != 0 ||
        r.segs->lines.append(firstLine + segLine + 1) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

int readAllInPieces(SegListReader& r, int numThreads, size_t windowBytes,
                    size_t pieceBytes) {
  logInfo("\nReading segments from file %s...\n", r.fileName);
  const int fd = fileno(r.file);
  struct stat info;
  progressPhase("reading", fstat(fd, &info) == 0 ? info.st_size : 0);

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
    try {
      pieces.clear();
      size_t numPieces = std::max<size_t>(
          1, std::min<size_t>(complete / std::max<size_t>(pieceBytes, 1),
                              (size_t)numThreads * 4));
      const char* begin = window.data();
      const char* end = begin + complete;
      const char* from = begin;
      for (size_t k = 1; k <= numPieces && from < end; ++k) {
        const char* to =
            k == numPieces ? end : begin + complete * k / numPieces;
        if (to < from) to = from;
        if (to < end) {
          const char* nl =
              static_cast<const char*>(memchr(to, '\n', (size_t)(end - to)));
          to = nl != nullptr ? nl + 1 : end;
        }
        if (to == from) continue;
        pieces.emplace_back();
        pieces.back().from = from;
        pieces.back().to = to;
        from = to;
      }
    } catch (const std::bad_alloc&) {
      return READ_NO_MEMORY;
    }
    int parsed = runPieces(
        numThreads, (int64_t)pieces.size(), [&](int thread, int64_t k) {
          try {
            parsePiece(pieces[(size_t)k], lineBufs[(size_t)thread]);
          } catch (const std::bad_alloc&) {
            return -1;
          }
          return 0;
        });
    if (parsed != 0) return READ_NO_MEMORY;
    for (const PieceLines& piece : pieces) {
      if (addPiece(r, piece, numLines) != 0) return READ_NO_MEMORY;
      numLines += piece.numLines;
    }
    progressUpdate(numRead);
    // The unfinished last line goes to the front of the window.
    memmove(window.data(), window.data() + complete, fill - complete);
    fill -= complete;
  }
  if (failed) {
    logProblem("\nError reading file %s\n", r.fileName);
    return READ_ERROR;
  }
  logInfo("%d segments in segment list\n", r.segs->numMembs);
  return SUCCESS;
}
