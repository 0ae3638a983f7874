/*
 * Reads segment text into a SegList through one growing buffer and turns other lines into
 * messages. readFile opens the input, picks the parallel or sequential path and closes it;
 * sequentially, readAll loops over readSeg, which gets a line from readLine, tries the plain scan
 * and falls back to classifyLine. The bytes buf[pos, fill) are not yet handed out, and line points
 * into buf, so a line lasts only until the next readLine. The end, a failed read and a lack of
 * memory stop the loop alike; failed and noMemory tell them apart afterwards.
 */
#include "readers/SegTextReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

#include "model/SegRtSet.h"
#include "readers/InputChoice.h"
#include "readers/ParallelReader.h"
#include "readers/PlainSegScan.h"

int readSegText(SegList& list, const char* fileName, int numThreads,
                InputFile* opened, RunContext* run) {
  TARVO_ASSERT(list.isEmpty());
  SegListReader reader(&list);
  reader.numThreads = numThreads;
  if (run != nullptr) reader.run = run;
  return reader.readFile(fileName, opened);
}

int buildFromText(SegRtSet& set, const char* fileName, InputFile* opened) {
  int status = readSegText(set, fileName, set.numThreads, opened, set.run);
  return status != SUCCESS ? status : set.build();
}

char* findContentEnd(char* text) {
  char* p = text + strcspn(text, "#\n");
  while (p > text && p[-1] == ' ') --p;
  return p;
}

SegListReader::~SegListReader() {
  if (isFileOpened()) close();
}

int SegListReader::readFile(const char* name, InputFile* opened) {
  int status =
      opened != nullptr && opened->fd >= 0 ? open(name, *opened) : open(name);
  if (status == READ_NO_MEMORY) return READ_NO_MEMORY;
  if (status != 0) {
    try {
      run->logProblem("\nCannot open file %s\n", shownName(name).c_str());
    } catch (const std::bad_alloc&) {
      return READ_NO_MEMORY;
    }
    return CANNOT_OPEN;
  }
  // Only a file that can be read at any offset is read in parallel; a pipe
  // gives its bytes once, to the reader of lines.
  struct stat info;
  bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  status = numThreads > 1 && regular ? readAllInPieces(*this, numThreads)
                                     : readAll();
  close();
  return status;
}

int SegListReader::open(const char* name) {
  TARVO_ASSERT(!isFileOpened());
  // open itself allocates nothing: a failure of the stream made over the
  // descriptor is memory run out whatever errno says.
  int fd;
  // A signal can interrupt the call before the file is open; that is no failure, so it is tried
  // again.
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOMEM ? READ_NO_MEMORY : -1;
  static const std::string noHead;
  return adopt(name, fd, noHead);
}

int SegListReader::open(const char* name, InputFile& opened) {
  TARVO_ASSERT(!isFileOpened());
  int status = adopt(name, opened.fd, opened.head);
  opened.release();  // adopt closed it or gave it to the stream
  opened.head.clear();
  return status;
}

int SegListReader::adopt(const char* name, int fd, const std::string& head) {
  // A directory opens on some systems but holds no lines.
  struct stat info;
  // From here fd belongs to this method: each failure closes it, and on success the stream owns it
  // until fclose.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  try {
    shown = shownName(name);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return READ_NO_MEMORY;
  }
  // The buffer must hold all of head, however long, and the extra byte lets takeLine end a line
  // that reaches bufCap.
  size_t cap = head.size() > INITIAL_BUF_SIZE ? head.size() : INITIAL_BUF_SIZE;
  buf = static_cast<char*>(malloc(cap + 1));
  FILE* f = buf != nullptr ? fdopen(fd, "r") : nullptr;
  if (f == nullptr) {
    free(buf);
    buf = nullptr;
    ::close(fd);
    return READ_NO_MEMORY;
  }
  if (!head.empty()) memcpy(buf, head.data(), head.size());
  bufCap = cap;
  pos = 0;
  // The bytes of head count as already filled, so readLine hands them out before the first fread.
  fill = head.size();
  atEof = failed = noMemory = false;
  file = f;
  // This points into shown, which must stay unchanged while the file is open.
  fileName = shown.c_str();
  return 0;
}

void SegListReader::close() {
  TARVO_ASSERT(isFileOpened());
  fclose(file);
  file = nullptr;
  free(buf);
  buf = nullptr;
  bufCap = pos = fill = 0;
  fileName = "";
  lineIdx = -1;
  line = nullptr;
  lineLen = 0;
}

bool SegListReader::refill() {
  if (atEof) return false;
  size_t unread = fill - pos;
  // Moving the unread bytes frees room by itself: with pos 700 and fill 1000, 300 bytes go to the
  // front. The buffer grows only when pos is 0 and nothing is free.
  if (pos > 0) {
    memmove(buf, buf + pos, unread);
  } else if (unread == bufCap) {
    // One line fills the whole buffer: double it.
    char* bigger = static_cast<char*>(realloc(buf, 2 * bufCap + 1));
    if (bigger == nullptr) {
      // Setting atEof too makes every later refill return at once.
      noMemory = atEof = true;
      return false;
    }
    buf = bigger;
    bufCap *= 2;
  }
  pos = 0;
  fill = unread;
  // At least one byte is free here in every case, so a count of 0 means the end or an error, never
  // a full buffer.
  size_t got = fread(buf + fill, 1, bufCap - fill, file);
  fill += got;
  if (got == 0) {
    atEof = true;
    failed = ferror(file) != 0;
  }
  return got > 0;
}

void SegListReader::takeLine(size_t from, size_t to) {
  // A carriage return before the newline belongs to the line end.
  if (to > from && buf[to - 1] == '\r') --to;
  // The NUL replaces the newline or carriage return, or goes just past the last byte read.
  buf[to] = 0;
  line = buf + from;
  lineLen = to - from;
  ++lineIdx;
}

int SegListReader::readLine() {
  for (;;) {
    // The search starts again from pos after a refill, since the bytes may have moved or the
    // buffer been reallocated.
    char* nl = static_cast<char*>(memchr(buf + pos, '\n', fill - pos));
    if (nl != nullptr) {
      size_t from = pos;
      pos = (size_t)(nl - buf) + 1;
      takeLine(from, (size_t)(nl - buf));
      return 0;
    }
    if (!refill()) break;
  }
  // A partial line before a failure is dropped. When pos equals fill the text ended with a
  // newline, so "a\n" gives one line, not an empty second one.
  if (failed || noMemory || pos == fill) return -1;
  // The last line has no newline.
  size_t from = pos;
  pos = fill;
  takeLine(from, fill);
  return 0;
}

void reportNulLine(RunContext& run, const char* fileName, int64_t lineNum,
                   const char* line, size_t len) {
  FILE* out = run.info;
  if (out == nullptr) return;
  fprintf(out, "\n%s(%" PRId64 "): string \"", fileName, lineNum);
  // Written byte by byte, because %s would stop at the first NUL.
  for (size_t i = 0; i < len; ++i) {
    if (line[i] == 0)
      fputs("\\0", out);
    else
      putc(line[i], out);
  }
  fputs("\" not recognized!\n", out);
}

void reportUnrecognized(RunContext& run, const char* fileName, int64_t lineNum,
                        const char* text) {
  run.logInfo("\n%s(%" PRId64 "): string \"%s\" not recognized!\n", fileName,
              lineNum, text);
}

void reportPointSeg(RunContext& run, const Seg& seg) {
  run.logInfo("Warning: segment %s ignored (a point segment)\n",
              seg.str().str());
}

LineKind classifyLine(char* line, size_t len, Seg* seg, char** text) {
  // No text holds a NUL: the whole line is shown, every NUL made visible.
  if (memchr(line, 0, len) != nullptr) return LineKind::NUL_LINE;
  char* t = line;
  while (isScanSpace(*t)) ++t;
  *findContentEnd(t) = 0;
  if (*t == 0) return LineKind::EMPTY;
  *text = t;
  if (seg->fromStr(t) != 0) return LineKind::UNRECOGNIZED;
  return seg->isPoint() ? LineKind::POINT : LineKind::SEGMENT;
}

int SegListReader::readSeg() {
  if (readLine() != 0) return -1;
  // The scan counts only if it ends exactly at the line's end: "(1,2),(3,4) # x" stops at the
  // blank and goes to the classifier, as does a NULL result.
  Seg seg;
  // A plain segment line needs none of the classifier's cutting.
  if (scanPlainSeg(line, &seg) == line + lineLen) return addSeg(seg);
  char* text = nullptr;
  // Lines without a segment return 0 as well, so they never end the reading.
  switch (classifyLine(line, lineLen, &seg, &text)) {
    case LineKind::NUL_LINE:
      reportNulLine(*run, fileName, lineIdx + 1, line, lineLen);
      return 0;
    case LineKind::EMPTY:
      return 0;
    case LineKind::UNRECOGNIZED:
      reportUnrecognized(*run, fileName, lineIdx + 1, text);
      return 0;
    case LineKind::POINT:
      reportPointSeg(*run, seg);
      return 0;
    case LineKind::SEGMENT:
      break;
  }
  return addSeg(seg);
}

int SegListReader::addSeg(const Seg& seg) {
  // Both lists grow together, one line number per segment; lineIdx is 0-based, hence the + 1.
  if (segs->add(seg) != 0 || segs->lines.append(lineIdx + 1) != 0) {
    noMemory = true;
    return -1;
  }
  return 0;
}

int SegListReader::readAll() {
  run->logInfo("\nReading segments from file %s...\n", fileName);
  struct stat info;
  if (!run->progressPhase("reading",
                          fstat(fileno(file), &info) == 0 ? info.st_size : 0))
    return STOPPED;
  while (readSeg() == 0) {
    // Progress is reported at lineIdx 0, 1024, 2048 and so on. ftello counts the bytes fetched
    // into the buffer, so it may run ahead of the current line.
    if ((lineIdx & 1023) == 0 && !run->progressUpdate(ftello(file)))
      return STOPPED;
  }
  if (noMemory) return READ_NO_MEMORY;
  if (failed) {
    run->logProblem("\nError reading file %s\n", fileName);
    return READ_ERROR;
  }
  run->logInfo("%d segments in segment list\n", segs->numMembs);
  return SUCCESS;
}
